// The index phase and the repairs of OTWORZZBIOR on real files.

#include <filesystem>

#include "host/functions/functions.h"
#include "host/os/path.h"
#include "host/rdd/rdd.h"
#include "tables/open_support.h"

namespace tablestest {
namespace {

namespace fs = std::filesystem;

// The names in the year folder, sorted.
std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(OpenTest, IndexFilesAreOpenedUpToTheCountAndTheFirstGap) {
  make("KLIENT");
  ev("DbUseArea(.T., 'DBFNTX', KatalogDanych + 'KLIENT', NIL, .F.)");
  for (int i = 1; i <= 5; ++i)
    ev("OrdCreate(KatalogDanych + 'KLIENT" + std::to_string(i) + "', 'K" + std::to_string(i) + "', 'KOD')");
  ev("DbCloseArea()");
  struct Case {
    const char* open;
    int orders;
  };
  for (const Case& c : {Case{"OTWORZZBIOR('KLIENT', 2)", 2}, Case{"OTWORZZBIOR('KLIENT', -1)", 0},
                        Case{"OTWORZZBIOR('KLIENT', 0)", 0}, Case{"OTWORZZBIOR('KLIENT')", 5}}) {
    SCOPED_TRACE(c.open);
    EXPECT_GT(ev(c.open).num(), 0);
    EXPECT_EQ(lk::rdd::currentArea()->orders().count(), c.orders);
    ev("ZAMKNIJZBIOR()");
  }
  fs::remove(yearFile("KLIENT3.ntx"));
  EXPECT_GT(ev("OTWORZZBIOR('KLIENT')").num(), 0);
  EXPECT_EQ(lk::rdd::currentArea()->orders().count(), 2);
  EXPECT_EQ(lazyTraces(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(yearFile("KLIENT3.ntx")));
}

TEST_F(OpenTest, TablesWithoutIndexFilesAreBuiltOnceFromTheDictionary) {
  for (const char* t : {"KLIENT", "INWENT", "USTAW", "KONTROLA", "FIRMA"}) make(t);
  ev("DbCreate(KatalogDanych + 'NIEZNANY', {{'X', 'C', 5, 0}})");
  ev("DbUseArea(.T., 'DBFNTX', KatalogDanych + 'KLIENT'), DbAppend(), FIELD->KOD := 'b', DbAppend(), FIELD->KOD := 'A', DbCloseArea()");
  EXPECT_GT(ev("OTWORZZBIOR('KLIENT')").num(), 0);
  EXPECT_EQ(show("{OrdKey(), ALLTRIM(FIELD->KOD)}"), "{UPPER(KOD), A}");
  EXPECT_EQ(lk::rdd::currentArea()->orders().count(), 2);
  EXPECT_EQ(lazyTraces(), (std::vector<std::string>{"LazyIndexes(\"KLIENT\")", "LazyIndexes(\"KLIENT\")"}));
  // No copy or half-built file is left beside the table.
  EXPECT_EQ(listing(dir.file("Dane/2024")),
            (std::vector<std::string>{"FIRMA.dbf", "INWENT.dbf", "KLIENT.dbf", "KLIENT.dbt", "KLIENT1.ntx", "KLIENT2.ntx",
                                      "KONTROLA.dbf", "NIEZNANY.dbf", "USTAW.dbf"}));
  recording->clear();
  for (const char* t : {"INWENT", "USTAW", "KONTROLA", "FIRMA"}) {
    EXPECT_GT(ev(std::string("OTWORZZBIOR('") + t + "')").num(), 0) << t;
    EXPECT_EQ(lk::rdd::currentArea()->orders().count(), 0) << t;
  }
  EXPECT_EQ(lazyTraces(), std::vector<std::string>{});
  EXPECT_GT(ev("OTWORZZBIOR('NIEZNANY')").num(), 0);
  EXPECT_EQ(lazyTraces(), (std::vector<std::string>{"LazyIndexes(\"NIEZNANY\")",
                                                    "LazyIndexes(\"NIEZNANY\") -> NIE ODNALEZIONO TABELI"}));
}

TEST_F(OpenTest, AnotherOpenerHoldingTheFileLockLeavesTheTableWithoutOrdersThisTime) {
  make("KLIENT");
  ev("DbUseArea(.T., 'DBFNTX', KatalogDanych + 'KLIENT', 'BUDUJE'), FLock()");
  EXPECT_GT(ev("OTWORZZBIOR('KLIENT')").num(), 0);
  EXPECT_EQ(lk::rdd::currentArea()->orders().count(), 0);
  EXPECT_EQ(waits.size(), 20u);
  EXPECT_FALSE(fs::exists(yearFile("KLIENT1.ntx")));
  ev("ZAMKNIJZBIOR()");
  // Built meanwhile by the holder: opened, not built again.
  ev("DbSelectArea('BUDUJE'), OrdCreate(KatalogDanych + 'KLIENT1', 'X', 'NAZWA'), DbUnlock()");
  EXPECT_GT(ev("OTWORZZBIOR('KLIENT')").num(), 0);
  EXPECT_EQ(show("OrdKey(1)"), "NAZWA");
}

// Mended: a damaged index file ends the table; with reports on, the whole set
// goes (so the next open builds it again) only while nobody else holds the
// table, and the critical error that returns gives -1.
TEST_F(OpenTest, ADamagedIndexFileEndsTheTable) {
  make("KLIENT");
  ev("OTWORZZBIOR('KLIENT'), ZAMKNIJZBIOR()");
  damage(yearFile("KLIENT2.ntx"), 700);
  ev("DbSelectArea(7)");
  EXPECT_EQ(show("{OTWORZZBIOR('KLIENT', NIL, .F.), Select(), Used()}"), "{-1, 7, .F.}");
  EXPECT_EQ(poolSize(), 0);
  EXPECT_EQ(registered(), 0);
  EXPECT_TRUE(fs::exists(yearFile("KLIENT1.ntx")));
  EXPECT_EQ(errors(), std::vector<std::string>{});
  // Reported while another area holds the table: reported, nothing deleted.
  ev("DbUseArea(.T., 'DBFNTX', KatalogDanych + 'KLIENT', 'INNY', .T.), DbSelectArea(7)");
  EXPECT_EQ(show("{OTWORZZBIOR('KLIENT'), Select()}"), "{-1, 7}");
  std::vector<std::string> reported = errors();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("Błąd w trakcie otwierania pliku: "), std::string::npos) << reported[0];
  EXPECT_NE(reported[0].find("KLIENT2.ntx"), std::string::npos) << reported[0];
  EXPECT_TRUE(fs::exists(yearFile("KLIENT1.ntx")));
  EXPECT_TRUE(fs::exists(yearFile("KLIENT2.ntx")));
  // Nobody else: every index file goes, and the next open builds the whole set.
  ev("DbSelectArea('INNY'), DbCloseArea(), DbSelectArea(7)");
  EXPECT_EQ(show("OTWORZZBIOR('KLIENT')"), "-1");
  EXPECT_EQ(errors().size(), 1u);
  EXPECT_FALSE(fs::exists(yearFile("KLIENT1.ntx")));
  EXPECT_FALSE(fs::exists(yearFile("KLIENT2.ntx")));
  EXPECT_EQ(recording->quits(), (std::vector<int>{1, 1}));
  EXPECT_GT(ev("OTWORZZBIOR('KLIENT')").num(), 0);
  EXPECT_EQ(lk::rdd::currentArea()->orders().count(), 2);
}

TEST_F(OpenTest, ATableThatNeverOpensIsReportedOnceAfterFourAttempts) {
  make("TOWAR");
  damage(yearFile("TOWAR.dbf"), 600);
  ev("DbSelectArea(3)");
  EXPECT_EQ(show("{OTWORZZBIOR('TOWAR'), Select()}"), "{-1, 3}");
  EXPECT_EQ(waits, std::vector<long long>{});  // no waits while reporting
  EXPECT_EQ(hookCount("Diagnostyka:raportujBlad"), 1);
  EXPECT_EQ(hookCount("ErrorLog"), 1);
  EXPECT_EQ(recording->quits(), std::vector<int>{1});
  EXPECT_EQ(show("ValType(xError)"), "O");
  std::vector<std::string> reported = errors();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("Jeżeli kilkakrotnie"), std::string::npos) << reported[0];
  EXPECT_NE(reported[0].find("TOWAR.dbf"), std::string::npos) << reported[0];
}

// The DBFNTX memo repair: a scratch table of its own, deleted afterwards.
TEST_F(OpenTest, AMissingMemoFileIsRecreatedForAnEmptyTableOnly) {
  make("KLIENT");
  ev("OTWORZZBIOR('KLIENT'), ZAMKNIJZBIOR()");
  fs::remove(yearFile("KLIENT.dbt"));
  const std::string temp = show("GETTEMPFOLDER()");
  EXPECT_GT(ev("OTWORZZBIOR('KLIENT', NIL, .F.)").num(), 0);
  EXPECT_EQ(waits, (std::vector<long long>{250, 250}));
  EXPECT_TRUE(fs::exists(yearFile("KLIENT.dbt")));
  ev("RECAPPEND(), FIELD->UWAGI := 'notatka', ZAMKNIJZBIOR()");
  fs::remove(yearFile("KLIENT.dbt"));
  waits.clear();
  EXPECT_EQ(show("OTWORZZBIOR('KLIENT', NIL, .F.)"), "-1");
  EXPECT_EQ(waits.size(), 4u);
  EXPECT_FALSE(fs::exists(yearFile("KLIENT.dbt")));
  EXPECT_EQ(listing(lk::os::posixPath(lk::text::utf8ToCp852(temp)).value()), std::vector<std::string>{});
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

// Mended: FOXCDX tables are recreated only when damaged, unciphered and held by nobody.
TEST_F(OpenTest, ASmallFoxTableIsRecreatedOnlyWhenItIsDamagedAndFree) {
  ev("DbeSetDefault('FOXCDX')");
  make("TOWAR");
  make("KLIENT");
  // A sound table refused because another area holds it exclusively: untouched.
  ev("DbUseArea(.T., 'FOXCDX', KatalogDanych + 'TOWAR', 'WYLACZNIE', .F.)");
  std::vector<uint8_t> before = rddtest::readBytes(yearFile("TOWAR.fox"));
  ASSERT_LT(before.size(), 1500u);
  EXPECT_EQ(show("OTWORZZBIOR('TOWAR', NIL, .F.)"), "-1");
  EXPECT_EQ(rddtest::readBytes(yearFile("TOWAR.fox")), before);
  ev("DbSelectArea('WYLACZNIE'), DbCloseArea()");
  // Damaged but held by another open (here this process's own probe): untouched.
  damage(yearFile("TOWAR.fox"), 300);
  {
    lk::rdd::TableProbe holder = lk::rdd::probeTable("FOXCDX", lk::text::utf8ToCp852(yearFile("TOWAR.fox")));
    ASSERT_TRUE(holder.held);
    EXPECT_EQ(show("OTWORZZBIOR('TOWAR', NIL, .F.)"), "-1");
    EXPECT_EQ(fs::file_size(yearFile("TOWAR.fox")), 300u);
  }
  // Damaged and free: recreated, the old files kept beside it.
  waits.clear();
  damage(yearFile("KLIENT.fot"), 10);
  damage(yearFile("KLIENT.fox"), 300);
  EXPECT_GT(ev("OTWORZZBIOR('KLIENT', NIL, .F.)").num(), 0);
  EXPECT_EQ(waits, (std::vector<long long>{250, 250}));
  EXPECT_EQ(fs::file_size(yearFile("KLIENT.fox.old")), 300u);
  EXPECT_EQ(fs::file_size(yearFile("KLIENT.fot.old")), 10u);
  ev("ZAMKNIJZBIOR()");
  // A table the dictionary does not know: untouched.
  damage(yearFile("NIEZNANY.fox"), 300);
  EXPECT_EQ(show("OTWORZZBIOR('NIEZNANY', NIL, .F.)"), "-1");
  EXPECT_EQ(fs::file_size(yearFile("NIEZNANY.fox")), 300u);
  EXPECT_FALSE(fs::exists(yearFile("NIEZNANY.fox.old")));
}

// A recreation that fails puts the old files back and hands its error on.
TEST_F(OpenTest, AFailedRecreationPutsTheOldFilesBack) {
  ev("DbeSetDefault('FOXCDX')");
  make("KLIENT");
  damage(yearFile("KLIENT.fot"), 10);
  damage(yearFile("KLIENT.fox"), 300);
  lk::NativeFn create = lk::findFunction("XDLCREATE")->fn();
  lk::registerFunction("XDLCREATE", [](lk::Args a) {
    damage(lk::os::posixPath(a[0].str()).value(), 5);  // half a file, then the failure
    return lk::callFunction("RAISEERROR", {lk::Value("nie utworzono")});
  });
  lk::Value result = ev("OTWORZZBIOR('KLIENT', NIL, .F.)");
  lk::registerFunction("XDLCREATE", create);
  EXPECT_EQ(result.num(), -1);
  EXPECT_EQ(fs::file_size(yearFile("KLIENT.fox")), 300u);
  EXPECT_EQ(fs::file_size(yearFile("KLIENT.fot")), 10u);
  EXPECT_FALSE(fs::exists(yearFile("KLIENT.fox.old")));
  EXPECT_FALSE(fs::exists(yearFile("KLIENT.fot.old")));
  EXPECT_EQ(errors(), std::vector<std::string>{"nie utworzono"});
}

// Mended: a table refused for its key is neither retried nor repaired.
TEST_F(OpenTest, ATableRefusedForItsKeyIsLeftAsItIs) {
  ev("DbeSetDefault('FOXCDX'), XdlEngine():SetEncrypt(.T., 'tajny')");
  make("TOWAR");
  // The first open with the key stores its check in the header.
  ASSERT_GT(ev("OTWORZZBIOR('TOWAR', 0)").num(), 0);
  ASSERT_EQ(show("(M->l := ISCRYPTED(), ZAMKNIJZBIOR(), M->l)"), ".T.");
  const std::vector<uint8_t> before = rddtest::readBytes(yearFile("TOWAR.fox"));
  ASSERT_LT(before.size(), 1500u);
  for (const char* key : {"inny", ""}) {
    SCOPED_TRACE(key);
    ev(std::string("XdlEngine():SetEncrypt(.T., '") + key + "'), DbSelectArea(4)");
    waits.clear();
    EXPECT_EQ(show("{OTWORZZBIOR('TOWAR', NIL, .F.), Select(), Used()}"), "{-1, 4, .F.}");
    EXPECT_EQ(errors(), std::vector<std::string>{});
    EXPECT_EQ(waits, std::vector<long long>{});
    EXPECT_EQ(show("{OTWORZZBIOR('TOWAR'), Select(), Used()}"), "{-1, 4, .F.}");
    EXPECT_EQ(errors().size(), 1u);
    EXPECT_EQ(hookCount("Diagnostyka:raportujBlad") + hookCount("ErrorLog"), 0);
    EXPECT_EQ(rddtest::readBytes(yearFile("TOWAR.fox")), before);
    EXPECT_FALSE(fs::exists(yearFile("TOWAR.fox.old")));
  }
  ev("XdlEngine():SetEncrypt(.F.)");
}

}  // namespace
}  // namespace tablestest
