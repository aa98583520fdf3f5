// The temporary folder choice and temporary names, on real folders.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <set>

#include "files_support.h"
#include "host/date/date.h"
#include "host/macro/macro.h"

using namespace coretest;
namespace fs = std::filesystem;

namespace {

// Calls the temporary folder and name functions by name and checks their results, traces and
// effects on disk. The chosen folder is cached between calls, so the set-up drops it after
// clearing TEMP and TMP, and a test that changes a variable or the option passes true to have the
// choice made again. The program folder is set through the host, so the fallback path is the same
// in each test. Traces are emptied last, which lets tests count from zero.
class TempFoldersTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    for (const char* v : {"TEMP", "TMP"}) {
      const char* was = ::getenv(v);
      // The text is copied before unsetenv, as getenv points into the environment itself. An unset
      // variable is kept as nullopt and an empty one as "", so the tear-down can restore either.
      saved[v] = was ? std::optional<std::string>(was) : std::nullopt;
      ::unsetenv(v);
    }
    lk::core::resetTempFolders();
    // Only Dane is made here. The Temp folder below it is left for the call under test to create.
    fs::create_directories(disk("Program Źródło/Dane"));
    lk::app::HostSetup setup;
    setup.programFolder = lk::text::utf8ToCp852("C:\\Program Źródło");
    lk::app::initHost(setup);
    recording->clear();
  }
  void TearDown() override {
    for (auto& [v, was] : saved) {
      if (was)
        ::setenv(v.c_str(), was->c_str(), 1);
      else
        ::unsetenv(v.c_str());
    }
    lk::core::resetTempFolders();
    lk::date::setClock(nullptr);
    FilesTest::TearDown();
  }
  static void env(const char* name, const std::string& utf8) { ::setenv(name, utf8.c_str(), 1); }
  static void option(bool on) {
    lk::macro::evaluate(on ? "Opcje:uzywajSystemowegoKataloguPlikowTymczasowych := .T."
                           : "Opcje:uzywajSystemowegoKataloguPlikowTymczasowych := .F.");
  }
  // Traces are recorded in code page 852; converting them lets them be compared with the UTF-8
  // literals.
  std::vector<std::string> traces() const {
    std::vector<std::string> r;
    for (const std::string& t : recording->traces()) r.push_back(lk::text::cp852ToUtf8(t));
    return r;
  }
  std::string folder(const char* fn, std::vector<Value> args = {}) { return u8(run(fn, std::move(args))); }

  const std::string fallback = "C:\\Program Źródło\\Dane\\Temp\\";
  std::map<std::string, std::optional<std::string>> saved;
};

TEST_F(TempFoldersTest, WithTheOptionOffTheProgramsOwnFolderWhateverTempSays) {
  fs::create_directories(disk("Sys"));
  // Sys exists and would be a valid answer, so getting the fallback shows that the option alone
  // kept TEMP out.
  env("TEMP", disk("Sys"));
  EXPECT_EQ(folder("GETTEMPFOLDER"), fallback);
  EXPECT_TRUE(fs::is_directory(disk("Program Źródło/Dane/Temp")));
  EXPECT_EQ(traces(), std::vector<std::string>{"Używam katalogu tymczasowego " + fallback});
  // Cached: the same text and no trace, though TEMP and the option change.
  option(true);
  env("TEMP", disk("Inny"));
  EXPECT_EQ(folder("GETTEMPFOLDER"), fallback);
  EXPECT_EQ(folder("GETTEMPFOLDER", {false}), fallback);
  EXPECT_EQ(traces().size(), 1u);
  // A refresh follows the option now.
  env("TEMP", disk("Sys"));
  EXPECT_EQ(folder("GETTEMPFOLDER", {true}), disk("Sys") + "\\");
  EXPECT_EQ(traces().size(), 2u);
  EXPECT_EQ(traces()[1], "Używam katalogu tymczasowego " + disk("Sys") + "\\");
}

TEST_F(TempFoldersTest, TheSystemFolderComesFromTempThenTmp) {
  fs::create_directories(disk("Sys"));
  fs::create_directories(disk("Tmp"));
  fs::create_directories(disk("Udział"));
  // Maps the share name to a real folder, so that \\serwer\tmp passes as existing.
  lk::os::setShareMount("serwer", "tmp", disk("Udział"));
  // nullopt leaves a variable unset, while "" sets it to nothing; for TEMP, both make the choice
  // go on to TMP.
  struct Case {
    std::optional<std::string> temp, tmp;
    std::string want;
  } cases[] = {
      {disk("Sys"), std::nullopt, disk("Sys") + "\\"},
      {disk("Sys") + "/", std::nullopt, disk("Sys") + "\\"},  // one trailing separator
      {"C:\\Sys\\", std::nullopt, "C:\\Sys\\"},
      {"C:\\\\sys", std::nullopt, "C:\\sys\\"},                // the name as given, doubled separators gone
      {"\\\\serwer\\tmp", std::nullopt, "\\\\serwer\\tmp\\"},  // a share keeps its leading pair
      {"", disk("Tmp"), disk("Tmp") + "\\"},
      {std::nullopt, disk("Tmp"), disk("Tmp") + "\\"},
      // TEMP naming a missing folder falls back, even when TMP exists.
      {disk("Brak"), disk("Tmp"), fallback},
      {std::nullopt, std::nullopt, fallback},
      {std::nullopt, disk("Brak"), fallback},
  };
  for (const Case& c : cases) {
    ::unsetenv("TEMP");
    ::unsetenv("TMP");
    if (c.temp) env("TEMP", *c.temp);
    if (c.tmp) env("TMP", *c.tmp);
    EXPECT_EQ(folder("GETSYSTEMTEMPFOLDER", {true}), c.want) << c.temp.value_or("-") << " " << c.tmp.value_or("-");
  }
  // The option is not read for the system folder; the library's follows it.
  option(true);
  env("TEMP", disk("Sys"));
  EXPECT_EQ(folder("GETTEMPFOLDER", {true}), disk("Sys") + "\\");
  EXPECT_EQ(traces().back(), "Używam katalogu tymczasowego " + disk("Sys") + "\\");
  EXPECT_EQ(traces()[0], "Używam systemowego katalogu tymczasowego " + disk("Sys") + "\\");
}

