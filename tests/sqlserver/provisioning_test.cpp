// Provisioning and the command-line client: the client is a stand-in script
// put first on PATH that records its argument vector, its input file's mode and
// text, writes the scenario's output to its -o file and may exit with a code
// or sleep. What is tested is the real launch: PATH lookup, argument vector,
// waiting, time-out and clean-up. The ODBC side is the emulated SQL Server of
// the copy tests, in front of SQLite.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>

#include "host/macro/macro.h"
#include "host/os/path.h"
#include "host/win/files.h"
#include "sqlserver/copy_support.h"
#include "sqlserver/sqlserver.h"

namespace sqltest {
namespace {

using lktest::readText;
using lktest::writeText;
namespace fs = std::filesystem;

// The script finds its own folder from $0 and keeps its records there. It saves the arguments
// before the shift loop uses them up. Files beside it steer the run: output is copied to the -o
// file, pause holds the seconds to sleep, later is appended after the sleep, and exit holds the
// code, 0 when that file is missing. There is no "set -e", so a missing file skips its step and
// the run goes on.
const char* const kStandIn = R"sh(#!/bin/sh
d=$(dirname "$0")
echo $$ > "$d/pid"
printf '%s\n' "$0" > "$d/argv"
for a in "$@"; do printf '%s\n' "$a" >> "$d/argv"; done
while [ $# -gt 0 ]; do
  case "$1" in -i) in=$2; shift ;; -o) out=$2; shift ;; esac
  shift
done
stat -c %a "$in" > "$d/mode"
cp "$in" "$d/input"
[ -f "$d/output" ] && cat "$d/output" > "$out"
[ -f "$d/pause" ] && sleep "$(cat "$d/pause")"
[ -f "$d/later" ] && cat "$d/later" >> "$out"
exit "$(cat "$d/exit" 2>/dev/null || echo 0)"
)sh";

