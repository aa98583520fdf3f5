// XDLSTRUCTUREUPDATE, XDLCOMPARE and XDLIMPORT on real DBFNTX tables and
// encrypted FOXCDX tables with memos: creation, comparison, rebuilds that
// keep every record, the count question, the backup pair that survives a
// kill at any step, and bad input that leaves the old table whole.

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "dictionary/dictionary.h"
#include "dictionary/dictionary_support.h"
#include "dictionary/update.h"
#include "host/gui/scripted.h"
#include "host/os/file.h"
#include "rdd/child.h"

namespace {

using namespace dicttest;
namespace fs = std::filesystem;

// The table in its first form, and in its second: UWAGI becomes a memo, NOWA is added.
const char* const kFirst =
    "<column type='C' length='5'>KOD</column><column type='C' length='20'>NAZWA</column>"
    "<column type='N' length='5'>ILE</column><column type='C' length='30'>UWAGI</column><column type='M'>OPIS</column>";
// Used as a pointer too: the bad input test singles out its write fault case with c.columns ==
// kSecond, so that case must hold this very pointer and not a copy of the text. UWAGI keeps its
// fourth place, so FieldPut(4, ...) means the same field in both forms.
const char* const kSecond =
    "<column type='C' length='5'>KOD</column><column type='C' length='20'>NAZWA</column>"
    "<column type='N' length='5'>ILE</column><column type='M'>UWAGI</column><column type='M'>OPIS</column>"
    "<column type='C' length='10'>NOWA</column>";
// Given to KLIENT alone. Together with the two records that firstForm() appends they make the
// count of 4 in the question box, and with 300 more the 304 of the kill test.
const char* const kRecords =
    "<data><record><column name='KOD'>K1</column><column name='NAZWA'>Pierwszy</column></record>"
    "<record><column name='KOD'>K2</column><column name='ILE'>7</column><column name='UWAGI'>notatka</column></record>"
    "</data>";

// Puts the same columns into three tables that differ in their kind: KLIENT has no mark, SERW is a
// server table, POJ a single table. The last two carry no records. extra takes whole further table
// elements, not columns.
std::string xdl(const std::string& columns, const std::string& extra = "") {
  return "<xdl><table name='KLIENT' description='Kontrahenci'><structure>" + columns + "</structure>" + kRecords +
         "</table><table name='SERW' isServerTable='true'><structure>" + columns +
         "</structure></table><table name='POJ' isSingleTable='true'><structure>" + columns +
         "</structure></table>" + extra + "</xdl>";
}

// Works on KLIENT in a scratch data folder, with a scripted GUI in place of the real one so that
// message boxes are answered and recorded.
class UpdateTest : public DictionaryTest {
 protected:
  // The three folders match the three kinds of table in xdl(). The first-form dictionary is loaded
  // last, so a test may call firstForm() at once.
  void SetUp() override {
    DictionaryTest::SetUp();
    initHostAs("JAN");
    for (const char* sub : {"Dane/2026", "Dane/Serwer", "Dane/Tabele"}) fs::create_directories(dir_ / sub);
    previousGui_ = lk::gui::setGui(gui_);
    dictionary(xdl(kFirst));
  }
  // The hook, the fault plan, the registered functions, the public variable and the GUI outlive a
  // test object, so they are put back here even when an assertion ends a test early. Of the
  // functions, XDLIMPORT alone is restored; a test that replaces another one must restore it
  // itself. The base class goes last because ev() is still needed before it.
  void TearDown() override {
    lk::dictionary::setStructureUpdateHook(nullptr);
    lk::os::installFaults(nullptr);
    lk::registerFunction("XDLIMPORT", lk::dictionary::XDLIMPORT);
    lk::memvar::releasePublic("lNiepowodzenie");
    ev("XdlEngine():SetEncrypt(.F.)");
    lk::gui::setGui(previousGui_);
    DictionaryTest::TearDown();
  }

  std::string data() const { return dir_ / "Dane/2026"; }
  // The extension defaults to the DBFNTX one; code that runs under both engines passes dataExt()
  // or memoExt().
  std::string table(const std::string& ext = "dbf") const { return data() + "/KLIENT." + ext; }
  std::string stem() const { return data() + "/KLIENT"; }

  // The engine of the test and, for FOXCDX, the table key.
  void engine(const std::string& name) {
    // Encryption is switched on for FOXCDX but not off for DBFNTX. A loop over both engines
    // therefore starts with DBFNTX or switches encryption off at the end of its pass.
    ev("DbeSetDefault('" + name + "')");
    if (name == "FOXCDX") ev("XdlEngine():SetEncrypt(.T., 'klucz tabel')");
  }
  // Read from the current default driver, so the answer follows the last engine() call and not the
  // files that happen to be on disk.
  std::string memoExt() const { return ev("DbeSetDefault()").str() == "FOXCDX" ? "fot" : "dbt"; }
  std::string dataExt() const { return ev("DbeSetDefault()").str() == "FOXCDX" ? "fox" : "dbf"; }

