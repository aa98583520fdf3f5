// Engine, table and index-file naming: the names as exact texts, the index
// subfolder on disk, and the index files found and opened on real NTX files
// and CDX bags.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "core/tempfiles.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/memvar/memvar.h"
#include "host/os/path.h"
#include "tables/naming.h"
#include "tables/tables_support.h"

namespace tablestest {
namespace {

namespace fs = std::filesystem;
using lk::Value;

struct Case {
  const char* expr;
  const char* want;
};

class Naming : public TablesTest {
 protected:
  void TearDown() override {
    for (auto& [name, fn] : replaced) lk::registerFunction(name, fn);
    lk::memvar::releasePublic("gFirma");
    TablesTest::TearDown();
  }
  void expectAll(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(show(c.expr), c.want) << c.expr;
  }
  // Replaces a runtime function until the test ends.
  void replace(const std::string& name, lk::NativeFn fn) {
    if (!replaced.count(name)) replaced[name] = lk::findFunction(name)->fn();
    lk::registerFunction(name, std::move(fn));
  }
  std::map<std::string, lk::NativeFn> replaced;
};

TEST_F(Naming, EnginesComponentsAndExtensions) {
  expectAll({
      {"{ISDBE('DBFNTX'), ISDBE('FOXCDX'), ISDBE('dbfntx'), ISDBE('DBF'), ISDBE()}", "{.T., .T., .F., .F., .F.}"},
      // No area in use: the default engine.
      {"{DBENGINE(), DBENGINE(''), DBENGINE('  '), DBCOMPONENTDATA(), DBCOMPONENTORDER(), DBCOMPONENTORDEREXT()}",
       "{DBFNTX, DBFNTX, DBFNTX, DBFDBE, NTXDBE, ntx}"},
      {"{DBENGINE('FOXCDX'), DBCOMPONENTDATA('FOXCDX'), DBCOMPONENTORDER('FOXCDX')}", "{FOXCDX, FOXDBE, CDXDBE}"},
      {"{DBCOMPONENTDATAEXT('FOXCDX'), DBCOMPONENTMEMOEXT('FOXCDX'), DBCOMPONENTDATAEXT('DBFNTX'), "
       "DBCOMPONENTMEMOEXT('DBFNTX')}",
       "{fox, fot, dbf, dbt}"},
      // Components compare exactly; the order extension takes a component, not an engine.
      {"{DBCOMPONENTDATAEXT('foxcdx'), DBCOMPONENTMEMOEXT('foxcdx'), DBCOMPONENTORDEREXT('FOXCDX'), "
       "DBCOMPONENTORDEREXT('CDXDBE'), DBCOMPONENTORDEREXT('cdxdbe'), DBCOMPONENTORDEREXT('')}",
       "{dbf, dbt, ntx, cdx, ntx, ntx}"},
      // The cut is by position, whatever the name.
      {"{DBCOMPONENTDATA('ODBCDBE'), DBCOMPONENTORDER('ODBCDBE'), DBCOMPONENTDATAEXT('ODBCDBE'), "
       "DBCOMPONENTORDER('FOX')}",
       "{ODBDBE, CDBDBE, dbf, DBE}"},
  });
  // The default engine, then the current area's engine, decide.
  ev("DbeSetDefault('FOXCDX')");
  expectAll({{"{DBENGINE(), DBCOMPONENTDATAEXT(), DBCOMPONENTORDEREXT()}", "{FOXCDX, fox, cdx}"}});
  ev("DbeSetDefault('DBFNTX')");
  std::string t = makeTable("klient", "{{'NAZWA','C',10,0}}", "FOXCDX");
  use(t, "K", "FOXCDX");
  expectAll({{"{DBENGINE(), DBCOMPONENTDATA(), DBCOMPONENTDATAEXT(), DBCOMPONENTMEMOEXT(), OrdBagExt()}",
              "{FOXCDX, FOXDBE, fox, fot, .cdx}"},
             {"{DBENGINE('DBFNTX'), DBCOMPONENTDATAEXT(DbeSetDefault())}", "{DBFNTX, dbf}"}});
  // The C++ entry points answer for a named engine whatever is in force.
  EXPECT_EQ(lk::tables::dbComponentDataExt("DBFNTX"), "dbf");
  EXPECT_EQ(lk::tables::dbComponentMemoExt(), "fot");
  ev("DbCloseAll()");
  EXPECT_EQ(lk::tables::dbComponentDataExt("FOXCDX"), "fox");
  EXPECT_EQ(lk::tables::dbComponentMemoExt(), "dbt");
}

TEST_F(Naming, FileAndTableNames) {
  expectAll({
      {R"(DBFILENAME('C:\Dane\KLIENT.DBF'))", R"(C:\Dane\KLIENT)"},
      {R"(DBFILENAME('KLIENT.dbf.DBT'))", "KLIENT"},
      {R"(DBFILENAME('KLIENT.fox.fot.dbf'))", "KLIENT"},
      {R"(DBFILENAME('tabela.*'))", "tabela"},
      // Index and other extensions stay.
      {R"(DBFILENAME('KLIENT.NTX'))", "KLIENT.NTX"},
      {R"(DBFILENAME('KLIENT.cdx.dbf'))", "KLIENT.cdx"},
      {R"(DBFILENAME('KLIENT.txt'))", "KLIENT.txt"},
      // Doubled separators go in one pass: three become two.
      {R"(DBFILENAME('C:\\Dane\\KLIENT'))", R"(C:\Dane\KLIENT)"},
      {R"(DBFILENAME('C:\Dane\\\KLIENT.dbf'))", R"(C:\Dane\\KLIENT)"},
      // A share path keeps its doubled separators; only the extension goes.
      {R"(DBFILENAME('\\serwer\dane\\2023\KLIENT.DBF'))", R"(\\serwer\dane\\2023\KLIENT)"},
      {R"(DBFILENAME(''))", ""},
      {R"(DBTABLENAME('C:\Dane/2023\klient.dbf'))", "KLIENT"},
      {R"(DBTABLENAME('C:\Dane\2023/klient.dbf.dbt'))", "KLIENT"},
      {R"(DBTABLENAME('\\serwer\dane\księgi.fox'))", "KSIĘGI"},
      {R"(DBTABLENAME('klient'))", "KLIENT"},
      {R"(DBTABLENAME('C:\Dane\'))", ""},
  });
  EXPECT_EQ(lk::tables::dbFileName(R"(C:\\Dane\KLIENT.dbf)"), R"(C:\Dane\KLIENT)");
}

TEST_F(Naming, IndexNamesWithoutTheSubfolder) {
  expectAll({
      {"DBTABLEINDEXSUBFOLDER()", ""},
      {R"({DBTABLEINDEXNAME('C:\Dane\KLIENT', 3), DBTABLEINDEXNAME('C:\Dane\KLIENT'), DBTABLEINDEXNAME('K', 12)})",
       R"({C:\Dane\KLIENT3.ntx, C:\Dane\KLIENT.ntx, K12.ntx})"},
      // An order that is no number names the plain file.
      {R"(DBTABLEINDEXNAME('C:\Dane\KLIENT', '3'))", R"(C:\Dane\KLIENT.ntx)"},
  });
  ev("DbeSetDefault('FOXCDX')");
  expectAll({{R"({DBTABLEINDEXNAME('C:\Dane\KLIENT', 3), DBTABLEINDEXNAME('C:\Dane\KLIENT')})",
              R"({C:\Dane\KLIENT.cdx, C:\Dane\KLIENT.cdx})"}});
  EXPECT_EQ(lk::tables::dbTableIndexName(R"(C:\Dane\KLIENT)", 2, "DBFNTX"), R"(C:\Dane\KLIENT2.ntx)");
  ev("DbeSetDefault('DBFNTX')");
  // The current area's engine is the one in force.
  use(makeTable("klient", "{{'NAZWA','C',10,0}}", "FOXCDX"), "K", "FOXCDX");
  expectAll({{R"(DBTABLEINDEXNAME('C:\Dane\KLIENT', 3))", R"(C:\Dane\KLIENT.cdx)"}});
  EXPECT_EQ(lk::tables::dbTableIndexName(R"(C:\Dane\KLIENT)", 2, "DBFNTX"), R"(C:\Dane\KLIENT2.ntx)");
  EXPECT_EQ(lk::tables::dbTableIndexName(R"(C:\Dane\KLIENT)", 2), R"(C:\Dane\KLIENT.cdx)");
}

// The index subfolder under a system temporary folder of the test's own,
// drive C: standing for the test folder.
class IndexSubfolder : public Naming {
 protected:
  void SetUp() override {
    Naming::SetUp();
    subfolder.emplace(dir);
    sys = dir.file("Sys Tmp") + "\\";
    ASSERT_EQ(show("GETSYSTEMTEMPFOLDER()"), sys);
  }
  void TearDown() override {
    subfolder.reset();
    Naming::TearDown();
  }
  bool folder(const std::string& under) const { return fs::is_directory(dir.file("Sys Tmp/" + under)); }