class Provisioning : public CopyTest {
 protected:
  void SetUp() override {
    CopyTest::SetUp();
    dictionary(kDictionary);
    copyManager();
    fs::create_directories(bin());
    writeText(bin() + "/sqlcmd", kStandIn);
    // A plain text file has no execute bit, and the PATH lookup needs one to start the script.
    fs::permissions(bin() + "/sqlcmd", fs::perms::owner_all);
    fs::create_directories(temp());
    const char* path = std::getenv("PATH");
    path_ = path ? path : "";
    setenv("PATH", (bin() + ":" + path_).c_str(), 1);
    const char* tmp = std::getenv("TMP");
    // The optional keeps an unset TMP apart from an empty one, so TearDown can unset the variable
    // instead of leaving it as an empty string.
    tmp_ = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    setenv("TMP", temp().c_str(), 1);
    // Texts sent while the fixture was being set up are dropped, so a test counts just those of
    // its own calls.
    script->sent.clear();
  }
  void TearDown() override {
    // The timing is shared by the process. Without this reset a shortened limit or a jumping clock
    // from one test would reach the next.
    lk::sqlserver::setClientTiming({});
    setenv("PATH", path_.c_str(), 1);
    if (tmp_) setenv("TMP", tmp_->c_str(), 1);
    else unsetenv("TMP");
    CopyTest::TearDown();
  }
  std::string bin() const { return dir_ / "bin"; }
  std::string temp() const { return dir_ / "tmp"; }
  // What the client writes to its output (UTF-8): at once, and after a pause of some seconds.
  void scenario(const std::string& output, int exitCode = 0, const std::string& pause = "",
                const std::string& later = "") {
    writeText(bin() + "/output", output);
    writeText(bin() + "/exit", std::to_string(exitCode));
    // The output and exit files are overwritten on each call, but these two are written on
    // request, so leftovers of an earlier scenario in the same test have to go first.
    fs::remove(bin() + "/pause");
    fs::remove(bin() + "/later");
    if (!pause.empty()) writeText(bin() + "/pause", pause);
    if (!later.empty()) writeText(bin() + "/later", later);
  }
  // A public variable set from C++, whatever quotes its text holds (UTF-8).
  static void variable(const char* name, const std::string& utf8) {
    // The text goes in as code page 852, and text() turns results back to UTF-8. Setting it from
    // C++ avoids writing a literal inside an expression, where a value with both kinds of quotes
    // would end the literal early.
    lk::memvar::setPublic(name, Value(lk::text::utf8ToCp852(utf8)));
  }
  // The script writes argv near its start, so the file shows that it ran, whatever its exit code.
  // The record survives further scenario() calls; a test that runs the client again calls forget()
  // first.
  bool clientRan() const { return fs::exists(bin() + "/argv"); }
  // The recorded argument vector, the program's own path first.
  std::vector<std::string> argv() const {
    // The record holds one argument per line, so an argument with a line break would come back as
    // two. A missing file gives an empty vector, which is why tests check the size before they
    // index.
    std::vector<std::string> out;
    std::ifstream in(bin() + "/argv");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string input() const { return readText(bin() + "/input"); }
  void forget() {
    // Removing a file that is not there is no error, so this may be called before the first run.
    // The scenario's own files stay.
    for (const char* f : {"argv", "input", "mode", "pid"}) fs::remove(bin() + "/" + f);
  }
  // The files left in the temporary folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(temp())) out.push_back(e.path().filename());
    return out;
  }
  std::vector<std::string> traceLines() const {
    std::vector<std::string> out;
    for (const std::string& t : hooks_.traces()) out.push_back(lk::text::cp852ToUtf8(t));
    return out;
  }
  bool traced(const std::string& utf8) const {
    for (const std::string& t : traceLines())
      if (t == utf8) return true;
    return false;
  }
  // Matches part of a trace, where traced() wants the whole text. Checks that something is absent
  // need this form, since a secret inside a longer line would slip past an exact comparison.
  bool anyTraceHolds(const std::string& utf8) const {
    for (const std::string& t : traceLines())
      if (t.find(utf8) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> reports() const {
    std::vector<std::string> out;
    // Other host events are passed over, so a loud failure can be counted as one report and a
    // silent one as none.
    for (const lk::app::HostEvent& e : hooks_.events())
      if (e.hook == "Diagnostyka:raportujBlad") out.push_back(e.text);
    return out;
  }
  static std::string text(const std::string& expr) {
    // The fallback text makes a result that is not a string fail the comparison visibly instead of
    // passing for an empty string.
    return lk::text::cp852ToUtf8(std::string(ev(expr).strOr("<not a text>")));
  }
  // The leading space is part of the text, because the hint is joined straight onto the sentence
  // that names the failed function.
  static std::string hint() {
    return " Przyczyną problemu mogą być niewystarczające uprawnienia użytkownika. Sprawdź \"Opcje bazy danych SQL\" w "
           "programie oraz uprawnienia użytkownika na serwerze. W przypadku serwera Microsoft SQL Server upewnij się "
           "że użytkownik występuje w roli \"db_ddladmin\".";
  }
  static lk::sql::ResultSet table(std::vector<ColumnDesc> columns, std::vector<std::vector<Value>> rows) {
    lk::sql::ResultSet rs;
    rs.columns = std::move(columns);
    rs.rows = std::move(rows);
    return rs;
  }

 private:
  std::string path_;
  std::optional<std::string> tmp_;
};

// ---- executeSqlCmd -----------------------------------------------------------

TEST_F(Provisioning, TheClientRunsFromPathOnItsArgumentVectorWithAnOwnerOnlyScript) {
  // Three driver versions stand in the prefixes, and each prefix is expected to be cut: "Sqlcmd:
  // Error: Microsoft SQL Server Native Client 11.0 : Login failed." comes back as "Login failed.".
  // The last line shows that UTF-8 output arrives intact.
  scenario("Sqlcmd: Error: Microsoft SQL Server Native Client 11.0 : Login failed.\n"
           "Sqlcmd: Error: Microsoft SQL Server Native Client 10.0 : A.\n"
           "Sqlcmd: Error: Microsoft SQL Server Native Client 13.0 : B.\n"
           "Zażółć\n");
  EXPECT_EQ(text("oM:executeSqlCmd('SRV\\INST', \"SELECT 'żółw'\")"), "Login failed.\nA.\nB.\nZażółć\n");
  std::vector<std::string> args = argv();
  // Seven entries are the program's path plus three pairs: -S and the server, -i and the script
  // file, -o and the output file.
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[0], bin() + "/sqlcmd");
  // The two file names differ from run to run, so they are compared with themselves here. This
  // line fixes the flags, their order and the server; the checks below fix the folder and that the
  // names differ.
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
            (std::vector<std::string>{"-S", "SRV\\INST", "-i", args[4], "-o", args[6]}));
  EXPECT_EQ(fs::path(args[4]).parent_path(), temp());
  EXPECT_EQ(fs::path(args[6]).parent_path(), temp());
  EXPECT_NE(args[4], args[6]);
  // The mode was noted while the client ran, as the file is deleted afterwards. Owner-only access
  // matters because a login script carries a password.
  EXPECT_EQ(readText(bin() + "/mode"), "600\n");
  EXPECT_EQ(input(), "SELECT 'żółw'");
  EXPECT_TRUE(leftovers().empty());
  // The trace shows a quoted command line for reading, while the argument vector above holds the
  // same values without quotes.
  EXPECT_TRUE(traced("sqlcmd -S \"SRV\\INST\" -i \"" + args[4] + "\" -o \"" + args[6] + "\""));
  EXPECT_TRUE(traced("SELECT 'żółw'"));
  EXPECT_TRUE(traced("Login failed.\nA.\nB.\nZażółć\n"));
}

TEST_F(Provisioning, AServerNameWithShellCharactersIsOneArgumentAndRunsNothing) {
  // Should a shell ever interpret the server name, one of the embedded touch commands would create
  // this file.
  const std::string marker = dir_ / "ran";
  // The samples try a closing double quote with &, command substitution with $( ), backticks with
  // a semicolon, and a closing single quote.
  for (const std::string& server :
       {"a\" & touch " + marker + " & \"", "$(touch " + marker + ")", "x`touch " + marker + "`; touch " + marker,
        "'; touch " + marker + "; '"}) {
    SCOPED_TRACE(server);
    forget();
    scenario("ok");
    variable("cSrv", server);
    EXPECT_EQ(show("oM:executeSqlCmd(cSrv, 'SELECT 1')"), "ok");
    ASSERT_GE(argv().size(), 3u);
    EXPECT_EQ(argv()[2], server);
    EXPECT_FALSE(fs::exists(marker));
  }
  lk::memvar::releasePublic("cSrv");
}

