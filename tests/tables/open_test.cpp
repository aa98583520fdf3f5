// OTWORZZBIOR and ZAMKNIJZBIOR on a sample installation with real files:
// where a name lands, what each way out leaves, the retries and the pool.

#include <algorithm>
#include <filesystem>

#include "host/os/path.h"

#include "tables/open_support.h"

namespace tablestest {
namespace {

namespace fs = std::filesystem;

TEST_F(OpenTest, NamesLandInTheirFolders) {
  for (const char* t : {"KLIENT", "UZYTK", "FIRMA", "DOK"}) make(t);
  make("JM", "KatalogKorzenia + 'Tabele\\'");
  ev("Siec():zezwalajNaPlikiTymczasowe := .F.");
  struct Case {
    const char* open;
    const char* file;  // DBINFO(1) after KatalogKorzenia / KatalogDanych
    const char* rest;  // {shared, pooled busy, orders}
  };
  const Case cases[] = {
      {"OTWORZZBIOR('klient')", "KatalogDanych + 'klient.dbf'", "{.T., .T., 2}"},
      {"OTWORZZBIOR('KLIENT.DBF')", "KatalogDanych + 'KLIENT.dbf'", "{.T., .T., 2}"},
      {"OTWORZZBIOR('JM')", "KatalogKorzenia + 'Tabele\\JM.dbf'", "{.T., .T., 1}"},
      {"OTWORZZBIOR('UZYTK')", "KatalogDanych + 'UZYTK.dbf'", "{.T., .T., 1}"},
      // FIRMA: no index files and outside the pool, whatever was asked.
      {"OTWORZZBIOR('firma', 10)", "KatalogDanych + 'FIRMA.dbf'", "{.T., .F., 0}"},
      // Type R: exclusive, so never pooled; with Siec off the real file.
      {"OTWORZZBIOR('DOK', NIL, NIL, .T.)", "KatalogDanych + 'DOK.dbf'", "{.F., .F., 1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    EXPECT_GT(ev(c.open).num(), 0);
    EXPECT_EQ(show("DbInfo(1) == " + std::string(c.file)), ".T.") << show("DbInfo(1)");
    EXPECT_EQ(state(), c.rest);
    // Returned to the pool only when pooled: FIRMA and the exclusive open are closed.
    ev("ZAMKNIJZBIOR(.T.)");
    EXPECT_EQ(show("Used()"), std::string(c.rest).find(".T., .T.") == 1 ? ".T." : ".F.");
    ev("IF(Used(), ZAMKNIJZBIOR(), NIL)");
  }
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tablestest

namespace tablestest {
namespace {

TEST_F(OpenTest, DriveLetterRootsCollapseTheirDoubledSeparator) {
  fs::create_directories(dir.file("c/Root/Tabele"));
  fs::create_directories(dir.file("c/Root/2024"));
  lk::os::setDriveMount('C', dir.file("c"));
  ev(R"((M->KatalogKorzenia := 'C:\Root\', M->KatalogDanych := 'C:\Root\2024\'))");
  make("JM", R"('C:\Root\Tabele\')");
  make("KLIENT");
  EXPECT_GT(ev("OTWORZZBIOR('JM')").num(), 0);
  EXPECT_EQ(show("DbInfo(1)"), R"(C:\Root\Tabele\JM.dbf)");
  EXPECT_GT(ev("OTWORZZBIOR('KLIENT')").num(), 0);
  EXPECT_EQ(show("DbInfo(1)"), R"(C:\Root\2024\KLIENT.dbf)");
  // A share keeps its two backslashes and gets no folder before it: nothing is there.
  EXPECT_EQ(show(R"(OTWORZZBIOR('\\serwer\dane\KLIENT', NIL, .F.))"), "-1");
  lk::os::resetMounts();
}

TEST_F(OpenTest, KontrolaKeepsDbfntxUnderAFoxcdxDefault) {
  make("KONTROLA");
  ev("DbeSetDefault('FOXCDX')");
  make("KLIENT");
  EXPECT_GT(ev("OTWORZZBIOR('KONTROLA')").num(), 0);
  EXPECT_EQ(show("{DbInfo(7), Right(DbInfo(1), 4)}"), "{DBFNTX, .dbf}");
  EXPECT_EQ(state(), "{.T., .T., 0}");  // never built
  EXPECT_GT(ev("OTWORZZBIOR('KLIENT')").num(), 0);
  EXPECT_EQ(show("{DbInfo(7), Right(DbInfo(1), 4)}"), "{FOXCDX, .fox}");
  EXPECT_EQ(state(), "{.T., .T., 2}");
  EXPECT_TRUE(fs::exists(yearFile("KLIENT.cdx")));
  EXPECT_EQ(lazyTraces(), (std::vector<std::string>{"LazyIndexes(\"KLIENT\")", "LazyIndexes(\"KLIENT\")"}));
}

TEST_F(OpenTest, ExclusiveOpensWorkOnTemporaryTablesUnlessTheyMayNot) {
  make("KLIENT");
  ev("(DbUseArea(.T., 'DBFNTX', KatalogDanych + 'KLIENT'), DbAppend(), FIELD->KOD := 'REAL', DbCloseArea())");
  for (const char* open : {"OTWORZZBIOR('KLIENT', NIL, NIL, .F.)", "OTWORZZBIOR('KLIENT', 1, NIL, .F.)"}) {
    SCOPED_TRACE(open);
    EXPECT_GT(ev(open).num(), 0);
    std::string file = show("DbInfo(1)");
    EXPECT_EQ(file.find(dir.file("Dane/2024")), std::string::npos) << file;
    // A fresh table of the definition, with its whole set of indexes, exclusive, never pooled.
    EXPECT_EQ(show("{LastRec(), KontrolerPlikowTymczasowych():toPlikTymczasowy()}"), "{0, .T.}");
    EXPECT_EQ(state(), "{.F., .F., 2}");
    EXPECT_EQ(show("ZAMKNIJZBIOR(.T.)"), "NIL");
    EXPECT_EQ(show("Used()"), ".F.");
    awaitTemporaryDeletes();
    EXPECT_FALSE(fs::exists(lk::os::posixPath(lk::text::utf8ToCp852(file)).value_or(""))) << file;
  }
  // The seventh argument and Siec are the ways to the real file.
  EXPECT_GT(ev("OTWORZZBIOR('KLIENT', NIL, NIL, .F., NIL, NIL, .F.)").num(), 0) << testing::PrintToString(errors());
  EXPECT_EQ(show("{ALLTRIM(FIELD->KOD), KontrolerPlikowTymczasowych():toPlikTymczasowy()}"), "{REAL, .F.}");
  EXPECT_EQ(state(), "{.F., .F., 2}");
  ev("ZAMKNIJZBIOR()");
  ev("Siec():zezwalajNaPlikiTymczasowe := .F.");
  EXPECT_GT(ev("OTWORZZBIOR('KLIENT', NIL, NIL, .F.)").num(), 0);
  EXPECT_EQ(show("ALLTRIM(FIELD->KOD)"), "REAL");
  ev("ZAMKNIJZBIOR()");
}

TEST_F(OpenTest, EveryWayOutLeavesWhatItShould) {
  make("KLIENT");
  ev("DbSelectArea(7)");
  // Missing data file, quiet: -1, nothing new.
  EXPECT_EQ(show("{OTWORZZBIOR('BRAK', NIL, .F.), Select()}"), "{-1, 7}");
  EXPECT_EQ(waits, std::vector<long long>{});
  // Success: the new area on its first record, busy in the pool, registered.
  int area = int(ev("OTWORZZBIOR('KLIENT')").num());
  EXPECT_EQ(show("{Select() == " + std::to_string(area) + ", RecNo()}"), "{.T., 1}");
  EXPECT_EQ(state(), "{.T., .T., 2}");
  EXPECT_EQ(registered(), 1);
  // Idle in the pool, then taken back: the same area, no second registration.
  ev("ZAMKNIJZBIOR(.T.)");
  EXPECT_EQ(show("{Used(), PulaZbiorow():OczekujeWPuli()}"), "{.T., .T.}");
  ev("DbSelectArea(7)");
  EXPECT_EQ(ev("OTWORZZBIOR('KLIENT')").num(), area);
  EXPECT_EQ(registered(), 1);
  // Closed: out of the pool and the registry.
  ev("ZAMKNIJZBIOR()");
  EXPECT_EQ(show("{Used(), Select() == " + std::to_string(area) + "}"), "{.F., .T.}");
  EXPECT_EQ(poolSize(), 0);
  EXPECT_EQ(registered(), 0);
  // A table that never opens, quiet: four attempts, four waits, -1, the entry area current.
  damage(yearFile("TOWAR.dbf"), 600);
  ev("DbSelectArea(7)");
  EXPECT_EQ(show("{OTWORZZBIOR('TOWAR', NIL, .F.), Select()}"), "{-1, 7}");
  EXPECT_EQ(waits, (std::vector<long long>{250, 250, 250, 250}));
  EXPECT_EQ(hookCount("Diagnostyka:raportujBlad"), 1);
  EXPECT_EQ(hookCount("ErrorLog"), 0);
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tablestest

namespace tablestest {
namespace {

// An attempt that fails after its open (here the pool refuses the area)
// closes what it opened before the next attempt.
TEST_F(OpenTest, AFailedAttemptLeavesNoAreaOpen) {
  make("KLIENT");
  ev("M->oPulaZbiorow := Error():new(), DbSelectArea(1)");
  EXPECT_EQ(show("OTWORZZBIOR('KLIENT', NIL, .F.)"), "-1");
  EXPECT_EQ(waits.size(), 4u);
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(lk::rdd::areaAt(n), nullptr) << n;
  errors();
}

}  // namespace
}  // namespace tablestest