  std::optional<IndexSubfolderOn> subfolder;
  std::string sys;
};

TEST_F(IndexSubfolder, WithoutACompanyCode) {
  const std::string base = sys + "Varto_C_Program Files_Varto";
  EXPECT_FALSE(folder("Varto_C_Program Files_Varto"));
  struct {
    std::string expr;
    std::string want;
  } cases[] = {
      {"DBTABLEINDEXSUBFOLDER()", base + R"(\Dane\)"},
      // Under the root folder: the root cut off (in any case), the rest flattened;
      // the two separators stand side by side.
      {R"(DBTABLEINDEXNAME('C:\Dane\2023\KLIENT', 1))", base + R"(\Dane\\2023_KLIENT1.ntx)"},
      {R"(DBTABLEINDEXNAME('c:\dane\2023\KLIENT'))", base + R"(\Dane\\2023_KLIENT.ntx)"},
      // Outside it: the drive's colon and separators flattened, "__" once.
      {R"(DBTABLEINDEXNAME('D:\Inne\\KLIENT', 2))", base + R"(\Dane\\D_Inne_KLIENT2.ntx)"},
      // A share path: its leading "_" dropped.
      {R"(DBTABLEINDEXNAME('\\serwer\dane\KLIENT', 1))", base + R"(\Dane\\serwer_dane_KLIENT1.ntx)"},
      {R"(DBTABLEINDEXNAME('C:\Dane\/2023/KLIENT', 1))", base + R"(\Dane\\2023_KLIENT1.ntx)"},
      // Already under the system temporary folder: beside the table.
      {"DBTABLEINDEXNAME('" + sys + "T1', 1)", sys + "T11.ntx"},
      {"DBTABLEINDEXNAME('" + sys + "Sub\\T1')", sys + "Sub\\T1.ntx"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.expr), c.want) << c.expr;
  EXPECT_TRUE(folder("Varto_C_Program Files_Varto/Dane"));
  EXPECT_FALSE(folder("Varto_C_Program Files_Varto/Quelmo"));
  // CDX bags stay beside their tables.
  ev("DbeSetDefault('FOXCDX')");
  EXPECT_EQ(show(R"(DBTABLEINDEXNAME('C:\Dane\2023\KLIENT', 1))"), R"(C:\Dane\2023\KLIENT.cdx)");
  // An empty company code counts as none.
  lk::memvar::setPublic("gFirma", Value(""));
  EXPECT_EQ(show("DBTABLEINDEXSUBFOLDER()"), base + R"(\Dane\)");
}

TEST_F(IndexSubfolder, WithACompanyCode) {
  lk::memvar::setPublic("gFirma", Value("ABC"));
  const std::string base = sys + "Varto_C_Program Files_Varto";
  EXPECT_EQ(show("DBTABLEINDEXSUBFOLDER()"), base + R"(\Quelmo\ABC)");
  EXPECT_EQ(show(R"(DBTABLEINDEXNAME('C:\Dane\2023\KLIENT', 1))"), base + R"(\Quelmo\ABC\2023_KLIENT1.ntx)");
  EXPECT_EQ(lk::tables::dbTableIndexName(R"(C:\Dane\2023\KLIENT)", 4, "DBFNTX"), base + R"(\Quelmo\ABC\2023_KLIENT4.ntx)");
  EXPECT_TRUE(folder("Varto_C_Program Files_Varto/Quelmo/ABC"));
  EXPECT_FALSE(folder("Varto_C_Program Files_Varto/Dane"));
}

TEST_F(IndexSubfolder, ProgramFolderFlattening) {
  struct {
    const char* folder;
    const char* flat;
  } cases[] = {
      {R"(C:\Program Files\Varto)", "C_Program Files_Varto"},
      // "__" goes once, left to right: three "_" leave two; trailing "_" all go.
      {R"(C:\\Program Files/Varto\\)", "C__Program Files_Varto"},
      {R"(\\serwer\Varto)", "_serwer_Varto"},
      {"C:/Księgi", "C_Księgi"},
  };
  for (const auto& c : cases) {
    ev(std::string("M->KatalogProgramu := '") + c.folder + "'");
    EXPECT_EQ(show("DBTABLEINDEXSUBFOLDER()"), sys + "Varto_" + c.flat + R"(\Dane\)") << c.folder;
    EXPECT_TRUE(folder(std::string("Varto_") + c.flat + "/Dane")) << c.folder;
  }
}

// Index files of a table KLIENT in the test folder, made by the runtime.
class IndexFiles : public Naming, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string engine() const { return GetParam(); }
  bool cdx() const { return engine() == std::string("FOXCDX"); }
  std::string table(const std::string& folder = "") {
    if (!folder.empty()) fs::create_directories(dir.file(folder));
    std::string t = makeTable((folder.empty() ? "" : folder + "/") + "klient", "{{'NAZWA','C',10,0}}", engine());
    use(t, "K", engine());
    ev("DbAppend(), FIELD->NAZWA := 'B', DbAppend(), FIELD->NAZWA := 'A', DbUnlock()");
    return t;
  }
  // Builds an index file of the current area (a tag of the bag under CDX) and closes the orders.
  void build(const std::string& file, const std::string& tag = "N") {
    ev("OrdCreate(" + q(file) + ", '" + tag + "', 'NAZWA'), OrdListClear()");
  }
  std::string names(const std::string& table) { return show("DBTABLEINDEXES(" + q(table) + ")"); }
};

TEST_P(IndexFiles, ListedUpToTheFirstGap) {
  std::string t = table();
  ev("DbeSetDefault('" + engine() + "')");
  EXPECT_EQ(names(t), "{}");
  if (cdx()) {
    build(t + ".cdx", "A");
    build(t + ".cdx", "B");
    EXPECT_EQ(names(t), "{" + t + ".cdx}");
    // Numbered files mean nothing to a CDX table.
    fs::remove(t + ".cdx");
    build(t + "1.cdx");
    EXPECT_EQ(names(t), "{}");
    return;
  }
  for (const char* n : {"1", "2", "4"}) build(t + n + ".ntx");
  EXPECT_EQ(names(t), "{" + t + "1.ntx, " + t + "2.ntx}");
  // The plain file hides the numbered ones.
  build(t + ".ntx");
  EXPECT_EQ(names(t), "{" + t + ".ntx}");
  fs::remove(t + ".ntx");
  // At most 50 numbered files.
  for (int n = 3; n <= 51; ++n) fs::copy_file(t + "1.ntx", t + std::to_string(n) + ".ntx", fs::copy_options::overwrite_existing);
  Value all = ev("DBTABLEINDEXES(" + q(t) + ")");
  ASSERT_TRUE(all.isArray());
  EXPECT_EQ(all.arr()->size(), 50u);
  EXPECT_EQ(lk::tables::dbTableIndexes(t, "DBFNTX").size(), 50u);
  EXPECT_EQ(lk::tables::dbTableIndexes(t, "FOXCDX").size(), 0u);
}

TEST_P(IndexFiles, OpenAddsTheFileToTheOrders) {
  std::string t = table();
  std::string file = t + (cdx() ? ".cdx" : "1.ntx");
  build(file);
  EXPECT_EQ(show("{DBTABLEINDEXOPEN(" + q(file) + "), OrdNumber(), (DbGoTop(), RTrim(NAZWA))}"), "{.T., 1, A}");
  EXPECT_TRUE(waits.empty());
  EXPECT_TRUE(hooks().empty());
}

TEST_P(IndexFiles, DamagedFileFailsAfterFourAttempts) {
  std::string t = table();
  std::string file = t + (cdx() ? ".cdx" : "1.ntx");
  lktest::writeText(file, std::string(1024, '\x7f'));
  EXPECT_EQ(show("{DBTABLEINDEXOPEN(" + q(file) + "), OrdNumber()}"), "{.F., 0}");
  EXPECT_EQ(waits, (std::vector<long long>{250, 250, 250, 250}));
  EXPECT_EQ(hooks(), std::vector<std::string>{"Diagnostyka:raportujBlad"});
  // A missing file, and no table in use, fail the same way.
  waits.clear();
  recording->clear();
  EXPECT_EQ(show("DBTABLEINDEXOPEN(" + q(t + "9.ntx") + ")"), ".F.");
  ev("DbCloseAll()");
  EXPECT_EQ(show("DBTABLEINDEXOPEN(" + q(file) + ")"), ".F.");
  EXPECT_EQ(waits.size(), 8u);
  EXPECT_EQ(hooks(), (std::vector<std::string>{"Diagnostyka:raportujBlad", "Diagnostyka:raportujBlad"}));
  EXPECT_TRUE(boxes().empty());
}

TEST_P(IndexFiles, ReadOnlyFileOpensOnALaterAttempt) {
  // Here a read-only file opens for writing when the process is privileged,
  // so the open is made to refuse one, as Windows does; the folder's Polish
  // letters show that the flag is cleared under the file's ANSI name.
  std::string t = table("Indeksy ąę");
  std::string file = t + (cdx() ? ".cdx" : "1.ntx");
  build(file);
  ::chmod(file.c_str(), 0444);
  const lk::NativeFn real = lk::findFunction("ORDLISTADD")->fn();
  int calls = 0;
  replace("ORDLISTADD", [&, real](lk::Args a) -> Value {
    ++calls;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR))
      return lk::raiseArg("ORDLISTADD", "Access denied: the file is read-only", {a[0]});
    return real(a);
  });
  EXPECT_EQ(show("{DBTABLEINDEXOPEN(" + q(file) + "), OrdNumber()}"), "{.T., 1}");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(waits, std::vector<long long>{250});
  EXPECT_TRUE(hooks().empty());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
}

INSTANTIATE_TEST_SUITE_P(Engines, IndexFiles, ::testing::ValuesIn(kEngines));

TEST_F(Naming, BadNamesGiveTheRuntimesError) {
  for (const char* expr : {"ISDBE(5)", "DBFILENAME(5)", "DBTABLENAME()", "DBTABLEINDEXNAME(NIL, 1)", "DBTABLEINDEXES({})",
                           "DBTABLEINDEXOPEN(.T.)", "DBENGINE(1)", "DBCOMPONENTDATA(Date())",
                           "DBCOMPONENTORDEREXT(3)", "DBCOMPONENTDATAEXT({})", "DBCOMPONENTMEMOEXT(2)"})
    EXPECT_NE(failure(expr).find("Argument error"), std::string::npos) << expr;
  // An error block that returns gives its answer.
  Value previous = lk::setErrorBlock(ev("{|e| 'x'}"));
  EXPECT_EQ(show("{DBFILENAME(5), DBTABLEINDEXNAME(1)}"), "{x, x}");
  lk::setErrorBlock(previous);
  EXPECT_TRUE(waits.empty());
}

}  // namespace
}  // namespace tablestest
