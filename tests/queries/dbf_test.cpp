// Named queries on DBF tables in year folders, through the table context.

#include "queries/queries_support.h"

#include "host/functions/functions.h"
#include "host/object/object.h"

namespace xqltest {
namespace {

// Codes are out of order on purpose: the records run B1, AB2, A1, AB1, AC1, the index on the code
// gives A1, AB1, AB2, AC1, B1, so a result shows which order was walked. Three customers share the
// amount 10, and the dates give a third order. Tests that go to a record by number rely on these
// positions.
const std::vector<Customer> kCustomers = {
    {"B1", "Bela", 10, "20240105"},  {"AB2", "Abel", 20, "20240103"}, {"A1", "Ala", 10, "20240101"},
    {"AB1", "Abba", 10, "20240102"}, {"AC1", "Acer", 30, "20240104"},
};

class Dbf : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    customers(2024, kCustomers);
  }
  // Runs a query to its end and returns the codes it met, joined by spaces. XQL already stands on
  // the first match and the first XQLNEXT stays there, so none is skipped. The result is closed
  // before returning, which lets callers expect no open results.
  std::string kody(const std::string& query) {
    EXPECT_EQ(show(query), ".T.") << query;
    std::string out;
    while (show("XQLNEXT()") == ".T.") out += (out.empty() ? "" : " ") + show("ALLTRIM(FIELD->KOD)");
    ev("XQLCLOSE()");
    return out;
  }
};

