// XDLCREATEINDEXES: the SQL route, NTX files and CDX tags on real tables, the
// current area or one opened and packed, the retries with their waits,
// flags and questions, and the temporary-folder question.

#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "dictionary/dictionary_support.h"
#include "dictionary/model.h"
#include "host/gui/gui.h"
#include "host/gui/scripted.h"
#include "host/win/files.h"

namespace {

using namespace dicttest;
namespace fs = std::filesystem;

// Builds indexes for real tables in the test's folder and judges XDLCREATEINDEXES by what it
// leaves behind: areas, files, file modes, recorded waits and recorded message boxes. A test
// usually makes its table with klient(), arranges the current area, and evaluates the call as an
// expression string. The GUI, the sleeper, the temporary-folder question and TEMP belong to the
// whole process, so SetUp replaces them and TearDown puts back what it can. An index is made to
// fail by a directory that already bears its file's name. In the dictionary below, KLIENT's order
// 3 has an SQL text and no DBF key.
const char* const kDictionary =
    "<xdl><table name='KLIENT' description='Kontrahenci'><structure><column type='C' length='5'>KOD</column>"
    "<column type='C' length='20'>NAZWA</column></structure>"
    "<index order='1'>KOD</index><index order='2'>UPPER(NAZWA)</index><index order='3'><sql>[KOD]</sql></index>"
    "<index order='4'>NAZWA+KOD</index></table>"
    "<table name='KLIENTG'><structure><column type='C' length='5'>KOD</column></structure></table>"
    "<table name='BEZ'><structure><column type='C' length='5'>KOD</column></structure></table>"
    "<table name='SQLT' description='W SQL'><structure><column type='C' length='5'>KOD</column></structure>"
    "<index order='1'>KOD</index>"
    "<index order='2'><dbf>KOD</dbf><sql createIndex='false'>[KOD] DESC</sql></index>"
    "<index order='3'><dbf>KOD</dbf><sql>[KOD], [ID]</sql></index></table></xdl>";

class IndexesTest : public DictionaryTest {
 protected:
  void SetUp() override {
    DictionaryTest::SetUp();
    dictionary(kDictionary);
    standInTableAccess();
    // setGui hands back the GUI it replaces, which is kept so that TearDown can reinstall it.
    previousGui_ = lk::gui::setGui(gui_);
    // Waits are recorded instead of slept, so the retries take no time and their number and length
    // can be compared. The lambda holds this, so it must be removed before the fixture dies.
    lk::win::setSleeper([this](long long h) { waits_.push_back(h); });
    // The question about the temporary folder is put once per process run; without this reset the
    // outcome would depend on which test ran earlier.
    lk::dictionary::resetTemporaryFolderTest();
    // The value is copied into a string before TEMP is unset, because the pointer from getenv need
    // not survive a change of the environment. With TEMP unset, the real temporary folder of the
    // machine stays out of the tests.
    const char* temp = ::getenv("TEMP");
    if (temp) savedTemp_ = temp;
    ::unsetenv("TEMP");
  }
  void TearDown() override {
    // An empty optional means TEMP did not exist before the test, so it is removed again rather
    // than set to an empty text.
    if (savedTemp_) ::setenv("TEMP", savedTemp_->c_str(), 1);
    else ::unsetenv("TEMP");
    lk::win::setSleeper(nullptr);
    lk::gui::setGui(previousGui_);
    // One test sets this public to .F. to silence the questions; left behind, it would silence
    // them for later tests too.
    lk::memvar::releasePublic("lNiepowodzenie");
    DictionaryTest::TearDown();
  }
  // KLIENT with three records, the second deleted, for the engine.
  std::string klient(const std::string& engine, const std::string& name = "klient") {
    // The records go in as B, X (deleted), A. Physical order thus differs from key order, so a
    // first record of A proves that an index is in use, and a count of 2 instead of 3 proves a
    // pack. The path is returned without an extension, so callers can append "1.ntx" or ".cdx".
    std::string t = dir_.file(name);
    ev("(DbCreate(" + q(t) + ", {{'KOD', 'C', 5, 0}, {'NAZWA', 'C', 20, 0}}, '" + engine + "'), DbUseArea(.T., '" +
       engine + "', " + q(t) + ", NIL, .F.), DbAppend(), FieldPut(1, 'B'), FieldPut(2, 'beta'), DbAppend(), "
       "FieldPut(1, 'X'), DbDelete(), DbAppend(), FieldPut(1, 'A'), FieldPut(2, 'alfa'), DbCloseArea())");
    return t;
  }
  // The caller's own area: a small table of its own, current.
  void callerArea() {
    // The area stays open on purpose: tests then check that it is still selected, as area 1 with
    // alias WLASNA, after the call has worked elsewhere.
    ev("(DbCreate(" + q(dir_.file("wlasna")) + ", {{'Z', 'C', 1, 0}}), DbUseArea(.T., 'DBFNTX', " + q(dir_.file("wlasna")) +
       "))");
  }
  // Boxes hold code page 852 text, while the expected strings in this source are UTF-8. Title and
  // text are joined with "|" so one comparison covers both.
  std::vector<std::string> boxTexts() const {
    std::vector<std::string> out;
    for (const lk::gui::Box& b : gui_->boxes()) out.push_back(lk::text::cp852ToUtf8(b.title + "|" + b.text));
    return out;
  }
  // Shared with the installed GUI, so the fixture can queue answers and read the boxes while the
  // code under test uses the same object.
  std::shared_ptr<lk::gui::ScriptedGui> gui_ = std::make_shared<lk::gui::ScriptedGui>();
  std::shared_ptr<lk::gui::Gui> previousGui_;
  std::vector<long long> waits_;
  // Optional, so that an unset TEMP can be told from one that was set to an empty text.
  std::optional<std::string> savedTemp_;
};

// The table file does not exist, so a result of .T. shows that no open was attempted for a
// definition without indexes.
TEST_F(IndexesTest, ATableWithoutIndexesOpensNothing) {
  callerArea();
  EXPECT_EQ(val("{XDLCREATEINDEXES(" + q(dir_.file("nie_ma")) + ", 'BEZ'), Select(), Alias()}"), "{.T., 1, WLASNA}");
}

// Of the three indexes of SQLT, order 1 has no SQL text and order 2 says createIndex='false',
// which leaves order 3 as the one sent to the manager.
TEST_F(IndexesTest, AnSqlTableSendsOnlyTheIndexesSqlBuilds) {
  ScriptedManager& m = ScriptedManager::install();
  m.sqlTables = {"SQLT"};
  EXPECT_EQ(val("XDLCREATEINDEXES(" + q(dir_.file("sqlt")) + ", 'SQLT', NIL, .T.)"), ".T.");
  EXPECT_EQ(m.indexes, std::vector<std::string>{"{SQLT, 3, [KOD], [ID], .T.}"});
  // The table may also be given as its definition object instead of a name. With .F. as the third
  // argument the call succeeds and sends nothing more, so the count stays at 1.
  EXPECT_EQ(val("XDLCREATEINDEXES(" + q(dir_.file("sqlt")) + ", XDLTABLE('SQLT'), .F.)"), ".T.");
  EXPECT_EQ(m.indexes.size(), 1u);
  // The SQL route must not fall through to building files beside the path it was given.
  EXPECT_FALSE(fs::exists(dir_.file("sqlt1.ntx")));
}

TEST_F(IndexesTest, ATableNotOpenIsOpenedPackedIndexedAndClosed) {
  for (const char* engine : {"DBFNTX", "FOXCDX"}) {
    SCOPED_TRACE(engine);
    ev(std::string("DbeSetDefault('") + engine + "')");
    bool fox = std::string(engine) == "FOXCDX";
    // Each engine gets its own file name, so the second pass cannot find files left by the first.
    std::string t = klient(engine, std::string("klient_") + engine);
    callerArea();
    // The call works in an area of its own and closes it: afterwards the caller's area 1 is
    // current again.
    EXPECT_EQ(val("{XDLCREATEINDEXES(" + q(t) + ", 'KLIENT'), Select(), Alias()}"), "{.T., 1, WLASNA}");
    // The empty key of order 3 is skipped; the others are named by the table and their order.
    if (fox) {
      EXPECT_TRUE(fs::exists(t + ".cdx"));
      ev("(DbUseArea(.T., 'FOXCDX', " + q(t) + "), OrdListAdd(" + q(t + ".cdx") + "))");
    } else {
      for (const char* n : {"1", "2", "4"}) EXPECT_TRUE(fs::exists(t + n + ".ntx")) << n;
      EXPECT_FALSE(fs::exists(t + "3.ntx"));
      // The three files are added in dictionary order, which fixes the positions that DbSetOrder
      // uses below.
      ev("DbUseArea(.T., 'DBFNTX', " + q(t) + ")");
      for (const char* n : {"1", "2", "4"}) ev("OrdListAdd(" + q(t + n + ".ntx") + ")");
    }
    // Two records remain of three, as the deleted one was packed away. Position and dictionary
    // order part after the skipped index: DbSetOrder(3) selects KLIENT4, since the orders present
    // are 1, 2 and 4.
    EXPECT_EQ(val("{RecCount(), DbSetOrder(1), OrdSetFocus(), DbSetOrder(2), OrdSetFocus(), OrdKey(), "
                  "DbSetOrder(3), OrdSetFocus(), (DbSetOrder(1), DbGoTop(), Trim(KOD))}"),
              "{2, NIL, KLIENT1, NIL, KLIENT2, UPPER(NAZWA), NIL, KLIENT4, A}");
    // Frees area 1, so that the caller's table lands there again in the next pass and the expected
    // Select() holds for both engines.
    ev("DbCloseAll()");
  }
}

// The area was opened without an extension and the call names the ".dbf" file, yet both count as
// the same table. The three records, the deleted one included, show that nothing was packed, and
// the new KLIENT1 order is left in force.
TEST_F(IndexesTest, TheCurrentAreaWithTheTableIsIndexedInPlaceWithoutPacking) {
  std::string t = klient("DBFNTX");
  ev("DbUseArea(.T., 'DBFNTX', " + q(t) + ", NIL, .F.)");
  EXPECT_EQ(val("{XDLCREATEINDEXES(" + q(t + ".dbf") + ", 'KLIENT'), Select(), Used(), RecCount(), OrdSetFocus(), "
                "(DbGoTop(), Trim(KOD))}"),
            "{.T., 1, .T., 3, KLIENT1, A}");
}

// The path of klientg begins with the path of klient, so a comparison by prefix would index the
// wrong table. The open KLIENTG must keep its 3 records and have no order, while klient gets its
// files in a separate area.
TEST_F(IndexesTest, OnlyTheExactFileCountsAsTheCurrentOne) {
  std::string t = klient("DBFNTX");
  std::string g = klient("DBFNTX", "klientg");
  ev("DbUseArea(.T., 'DBFNTX', " + q(g) + ", NIL, .F.)");
  EXPECT_EQ(val("{XDLCREATEINDEXES(" + q(t) + ", 'KLIENT'), Select(), Alias(), RecCount(), OrdSetFocus()}"),
            "{.T., 1, KLIENTG, 3, }");
  EXPECT_TRUE(fs::exists(t + "1.ntx"));
  EXPECT_FALSE(fs::exists(g + "1.ntx"));
}

// The fifth argument .F. skips a table with no records and still reports .T.; leaving it out
// builds the indexes even for an empty table.
TEST_F(IndexesTest, AnEmptyTableIsLeftWithoutIndexesWhenAsked) {
  std::string t = dir_.file("pusty");
  ev("DbCreate(" + q(t) + ", {{'KOD', 'C', 5, 0}, {'NAZWA', 'C', 20, 0}})");
  EXPECT_EQ(val("XDLCREATEINDEXES(" + q(t) + ", 'KLIENT', NIL, NIL, .F.)"), ".T.");
  EXPECT_FALSE(fs::exists(t + "1.ntx"));
  EXPECT_EQ(val("XDLCREATEINDEXES(" + q(t) + ", 'KLIENT')"), ".T.");
  EXPECT_TRUE(fs::exists(t + "1.ntx"));
}

// A number is neither a name nor a definition. An unknown name raises an error that contains that
// name.
TEST_F(IndexesTest, BadInputIsAClearError) {
  EXPECT_EQ(failure("XDLCREATEINDEXES(" + q(dir_.file("x")) + ", 5)"), "Nieznany typ");
  EXPECT_NE(failure("XDLCREATEINDEXES(" + q(dir_.file("x")) + ", 'NIEMA')").find("NIEMA"), std::string::npos);
}

// Replaces the opening function with one that returns -1 without raising. If the call went on
// after that, it would pack and index whatever area is current, so the current one holds a table
// with a deleted record to show it.
TEST_F(IndexesTest, AFailedOpenThatReturnsRaisesAndPacksNothing) {
  const lk::FunctionEntry* entry = lk::findFunction("OTWORZZBIOR");
  lk::NativeFn previous = entry->fn();
  lk::registerFunction("OTWORZZBIOR", [](lk::Args) -> Value { return Value(-1.0); });
  std::string t = klient("DBFNTX", "wejscie");
  ev("DbUseArea(.T., 'DBFNTX', " + q(t) + ", NIL, .F.)");
  std::string error = failure("XDLCREATEINDEXES(" + q(dir_.file("klient")) + ", 'KLIENT')");
  // Registration is global, so the real function goes back before the checks that follow.
  lk::registerFunction("OTWORZZBIOR", previous);
  EXPECT_NE(error.find(dir_.file("klient")), std::string::npos) << error;
  // Still 3 records: a pack of the caller's area would have left 2.
  EXPECT_EQ(val("{Select(), Alias(), RecCount()}"), "{1, WEJSCIE, 3}");
  EXPECT_FALSE(fs::exists(t + "1.ntx"));
}

// A folder where the second index file goes: every attempt fails.
TEST_F(IndexesTest, AFailingIndexIsTriedFiveTimesWhileTheOthersAreBuilt) {
  std::string t = klient("DBFNTX");
  // A directory cannot be replaced by an index file of the same name, so order 2 fails at each
  // attempt while orders 1 and 4 are free to succeed.
  fs::create_directory(t + "2.ntx");
  ::chmod((t + "2.ntx").c_str(), 0555);
  // Opened before the table file is made read-only: the mode is checked when a file is opened, so
  // this area goes on working.
  ev("DbUseArea(.T., 'DBFNTX', " + q(t) + ", NIL, .F.)");
  ::chmod((t + ".dbf").c_str(), 0444);
  EXPECT_EQ(val("XDLCREATEINDEXES(" + q(t) + ", 'KLIENT', NIL, .T.)"), ".F.");
  // Five waits of 100, all from order 2; the indexes that succeed add none.
  EXPECT_EQ(waits_, std::vector<long long>(5, 100));
  // The fourth argument .T. makes the call silent: the failure is told by the result .F. alone.
  EXPECT_TRUE(gui_->boxes().empty());
  EXPECT_TRUE(fs::exists(t + "1.ntx"));
  EXPECT_TRUE(fs::exists(t + "4.ntx"));
  // The read-only flags went after the first failure: the bag's, not the table's (order 2).
  struct stat st {};
  ::stat((t + "2.ntx").c_str(), &st);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  ::stat((t + ".dbf").c_str(), &st);
  EXPECT_FALSE(st.st_mode & S_IWUSR);
  ::chmod((t + ".dbf").c_str(), 0644);
}

// When order 1 fails, the table's own read-only flag is cleared as well, unlike a failure of order
// 2. Without the silent argument one box follows, built from the file path, the table's
// description, the key and the program folder.
TEST_F(IndexesTest, TheFirstIndexFailingClearsTheTablesFlagsAndAsksWhenNotSilent) {
  std::string t = klient("DBFNTX");
  fs::create_directory(t + "1.ntx");
  ev("DbUseArea(.T., 'DBFNTX', " + q(t) + ", NIL, .F.)");
  ::chmod((t + ".dbf").c_str(), 0444);
  ev("M->KatalogProgramu := 'C:\\Varto'");
  // Answers that the program should go on. The call returns .F. all the same, since an index is
  // missing.
  gui_->answer(lk::gui::kIdYes);
  EXPECT_EQ(val("XDLCREATEINDEXES(" + q(t) + ", 'KLIENT')"), ".F.");
  struct stat st {};
  ::stat((t + ".dbf").c_str(), &st);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  // Asserted rather than expected, because the next check reads the first element.
  ASSERT_EQ(boxTexts().size(), 1u);
  EXPECT_EQ(boxTexts()[0],
            "Niepowodzenie|Wystąpił nieoczekiwany błąd w trakcie indeksowania.\r\nPlik: \t" + t +
                "1.ntx\r\nObiekt: \tTabela Kontrahenci.\r\nKlucz: \t\"KOD\"\r\n\r\nProblem może być spowodowanym "
                "blokadą tworzenia pliku przez program antywirusowy. Proszę dodać katalog \"C:\\Varto\" do wykluczeń "
                "skanowania/zaufanych aplikacji w programie antywirusowym.\r\nJeżeli na Twoim komputerze zainstalowana "
                "jest aplikacja ByteFence, odinstaluj program całkowicie.\r\n\r\nMożesz spróbować ustawić też opcję "
                "\"Leniwe indeksy\" w \"Administracja\\Ustawienia\\Opcje\" \"Administracja\\Baza danych\".\r\n\r\nCzy "
                "chcesz kontynuować działanie programu mimo błędu?");
  // The other indexes were built, and the area keeps them.
  EXPECT_EQ(val("OrdSetFocus()"), "KLIENT2");
}

// The threshold is more than 10000 files. The subfolder is one entry beyond the 10000 files and
// still brings no question, so it does not tip the count. A call that finds the folder within the
// limit does not use up the one question.
TEST_F(IndexesTest, AnOverfullTemporaryFolderIsOfferedOnceForEmptying) {
  std::string temp = dir_.file("temp");
  fs::create_directories(temp + "/podkatalog");
  writeText(temp + "/podkatalog/zostaje", "x");
  for (int i = 0; i < 10000; ++i) writeText(temp + "/f" + std::to_string(i), "");
  ::setenv("TEMP", temp.c_str(), 1);
  std::string t = klient("DBFNTX");
  fs::create_directory(t + "2.ntx");
  // 10000 files: no question, and the test runs again at the next first failure.
  EXPECT_EQ(val("XDLCREATEINDEXES(" + q(t) + ", 'KLIENT')"), ".F.");
  EXPECT_EQ(boxTexts().size(), 1u);  // the final question only
  // File number 10001 takes the folder over the limit.
  writeText(temp + "/f10000", "");
  gui_->clear();
  gui_->answer(lk::gui::kIdYes);  // empty the folder
  EXPECT_EQ(val("XDLCREATEINDEXES(" + q(t) + ", 'KLIENT')"), ".F.");
  std::vector<std::string> boxes = boxTexts();
  // The offer to empty the folder, the notice that it was done, then the final question, because
  // the directory in place of klient2.ntx still blocks order 2.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0], "Pytanie|Katalog plików tymczasowych wydaje się być przepełniony. Czy chcesz usunąć pliki z "
                      "katalogu tymczasowego?");
  EXPECT_EQ(boxes[1], "Powiadomienie|Usunięto pliki z katalogu tymczasowego");
  // 14 characters are the 13 of the title and the "|" that boxTexts() puts after it.
  EXPECT_EQ(boxes[2].substr(0, 14), "Niepowodzenie|");
  EXPECT_FALSE(fs::exists(temp + "/f1"));
  // Emptying removes the files directly in the folder and leaves subfolders with their contents.
  EXPECT_TRUE(fs::exists(temp + "/podkatalog/zostaje"));
  // Once a run: full again, nobody is asked.
  for (int i = 0; i < 10001; ++i) writeText(temp + "/g" + std::to_string(i), "");
  gui_->clear();
  EXPECT_EQ(val("XDLCREATEINDEXES(" + q(t) + ", 'KLIENT')"), ".F.");
  EXPECT_EQ(boxTexts().size(), 1u);
}

