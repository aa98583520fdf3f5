// The table context's working defaults, as the named queries use them.

#include "queries/queries_support.h"

namespace xqltest {
namespace {

class Context : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    customers(2024, {{"B1", "Bela", 1, "20240101"}, {"A1", "Ala", 2, "20240102"}, {"A2", "Ada", 3, "20240103"}});
    file_ = q((root() / "2024" / "KLIENT").string());
    ev("DbUseArea(.T., 'DBFNTX', " + file_ + ", 'MOJE', .T.)");
  }
  std::string file_;
};

TEST_F(Context, OpensSeeksAndHoldsOnlyWhatMatches) {
  // A missing data file: .F., nothing reported, nothing opened.
  EXPECT_EQ(show("{KontekstZbioru():otworz(" + q((root() / "2030" / "KLIENT").string()) +
                 ", 1, 'A'), Alias(), cNiepowodzenie}"),
            "{.F., MOJE, }");
  EXPECT_TRUE(traces().empty());
  // No match: the previous area is current again.
  EXPECT_EQ(show("{KontekstZbioru():otworz(" + file_ + ", 1, 'Z'), Alias()}"), "{.F., MOJE}");
  // A match: current, on the record, held.
  EXPECT_EQ(show("{KontekstZbioru():otworz(" + file_ +
                 ", 1, 'A'), Alias() != 'MOJE', ALLTRIM(KOD), KontekstZbioru():toKontekst()}"),
            "{.T., .T., A1, .T.}");
  ev("M->nHeld := Select()");
  // No key: the first record of the order, or of the file in order 0.
  EXPECT_EQ(show("{KontekstZbioru():otworz(" + file_ + ", 1), ALLTRIM(KOD)}"), "{.T., A1}");
  EXPECT_EQ(show("{KontekstZbioru():otworz(" + file_ + ", 0), ALLTRIM(KOD), M->nLast := Select()}").substr(0, 8),
            "{.T., B1");
  // zwolnij lets an area go; zamknij then leaves it alone.
  ev("KontekstZbioru():zwolnij(nLast), KontekstZbioru():zamknij()");
  EXPECT_EQ(show("{Used(), KontekstZbioru():toKontekst(nLast)}"), "{.T., .F.}");
  // zamknij hands a held area back to the pool.
  ev("DbCloseArea(), DbSelectArea(nHeld), KontekstZbioru():zamknij()");
  EXPECT_EQ(show("KontekstZbioru():toKontekst(nHeld)"), ".F.");
  // zamknijWszystkie ends every held area and selects the previous one again.
  ev("DbSelectArea('MOJE'), KontekstZbioru():otworz(" + file_ + ", 1, 'A'), M->nA := Select(), DbSelectArea('MOJE')");
  ev("KontekstZbioru():zamknijWszystkie()");
  EXPECT_EQ(show("{Alias(), (DbSelectArea(nA), Used())}"), "{MOJE, .F.}");
}

TEST_F(Context, TheSeekPassesDeletedRecordsWhateverSetDeletedSays) {
  ev("DbGoTo(2), DbRLock(2), DbDelete(), DbCommit(), DbUnlock()");
  for (const char* deleted : {".F.", ".T."}) {
    ev(std::string("Set(11, ") + deleted + ")");
    EXPECT_EQ(show("{KontekstZbioru():otworz(" + file_ + ", 1, 'A'), ALLTRIM(KOD), Set(11)}"),
              std::string("{.T., A2, ") + deleted + "}");
    ev("KontekstZbioru():zamknij(), DbSelectArea('MOJE')");
    EXPECT_EQ(show("{KontekstZbioru():otworz(" + file_ + ", 1, 'A1'), Alias()}"), "{.F., MOJE}");
  }
}

}  // namespace
}  // namespace xqltest