  // The table in its first form with four records, the third deleted.
  void firstForm() {
    // On an empty folder the update creates the table with K1 and K2 from the dictionary. The
    // appended records give the rebuild something to lose: a deletion mark and a memo in K3, a
    // number that fills all five digits and a UWAGI text in K4.
    ev("XDLSTRUCTUREUPDATE('KLIENT')");
    ev("(XDLOPEN(" + q(stem()) + "), RECAPPEND(), FieldPut(1, 'K3'), FieldPut(4, 'usunięty'), FieldPut(5, 'opis'), DbDelete(), "
       "RECAPPEND(), FieldPut(1, 'K4'), FieldPut(3, 12345), FieldPut(4, 'ostatni'), DbCloseArea())");
  }

  // Every record as {KOD, ILE, UWAGI, deleted} with the extra expression.
  std::string records(const std::string& extra = "") {
    // Walks by record number with DbGoto, so deleted records are listed in their place with their
    // mark. extra is spliced inside each inner array and has to begin with a comma, as in ",
    // OPIS".
    ev("XDLOPEN(" + q(stem()) + ")");
    std::string out = "{";
    long long n = ev("RecCount()").intOr(0);
    for (long long i = 1; i <= n; ++i)
      out += (i > 1 ? ", " : "") + val("(DbGoto(" + std::to_string(i) + "), {Trim(KOD), ILE, Trim(UWAGI), Deleted()" +
                                       extra + "})");
    ev("DbCloseArea()");
    return out + "}";
  }
  // The array is parked in M->s so that the area can be closed before the expression yields its
  // value; otherwise the table would stay open and block the next update.
  std::string structure() { return val("(XDLOPEN(" + q(stem()) + "), M->s := DbStruct(), DbCloseArea(), M->s)"); }

  // The files of the data folder, sorted.
  std::set<std::string> files() const {
    // Tests compare the whole set, so a scratch table, a backup or a marker left behind fails them
    // as surely as a missing table does.
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(data())) out.insert(e.path().filename().string());
    return out;
  }
  std::vector<uint8_t> bytes(const std::string& ext) const { return rddtest::readBytes(table(ext)); }

  std::shared_ptr<lk::gui::ScriptedGui> gui_ = std::make_shared<lk::gui::ScriptedGui>();
  std::shared_ptr<lk::gui::Gui> previousGui_;
};

TEST_F(UpdateTest, AMissingTableIsCreatedAndAnEqualOneLeftByteForByteUnlessForced) {
  for (const char* name : {"DBFNTX", "FOXCDX"}) {
    SCOPED_TRACE(name);
    engine(name);
    // An empty area away from the first one is selected, so the 3 returned by Select() shows that
    // the update went back to the caller's area.
    ev("DbSelectArea(3)");
    EXPECT_EQ(val("{XDLSTRUCTUREUPDATE('KLIENT'), Select()}"), "{NIL, 3}");
    EXPECT_EQ(records(), "{{K1, 0, , .F.}, {K2, 7, notatka, .F.}}");
    ev("XDLSTRUCTUREUPDATE('KLIENT')");
    std::vector<uint8_t> before = bytes(dataExt());
    writeText(table("cdx"), "x");
    writeText(stem() + "1.ntx", "x");
    ev("XDLSTRUCTUREUPDATE('KLIENT')");
    EXPECT_EQ(bytes(dataExt()), before);
    EXPECT_TRUE(fs::exists(table("cdx")));
    // Forced: rebuilt all the same, the index files gone with the old records.
    ev("DbSelectArea(3)");
    EXPECT_EQ(val("{XDLSTRUCTUREUPDATE('KLIENT', .T.), Select()}"), "{NIL, 3}");
    // Still two records: a forced rebuild carries the old ones over and does not add the
    // dictionary's records a second time.
    EXPECT_EQ(records(), "{{K1, 0, , .F.}, {K2, 7, notatka, .F.}}");
    EXPECT_FALSE(fs::exists(table("cdx")));
    EXPECT_FALSE(fs::exists(stem() + "1.ntx"));
    // The next engine must meet an empty folder, so that its first update creates the table again.
    fs::remove_all(data());
    fs::create_directories(data());
  }
}