// Deletion needs an answer from the user, so with questions switched off an overfull folder stays
// as it is, and the final question is left out too.
TEST_F(IndexesTest, NoTemporaryFolderIsEmptiedUnasked) {
  std::string temp = dir_.file("temp");
  fs::create_directories(temp);
  for (int i = 0; i < 10001; ++i) writeText(temp + "/f" + std::to_string(i), "");
  std::string t = klient("DBFNTX");
  fs::create_directory(t + "2.ntx");
  // A library that is not interactive asks nobody and deletes nothing.
  ev("M->lNiepowodzenie := .F.");
  ::setenv("TEMP", temp.c_str(), 1);
  EXPECT_EQ(val("XDLCREATEINDEXES(" + q(t) + ", 'KLIENT')"), ".F.");
  EXPECT_TRUE(fs::exists(temp + "/f1"));
  EXPECT_TRUE(gui_->boxes().empty());
  // A root is never counted, interactive or not.
  lk::memvar::releasePublic("lNiepowodzenie");
  // Makes the question possible again, so its absence below cannot come from having been asked
  // already.
  lk::dictionary::resetTemporaryFolderTest();
  for (const char* root : {"/", "C:\\", ""}) {
    SCOPED_TRACE(root);
    ::setenv("TEMP", root, 1);
    // Clears the boxes of the previous pass, so the count of 1, the final question, belongs to
    // this root alone.
    gui_->clear();
    EXPECT_EQ(val("XDLCREATEINDEXES(" + q(t) + ", 'KLIENT')"), ".F.");
    EXPECT_EQ(boxTexts().size(), 1u);
  }
}

}  // namespace
