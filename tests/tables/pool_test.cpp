// The table pool through OTWORZZBIOR and ZAMKNIJZBIOR and by its own methods:
// eviction, names, busy entries, ZamknijWszystkie, and the entries that no
// longer hold their area.

#include <filesystem>

#include "host/object/object.h"
#include "tables/open_support.h"

namespace tablestest {
namespace {

namespace fs = std::filesystem;

TEST_F(OpenTest, EvictionClosesIdleEntriesOldestFirstAndNeverBusyOnes) {
  make("KLIENT");
  make("TOWAR");
  // 25 busy entries of one table, then a 26th: nothing is closed.
  for (int i = 0; i < 26; ++i) ev("OTWORZZBIOR('KLIENT', 1)");
  EXPECT_EQ(poolSize(), 26);
  ev("ZAMKNIJZBIOR()");
  const int newest = int(ev("(DbSelectArea(25), Select())").num());
  // Of 25 entries the second and fifth turn idle; the next addition closes only the second.
  ev("DbSelectArea(2), ZAMKNIJZBIOR(.T.), DbSelectArea(5), ZAMKNIJZBIOR(.T.)");
  int towar = int(ev("OTWORZZBIOR('TOWAR')").num());
  EXPECT_EQ(poolSize(), 25);
  EXPECT_EQ(show("{Select() == " + std::to_string(towar) + ", ALIAS()}"), "{.T., TOWAR}");
  ev("DbSelectArea(2)");
  EXPECT_EQ(show("Used()"), ".F.");
  ev("DbSelectArea(5)");
  EXPECT_EQ(show("{Used(), PulaZbiorow():OczekujeWPuli(), PulaZbiorow():OtwartyWPuli()}"), "{.T., .T., .F.}");
  // The evicted area keeps its record in the registry of open work areas.
  EXPECT_EQ(registered(), 26);
  ev("DbSelectArea(" + std::to_string(newest) + ")");
  EXPECT_EQ(show("{PulaZbiorow():OczekujeWPuli(), PulaZbiorow():OtwartyWPuli()}"), "{.F., .T.}");
  ev("DbSelectArea(60)");
  EXPECT_EQ(show("{PulaZbiorow():OczekujeWPuli(), PulaZbiorow():OtwartyWPuli(), oPulaZbiorow:Zamknij(.T.)}"),
            "{.F., .F., .F.}");
  EXPECT_EQ(poolSize(), 25);
}

TEST_F(OpenTest, NamesMatchInAnyCaseAndOnlyIdleEntriesAreTaken) {
  const std::string name = "Zażółć";
  ev("DbCreate(KatalogDanych + '" + name + "', {{'X', 'C', 5, 0}})");
  ev("M->oP := PulaZbiorow():new()");
  EXPECT_EQ(show("Len(PulaZbiorow():aPuleZbiorow)"), "1");
  ev("DbUseArea(.T., 'DBFNTX', KatalogDanych + '" + name + ".dbf')");
  int area = int(ev("(oP:DodajDoPuli(KatalogDanych + 'zażółć.dbf'), Select())").num());
  EXPECT_EQ(show("oP:OtworzZPuli(KatalogDanych + 'ZAŻÓŁĆ.DBF')"), ".F.");  // busy
  ev("oP:Zamknij(.T.), DbSelectArea(9)");
  EXPECT_EQ(show("{oP:OtworzZPuli(KatalogDanych + 'ZAŻÓŁĆ.DBF'), Select()}"), "{.T., " + std::to_string(area) + "}");
  EXPECT_EQ(show("oP:aPula[1][1] == Upper(KatalogDanych) + 'ZAŻÓŁĆ.DBF'"), ".T.");
  // Two opens without a close: two busy entries, two areas.
  make("KLIENT");
  int first = int(ev("OTWORZZBIOR('KLIENT')").num());
  int second = int(ev("OTWORZZBIOR('KLIENT')").num());
  EXPECT_NE(first, second);
  EXPECT_EQ(show("Len(PulaZbiorow():aPuleZbiorow)"), "2");
  ev("oP:Zamknij(.F.)");
  EXPECT_EQ(show("Len(oP:aPula)"), "1");  // that area is not oP's
}

TEST_F(OpenTest, CloseAllEndsIdleAreasNoContextOwnsInEveryPool) {
  make("KLIENT");
  make("TOWAR");
  make("JM", "KatalogKorzenia + 'Tabele\\'");
  // A table context owns the area numbered in M->nOwned.
  ev("M->nOwned := 0");
  lk::findClass("KontekstZbioru")->classMethod("toKontekst", [](const lk::Value&, lk::Args) {
    return lk::Value(ev("Select() == M->nOwned").logicOr(false));
  });
  int owned = int(ev("OTWORZZBIOR('KLIENT')").num());
  int other = int(ev("OTWORZZBIOR('TOWAR')").num());
  int busy = int(ev("OTWORZZBIOR('JM')").num());
  ev("M->nOwned := " + std::to_string(owned));
  ev("DbSelectArea(" + std::to_string(owned) + "), ZAMKNIJZBIOR(.T.)");
  ev("DbSelectArea(" + std::to_string(other) + "), ZAMKNIJZBIOR(.T.)");
  // A second pool: the host emptied the variable, and the next open made a new one.
  ev("M->oPulaZbiorow := NIL");
  make("UZYTK");
  int second = int(ev("(OTWORZZBIOR('UZYTK'), ZAMKNIJZBIOR(.T.), Select())").num());
  ev("DbSelectArea(" + std::to_string(other) + ")");
  ev("PulaZbiorow():ZamknijWszystkie()");
  EXPECT_EQ(show("{Select(), Used()}"), "{" + std::to_string(other) + ", .F.}");
  for (int n : {owned, busy}) EXPECT_NE(lk::rdd::areaAt(n), nullptr) << n;
  EXPECT_EQ(lk::rdd::areaAt(second), nullptr);
  EXPECT_EQ(show("{Len(PulaZbiorow():aPuleZbiorow[1]:aPula), Len(PulaZbiorow():aPuleZbiorow[2]:aPula)}"), "{2, 0}");
  lk::findClass("KontekstZbioru")->classMethod("toKontekst", [](const lk::Value&, lk::Args) { return lk::Value(false); });
}

// Mended: an entry is handed out only while its area still holds its file and
// was opened with at least as many index files as asked; exclusive opens stay
// out of the pool; an idle area holds no lock.
TEST_F(OpenTest, ThePoolHandsOutOnlyWhatItHolds) {
  make("KLIENT");
  make("TOWAR");
  ev("OTWORZZBIOR('KLIENT'), ZAMKNIJZBIOR()");  // builds the index files
  // Closed behind the pool's back, the area number reused by another table.
  int area = int(ev("(OTWORZZBIOR('KLIENT'), ZAMKNIJZBIOR(.T.), Select())").num());
  ev("DbCloseArea(), DbUseArea(.F., 'DBFNTX', KatalogDanych + 'TOWAR')");
  int again = int(ev("OTWORZZBIOR('KLIENT')").num());
  EXPECT_NE(again, area);
  EXPECT_EQ(show("Upper(DbInfo(1)) == Upper(KatalogDanych + 'KLIENT.DBF')"), ".T.");
  EXPECT_EQ(poolSize(), 1);  // the stale entry left
  ev("ZAMKNIJZBIOR()");
  // An idle area opened with one index file does not serve a request for two.
  int one = int(ev("(OTWORZZBIOR('KLIENT', 1), ZAMKNIJZBIOR(.T.), Select())").num());
  int two = int(ev("OTWORZZBIOR('KLIENT', 2)").num());
  EXPECT_NE(one, two);
  EXPECT_EQ(state(), "{.T., .T., 2}");
  ev("ZAMKNIJZBIOR(.T.)");
  EXPECT_EQ(ev("OTWORZZBIOR('KLIENT', 1)").num(), one);
  ev("ZAMKNIJZBIOR(), DbSelectArea(" + std::to_string(two) + ")");
  // Exclusive requests neither take the idle shared area nor leave theirs idle.
  int exclusive = int(ev("OTWORZZBIOR('KLIENT', NIL, .F., .F., NIL, NIL, .F.)").num());
  EXPECT_EQ(exclusive, -1);  // the idle shared area still holds the file
  ev("DbSelectArea(" + std::to_string(two) + "), ZAMKNIJZBIOR()");
  exclusive = int(ev("OTWORZZBIOR('KLIENT', NIL, .F., .F., NIL, NIL, .F.)").num());
  EXPECT_GT(exclusive, 0);
  EXPECT_EQ(state(), "{.F., .F., 2}");
  ev("ZAMKNIJZBIOR(.T.)");
  EXPECT_EQ(show("Used()"), ".F.");
  EXPECT_EQ(poolSize(), 0);
  // An idle area commits and releases its locks.
  ev("OTWORZZBIOR('KLIENT'), RECAPPEND(), FIELD->KOD := 'K1', ZAMKNIJZBIOR(.T.)");
  ev("DbUseArea(.T., 'DBFNTX', KatalogDanych + 'KLIENT', 'INNY')");
  EXPECT_EQ(show("{LastRec(), ALLTRIM(FIELD->KOD), FLock()}"), "{1, K1, .T.}");
}

}  // namespace
}  // namespace tablestest
