// The questions asked of one table: lookups by name, types, indexes for DBF
// and SQL tables, lengths, descriptions, and the single and server lists.

#include "dictionary/dictionary_support.h"

#include <algorithm>

namespace {

using namespace dicttest;

// Puts questions to a small dictionary through the XDL functions and the engine's methods, and
// compares the rendered answers. KLIENTG and two tables named TOWAR are arranged so that a wrong
// match shows: similar names, a repeated name, a repeated index key, and descriptions that are
// expressions. Where a table may live in SQL Server, a scripted manager decides it and records
// what it was asked.
const char* const kDictionary = R"xml(<xdl>
  <table name="KLIENTG" isSingleTable="true" isServerTable="true" description="Grupy">
    <structure><column type="C" length="3">GRUPA</column></structure></table>
  <table name="TOWAR" type="R" description="Towary">
    <structure>
      <column type="C" length="40" description="Nazwa towaru">NAZWA</column>
      <column type="N" length="12" precision="2" description="&amp;'Cena ' + 'netto'">CENA</column>
      <column type="C" length="5" description="&amp;NieMaTakiejFunkcji(">KOD</column>
      <column type="N" length="4" description="&amp;12 * 2">ILE</column>
      <column type="D">DATA</column>
    </structure>
    <index order="1">NAZWA</index>
    <index order="2"><dbf>NUMER</dbf><sql>[KOD], [DATA]</sql></index>
    <index order="3">NUMER</index>
    <index order="4"><sql>[TYLKO_SQL]</sql></index>
  </table>
  <table name="TOWAR"><structure><column type="C" length="1">DRUGI</column></structure></table>
</xdl>)xml";

class QueriesTest : public DictionaryTest {
 protected:
  // The dictionary is loaded for each test, because some tests change the engine's own tables, for
  // example by renaming KLIENTG.
  void SetUp() override {
    DictionaryTest::SetUp();
    dictionary(kDictionary);
  }
};

// A name is reduced before the search: the folder is dropped for either kind of slash, then the
// extension, and case is ignored. What remains must match in full.
TEST_F(QueriesTest, TablesAreFoundByTheirReducedName) {
  for (const char* name : {"towar", "TOWAR", "towar.dbf", "towar.fox", "c:\\\\dane\\\\towar.dbf", "/dane/2024/Towar.DBF"}) {
    std::string q = std::string("'") + name + "'";
    EXPECT_EQ(val("{XDLEXISTSTABLE(" + q + "), XDLTABLETYPE(" + q + "), XDLTABLE(" + q + "):Description}"),
              "{.T., R, Towary}")
        << name;
  }
  // Of two tables of one name the first answers.
  EXPECT_EQ(val("Len(XDLTABLE('TOWAR'):Struct)"), "5");
  // TOWARY is not found although TOWAR is. An unknown table and a table without a type both give
  // an empty type.
  EXPECT_EQ(val("{XDLEXISTSTABLE('TOWARY'), XDLTABLETYPE('TOWARY'), XDLTABLETYPE('KLIENTG')}"), "{.F., , }");
}

// The message carries the reduced name, KONTRAHENT for the whole path, and the number of
// definitions. It is 3 because both TOWAR tables count.
TEST_F(QueriesTest, AMissingTableRaisesWithTheCountUnlessQuiet) {
  EXPECT_EQ(failure("XDLTABLE('c:\\dane\\2024\\kontrahent.dbf')"),
            "Definicja tabeli \"KONTRAHENT\" nie została odnaleziona w 3 definicjach");
  // A second argument .T. does not quiet XDLTABLE; the engine's GetTable method does honour it and
  // gives NIL.
  EXPECT_EQ(failure("XDLTABLE('KONTRAHENT', .T.)"), "Definicja tabeli \"KONTRAHENT\" nie została odnaleziona w 3 definicjach");
  EXPECT_EQ(val("XdlEngine():oInstance:GetTable('KONTRAHENT', .T.)"), "NIL");
  // With a block that returns, no table: NIL.
  EXPECT_EQ(val("(M->b := ErrorBlock({|e| .T.}), M->x := XDLTABLE('NIEMA'), ErrorBlock(b), x)"), "NIL");
}