TEST_F(TempFoldersTest, AFallbackThatCannotBeMadeIsStillGiven) {
  // With the program folder itself gone, Temp has no parent. The call still returns the path and
  // does not build the missing parents.
  fs::remove_all(disk("Program Źródło"));
  EXPECT_EQ(folder("GETTEMPFOLDER"), fallback);
  EXPECT_FALSE(fs::exists(disk("Program Źródło")));
  // Without the host's program folder the error reaches the caller.
  lk::memvar::releasePublic("KatalogProgramu");
  // The refresh argument matters: the fallback cached by the call above would otherwise be
  // returned without looking at the variable.
  lk::api::Outcome o = callByName("GETTEMPFOLDER", {true});
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.message.find("KATALOGPROGRAMU"), std::string::npos) << o.message;
  EXPECT_FALSE(callByName("GETTEMPFOLDER", {"tak"}).ok);
}

TEST_F(TempFoldersTest, TemporaryNamesAreTimeAndFiveDigitsAndCreateNothing) {
  lk::date::setClock([] {
    lk::date::LocalTime t;
    t.date = lk::date::fromYmd(2024, 3, 1);
    t.hour = 9;
    t.minute = 5;
    t.second = 7;
    return t;
  });
  std::string name = folder("GETTEMPFILENAME");
  ASSERT_EQ(name.rfind(fallback, 0), 0u) << name;
  // With the clock at 09:05:07 the name starts with 090507, and five digits follow, 11 characters
  // in all.
  EXPECT_TRUE(std::regex_match(name.substr(fallback.size()), std::regex(R"(090507\d{5})"))) << name;
  EXPECT_TRUE(fs::is_empty(disk("Program Źródło/Dane/Temp")));
  // A given name replaces the time and digits, and the prefix goes before it: "abc" with "X" gives
  // Xabc.
  EXPECT_EQ(folder("GETTEMPFILENAME", {"abc", "X"}), fallback + "Xabc");
  EXPECT_EQ(folder("GETTEMPFILENAME", {"abc"}), fallback + "abc");
  std::string prefixed = folder("GETTEMPFILENAME", {Value(), "tmp_"});
  EXPECT_EQ(prefixed.rfind(fallback + "tmp_090507", 0), 0u) << prefixed;
  EXPECT_EQ(prefixed.size(), fallback.size() + 4 + 11);
  EXPECT_FALSE(callByName("GETTEMPFILENAME", {5}).ok);
  EXPECT_FALSE(callByName("GETTEMPFILENAME", {Value(), 5}).ok);
}

TEST_F(TempFoldersTest, ANameTakenInTheFolderIsDrawnAgain) {
  // The folder answers three candidates as taken (as a file "<name>.dbf" would
  // make them), then a free one.
  std::vector<std::string> masks;
  replace("DIRECTORY", [&](lk::Args a) -> Value {
    masks.push_back(u8(a[0]));
    // A non-empty listing means taken. Calls 1 to 3 report a file and call 4 none, hence four
    // masks.
    return masks.size() <= 3 ? Value::array({Value::array({"x.dbf"})}) : Value::array();
  });
  std::string name = folder("GETTEMPFILENAME", {Value(), "P"});
  ASSERT_EQ(masks.size(), 4u);
  for (const std::string& m : masks) {
    EXPECT_EQ(m.rfind(fallback + "P", 0), 0u) << m;
    EXPECT_EQ(m.back(), '*') << m;
  }
  EXPECT_EQ(name + "*", masks.back());
  // A real file whose name begins with a candidate.
  lk::registerFunction("DIRECTORY", replaced["DIRECTORY"]);
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string n = folder("GETTEMPFILENAME");
    std::string base = n.substr(fallback.size());
    // Each earlier round left a .dbf file, so a repeated candidate would be found here.
    EXPECT_FALSE(fs::exists(disk("Program Źródło/Dane/Temp/" + base + ".dbf"))) << n;
    lktest::writeText(disk("Program Źródło/Dane/Temp/" + base + ".dbf"), "");
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST_F(TempFoldersTest, AForkedProcessDoesNotDrawTheParentsNames) {
  auto draw = [] {
    std::string names;
    for (int i = 0; i < 5; ++i) names += lk::core::GETTEMPFILENAME(lk::Args()).str() + ";";
    return names;
  };
  draw();  // the parent's source is in use before the fork
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  // The child leaves through _exit, so it runs neither the remaining tests nor the tear-down on
  // the parent's folders.
  if (pid == 0) {
    std::string names = draw();
    ssize_t n = ::write(fds[1], names.data(), names.size());
    ::_exit(n == ssize_t(names.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string child;
  char buf[512];
  // Reading ends at end of file, which comes only because the parent closed its own write end
  // first.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) child.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Checked before the comparison, since a child that failed and sent nothing would also differ
  // from the parent's names.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(child, draw());
}

}  // namespace