TEST_F(Dbf, OneYearIsWalkedInIndexOrderWithinItsKey) {
  struct Case {
    const char* query;
    const char* kody;
  };
  // Codes match by prefix and without regard to case: 'ab' finds AB1 and AB2. Among equal amounts
  // the records keep their file order, so 10 gives B1, A1, AB1, which are records 1, 3 and 4.
  const Case cases[] = {
      {"XQL('KLIENT_ROK', 2024, 'ab')", "AB1 AB2"},
      {"XQL('KLIENT_ROK', 2024, 'A')", "A1 AB1 AB2 AC1"},
      {"XQL('klient_rok', '2024', 'AC')", "AC1"},
      // A numeric key bounds the walk to its value, in the order on SALDO.
      {"XQL('KLIENT_SALDO', 2024, 10)", "B1 A1 AB1"},
      // A date key sets no bound: to the end.
      {"XQL('KLIENT_OD', 2024, STOD('20240103'))", "AB2 AC1 B1"},
      // No key: the whole table in the natural order.
      {"XQL('KLIENT_NATURALNIE', 2024)", "B1 AB2 A1 AB1 AC1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kody(c.query), c.kody) << c.query;
    EXPECT_EQ(open(), 0u) << c.query;
  }
  // The date key counts all five, since it only sets the start and 20240101 is the earliest date.
  // Counting and testing for existence must leave no result open.
  EXPECT_EQ(show("{XQLCOUNT('KLIENT_ROK', 2024, 'AB'), XQLEXISTS('KLIENT_ROK', 2024, 'AB'), "
                 "XQLCOUNT('KLIENT_ROK', 2024, 'Z'), XQLEXISTS('KLIENT_ROK', 2024, 'Z'), "
                 "XQLCOUNT('KLIENT_OD', 2024, STOD('20240101')), XQLCOUNT('KLIENT_SALDO', 2024, 20)}"),
            "{2, .T., 0, .F., 5, 1}");
  EXPECT_EQ(open(), 0u);
}

TEST_F(Dbf, TheResultOpensInTheYearFolderAndTheCallerAreaComesBack) {
  ev("DbUseArea(.T., 'DBFNTX', " + q((root() / "2024" / "KLIENT").string()) + ", 'MOJE', .T.)");
  EXPECT_EQ(show("XQL('KLIENT_ROK', 2024, 'AB')"), ".T.");
  EXPECT_EQ(open(), 1u);
  // The result has an area of its own beside MOJE, stands on the first match in index order and is
  // held by the table context.
  EXPECT_EQ(show("{Alias() != 'MOJE', ALLTRIM(FIELD->KOD), OrdKey(), KontekstZbioru():toKontekst()}"),
            "{.T., AB1, UPPER(KOD), .T.}");
  EXPECT_NE(show("DbInfo(1)").find("2024"), std::string::npos);
  ev("XQLCLOSE()");
  EXPECT_EQ(show("Alias()"), "MOJE");
  // No match, and a year without its folder: .F., nothing open, the caller's area current.
  for (const char* query : {"XQL('KLIENT_ROK', 2024, 'ZZ')", "XQL('KLIENT_ROK', 2030, 'A')"}) {
    // Forgets what earlier calls recorded, so that the check of the traces speaks for this query
    // alone.
    hooks_.clear();
    EXPECT_EQ(show(query), ".F.") << query;
    EXPECT_EQ(show("Alias()"), "MOJE") << query;
    EXPECT_EQ(open(), 0u);
    EXPECT_TRUE(traces().empty()) << query;
  }
}

// For 'ab' the walk passes 2026, which has no match, and 2025, which has no table, and stops in
// 2024 although 2023 and 2022 match too. 'AB7' is not in 2024 either, so it goes on to 2023.
TEST_F(Dbf, AllYearsAreTriedFromTheLastBack) {
  customers(2022, {{"AB9", "Stary", 1, "20220101"}});
  customers(2023, {{"AB7", "Zeszly", 1, "20230101"}, {"AB8", "Zeszly", 1, "20230102"}});
  std::filesystem::create_directories(root() / "2025");  // a year without the table
  customers(2026, {{"C1", "Nowy", 1, "20260101"}});      // a year without a match
  EXPECT_EQ(show("XQL('KLIENT_WSZYSTKIE', 'ab')"), ".T.");
  EXPECT_NE(show("DbInfo(1)").find("2024"), std::string::npos);
  ev("XQLCLOSE()");
  EXPECT_EQ(kody("XQL('KLIENT_WSZYSTKIE', 'AB7')"), "AB7");
  EXPECT_EQ(show("XQL('KLIENT_WSZYSTKIE', 'X')"), ".F.");
  EXPECT_EQ(open(), 0u);
  // No year at all.
  std::filesystem::remove_all(root());
  EXPECT_EQ(show("XQL('KLIENT_WSZYSTKIE', 'AB')"), ".F.");
}

TEST_F(Dbf, OnlyTheWordAllWalksTheYearsAndAnyOtherPartitionIsEvaluated) {
  customers(2023, {{"AB7", "Zeszly", 1, "20230101"}});
  queryFile(R"(<xql><query method="OPEN"><xql>P</xql><sql>-</sql>
    <dbf><file order="1" partition="alle">KLIENT</file><key>'AB'</key></dbf></query></xql>)");
  // The partition is an ordinary expression here, a variable whose name merely begins with "all".
  // A walk over the years would stop in 2024 at AB1; evaluated as 2023 it finds AB7.
  ev("M->alle := 2023");
  EXPECT_EQ(show("{XQL('P'), ALLTRIM(FIELD->KOD)}"), "{.T., AB7}");
  ev("XQLCLOSE()");
  // The variable is public and would otherwise outlive this test.
  lk::memvar::releasePublic("alle");
}

TEST_F(Dbf, ResultsNestAndAReleasedAreaIsTheCallers) {
  customers(2023, {{"AB7", "Zeszly", 1, "20230101"}});
  ASSERT_EQ(show("XQL('KLIENT_ROK', 2024, 'AB')"), ".T.");
  // Remembers the outer area and takes its first row, AB1. The inner results must not move it from
  // there.
  ev("M->nOuter := Select(), XQLNEXT()");
  // The same table nested in itself: two areas, the outer one where it stood.
  ASSERT_EQ(show("XQL('KLIENT_ROK', 2024, 'AC')"), ".T.");
  // The list is evaluated from left to right: the inner result yields AC1, closing it selects the
  // outer area, and that still stands on AB1.
  EXPECT_EQ(show("{Select() != nOuter, XQLNEXT(), ALLTRIM(FIELD->KOD), (XQLCLOSE(), Select() == nOuter), "
                 "ALLTRIM(FIELD->KOD)}"),
            "{.T., .T., AC1, .T., AB1}");
  ASSERT_EQ(show("XQL('KLIENT_ROK', 2023, 'AB')"), ".T.");
  EXPECT_EQ(open(), 2u);
  EXPECT_EQ(show("{XQLNEXT(), ALLTRIM(FIELD->KOD), XQLNEXT()}"), "{.T., AB7, .F.}");
  ev("XQLCLOSE()");
  EXPECT_EQ(show("Select() == nOuter"), ".T.");
  // The outer walk goes on where it was left: AB2 is the second and last match.
  EXPECT_EQ(show("{XQLNEXT(), ALLTRIM(FIELD->KOD), XQLNEXT()}"), "{.T., AB2, .F.}");
  // Released: off the stack, no longer the context's, still open and current.
  EXPECT_EQ(show("XQLRELEASE() == nOuter"), ".T.");
  // Counts results on the stack, not open tables: the released area is still in use, and closing
  // it is now up to the caller.
  EXPECT_EQ(open(), 0u);
  EXPECT_EQ(show("{Select() == nOuter, Used(), KontekstZbioru():toKontekst(nOuter)}"), "{.T., .T., .F.}");
  ev("ZAMKNIJZBIOR()");
}

TEST_F(Dbf, ReopenPutsTheResultInPlaceOfTheCurrentArea) {
  ev("OTWORZZBIOR(" + q((root() / "2024" / "KLIENT").string()) + "), M->nMine := Select()");
  // Nothing found: nothing closed, the current area returned.
  EXPECT_EQ(show("XQLREOPEN('KLIENT_ROK', 2024, 'ZZ') == nMine"), ".T.");
  EXPECT_EQ(show("Used()"), ".T.");
  // Four answers in turn: the new area is current, it stands on AC1, the table context does not
  // hold it, and the area it replaced is closed.
  EXPECT_EQ(show("(M->nNew := XQLREOPEN('KLIENT_ROK', 2024, 'AC'), {nNew == Select(), ALLTRIM(FIELD->KOD), "
                 "KontekstZbioru():toKontekst(), (DbSelectArea(nMine), Used())})"),
            "{.T., AC1, .F., .F.}");
  EXPECT_EQ(open(), 0u);
  // With no table current the result is kept, whatever number it took.
  ev("DbCloseAll()");
  EXPECT_EQ(show("{XQLREOPEN('KLIENT_ROK', 2024, 'AB') == Select(), Used(), ALLTRIM(FIELD->KOD)}"), "{.T., .T., AB1}");
  ev("ZAMKNIJZBIOR()");
  EXPECT_EQ(failure("XQLREOPEN('PODWOJNE')"),
            "XQLREOPEN: polecenie XQL 'PODWOJNE' jest zapytaniem GET, które nie otwiera wyniku");
}

TEST_F(Dbf, DeleteRemovesEveryMatchWhateverSetDeletedSays) {
  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden);
    // Written anew on each pass, because the pass before left two records deleted.
    customers(2024, kCustomers);
    ev(std::string("Set(11, ") + (hidden ? ".T." : ".F.") + ")");
    EXPECT_EQ(show("XQLDELETE('KLIENT_ROK', 2024, 'AB')"), "2");
    EXPECT_EQ(open(), 0u);
    // The seek hides deleted records; the walk shows them while SET DELETED is off.
    EXPECT_EQ(show("{XQLCOUNT('KLIENT_ROK', 2024, 'AB'), XQLDELETE('KLIENT_ROK', 2024, 'AB'), "
                   "XQLCOUNT('KLIENT_ROK', 2024, 'A')}"),
              hidden ? "{0, 0, 2}" : "{0, 0, 4}");
    ev("DbUseArea(.T., 'DBFNTX', " + q((root() / "2024" / "KLIENT").string()) + ", 'SPR', .T.), Set(11, .F.)");
    // Looks at all five records by number, past index and filter. Only records 2 and 4 may be
    // marked, hence AB2 before AB1.
    EXPECT_EQ(
        show("(M->a := {}, AEval({1, 2, 3, 4, 5}, {|n| DbGoTo(n), IIF(Deleted(), AAdd(a, ALLTRIM(KOD)), NIL)}), a)"),
        "{AB2, AB1}");
    ev("DbCloseArea()");
  }
  ev("Set(11, .F.)");
  EXPECT_EQ(failure("XQLDELETE('#SELECT * FROM KLIENT')"),
            "XQLDELETE: polecenie XQL '#SELECT * FROM KLIENT' nie jest zapytaniem OPEN");
  EXPECT_EQ(failure("XQLDELETE('Podwojne')"), "XQLDELETE: polecenie XQL 'Podwojne' nie jest zapytaniem OPEN");
}