TEST_F(QueriesTest, TablesIsTheEnginesOwnArray) {
  // Arrays compare by identity with ==. Adding a member to the returned array makes 3 into 4 for
  // the next caller as well, so callers must not treat the result as a copy.
  EXPECT_EQ(val("(M->a := XDLTABLES(), AAdd(a, XDLTABLE('KLIENTG')), {Len(XDLTABLES()), XDLTABLES() == a})"),
            "{4, .T.}");
  // A caller's change of a member changes the dictionary for everyone.
  EXPECT_EQ(val("(XDLTABLE('KLIENTG'):Name := 'NOWA', {XDLEXISTSTABLE('NOWA'), XDLEXISTSTABLE('KLIENTG')})"),
            "{.T., .F.}");
}

// Two calls for an unknown table give two different arrays, so changing one has no effect on later
// answers. For a known table the same array comes back.
TEST_F(QueriesTest, DataOfAnUnknownTableIsANewEmptyArray) {
  EXPECT_EQ(val("{XDLDATA('NIEMA'), XDLDATA('NIEMA') == XDLDATA('NIEMA'), XDLDATA('TOWAR') == XDLDATA('TOWAR')}"),
            "{{}, .F., .T.}");
}

// A number picks an index by its order, a text by its exact DBF key, with case and trailing spaces
// counting. Both orders 2 and 3 have the key NUMER, and the first one answers, hence the SQL text
// of order 2. Order 3 has no SQL text and falls back to its bracketed key. The table name is
// matched without regard to case but keeps its extension, so "towar.dbf" is unknown here.
TEST_F(QueriesTest, IndexesForDbfAndSqlTables) {
  struct {
    const char* call;
    const char* dbf;  // with no manager, or one that says DBF
    const char* sql;  // with the manager saying TOWAR lives in SQL Server
  } cases[] = {
      {"XDLINDEX('TOWAR', 2)", "[NUMER]", "[KOD], [DATA]"},
      {"XDLINDEX('towar', 3)", "[NUMER]", "[NUMER]"},
      {"XDLINDEX('TOWAR', 'NUMER')", "[NUMER]", "[KOD], [DATA]"},
      {"XDLINDEX('TOWAR', 'numer')", "NIL", "NIL"},
      {"XDLINDEX('TOWAR', 'NUMER ')", "NIL", "NIL"},
      {"XDLINDEX('TOWAR', 9)", "NIL", "NIL"},
      {"XDLINDEX('TOWAR', 4)", "NIL", "[TYLKO_SQL]"},  // no DBF key to bracket
      {"XDLINDEX('towar.dbf', 'NAZWA')", "NAZWA", "NAZWA"},  // no reduction: the text comes back
      {"XDLINDEX('towar.dbf', 1)", "NIL", "NIL"},
  };
  for (const auto& c : cases) EXPECT_EQ(val(c.call), c.dbf) << c.call;
  // A manager that claims no SQL tables must give the same answers as having no manager.
  ScriptedManager& m = ScriptedManager::install();
  for (const auto& c : cases) EXPECT_EQ(val(c.call), c.dbf) << c.call << " (manager: DBF)";
  // From here the manager claims TOWAR, and the third column of expectations applies.
  m.sqlTables = {"TOWAR"};
  for (const auto& c : cases) EXPECT_EQ(val(c.call), c.sql) << c.call << " (manager: SQL)";
  // The manager is asked with the name as the caller gave it.
  EXPECT_NE(std::find(m.asked.begin(), m.asked.end(), "towar"), m.asked.end());
  EXPECT_EQ(failure("XDLINDEX('TOWAR', .T.)"), "Nieobsługiwany typ indeksu");
  // The unknown table is settled first, so the unsupported index type raises no error here.
  EXPECT_EQ(val("XDLINDEX('NIEMA', .T.)"), "NIL");
}