// Changes a C field into a memo and adds a field under both engines, then checks the structure,
// the values, the deletion marks, the file mode and, for FOXCDX, the encryption.
TEST_F(UpdateTest, ANewStructureCarriesEveryRecordDeletedOnesTooAndThePermissionBits) {
  for (const char* name : {"DBFNTX", "FOXCDX"}) {
    SCOPED_TRACE(name);
    engine(name);
    dictionary(xdl(kFirst));
    firstForm();
    ::chmod(table(dataExt()).c_str(), 0640);
    dictionary(xdl(kSecond));
    ev("XDLSTRUCTUREUPDATE('KLIENT')");
    // A memo field is 4 wide in a FOXCDX table and 10 in a DBFNTX one.
    std::string memoLength = std::string(name) == "FOXCDX" ? "4" : "10";
    // The text searched for runs on into WST_UZYTK, a field the dictionary text does not declare,
    // which proves that NOWA stands last among the declared fields and before that one.
    EXPECT_NE(structure().find("{UWAGI, M, " + memoLength + ", 0}, {OPIS, M, " + memoLength +
                               ", 0}, {NOWA, C, 10, 0}, {WST_UZYTK"),
              std::string::npos)
        << structure();
    // NOWA is put in brackets so that its ten blanks show; an empty string or NIL would look
    // different.
    EXPECT_EQ(records(", OPIS, '[' + NOWA + ']'"),
              "{{K1, 0, , .F., , [          ]}, {K2, 7, notatka, .F., , [          ]}, "
              "{K3, 0, usunięty, .T., opis, [          ]}, {K4, 12345, ostatni, .F., , [          ]}}");
    struct stat st{};
    ASSERT_EQ(::stat(table(dataExt()).c_str(), &st), 0);
    // The mask drops the file type bits. The mode 0640 was set on the old file, so finding it here
    // means the rebuilt table took it over.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(files(), (std::set<std::string>{"KLIENT." + dataExt(), "KLIENT." + memoExt()}));
    if (std::string(name) == "FOXCDX") {
      EXPECT_EQ(val("(XDLOPEN(" + q(stem()) + "), M->r := ISCRYPTED(), DbCloseArea(), M->r)"), ".T.");
      // The memo file is searched as raw bytes: the word from record K2 must not be readable
      // there.
      std::vector<uint8_t> memo = bytes("fot");
      EXPECT_EQ(std::string(memo.begin(), memo.end()).find("notatka"), std::string::npos);
    }
    ev("XdlEngine():SetEncrypt(.F.)");
    fs::remove_all(data());
    fs::create_directories(data());
  }
}