// XQLDELETE runs the query again after a deletion until nothing matches. With a context that opens
// the table at record 1 each time, that would never end, so meeting the record just deleted raises
// an error.
TEST_F(Dbf, DeleteStopsWhenTheQueryYieldsTheDeletedRecordAgain) {
  // A table context that shows deleted records: each run finds the same one.
  lk::defineClass("KontekstWidzacyUsuniete")
      .classMethod("otworz",
                   [](const Value&, lk::Args a) {
                     lk::callFunction("DBUSEAREA", {Value(true), Value(), a[0], Value(), Value(true)});
                     return Value(true);
                   })
      .classMethod("zamknij", [](const Value&, lk::Args) { return lk::callFunction("DBCLOSEAREA"); })
      .classMethod("toKontekst", [](const Value&, lk::Args) { return Value(false); });
  ev("XqlEngine():oKontekstZbioru := KontekstWidzacyUsuniete()");
  EXPECT_EQ(failure("XQLDELETE('KLIENT_ROK', 2024, 'AB')"),
            "XQLDELETE: polecenie XQL 'KLIENT_ROK' zwróciło ponownie usunięty rekord 1");
  // The error must not leave the result on the stack or its table open.
  EXPECT_EQ(open(), 0u);
  EXPECT_EQ(show("Used()"), ".F.");
}