// A description that starts with "&" is evaluated: 12 * 2 gives 24, and an expression that fails
// gives its own text without the "&". A column without a description answers with the name as the
// caller wrote it, and no column or an empty one means the table's description. XDLFILL trims the
// value, then pads or cuts it to the column's length, here 5.
TEST_F(QueriesTest, LengthsAndDescriptionsByColumn) {
  struct {
    const char* call;
    const char* shown;
  } cases[] = {
      {"XDLLENGTH('TOWAR', 'nazwa')", "40"},
      {"XDLLENGTH('towar.dbf', 'Cena')", "12"},
      {"XDLDESCRIPTION('TOWAR', 'NAZWA')", "Nazwa towaru"},
      {"XDLDESCRIPTION('TOWAR', 'cena')", "Cena netto"},
      {"XDLDESCRIPTION('TOWAR', 'KOD')", "NieMaTakiejFunkcji("},
      {"XDLDESCRIPTION('TOWAR', 'ILE')", "24"},
      {"XDLDESCRIPTION('TOWAR', 'data')", "data"},
      {"XDLDESCRIPTION('TOWAR', '')", "Towary"},
      {"XDLDESCRIPTION('TOWAR')", "Towary"},
      {"XDLFILL('  ab ', 'TOWAR', 'KOD') + '|'", "ab   |"},
      {"XDLFILL('abcdefgh', 'TOWAR', 'KOD') + '|'", "abcde|"},
      {"XDLFILL(42, 'TOWAR', 'KOD') + '|'", "42   |"},
      {"XDLFILL('', 'TOWAR', 'KOD') + '|'", "     |"},
  };
  for (const auto& c : cases) EXPECT_EQ(val(c.call), c.shown) << c.call;
  // A trailing space in a column name is not ignored. The message repeats the table name as the
  // caller gave it, not in its reduced form.
  EXPECT_EQ(failure("XDLLENGTH('towar', 'NAZWA ')"), "Nie odnaleziono kolumny \"NAZWA \" w tabeli \"towar\"");
  EXPECT_EQ(failure("XDLDESCRIPTION('Towar.dbf', 'X')"), "Nie odnaleziono kolumny \"X\" w tabeli \"Towar.dbf\"");
  EXPECT_EQ(failure("XDLLENGTH('NIEMA', 'X')"), "Definicja tabeli \"NIEMA\" nie została odnaleziona w 3 definicjach");
  EXPECT_EQ(failure("XDLFILL('x', 'TOWAR', 'NIE')"), "Nie odnaleziono kolumny \"NIE\" w tabeli \"TOWAR\"");
  // A failing description expression leaves the error block as it was.
  EXPECT_EQ(val("(M->b := ErrorBlock(), XDLDESCRIPTION('TOWAR', 'KOD'), ErrorBlock() == b)"), ".T.");
}

// Both lists compare the reduced name as a whole, and a definition object is accepted as well as a
// name. Once aPlikToTabela exists, KLIENTG is no longer single, and TOW does not match although
// two entries begin with it.
TEST_F(QueriesTest, SingleAndServerListsMatchNamesExactly) {
  // KLIENT is not single because KLIENTG is.
  EXPECT_EQ(val("{XDLISSINGLETABLE('KLIENTG'), XDLISSINGLETABLE('klientg.dbf'), XDLISSINGLETABLE('KLIENT'),"
                " XDLISSINGLETABLE(XDLTABLE('KLIENTG')), XDLISSINGLETABLE(XDLTABLE('TOWAR')),"
                " XdlEngine():oInstance:IsServerTable('KLIENT'), XdlEngine():oInstance:IsServerTable('KLIENTG')}"),
            "{.T., .T., .F., .T., .F., .F., .T.}");
  // The host's list replaces both, and matches exactly too.
  EXPECT_EQ(val("(M->aPlikToTabela := {'TOWARY', 'TOWAR'}, {XDLISSINGLETABLE('TOWAR'),"
                " XdlEngine():oInstance:IsServerTable('towar.fox'), XDLISSINGLETABLE('KLIENTG'),"
                " XDLISSINGLETABLE('TOW')})"),
            "{.T., .T., .F., .F.}");
}

TEST_F(QueriesTest, SqlTableQuestionGoesToTheManager) {
  // With no manager installed the answer is .F.
  EXPECT_EQ(val("XDLISSQLTABLE('TOWAR')"), ".F.");
  ScriptedManager& m = ScriptedManager::install();
  m.sqlTables = {"TOWAR"};
  EXPECT_EQ(val("{XDLISSQLTABLE('towar', .F.), XDLISSQLTABLE('KLIENTG')}"), "{.T., .F.}");
  // The names reach the manager as the caller typed them.
  EXPECT_EQ(m.asked, (std::vector<std::string>{"towar", "KLIENTG"}));
}

// The wording is left open here; what counts is that a wrong type ends in an error with a message.
TEST_F(QueriesTest, WrongArgumentTypesGiveClearErrors) {
  for (const char* call : {"XDLTABLE(5)", "XDLINDEX(5, 1)", "XDLLENGTH('TOWAR', 5)", "XDLWITH(5, {|| 1})",
                           "XDLWITH('INNA', 5)", "STR2HEX(5)", "XDLEXISTSTABLE({})"})
    EXPECT_NE(failure(call), "") << call;
}

}  // namespace