// Without a path the kind of table picks the folder; with one the path wins, as the last case
// shows for POJ. The lower-case names, one with an extension, still give upper-case file names.
TEST_F(UpdateTest, TheFolderComesFromTheArgumentOrTheKindOfTable) {
  fs::create_directories(dir_ / "inny");
  struct {
    std::string argument, file;
  } cases[] = {
      {"KLIENT", "Dane/2026/KLIENT.dbf"},
      {"serw.dbf", "Dane/Serwer/SERW.dbf"},
      {"POJ", "Dane/Tabele/POJ.dbf"},
      {dir_.path() + "\\inny\\poj", "inny/POJ.dbf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    ev("XDLSTRUCTUREUPDATE(" + q(c.argument) + ")");
    EXPECT_TRUE(fs::exists(dir_ / c.file));
  }
}

TEST_F(UpdateTest, ACountThatDiffersAsksAndLeavesTheTableAsItWas) {
  firstForm();
  dictionary(xdl(kSecond));
  std::vector<uint8_t> oldData = bytes("dbf"), oldMemo = bytes("dbt");
  std::vector<lk::gui::Box> boxes;
  // An import that loses the records.
  lk::registerFunction("XDLIMPORT", [](lk::Args) { return Value(); });
  // The replaced XDLIMPORT copies nothing, so the counts are 4 before and 0 after. Whether the
  // user says yes, says no or cannot be asked, the old files have to stay; what differs is the
  // quit code and the trace.
  struct {
    int answer;  // 0: not interactive
    std::vector<int> quits;
    const char* traced;
  } cases[] = {{lk::gui::kIdYes, {}, "wybrano kontynuację"},
               {lk::gui::kIdNo, {1}, nullptr},
               {0, {}, "biblioteka nie pracuje interaktywnie"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    gui_->clear();
    hooks_.clear();
    // With no user to ask, no answer is queued and the public lNiepowodzenie is set instead. It is
    // released again in the same pass, so it cannot leak into another case.
    if (c.answer) gui_->answer(c.answer);
    else lk::memvar::setPublic("lNiepowodzenie", Value(false));
    ev("XDLSTRUCTUREUPDATE('KLIENT')");
    // Kept from the refusal because that case shows both boxes, the question and then the notice
    // that the program stops. gui_->clear() empties the list on every pass.
    if (c.answer == lk::gui::kIdNo) boxes = gui_->boxes();
    EXPECT_EQ(bytes("dbf"), oldData);
    EXPECT_EQ(bytes("dbt"), oldMemo);
    EXPECT_EQ(files(), (std::set<std::string>{"KLIENT.dbf", "KLIENT.dbt"}));
    EXPECT_EQ(hooks_.quits(), c.quits);
    lk::memvar::releasePublic("lNiepowodzenie");
    std::string traces;
    // Trace lines are in code page 852, so they are converted before the Polish words are looked
    // for.
    for (const std::string& t : hooks_.traces()) traces += lk::text::cp852ToUtf8(t) + "\n";
    if (c.traced) {
      EXPECT_NE(traces.find("porzucono aktualizację struktury tabeli KLIENT"), std::string::npos) << traces;
      EXPECT_NE(traces.find(c.traced), std::string::npos) << traces;
    }
  }
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(lk::text::cp852ToUtf8(boxes[0].text),
            "Wystąpił problem z aktualizacją struktury bazy danych dla tabeli KLIENT.\r\n\r\nPlik: " + dir_.path() +
                "\\Dane\\2026\\KLIENT\r\nLiczba rekordów przed importem: 4\r\nLiczba rekordów po imporcie: 0\r\n"
                "Spróbuj uruchomić program ponownie, jeżeli problem będzie się powtarzał, skontaktuj się z producentem "
                "oprogramowania.\r\n\r\nJeżeli kontynuujesz struktura danych bazy danych nie zostanie zmieniona, a pliki "
                "źródłowe nie naruszone.\r\n\r\nCzy chcesz spróbować kontynuować działanie programu pomimo błędu?");
  EXPECT_EQ(boxes[0].buttons, lk::gui::kButtonsYesNo);
  EXPECT_EQ(lk::text::cp852ToUtf8(boxes[1].text), "Zatrzymano działanie programu");
}

TEST_F(UpdateTest, ATableInUseIsSkippedWithATraceLine) {
  firstForm();
  dictionary(xdl(kSecond));
  std::vector<uint8_t> before = bytes("dbf");
  // Opened shared in area 1, which is enough to deny the update the exclusive use it needs. The
  // line after it checks that this area is still selected and open under its alias.
  ev("DbUseArea(.T., 'DBFNTX', " + q(table()) + ", NIL, .T.)");
  EXPECT_EQ(val("{XDLSTRUCTUREUPDATE('KLIENT'), Select(), Alias()}"), "{NIL, 1, KLIENT}");
  ev("DbCloseAll()");
  EXPECT_EQ(bytes("dbf"), before);
  std::vector<std::string> traces = hooks_.traces();
  ASSERT_FALSE(traces.empty());
  EXPECT_EQ(lk::text::cp852ToUtf8(traces.back()),
            "XdlEngine:StructureUpdate: pominięto tabelę KLIENT: nie można jej otworzyć na wyłączność");
}

// Another process between its comparison and its replacement holds the
// table: this one skips it, and rebuilds once the other has finished.
TEST_F(UpdateTest, AnUpdateInAnotherProcessMakesThisOneSkipTheTable) {
  firstForm();
  dictionary(xdl(kSecond));
  std::vector<uint8_t> before = bytes("dbf");
  // The child stops inside its update at the step "durable", tells the parent so with one byte and
  // waits for one in return. At that point the live table has not been replaced yet, which is why
  // the parent can still compare it with the old bytes.
  rddtest::Child other([&](rddtest::Child& self) {
    lk::dictionary::setStructureUpdateHook([&](std::string_view s) {
      if (s != "durable") return;
      self.say('h');
      self.hear();
    });
    ev("XDLSTRUCTUREUPDATE('KLIENT')");
    return 0;
  });
  // Has to come before the parent's update: the byte proves that the child already holds the
  // table.
  ASSERT_EQ(other.hear(), 'h');
  ev("XDLSTRUCTUREUPDATE('KLIENT')");
  EXPECT_EQ(bytes("dbf"), before);
  ASSERT_FALSE(hooks_.traces().empty());
  EXPECT_NE(lk::text::cp852ToUtf8(hooks_.traces().back()).find("pominięto tabelę KLIENT"), std::string::npos);
  // Lets the child go on. The new structure checked below is the child's work, since the parent's
  // own call was skipped.
  other.say('g');
  EXPECT_EQ(other.wait(), 0);
  EXPECT_NE(structure().find("{NOWA, C, 10, 0}"), std::string::npos);
  EXPECT_EQ(files(), (std::set<std::string>{"KLIENT.dbf", "KLIENT.dbt"}));
}

TEST_F(UpdateTest, BadInputIsAClearErrorAndTheOldTableStaysWhole) {
  firstForm();
  std::vector<uint8_t> oldData = bytes("dbf"), oldMemo = bytes("dbt");
  EXPECT_NE(failure("XDLSTRUCTUREUPDATE('NIEMA')").find("Definicja tabeli \"NIEMA\""), std::string::npos);
  // Three ways to fail: a type that cannot be converted, a value that does not fit (the 12345 of
  // K4 in three digits), and a write error while the scratch table KLIENT~NOWA is being made.
  struct {
    const char* columns;
    const char* error;  // a part of the message
  } cases[] = {
      {"<column type='C' length='5'>KOD</column><column type='D'>ILE</column>",
       "Aktualizacja struktury tabeli KLIENT: nie można przenieść wartości pola ILE (N na D)"},
      {"<column type='C' length='5'>KOD</column><column type='N' length='3'>ILE</column>", "field ILE (N 3,0)"},
      {kSecond, "KLIENT~NOWA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    dictionary(xdl(c.columns));
    lk::os::FaultPlan plan;
    if (c.columns == kSecond) {
      // The folder takes no new file.
      plan.under = data();
      // Limited by plan.under to the data folder, so writes elsewhere go through.
      plan.failWrite = 1;
      lk::os::installFaults(&plan);
    }
    ev("DbSelectArea(2)");
    std::string error = failure("XDLSTRUCTUREUPDATE('KLIENT')");
    // The plan was installed by its address and lives in this pass of the loop, so it has to be
    // taken out before the scope ends.
    lk::os::installFaults(nullptr);
    EXPECT_NE(error, "");
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // After the error the caller's area 2 is selected again and nothing is left open in it.
    EXPECT_EQ(val("{Select(), Used()}"), "{2, .F.}");
    EXPECT_EQ(bytes("dbf"), oldData);
    EXPECT_EQ(bytes("dbt"), oldMemo);
    EXPECT_EQ(files(), (std::set<std::string>{"KLIENT.dbf", "KLIENT.dbt"}));
  }
}

TEST_F(UpdateTest, AScratchTableThatCannotBeOpenedStopsTheUpdateAndGoes) {
  firstForm();
  dictionary(xdl(kSecond));
  std::vector<uint8_t> oldData = bytes("dbf"), oldMemo = bytes("dbt");
  // The real function is fetched before it is replaced. The replacement refuses a path containing
  // "~NOWA" and passes other calls on, so the old table still opens and the failure falls on the
  // scratch table.
  lk::NativeFn open = lk::findFunction("XDLOPEN")->fn();
  lk::registerFunction("XDLOPEN", [open](lk::Args a) {
    if (a[0].isChar() && a[0].str().find("~NOWA") != std::string::npos) return Value(false);
    return open(a);
  });
  std::string error = failure("XDLSTRUCTUREUPDATE('KLIENT')");
  // Restored before the checks, because TearDown() does not put XDLOPEN back.
  lk::registerFunction("XDLOPEN", lk::dictionary::XDLOPEN);
  EXPECT_NE(error.find("Nie można otworzyć tabeli tymczasowej " + dir_.path() + "\\Dane\\2026\\KLIENT~NOWA"), std::string::npos) << error;
  EXPECT_EQ(bytes("dbf"), oldData);
  EXPECT_EQ(bytes("dbt"), oldMemo);
  EXPECT_EQ(files(), (std::set<std::string>{"KLIENT.dbf", "KLIENT.dbt"}));
}

// The files of an abandoned rebuild go in a folder whose name has Polish letters too.
TEST_F(UpdateTest, AnAbandonedRebuildLeavesNoScratchUnderAPolishName) {
  std::string folder = dir_ / "Łódź";
  fs::create_directories(folder);
  ev("XDLSTRUCTUREUPDATE(" + q(folder + "\\poj") + ")");
  // POJ has no records in the dictionary, so one is added by hand. With an empty table the counts
  // would be 0 and 0, and the import that copies nothing would not be noticed.
  ev("(XDLOPEN(" + q(folder + "/POJ") + "), RECAPPEND(), FieldPut(1, 'A'), DbCloseArea())");
  dictionary(xdl(kSecond));
  lk::registerFunction("XDLIMPORT", [](lk::Args) { return Value(); });
  // Makes the run non-interactive, so the rebuild is given up without a question. TearDown()
  // undoes both this and the replaced import.
  lk::memvar::setPublic("lNiepowodzenie", Value(false));
  ev("XDLSTRUCTUREUPDATE(" + q(folder + "\\poj") + ")");
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"POJ.dbf", "POJ.dbt"}));
}