TEST_F(Dbf, RecordIdentitiesAreRecordNumbersOrTheIdField) {
  ev("OTWORZZBIOR(" + q((root() / "2024" / "KLIENT").string()) + ")");
  EXPECT_EQ(show("{(DbGoTo(3), XQLRECNO()), (XQLDBGOTO(2), RecNo()), XQLRECNO(.T.)}"), "{3, 2, 2}");
  ev("ZAMKNIJZBIOR()");
  // This table has an id field, filled here with the record number plus 100. Record 3 therefore
  // answers 103, and going to 105 lands on record 5, AC1.
  customers(2025, kCustomers, true);
  ev("OTWORZZBIOR(" + q((root() / "2025" / "KLIENT").string()) + ")");
  hooks_.clear();
  EXPECT_EQ(show("{(DbGoTo(3), XQLRECNO()), (XQLDBGOTO(105), RecNo(), ALLTRIM(KOD)), (XQLDBGOTO(101), RecNo())}"),
            "{103, AC1, 1}");
  EXPECT_TRUE(traces().empty());
  // An unknown identity raises no error: the table is left at its end and one trace is recorded.
  EXPECT_EQ(show("(XQLDBGOTO(999), Eof())"), ".T.");
  EXPECT_EQ(traces(), std::vector<std::string>{"Nie odnaleziono poszukiwanego rekordu. Możliwy błąd programistyczny"});
  ev("ZAMKNIJZBIOR()");
}

TEST_F(Dbf, BadInputRaisesAClearErrorAndLeavesTheStackEven) {
  ev("DbUseArea(.T., 'DBFNTX', " + q((root() / "2024" / "KLIENT").string()) + ", 'MOJE', .T.)");
  struct Case {
    const char* expr;
    const char* error;
  };
  // An empty expected text stands for a message made elsewhere, of which only the words "Syntax
  // error" are checked. Whatever the error, no result may stay open and the caller's area must be
  // current again.
  const Case cases[] = {
      {"XQL('Nie Ma', 1)", "Nieznane polecenie XQL 'Nie Ma'"},
      {"XQLCOUNT('nie ma')", "Nieznane polecenie XQL 'nie ma'"},
      {"XQL('KLIENT_UZYJ', 2024)", "Nieznana metoda XQL"},
      {"XQL('KLIENT_ZLY_KLUCZ', 2024, 'A')", ""},  // the compiler's own message
      {"XQLNEXT()", "Brak otwartego wyniku zapytania XQL"},
      {"XQLCLOSE()", "Brak otwartego wyniku zapytania XQL"},
      {"XQLRELEASE()", "Brak otwartego wyniku zapytania XQL"},
      {"XQLEXISTS('@SELECT 1')", "XQLEXISTS: polecenie XQL '@SELECT 1' jest zapytaniem GET, które nie otwiera wyniku"},
      {"XQLCOUNT('Podwojne')", "XQLCOUNT: polecenie XQL 'Podwojne' jest zapytaniem GET, które nie otwiera wyniku"},
  };
  for (const Case& c : cases) {
    std::string error = failure(c.expr);
    if (*c.error) EXPECT_EQ(error, c.error) << c.expr;
    else EXPECT_NE(error.find("Syntax error"), std::string::npos) << error;
    EXPECT_EQ(open(), 0u) << c.expr;
    EXPECT_EQ(show("Alias()"), "MOJE") << c.expr;
  }
  // A GET raised instead of closing the outer result.
  ASSERT_EQ(show("XQL('KLIENT_ROK', 2024, 'AB')"), ".T.");
  // The refusal must come before anything is closed: the result open at this moment belongs to the
  // outer query, and it still counts as one afterwards.
  EXPECT_NE(failure("XQLEXISTS('Podwojne')"), "");
  EXPECT_EQ(open(), 1u);
  ev("XQLCLOSE()");
}

TEST_F(Dbf, AFailedPackStillClosesTheResult) {
  ev("DbUseArea(.T., 'DBFNTX', " + q((root() / "2024" / "KLIENT").string()) + ", 'MOJE', .T.)");
  // From here on closing a result also packs its table, which fails in this test and so interrupts
  // XQLCLOSE halfway.
  ev("XQLAUTOPACK(.T.)");
  ASSERT_EQ(show("XQL('KLIENT_ROK', 2024, 'AB')"), ".T.");
  // The number is kept because after the close the area can no longer be asked for as the current
  // one.
  ev("M->nResult := Select()");
  EXPECT_NE(failure("XQLCLOSE()").find("PACK needs table"), std::string::npos);
  EXPECT_EQ(open(), 0u);
  // The table context took its area back all the same.
  EXPECT_EQ(show("{Alias(), KontekstZbioru():toKontekst(nResult)}"), "{MOJE, .F.}");
  // Switched off again, so that results closed later are not packed.
  ev("XQLAUTOPACK(.F.)");
}

}  // namespace
}  // namespace xqltest
