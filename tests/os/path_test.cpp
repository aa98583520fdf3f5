/*
 * Checks how the platform layer turns Windows file names into paths on disk, reads and sets the
 * read-only state, splits command lines and starts programs. The path tests share a fixture that
 * maps drive C and one network share onto the same temporary folder, so different spellings must
 * end at the same file. The splitting and spawning tests need no mounts. One spawn test feeds the
 * splitter's result straight into the process starter and reads back what the child received.
 */
#include "host/os/path.h"

#include <sys/stat.h>

#include "host/os/os.h"
#include "host/os/process.h"
#include "host/text/text.h"
#include "os/os_support.h"

namespace {

using lk::os::CodePage;
using lk::os::posixPath;
using namespace lk::literals;

// Mounts are set through free functions and outlive the fixture, so TearDown resets them while the
// folder they point to still exists.
class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lktest::writeText(dir / "Baza danych/Xdl.xml", "x");
    // Polish letters and an upper-case extension on disk: a match here needs case folding beyond
    // ASCII.
    lktest::writeText(dir / "Zażółć/plik.TXT", "y");
    lk::os::setDriveMount('C', dir.path());
    lk::os::setShareMount("serwer", "dane", dir.path());
  }
  void TearDown() override { lk::os::resetMounts(); }
  lktest::TempFolder dir;
};

// Expected paths carry the spelling on disk, whatever the case, slashes or code page of the input.
// A trailing backslash survives as a slash: "C:\BAZA DANYCH\" ends in "/Baza danych/".
TEST_F(PathTest, WindowsNamesReachTheFilesOnDisk) {
  const std::string d = dir.path();
  struct Case {
    std::string name;  // code page 852
    CodePage cp;
    std::string expected;
  } cases[] = {
      {"C:\\Baza Danych\\XDL.XML", CodePage::Cp852, d + "/Baza danych/Xdl.xml"},
      {"c:\\\\baza danych\\\\\\xdl.xml", CodePage::Cp852, d + "/Baza danych/Xdl.xml"},
      {"C:/Baza danych/Xdl.xml", CodePage::Cp852, d + "/Baza danych/Xdl.xml"},
      {"C:\\BAZA DANYCH\\", CodePage::Cp852, d + "/Baza danych/"},
      // After the first missing component the caller's spelling stays.
      {"C:\\BAZA DANYCH\\Nowy\\Plik.DBF", CodePage::Cp852, d + "/Baza danych/Nowy/Plik.DBF"},
      {"\\\\SERWER\\Dane\\baza danych\\xdl.xml", CodePage::Cp852, d + "/Baza danych/Xdl.xml"},
      {std::string("C:\\ZAŻÓŁĆ\\PLIK.txt"_852), CodePage::Cp852, d + "/Zażółć/plik.TXT"},
      {lk::text::utf8ToAnsi("C:\\zAżÓłć\\plik.txt"), CodePage::Ansi, d + "/Zażółć/plik.TXT"},
      {d + "/baza danych/xdl.xml", CodePage::Utf8, d + "/Baza danych/Xdl.xml"},
  };
  for (const Case& c : cases) {
    auto p = posixPath(c.name, c.cp);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(*p, c.expected) << c.name;
  }
}

TEST_F(PathTest, UnknownSharesAndEmptyNamesAreRefused) {
  EXPECT_FALSE(posixPath("\\\\inny\\dane\\x.txt"));
  EXPECT_FALSE(posixPath("\\\\serwer"));
  EXPECT_FALSE(posixPath(""));
}

TEST_F(PathTest, RelativeNamesStayRelative) {
  char cwd[4096];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  auto p = posixPath("baza DANYCH\\xdl.XML");
  // Restored before the result is asserted: a failed ASSERT leaves the test at once, and the
  // process would stay in a folder about to be removed.
  EXPECT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, "Baza danych/Xdl.xml");
}