TEST_F(Provisioning, TheRunWaitsForTheClientsEndAndReadsAllItWrote) {
  // What the client writes after its first line, error lines included, is kept;
  // its exit code does not hide the output.
  scenario("Msg 102, Level 15\n", 1, "0.3", "Incorrect syntax near 'GO'.\n");
  // The 0.3 second pause lies between the two writes, so a reader that did not wait for the
  // client's end would get the first line alone.
  EXPECT_EQ(text("oM:executeSqlCmd('srv', 'SELEC 1')"), "Msg 102, Level 15\nIncorrect syntax near 'GO'.\n");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Provisioning, AClientPastTheLimitIsEndedAndGivesNothing) {
  struct Case {
    const char* what;
    lk::sqlserver::ClientTiming timing;
  };
  // Makes a clock that needs no real waiting. The start time and the call count sit behind shared
  // pointers, so copies of the returned function go on counting together. The first reading is the
  // real time; the second is already 31 seconds later, past the 30000 ms limit.
  auto jumping = [] {
    auto start = std::make_shared<std::chrono::steady_clock::time_point>();
    auto calls = std::make_shared<int>(0);
    return [start, calls] {
      if ((*calls)++ == 0) *start = std::chrono::steady_clock::now();
      // Every reading after the first is 31 seconds on: past the standard 30.
      return *calls == 1 ? *start : *start + std::chrono::seconds(31);
    };
  };
  // The first case keeps the standard limit and fakes the clock; the second leaves the clock empty
  // and lowers the limit to 300 ms, so it is measured in real time.
  for (const Case& c : {Case{"an injected clock", {std::chrono::milliseconds(30000), jumping()}},
                        Case{"an injected limit", {std::chrono::milliseconds(300), {}}}}) {
    SCOPED_TRACE(c.what);
    forget();
    lk::sqlserver::setClientTiming(c.timing);
    // The client would sleep 30 seconds, longer than the 20 allowed below, so the test can pass
    // only if the client is stopped and not waited out.
    scenario("partial output\n", 0, "30");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(show("oM:executeSqlCmd('srv', 'SELECT 1')"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_TRUE(leftovers().empty());
    // The client was ended and reaped.
    if (fs::exists(bin() + "/pid")) {
      pid_t pid = std::stoi(readText(bin() + "/pid"));
      // Signal 0 sends nothing and just asks whether the process exists. An ended child that
      // nobody has waited for would still be found, so ESRCH shows that it was reaped as well.
      EXPECT_EQ(::kill(pid, 0), -1);
      EXPECT_EQ(errno, ESRCH);
    }
  }
}

TEST_F(Provisioning, NoClientOnPathGivesNothingAndLeavesNoFiles) {
  fs::remove(bin() + "/sqlcmd");
  // PATH is replaced here, not extended, so an sqlcmd installed on the machine cannot be found
  // either. TearDown restores the saved value.
  setenv("PATH", (bin() + ":/nonexistent").c_str(), 1);
  EXPECT_EQ(show("oM:executeSqlCmd('srv', 'SELECT 1')"), "");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(traced("Nie można uruchomić programu sqlcmd"));
}

TEST_F(Provisioning, TheLoginScriptsPasswordIsMaskedInTheTraceInBothForms) {
  for (const char* driver : {"SQL Server Native Client 11.0", "ODBC Driver 17 for SQL Server"}) {
    SCOPED_TRACE(driver);
    // The traces of the first driver are dropped, or they could satisfy the checks made for the
    // second.
    hooks_.clear();
    scenario("");
    // The password holds a quote on purpose: the SQL carries it doubled, as se''kret, so masking
    // the plain spelling alone would miss it. Searching for "kret" below catches both spellings.
    ev(std::string("M->cLogin := oM:generateCreateLoginAndUserSQL('") + driver + "', 'baza', 'jan', \"se'kret\")");
    ev("oM:executeSqlCmd('srv', cLogin, \"se'kret\")");
    // The client gets the password; no trace holds it.
    EXPECT_NE(input().find("N'se''kret'"), std::string::npos);
    EXPECT_FALSE(anyTraceHolds("kret"));
    // The two drivers lead to different login statements: the Native Client one sets PASSWORD=,
    // the other passes @passwd=.
    EXPECT_TRUE(anyTraceHolds(std::string(driver)[0] == 'S' ? "PASSWORD=N'***'" : "@passwd=N'***'"));
    // The rest of the script must still be traced, so hiding the whole text would not pass.
    EXPECT_TRUE(anyTraceHolds("GRANT EXECUTE TO [jan];"));
  }
  lk::memvar::releasePublic("cLogin");
}

// ---- CreateDatabase ------------------------------------------------------------

TEST_F(Provisioning, RefusedDatabaseNamesRunNothing) {
  // The list covers reserved names in mixed case, empty and blank names, path separators, double
  // dots and characters that Windows file names do not allow.
  for (const char* name : {"master", "model", "msdb", "tempdb", "db", "temp", "Master", "TEMPDB", "MsDb", "", "   ",
                           "a\\b", "a/b", "..", "x..y", "a:b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b"}) {
    SCOPED_TRACE(name);
    gui_->clear();
    variable("cBaza", name);
    EXPECT_EQ(show("oM:CreateDatabase(NIL, 'srv', cBaza)"), ".F.");
    EXPECT_EQ(boxes(), (std::vector<std::string>{"Niedozwolona nazwa bazy danych"}));
    // The fifth argument .T. makes the call silent: the result is the same, but the box count
    // stays at the one from the call before.
    EXPECT_EQ(show("oM:CreateDatabase(NIL, 'srv', cBaza, NIL, .T.)"), ".F.");
    EXPECT_EQ(boxes().size(), 1u);
  }
  // Checked once after the loop, since a single run for any of the names would have left the
  // record.
  EXPECT_FALSE(clientRan());
  lk::memvar::releasePublic("cBaza");
}

TEST_F(Provisioning, ExistingDatabaseFilesStopTheRun) {
  for (const char* file : {"baza.mdf", "baza_log.ldf"}) {
    SCOPED_TRACE(file);
    gui_->clear();
    fs::create_directories(dir_ / "Sql");
    // An empty file is enough, because its existence is what stops the run. Each round has just
    // one of the two files, so the data file and the log file are each shown to suffice.
    writeText(dir_ / ("Sql/" + std::string(file)), "");
    EXPECT_EQ(show("oM:CreateDatabase(NIL, 'srv', 'baza')"), ".F.");
    EXPECT_EQ(boxes(), (std::vector<std::string>{"Pliki bazy danych \"baza\" już istnieją"}));
    fs::remove(dir_ / ("Sql/" + std::string(file)));
  }
  EXPECT_FALSE(clientRan());
}

TEST_F(Provisioning, TheStatusSentenceDecidesTheDatabasesCreation) {
  // The expected path is spelled with backslashes, the way the program shows it and puts it in the
  // SQL. The quote in the name tests the escaping.
  const std::string data = dir_.path() + "\\Sql\\o'brien.mdf";
  const std::string problem = "Wystąpił problem w trakcie tworzenia bazy danych.";
  struct Case {
    std::string output;
    const char* result;
    std::string box;
  };
  // The success sentence anywhere in the output means .T., even after an error message. The
  // problem sentence alone gets the advice with the file path; with a line feed after it, the box
  // shows the output as it came. Empty output has a text of its own.
  const Case cases[] = {
      {"Status\n------\nUtworzono bazę danych\n", ".T.", "Utworzono bazę danych"},
      // An existing database answers the status query too, whatever else the client wrote.
      {"Msg 1801, Level 16: Database 'o'brien' already exists.\nUtworzono bazę danych\n", ".T.",
       "Utworzono bazę danych"},
      {problem, ".F.",
       problem + " Upewnij się że użytkownik serwera SQL ma dostęp do utworzenia pliku \"" + data +
           "\". Jeżeli nie potrafisz naprawić problemu, skonsultuj się z producentem oprogramowania w celu jego "
           "rozwiązania."},
      {problem + "\n", ".F.", problem + "\n"},
      {"", ".F.", "Wystąpił niespodziewany błąd w trakcie tworzenia bazy danych"},
      {"Msg 5133, Level 16: Directory lookup failed.\n", ".F.", "Msg 5133, Level 16: Directory lookup failed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    gui_->clear();
    scenario(c.output);
    // The first and fourth arguments are filled here and NIL in the silent call below, with the
    // same result expected, so neither one decides the outcome.
    EXPECT_EQ(show("oM:CreateDatabase('pierwszy', 'srv', \"o'brien\", 'czwarty')"), c.result);
    EXPECT_EQ(boxes(), (std::vector<std::string>{c.box}));
    EXPECT_EQ(show("oM:CreateDatabase(NIL, 'srv', \"o'brien\", NIL, .T.)"), c.result);
    EXPECT_EQ(boxes().size(), 1u);
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "Sql"));
  variable("cData", data);
  variable("cLog", dir_.path() + "\\Sql\\o'brien_log.ldf");
  // The status query travels in the same script as the creation, right after it, and the quote in
  // the name is doubled in both comparisons.
  std::string expected =
      text("oM:generateCreateDatabaseSQL(\"o'brien\", cData, cLog)") +
      " SET NOCOUNT ON IF EXISTS (SELECT * FROM master.dbo.sysdatabases WHERE '[' + name + ']' = 'o''brien' or name = "
      "'o''brien')  SELECT 'Utworzono bazę danych' AS [Status] ELSE SELECT 'Wystąpił problem w trakcie tworzenia bazy "
      "danych.' AS [Status]";
  EXPECT_EQ(input(), expected);
  EXPECT_TRUE(leftovers().empty());
}

// ---- CreateLoginAndUser --------------------------------------------------------

class Login : public Provisioning {
 protected:
  // Puts recognisable values into the three host variables that CreateLoginAndUser may switch
  // while it runs, so expectRestored() can tell whether they came back.
  void SetUp() override {
    Provisioning::SetUp();
    ev("M->oInny := SqlManager():new('')");
    ev("M->oSqlManager := oInny");
    ev("M->KatalogRdzenia := 'rdzen-przed'");
    ev("M->KatalogDanych := 'dane-przed'");
  }
  void TearDown() override {
    // The replacement function captures this fixture, so it must be unregistered before the
    // fixture is gone. The optional is empty in tests that did not call watchCopies().
    if (copies_) lk::registerFunction("COPYRECORDFAST", *copies_);
    lk::memvar::releasePublic("oInny");
    Provisioning::TearDown();
  }
  // These are the messages for two context switches, first to master and then to the given
  // database. The line ending is a parameter because both CR LF and LF must be recognised.
  static std::string notices(const std::string& database, const char* end = "\r\n") {
    return std::string("Changed database context to 'master'.") + end + "Changed database context to '" + database +
           "'." + end;
  }
  // The three host variables are as before the call.
  void expectRestored() {
    EXPECT_EQ(show("oSqlManager == oInny"), ".T.");
    EXPECT_EQ(show("KatalogRdzenia"), "rdzen-przed");
    EXPECT_EQ(show("KatalogDanych"), "dane-przed");
  }
  // Each record copy notes the folders and what oSqlManager held.
  void watchCopies() {
    // The registered function is kept before it is replaced, since the wrapper passes each call on
    // to it and the records are really copied.
    copies_ = lk::findFunction("COPYRECORDFAST")->fn();
    lk::registerFunction("COPYRECORDFAST", [this](lk::Args a) {
      auto now = [](const char* e) { return rddtest::render(lk::macro::evaluate(e)); };
      // The state is taken before the copy itself. In order: both folders, whether oSqlManager is
      // the marker manager or the shared one, its database, and its forceSQL flag.
      during.push_back(now("{KatalogRdzenia, KatalogDanych, oSqlManager == oInny, oSqlManager == oM, "
                           "oSqlManager:cDatabase, oSqlManager:forceSQL}"));
      return (*copies_)(a);
    });
  }
  // The database name is a file path here, so the same text has to appear in the context notices a
  // scenario writes.
  std::string newDatabase() const { return odbcFolder() + "/nowa.db"; }
  std::vector<std::string> during;

 private:
  std::optional<lk::NativeFn> copies_;
};

TEST_F(Login, BothDriverFormsReachTheClientAndOnlyTheContextNoticesSucceed) {
  for (const char* driver : {"SQL Server Native Client 11.0", "ODBC Driver 17 for SQL Server"})
    for (const char* end : {"\r\n", "\n"}) {
      SCOPED_TRACE(std::string(driver) + (end[0] == '\r' ? " CR LF" : " LF"));
      gui_->clear();
      scenario(notices("baza", end));
      EXPECT_EQ(show(std::string("oM:CreateLoginAndUser('") + driver + "', 'srv', 'baza', 'jan', 'tajne', {})"),
                ".T.");
      // The client must receive exactly what the generator gives for the same arguments, real
      // password included.
      EXPECT_EQ(input(), text(std::string("oM:generateCreateLoginAndUserSQL('") + driver +
                              "', 'baza', 'jan', 'tajne')"));
      EXPECT_EQ(boxes(), (std::vector<std::string>{"Utworzono użytkownika"}));
    }
  // An empty list touches neither oSqlManager, nor the folders, nor the shared manager's session.
  expectRestored();
  EXPECT_EQ(show("oM:isConnected()"), ".T.");

  const std::string refused = "Msg 15025, Level 16, State 2: The server principal 'jan' already exists.\r\n";
  struct Case {
    std::string output, left;
  };
  // The expected notices are taken out of the output and whatever remains is the failure text,
  // wherever it stood. For "inna" the notice about master goes, but the second one stays because
  // it names a database other than "baza".
  for (const Case& c : {Case{notices("baza") + refused, refused}, Case{refused + notices("baza"), refused},
                        Case{notices("inna"), "Changed database context to 'inna'.\r\n"},
                        // No output at all: the client did not run.
                        Case{"", "Wystąpił niespodziewany błąd w trakcie tworzenia użytkownika"}}) {
    SCOPED_TRACE(c.output);
    gui_->clear();
    scenario(c.output);
    EXPECT_EQ(show("oM:CreateLoginAndUser('ODBC Driver 17 for SQL Server', 'srv', 'baza', 'jan', 'tajne', {'CENNIK'})"),
              ".F.");
    EXPECT_EQ(boxes(), (std::vector<std::string>{c.left}));
    // The seventh argument .T. silences the box, so the count stays at one.
    EXPECT_EQ(show("oM:CreateLoginAndUser('ODBC Driver 17 for SQL Server', 'srv', 'baza', 'jan', 'tajne', NIL, .T.)"),
              ".F.");
    EXPECT_EQ(boxes().size(), 1u);
  }
  expectRestored();
}

TEST_F(Login, TheNewManagerMakesAndFillsTheTablesInTheNewDatabase) {
  dbf(singleFile("CENNIK"), kStructure,
      {"FIELDPUT(1, 'Chleb'), FIELDPUT(2, 3.5)", "FIELDPUT(1, 'Mleko'), FIELDPUT(2, 2.25)"});
  server->sqlite["CENNIK"] =
      "CREATE TABLE CENNIK (ID INTEGER PRIMARY KEY, FIRMA_ID NUMERIC(10,0) DEFAULT 0, NAZWA VARCHAR(20), KWOTA "
      "NUMERIC(10,2), UWAGI TEXT)";
  server->created["CENNIK"] = {column("ID", 'I'),          column("FIRMA_ID", 'N', 10),  column("NAZWA", 'C', 20),
                               column("KWOTA", 'N', 10, 2), column("UWAGI", 'M'),         column("WST_UZYTK", 'C', 25),
                               column("WST_DATA", 'D'),     column("ZMI_UZYTK", 'C', 25), column("ZMI_DATA", 'D')};
  fs::remove(newDatabase());
  // The notices must name this very path; otherwise the login step would count as failed and no
  // table would be made.
  scenario(notices(newDatabase()));
  watchCopies();
  // With the shared manager in oSqlManager beforehand, the two .F. values noted during the copy
  // show that a third manager had taken its place.
  ev("M->oSqlManager := oM");
  EXPECT_EQ(show("oM:CreateLoginAndUser('ODBC Driver 17 for SQL Server', '(local)', '" + newDatabase() +
                 "', 'jan', 'tajne', {'CENNIK'})"),
            ".T.");
  EXPECT_EQ(boxes(), (std::vector<std::string>{"Utworzono użytkownika"}));
  // The copy ran under the program folder's folders, in the new manager, reading the DBF data.
  const std::string program = dir_.path();
  const std::string at = "{" + program + "\\Rdzen\\Varto\\, " + program + "\\Dane\\, .F., .F., " + newDatabase() +
                         ", .F.}";
  // Two equal entries, one for each of the two records in the DBF file.
  EXPECT_EQ(during, (std::vector<std::string>{at, at}));
  // The table stands in the new database, filled; the shared one has none.
  EXPECT_EQ(rows("SELECT NAZWA, KWOTA FROM CENNIK ORDER BY ID", "{ALLTRIM(FIELDGET(1)), LTRIM(STR(FIELDGET(2), 10, 2))}",
                 "nowa.db"),
            "{{Chleb, 3.50}, {Mleko, 2.25}}");
  EXPECT_EQ(show("oSqlManager == oM"), ".T.");
  EXPECT_EQ(show("{KatalogRdzenia, KatalogDanych}"), "{rdzen-przed, dane-przed}");
  // The shared manager was disconnected for the run.
  EXPECT_EQ(show("oM:isConnected()"), ".F.");
}

TEST_F(Login, AFailureInTheTableStepPutsEverythingBack) {
  // A copy refused while the host has a company id raises out of the table step.
  scenario(notices(newDatabase()));
  fs::remove(newDatabase());
  server->sqlite["CENNIK"] = "CREATE TABLE CENNIK (ID INTEGER PRIMARY KEY, NAZWA VARCHAR(20))";
  ev("oApp:firma_id := 7");
  // A non-empty failure text means the call raised an error, so the restoring below is tested on
  // the path of an exception and not of a normal return.
  EXPECT_NE(failure("oM:CreateLoginAndUser('ODBC Driver 17 for SQL Server', '(local)', '" + newDatabase() +
                    "', 'jan', 'tajne', {'CENNIK'})"),
            "");
  ev("oApp:firma_id := 0");
  expectRestored();

  // A new manager that cannot connect: its failure text, and everything back.
  gui_->clear();
  const std::string unreachable = odbcFolder() + "/brak.db";
  // The call returns the connector that was in place, which the wrapper below needs for every
  // connection other than the unreachable one.
  lk::sql::Connector through = lk::sql::setConnector(nullptr);
  lk::sql::setConnector([through](const std::string& conn, std::string& fail) -> std::unique_ptr<lk::sql::Connection> {
    if (conn.find("brak.db") == std::string::npos) return through(conn, fail);
    fail = "Cannot open database";
    return nullptr;
  });
  scenario(notices(unreachable));
  EXPECT_EQ(show("oM:CreateLoginAndUser('ODBC Driver 17 for SQL Server', '(local)', '" + unreachable +
                 "', 'jan', 'tajne', {'CENNIK'})"),
            ".F.");
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_NE(boxes()[0].find("Cannot open database"), std::string::npos) << boxes()[0];
  expectRestored();
  lk::sql::setConnector(through);
}

// ---- CreateFunction and CreateFunctions ---------------------------------------

class Functions : public Provisioning {
 protected:
  void SetUp() override {
    Provisioning::SetUp();
    // SQL Server takes what SQLite would not.
    for (const char* fragment : {"INFORMATION_SCHEMA.ROUTINES", "CREATE FUNCTION", "EXEC sp_"})
      script->answers.push_back({fragment, {lk::sql::ResultSet{}}});
  }
  // The text expected before each function's own script. It drops the function if it exists, so an
  // installation can be repeated.
  static std::string drop(const std::string& name) {
    return "IF EXISTS (SELECT 1 FROM INFORMATION_SCHEMA.ROUTINES WHERE ROUTINE_NAME = '" + name +
           "' AND ROUTINE_SCHEMA = 'dbo' AND ROUTINE_TYPE = 'FUNCTION')\r\nEXEC ('DROP FUNCTION [dbo].[" + name +
           "]')\r\n";
  }
  std::string folder() const { return definitions() + "/Tulmar"; }
};

TEST_F(Functions, TheTextRunsInPartsBetweenWholeGoLinesWithoutBlankOnes) {
  // "ALGO" ends its line with the letters GO, yet must not split the text, as the line holds more
  // than that.
  const std::string create = "CREATE FUNCTION [dbo].[f]() RETURNS INT AS BEGIN\r\nRETURN 1 -- ALGO\r\nEND\r\n";
  // A lower-case go and an indented GO are not separators either: both stay inside this part when
  // it is sent.
  const std::string exec = "EXEC sp_refreshview 'v'\r\ngo\r\n  GO\r\n";
  variable("cCialo", create + "GO\r\n" + exec + "GO\r\n\r\nGO\r\n");
  EXPECT_EQ(show("oM:CreateFunction('f', cCialo)"), ".T.");
  // The text between the last two GO lines is just a line break, so it is dropped, leaving the
  // drop statement and two parts.
  EXPECT_EQ(sent(), (std::vector<std::string>{drop("f"), create, exec}));
  EXPECT_TRUE(gui_->boxes().empty());
  EXPECT_TRUE(anyTraceHolds("RETURN 1 -- ALGO"));
  lk::memvar::releasePublic("cCialo");
}

TEST_F(Functions, ARejectedPartStopsTheRestAndIsReportedUnlessSilent) {
  script->errors.push_back({"CREATE FUNCTION", lk::sql::SqlError{"42000", 2714, "There is already an object"}});
  const std::string body = "CREATE FUNCTION [dbo].[f]() RETURNS INT AS BEGIN RETURN 1 END\r\nGO\r\nEXEC sp_x\r\n";
  variable("cCialo", body);
  EXPECT_EQ(show("oM:CreateFunction('f', cCialo)"), ".F.");
  // The drop and the rejected CREATE went out; the EXEC part after them did not.
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_EQ(boxes(), (std::vector<std::string>{"Wystąpił problem w trakcie tworzenia funkcji SQL \"f\"." + hint()}));
  EXPECT_EQ(reports().size(), 1u);

  gui_->clear();
  hooks_.clear();
  script->sent.clear();
  EXPECT_EQ(show("oM:CreateFunction('f', cCialo, .T.)"), ".F.");
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_TRUE(gui_->boxes().empty());
  EXPECT_TRUE(reports().empty());
  lk::memvar::releasePublic("cCialo");
}

TEST_F(Functions, TheFolderOfScriptsInstallsEachAndFailsWhenOneFails) {
  // No folder, and an empty one: nothing to do.
  EXPECT_EQ(show("oM:CreateFunctions()"), ".T.");
  fs::create_directories(folder());
  EXPECT_EQ(show("oM:CreateFunctions(.T.)"), ".T.");
  EXPECT_TRUE(sent().empty());

  // The dot inside the name shows that just the final .sql is removed: the function is
  // "fn.podatek", not "fn".
  writeText(folder() + "/fn.podatek.sql", "CREATE FUNCTION [dbo].[fn.podatek]() RETURNS INT AS BEGIN RETURN 1 END");
  writeText(folder() + "/kwota.sql", "CREATE FUNCTION [dbo].[kwota]() RETURNS INT AS BEGIN RETURN 2 END");
  writeText(folder() + "/opis.txt", "not a script");
  EXPECT_EQ(show("oM:CreateFunctions()"), ".T.");
  std::vector<std::string> drops;
  for (const std::string& s : sent())
    if (s.rfind("IF EXISTS", 0) == 0) drops.push_back(s);
  // A folder listing has no fixed order, so the drops are sorted before they are compared.
  std::sort(drops.begin(), drops.end());
  EXPECT_EQ(drops, (std::vector<std::string>{drop("fn.podatek"), drop("kwota")}));
  // Two scripts give one drop and one CREATE each; the .txt file adds nothing.
  EXPECT_EQ(sent().size(), 4u);

  // The fragment occurs in kwota.sql alone, so one failing script among two is enough to turn the
  // result to .F.
  script->errors.push_back({"RETURN 2", lk::sql::SqlError{"42000", 102, "Incorrect syntax"}});
  EXPECT_EQ(show("oM:CreateFunctions(.T.)"), ".F.");
  EXPECT_TRUE(gui_->boxes().empty());
}

// ---- EnsureGrantExecute --------------------------------------------------------

class Grant : public Provisioning {
 protected:
  void SetUp() override {
    Provisioning::SetUp();
    ev("oM:cUser := \"o'neil\"");
    ev("oM:cServer := 'SRV\\INST'");
    for (const char* fragment : {"ALTER TABLE", "ALTER DATABASE"}) answer(fragment, {lk::sql::ResultSet{}});
    // By default no column is listed and the collation is already the wanted one, so a test sees
    // ALTER texts only if it changes one of these answers.
    columns({});
    databaseCollation(Value("Polish_CI_AS"));
  }
  // The answer to texts holding the fragment, in place of an earlier one.
  void answer(const std::string& fragment, std::vector<lk::sql::ResultSet> results) {
    auto& a = script->answers;
    // An earlier answer for the same fragment is removed first, so a test can change an answer
    // again and again without old ones piling up.
    a.erase(std::remove_if(a.begin(), a.end(), [&](const auto& x) { return x.first == fragment; }), a.end());
    a.insert(a.begin(), {fragment, std::move(results)});
  }
  void granted(Value count) { answer("sys.database_permissions", {oneValue("", lk::sql::kSqlInteger, std::move(count))}); }
  void columns(std::vector<std::vector<Value>> rows) {
    answer("INFORMATION_SCHEMA.COLUMNS", {table({{"TABLE_NAME", lk::sql::kSqlWVarChar, 128, 0},
                                                 {"COLUMN_NAME", lk::sql::kSqlWVarChar, 128, 0},
                                                 {"DATA_TYPE", lk::sql::kSqlChar, 50, 0},
                                                 {"MAX_LENGTH", lk::sql::kSqlInteger, 10, 0}},
                                                std::move(rows))});
  }
  void databaseCollation(Value c) {
    answer("[SYS].[DATABASES]", {oneValue("COLLATION", lk::sql::kSqlWVarChar, std::move(c))});
  }
  std::vector<std::string> alters() const {
    std::vector<std::string> out;
    for (const std::string& s : sent())
      if (s.rfind("ALTER", 0) == 0) out.push_back(s);
    return out;
  }
};

TEST_F(Grant, NothingHappensWithoutAConnection) {
  ev("oM:disconnect()");
  EXPECT_EQ(show("oM:EnsureGrantExecute()"), "NIL");
  ev("M->oBez := SqlManager():new('ODBC Driver 17 for SQL Server', 'srv', 'baza', 'jan', '', {'*'})");
  EXPECT_EQ(show("oBez:EnsureGrantExecute()"), "NIL");
  // The call must not open a connection by itself on a manager that was never connected.
  EXPECT_EQ(show("oBez:isConnected()"), ".F.");
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(clientRan());
  lk::memvar::releasePublic("oBez");
}

TEST_F(Grant, AMissingGrantIsGivenThroughTheClientAndAHeldOneIsLeft) {
  ev("oM:cDatabase := 'ba]za'");
  granted(Value(0));
  EXPECT_EQ(show("oM:EnsureGrantExecute()"), "NIL");
  ASSERT_FALSE(sent().empty());
  EXPECT_EQ(sent()[0],
            "SELECT COUNT(*) FROM sys.database_permissions WHERE grantee_principal_id = (SELECT UID FROM sysusers "
            "WHERE name = 'o''neil') AND class_desc = 'DATABASE' AND type='EX' AND permission_name='EXECUTE' AND "
            "state = 'G'");
  EXPECT_EQ(argv()[2], "SRV\\INST");
  // Inside brackets the closing bracket is doubled and the quote is left alone, so ba]za becomes
  // [ba]]za]. In the query above the user name is a string literal, and there the quote is
  // doubled.
  EXPECT_EQ(input(), "USE [ba]]za]; GRANT EXECUTE TO [o'neil];");

  // A count above zero means the grant is held; 3 shows that the test is not for exactly one.
  for (Value held : {Value(1), Value(3)}) {
    forget();
    granted(held);
    ev("oM:EnsureGrantExecute()");
    EXPECT_FALSE(clientRan());
  }
  // No user: no count and no client, the collations all the same.
  forget();
  script->sent.clear();
  ev("oM:cUser := ''");
  ev("oM:EnsureGrantExecute()");
  EXPECT_FALSE(clientRan());
  for (const std::string& s : sent()) EXPECT_EQ(s.find("database_permissions"), std::string::npos) << s;
  EXPECT_FALSE(sent().empty());
}

TEST_F(Grant, EveryListedColumnTakesTheCollationAndTheDatabaseOnlyWhenItDiffers) {
  granted(Value(1));
  // Seventy characters, to show that a long column name reaches the statement uncut.
  const std::string longName(70, 'K');
  // The rows cover the ways a type is written: nchar padded to 50 characters is trimmed and gets
  // its length, ntext gets none despite the large number reported, -1 becomes MAX, and varchar
  // takes 10. The bracket in T]1 must be doubled.
  columns({{Value("KLIENT"), Value("NAZWA"), Value("nchar" + std::string(45, ' ')), Value(25)},
           {Value("KLIENT"), Value("UWAGI"), Value("ntext"), Value(1073741823)},
           {Value("KLIENT"), Value("OPIS"), Value("nvarchar"), Value(-1)},
           {Value("T]1"), Value(longName), Value("varchar"), Value(10)}});
  // A company id is set so that a filter on FIRMA_ID, if one were added to these texts, would show
  // up in the check below.
  ev("oApp:firma_id := 7");
  struct Case {
    Value current;
    bool altered;
  };
  // Only the first value leads to a change. Polish_CI_AS_KS merely begins with the wanted name and
  // is still left alone, and so is a NIL answer.
  for (const Case& c : {Case{Value("SQL_Latin1_General_CP1_CI_AS"), true}, Case{Value("Polish_CI_AS"), false},
                        Case{Value("Polish_CI_AS_KS"), false}, Case{Value(), false}}) {
    SCOPED_TRACE(lk::var2char(c.current));
    script->sent.clear();
    databaseCollation(c.current);
    ev("oM:EnsureGrantExecute()");
    std::vector<std::string> expected{
        "ALTER TABLE [dbo].[KLIENT] ALTER COLUMN [NAZWA] NCHAR(25) COLLATE Polish_CI_AS NULL;",
        "ALTER TABLE [dbo].[KLIENT] ALTER COLUMN [UWAGI] NTEXT COLLATE Polish_CI_AS NULL;",
        "ALTER TABLE [dbo].[KLIENT] ALTER COLUMN [OPIS] NVARCHAR(MAX) COLLATE Polish_CI_AS NULL;",
        "ALTER TABLE [dbo].[T]]1] ALTER COLUMN [" + longName + "] VARCHAR(10) COLLATE Polish_CI_AS NULL;"};
    // The database's own statement comes last, after the columns in the order the catalogue listed
    // them.
    if (c.altered) expected.push_back("ALTER DATABASE CURRENT COLLATE Polish_CI_AS");
    EXPECT_EQ(alters(), expected);
  }
  // The catalogue texts go out without the company filter.
  for (const std::string& s : sent()) EXPECT_EQ(s.find("FIRMA_ID"), std::string::npos) << s;
  ev("oApp:firma_id := 0");
  EXPECT_TRUE(traced("ALTER TABLE [dbo].[KLIENT] ALTER COLUMN [UWAGI] NTEXT COLLATE Polish_CI_AS NULL;"));
}

TEST_F(Grant, ADatabaseNameWithAQuoteSkipsTheDatabaseCollation) {
  granted(Value(1));
  ev("oM:cDatabase := \"ba'za\"");
  ev("oM:EnsureGrantExecute()");
  // Not even the question about the current collation is sent for such a name.
  for (const std::string& s : sent()) EXPECT_EQ(s.find("DATABASES"), std::string::npos) << s;
  EXPECT_TRUE(alters().empty());
}

// ---- GETUNIQUEFILENAME ----------------------------------------------------------

TEST_F(Provisioning, UniqueFileNamesAreNewOwnerOnlyFilesAcrossProcesses) {
  std::vector<std::string> own;
  for (int i = 0; i < 1000; ++i) own.push_back(std::string(ev("GETUNIQUEFILENAME()").strOr("")));
  // The child's names come back through a file.
  const std::string childList = dir_ / "child.txt";
  // The child starts as a copy of this process, with the same memory, so names built from an
  // inherited counter or seed alone would repeat the parent's.
  pid_t child = fork();
  if (child == 0) {
    // The registered function itself: the expression side is not for a forked child.
    std::ofstream out(childList);
    for (int i = 0; i < 1000; ++i) {
      std::string n(lk::win::GETUNIQUEFILENAME(lk::Args()).strOr(""));
      // The name ends in a NUL character, which is cut so that each line of the file is the plain
      // path.
      out << n.substr(0, n.empty() ? 0 : n.size() - 1) << "\n";
    }
    // The file is closed by hand because _exit runs no destructors and buffered names would be
    // lost. _exit also keeps the child from running the test program's own exit handlers.
    out.close();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::set<std::string> all;
  for (const std::string& n : own) {
    ASSERT_EQ(n.back(), '\0');
    all.insert(n.substr(0, n.size() - 1));
  }
  std::ifstream in(childList);
  for (std::string line; std::getline(in, line);) all.insert(line);
  // A set keeps one copy of equal names, so 1000 from each process add up to 2000 only if none
  // repeats, within a process or between the two.
  EXPECT_EQ(all.size(), 2000u);
  for (const std::string& n : all) {
    auto posix = lk::os::posixPath(n);
    ASSERT_TRUE(posix);
    EXPECT_EQ(fs::path(*posix).parent_path(), temp());
    struct stat st;
    // The file must already exist: it is created together with the name, empty and open to its
    // owner alone, and the child's files outlive the child.
    ASSERT_EQ(::stat(posix->c_str(), &st), 0) << *posix;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
  }
}

}  // namespace
}  // namespace sqltest