TEST_F(UpdateTest, ANumberAndAnIntegerTakeEachOtherOnlyWhenEveryValueFits) {
  engine("FOXCDX");
  // Redefines LICZBY with a new type for its second field, ILE; FieldPut(2, ...) below relies on
  // that place.
  auto liczby = [&](const std::string& column) {
    dictionary(xdl(kFirst, "<table name='LICZBY'><structure><column type='C' length='2'>KOD</column>" + column +
                               "</structure></table>"));
  };
  const std::string file = q(data() + "/LICZBY");
  auto put = [&](int record, const std::string& value) {
    ev("(XDLOPEN(" + file + ", NIL, .F.), DbGoto(" + std::to_string(record) + "), FieldPut(2, " + value +
       "), DbCloseArea())");
  };
  liczby("<column type='N' length='14' precision='2'>ILE</column>");
  ev("XDLSTRUCTUREUPDATE('LICZBY')");
  ev("(XDLOPEN(" + file + ", NIL, .F.), DbAppend(), FieldPut(2, 7.5), DbAppend(), FieldPut(2, 3000000000), DbCloseArea())");
  liczby("<column type='I' length='4'>ILE</column>");
  // Each step repairs the value that stopped the one before. 7.5 in record 1 has a fraction; once
  // it is 7, the 3000000000 in record 2 is over 2147483647, the most a signed four-byte integer
  // holds; with -5 there the update goes through. Record 0 means that nothing is changed first.
  struct {
    int record;
    const char* value;
    const char* error;  // "" when the update goes through
  } steps[] = {{0, "", "pola ILE (N na I) w rekordzie 1"}, {1, "7", "pola ILE (N na I) w rekordzie 2"}, {2, "-5", ""}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.record);
    if (s.record) put(s.record, s.value);
    std::string error = failure("XDLSTRUCTUREUPDATE('LICZBY')");
    if (*s.error) EXPECT_NE(error.find(s.error), std::string::npos) << error;
    else EXPECT_EQ(error, "");
  }
  EXPECT_EQ(val("(XDLOPEN(" + file + "), M->r := {DbStruct()[2], (DbGoto(1), ILE), (DbGoto(2), ILE)}, DbCloseArea(), M->r)"),
            "{{ILE, I, 4, 0}, 7, -5}");
  // Back to a number too narrow for -5.
  liczby("<column type='N' length='1'>ILE</column>");
  // The 7 in record 1 fits a width of one, while -5 needs two characters, so the message names
  // record 2.
  EXPECT_NE(failure("XDLSTRUCTUREUPDATE('LICZBY')").find("pola ILE (I na N) w rekordzie 2"), std::string::npos);
}