TEST_F(PathTest, ReadOnlyIsTheWriteBit) {
  std::string f = dir / "Baza danych/Xdl.xml";
  EXPECT_FALSE(lk::os::isReadOnly(f));
  ASSERT_TRUE(lk::os::setReadOnly(f, true));
  struct stat st;
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  // 0222 covers the write bits of owner, group and others; all three must be gone.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_TRUE(lk::os::isReadOnly(f));
  ASSERT_TRUE(lk::os::setReadOnly(f, false));
  EXPECT_FALSE(lk::os::isReadOnly(f));
  EXPECT_FALSE(lk::os::setReadOnly(dir / "missing", true));
}

// Backslashes count only before a quote, where each pair yields one. Three and a quote give a
// backslash and a literal quote; four and a quote give two backslashes and open or close quoting.
// A doubled quote inside quotes is a literal quote and quoting goes on, so a"b"" c d stays one
// argument.
TEST(CommandLine, SplitsByTheWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> argv;
  } cases[] = {
      {R"("abc" d e)", {"abc", "d", "e"}},
      {R"(prog a\\b d"e f"g h)", {"prog", R"(a\\b)", "de fg", "h"}},
      {R"(prog a\\\"b c d)", {"prog", R"(a\"b)", "c", "d"}},
      {R"(prog a\\\\"b c" d e)", {"prog", R"(a\\b c)", "d", "e"}},
      {R"(prog a"b"" c d)", {"prog", R"(ab" c d)"}},
      {R"("C:\Program Files\x.exe" /a "")", {R"(C:\Program Files\x.exe)", "/a", ""}},
      {R"(C:\dir\prog.exe "a;b|c" $HOME `x`)", {R"(C:\dir\prog.exe)", "a;b|c", "$HOME", "`x`"}},
      {"  \t ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(lk::os::splitCommandLine(c.line), c.argv) << c.line;
}

TEST(Spawn, StartsAProgramWithItsArgumentsAndNoShell) {
  lktest::TempFolder dir;
  std::string script = dir / "Echo Args";
  // The script writes each argument in brackets to "out" beside itself. $HOME and * arriving
  // unchanged show that no shell expanded them.
  lktest::writeText(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$(dirname \"$0\")/out\"\n");
  ::chmod(script.c_str(), 0755);
  lk::os::SpawnOptions o;
  o.codePage = CodePage::Utf8;
  // Without waiting, "out" could be read before the script has written it.
  o.wait = true;
  auto argv = lk::os::splitCommandLine("\"" + script + "\" \"a;b|c\" $HOME \"x y\" *");
  lk::os::SpawnResult r = lk::os::spawnProcess(argv, o);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(lktest::readText(dir / "out"), "[a;b|c][$HOME][x y][*]");
}

TEST(Spawn, ReportsWhatCannotStart) {
  lktest::TempFolder dir;
  // The file exists but is no program, which must be told apart from a missing one.
  lktest::writeText(dir / "data.txt", "not a program");
  struct Case {
    std::string program;
    uint32_t error;
  } cases[] = {
      {"no-such-program-anywhere", lk::os::kErrorFileNotFound},
      {dir / "missing/prog", lk::os::kErrorFileNotFound},
      {dir / "data.txt", lk::os::kErrorBadFormat},
      {"", lk::os::kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    lk::os::SpawnOptions o;
    o.codePage = CodePage::Utf8;
    lk::os::SpawnResult r = lk::os::spawnProcess({c.program}, o);
    EXPECT_FALSE(r.started) << c.program;
    EXPECT_EQ(r.error, c.error) << c.program;
  }
  // "sh.exe" is found as sh, as a Windows caller names programs.
  lk::os::SpawnOptions o;
  o.wait = true;
  lk::os::SpawnResult r = lk::os::spawnProcess({"sh.exe", "-c", "exit 3"}, o);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 3);
}

}  // namespace