// The width of a memo and a field whose name begins with "__" do not count as differences. Order,
// width, decimals and the number of fields do.
TEST_F(UpdateTest, CompareLeavesOutHiddenFieldsAndMemoLengths) {
  struct {
    const char* a;
    const char* b;
    const char* same;
  } cases[] = {
      {"{{'TXT', 'M', 10, 0}}", "{{'TXT', 'M', 4, 0}}", ".T."},
      {"{{'A', 'C', 1, 0}, {'__IV', 'C', 32, 0}}", "{{'A', 'C', 1, 0}}", ".T."},
      {"{{'A', 'C', 1, 0}, {'B', 'N', 2, 0}}", "{{'B', 'N', 2, 0}, {'A', 'C', 1, 0}}", ".F."},
      {"{{'A', 'C', 1, 0}}", "{{'A', 'C', 2, 0}}", ".F."},
      {"{{'A', 'N', 5, 1}}", "{{'A', 'N', 5, 0}}", ".F."},
      {"{{'A', 'C', 1, 0}}", "{{'A', 'C', 1, 0}, {'B', 'L', 1, 0}}", ".F."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(val(std::string("XDLCOMPARE(") + c.a + ", " + c.b + ")"), c.same);
  }
  // The arguments stay as they were.
  EXPECT_EQ(val("(M->a := {{'TXT', 'M', 10, 0}, {'__IV', 'C', 32, 0}}, XDLCOMPARE(M->a, {}), M->a)"),
            "{{TXT, M, 10, 0}, {__IV, C, 32, 0}}");
}

// Adds a source table and a destination with partly matching fields. The destination is the
// selected area, as XDLIMPORT is given the source alone.
class ImportTest : public UpdateTest {
 protected:
  // A source with a field the destination lacks, one it has as a memo and a "__" one.
  void source(const std::string& engineName) {
    // The default driver set here is also the one destination() creates its table with, so a test
    // calls source() first and with the same engine name.
    ev("DbeSetDefault('" + engineName + "')");
    ev("DbCreate(" + q(f("zrodlo")) + ", {{'KOD', 'C', 5, 0}, {'UWAGI', 'C', 20, 0}, {'TYLKO', 'C', 3, 0}, "
       "{'__X', 'C', 2, 0}})");
    // The second record is deleted before the close, so an import that skips deleted records would
    // lose B.
    ev("(DbUseArea(.T., '" + engineName + "', " + q(f("zrodlo")) + "), DbAppend(), FieldPut(1, 'A'), FieldPut(2, 'raz'), "
       "FieldPut(3, 'zzz'), FieldPut(4, 'xx'), DbAppend(), FieldPut(1, 'B'), DbDelete(), DbCloseArea())");
  }
  void destination(const std::string& engineName, const std::string& uwagi) {
    ev("DbCreate(" + q(f("cel")) + ", {{'KOD', 'C', 5, 0}, " + uwagi + ", {'__X', 'C', 2, 0}, {'WST_UZYTK', 'C', 25, 0}, {'WST_DATA', 'D', 8, 0}})");
    // Stays open and selected for the import and for copied(); the test closes it with
    // DbCloseAll().
    ev("DbUseArea(.T., '" + engineName + "', " + q(f("cel")) + ", NIL, .F.)");
  }
  std::string f(const std::string& n) const { return dir_.file(n); }
  // {KOD, UWAGI, __X, WST_UZYTK, deleted} of every destination record.
  std::string copied() {
    // Reads whichever area is selected. Field 3 is __X, fetched by position.
    std::string out = "{";
    for (long long i = 1; i <= ev("RecCount()").intOr(0); ++i)
      out += (i > 1 ? ", " : "") +
             val("(DbGoto(" + std::to_string(i) + "), {Trim(KOD), Trim(UWAGI), FieldGet(3), Trim(WST_UZYTK), Deleted()})");
    return out + "}";
  }
};

TEST_F(ImportTest, ByNameOrByAreaEveryPathCopiesMatchingFieldsAndKeepsTheMarks) {
  // A plain copy by name between DBFNTX tables leaves WST_UZYTK empty. A source given by area, a
  // memo in the destination or a FOXCDX table takes the way through RECAPPEND, which stamps the
  // user, here JAN.
  struct {
    const char* engine;
    const char* uwagi;
    bool byArea;
    bool recordByRecord;  // the stamp of RECAPPEND shows it
  } cases[] = {
      {"DBFNTX", "{'UWAGI', 'C', 20, 0}", false, false},
      {"DBFNTX", "{'UWAGI', 'C', 20, 0}", true, true},
      {"DBFNTX", "{'UWAGI', 'M', 10, 0}", false, true},
      {"FOXCDX", "{'UWAGI', 'C', 20, 0}", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + c.uwagi + (c.byArea ? " area" : " name"));
    source(c.engine);
    destination(c.engine, c.uwagi);
    std::string from = q(f("zrodlo"));
    // The destination took area 1, so the source opens in area 2 and area 1 is selected again
    // before the import.
    if (c.byArea) ev("(DbUseArea(.T., '" + std::string(c.engine) + "', " + from + "), DbSelectArea(1))");
    // Set(11) is the DELETED setting. It must be on afterwards, even though the deleted record B
    // was copied.
    EXPECT_EQ(val(std::string("{XDLIMPORT(") + (c.byArea ? "2" : from) + "), Select(), Set(11)}"), "{NIL, 1, .T.}");
    std::string stamp = c.recordByRecord ? "JAN" : "";
    // __X comes out as two blanks although the source held 'xx': a "__" field is not copied. TYLKO
    // has no counterpart and is dropped.
    EXPECT_EQ(copied(), "{{A, raz, " + std::string("  , ") + stamp + ", .F.}, {B, , " + "  , " + stamp + ", .T.}}");
    // A source given by its number stays open; one opened by name is closed.
    EXPECT_EQ(val("{Used(), (DbSelectArea(2), Used())}"), std::string("{.T., ") + (c.byArea ? ".T." : ".F.") + "}");
    ev("DbCloseAll()");
    // Both engines' extensions are tried; removing a file that does not exist is no error.
    for (const char* ext : {".dbf", ".dbt", ".fox", ".fot"}) fs::remove(f(std::string("cel") + ext));
  }
}

// A bare name is the data folder's table on both paths, as OTWORZZBIOR opens it.
TEST_F(ImportTest, ABareNameIsTheDataFolderTable) {
  // The source lies in the data folder and the destination in the test's own folder, so the bare
  // name can be found only if it is resolved against the data folder.
  ev("DbCreate(" + q(data() + "/ZRODLO") + ", {{'KOD', 'C', 5, 0}})");
  ev("(DbUseArea(.T., 'DBFNTX', " + q(data() + "/ZRODLO") + "), DbAppend(), FieldPut(1, 'A'), DbCloseArea())");
  for (const char* uwagi : {"{'UWAGI', 'C', 20, 0}", "{'UWAGI', 'M', 10, 0}"}) {
    SCOPED_TRACE(uwagi);
    destination("DBFNTX", uwagi);
    ev("XDLIMPORT('ZRODLO')");
    EXPECT_EQ(val("{RecCount(), Trim(KOD)}"), "{1, A}");
    ev("DbCloseAll()");
    for (const char* ext : {".dbf", ".dbt"}) fs::remove(f(std::string("cel") + ext));
  }
}

TEST_F(ImportTest, AFailedSourceOrCopyIsAnErrorAndDeletedGoesOnAgain) {
  source("DBFNTX");
  destination("DBFNTX", "{'UWAGI', 'C', 20, 0}");
  // The destination is no source for itself, nor is an area in no use.
  for (const char* area : {"1", "7"}) {
    SCOPED_TRACE(area);
    EXPECT_EQ(failure(std::string("XDLIMPORT(") + area + ")"),
              std::string("Obszar roboczy ") + area + " nie może być źródłem importu");
    EXPECT_EQ(val("{Select(), RecCount()}"), "{1, 0}");
  }
  // An open that failed after a report that returned.
  lk::NativeFn real = lk::findFunction("OTWORZZBIOR")->fn();
  // Returns -1 as a failed open does, without raising an error, so XDLIMPORT has to raise one
  // itself. The real function is put back before the checks, as TearDown() does not do it.
  lk::registerFunction("OTWORZZBIOR", [](lk::Args) { return Value(-1); });
  std::string error = failure("XDLIMPORT(" + q(f("zrodlo")) + ")");
  lk::registerFunction("OTWORZZBIOR", real);
  EXPECT_NE(error.find("zrodlo"), std::string::npos) << error;
  EXPECT_EQ(val("{Select(), RecCount()}"), "{1, 0}");
  // A value the destination cannot hold stops the copy; DELETED is on again.
  ev("DbCloseAll()");
  ev("DbCreate(" + q(f("waski")) + ", {{'KOD', 'N', 1, 0}})");
  ev("DbCreate(" + q(f("szeroki")) + ", {{'KOD', 'N', 5, 0}})");
  ev("(DbUseArea(.T., 'DBFNTX', " + q(f("szeroki")) + "), DbAppend(), FieldPut(1, 12345), DbCloseArea())");
  // The narrow table is in area 1 and selected, the wide one in area 2, so 12345 has to go into a
  // field one digit wide.
  ev("(DbUseArea(.T., 'DBFNTX', " + q(f("waski")) + "), DbUseArea(.T., 'DBFNTX', " + q(f("szeroki")) + "), DbSelectArea(1))");
  EXPECT_NE(failure("XDLIMPORT(2)"), "");
  EXPECT_EQ(val("Set(11)"), ".T.");
}

// The updating process killed at each step: the table is the old one byte for
// byte or the whole new one, and the next update completes.
TEST_F(UpdateTest, AKillAtAnyStepLeavesTheOldOrTheNewTableAndTheNextUpdateCompletes) {
  for (const char* name : {"DBFNTX", "FOXCDX"}) {
    // "import" is staged by a replaced RECAPPEND; the other names are those the update passes to
    // its hook.
    for (const char* step : {"import", "durable", "backup", "memo", "data", "committed"}) {
      SCOPED_TRACE(std::string(name) + " " + step);
      engine(name);
      dictionary(xdl(kFirst));
      firstForm();
      // Enough records that the import is under way when it is cut.
      ev("(XDLOPEN(" + q(stem()) + "), AEval(Array(300), {|| RECAPPEND(), FieldPut(1, 'R'), FieldPut(4, 'wiersz')}), "
         "DbCloseArea())");
      std::vector<uint8_t> oldData = bytes(dataExt()), oldMemo = bytes(memoExt());
      dictionary(xdl(kSecond));
      std::string at = step;
      // Replacements made inside the child stay in that process. The parent keeps the real
      // RECAPPEND, which the next firstForm() needs.
      rddtest::Child child([&](rddtest::Child&) {
        if (at == "import") {
          // Killed in the middle of the copy: at the 150th record.
          lk::NativeFn append = lk::findFunction("RECAPPEND")->fn();
          // The counter lives in the lambda, hence mutable. The kill comes before the 150th
          // append, well short of the 304 records.
          lk::registerFunction("RECAPPEND", [append, n = 0](lk::Args a) mutable {
            if (++n == 150) ::raise(SIGKILL);
            return append(a);
          });
        }
        // at is captured by value, and "import" is left out because the wrapper above does the
        // killing in that case.
        lk::dictionary::setStructureUpdateHook([at](std::string_view s) {
          if (s == at && at != "import") ::raise(SIGKILL);
        });
        ev("XDLSTRUCTUREUPDATE('KLIENT')");
        return 0;
      });
      // A death by signal is reported as 100 plus its number. A child that never reached the step
      // would return 0 and fail here, so no case can pass without its kill.
      EXPECT_EQ(child.wait(), 100 + SIGKILL);
      bool old = bytes(dataExt()) == oldData && bytes(memoExt()) == oldMemo;
      // While this marker exists the live files may be caught between old and new, so nothing is
      // asked of them until the next update has run.
      bool marked = fs::exists(stem() + "~KOPIA.pelna");
      if (!old && !marked) {
        // Anything but the old table must be the whole new one.
        EXPECT_NE(structure().find("NOWA"), std::string::npos);
        EXPECT_EQ(ev("(XDLOPEN(" + q(stem()) + "), M->n := RecCount(), DbCloseArea(), M->n)").intOr(0), 304);
      }
      // Must finish from whatever state the kill left: the old table, a marked backup or a table
      // already replaced.
      ev("XDLSTRUCTUREUPDATE('KLIENT')");
      EXPECT_NE(structure().find("{NOWA, C, 10, 0}"), std::string::npos);
      // Samples one record for each thing that could be lost: the memo text of K2, the deletion
      // mark of K3, the number of K4 and the last of the 300 added records.
      EXPECT_EQ(val("(XDLOPEN(" + q(stem()) + "), M->r := {RecCount(), (DbGoto(2), Trim(UWAGI)), (DbGoto(3), Deleted()), "
                    "(DbGoto(4), ILE), (DbGoto(304), Trim(UWAGI))}, DbCloseArea(), M->r)"),
                "{304, notatka, .T., 12345, wiersz}");
      // No scratch table, backup or marker may remain beside the two files of the table.
      EXPECT_EQ(files(), (std::set<std::string>{"KLIENT." + dataExt(), "KLIENT." + memoExt()}));
      ev("XdlEngine():SetEncrypt(.F.)");
      fs::remove_all(data());
      fs::create_directories(data());
    }
  }
}

}  // namespace
