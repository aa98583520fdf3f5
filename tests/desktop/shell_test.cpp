/*
 * Tests the shell functions with the desktop's document opener swapped for a script, so no real
 * application starts. The script logs each call to a file in the test directory, and the tests
 * read that file back by polling, since the opener can still be running when the call returns. The
 * log grows through a test, so a check first waits for the expected number of lines and then looks
 * at their content.
 */
#include "desktop/shell.h"

#include <sys/stat.h>

#include "desktop/desktop_support.h"
#include "host/os/process.h"

namespace {

using lktest::eval;
using lktest::show;

// The desktop's opener replaced by a script that notes what it was given.
class ShellTest : public lktest::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    opener = dir / "opener";
    // The log goes beside the script itself, found through $0, so it does not depend on the
    // working directory. Appending gives one line per call, with the arguments joined by spaces.
    lktest::writeText(opener, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/opened\"\n");
    ::chmod(opener.c_str(), 0755);
    lk::os::setDocumentOpener({opener});
  }
  void TearDown() override {
    // The opener is not held by the fixture, so it is emptied here and later tests do not inherit
    // a script from this directory.
    lk::os::setDocumentOpener({});
    DesktopTest::TearDown();
  }
  // The lines the opener wrote, once `n` of them are there.
  std::vector<std::string> opened(size_t n) {
    std::vector<std::string> lines;
    // Gives up after 500 rounds of 5 ms, about 2.5 seconds, and returns what is there. Callers
    // must check the size before they index.
    for (int i = 0; i < 500 && lines.size() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      lines.clear();
      std::istringstream in(lktest::readText(dir / "opened"));
      for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    return lines;
  }
  std::string opener;
};

TEST_F(ShellTest, OpenWebPutsHttpInFrontUnlessTheAddressHasIt) {
  struct Case {
    const char* address;
    const char* opened;
  } cases[] = {
      {"www.firma.pl", "http://www.firma.pl"},
      {"http://firma.pl/a?b=1", "http://firma.pl/a?b=1"},
      {"https://firma.pl", "https://firma.pl"},
      {"HTTPS://firma.pl", "http://HTTPS://firma.pl"},  // the comparison is exact
      {"ftp://firma.pl", "http://ftp://firma.pl"},
      {"a.pl", "http://a.pl"},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(show(std::string("OPENWEB('") + c.address + "')"), "NIL");
    // The log keeps the earlier cases, so the third case waits for three lines and compares the
    // last.
    auto lines = opened(++n);
    ASSERT_EQ(lines.size(), n) << c.address;
    EXPECT_EQ(lines.back(), c.opened) << c.address;
  }
}

TEST_F(ShellTest, AFileOpensWithTheDesktopAndRunAsStartsNothing) {
  lktest::writeText(dir / "Faktura.pdf", "%PDF");
  lk::memvar::setPublic("cDir", lk::Value(dir.path()));
  // The name is given in capitals with a backslash, yet the opener must receive the path as it is
  // spelt on disk.
  EXPECT_EQ(show("SHELLOPENFILE(cDir + '\\FAKTURA.PDF')"), "NIL");
  auto lines = opened(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], dir / "Faktura.pdf");
  EXPECT_EQ(show("SHELLOPENFILE(cDir + '\\brak.pdf')"), "NIL");  // nothing to open, nothing said

  // There is no elevation: the shell refuses and nothing runs.
  std::string marker = dir / "ran";
  lktest::writeText(dir / "prog", "#!/bin/sh\ntouch \"" + marker + "\"\n");
  ::chmod((dir / "prog").c_str(), 0755);
  EXPECT_EQ(show("RUNAS(cDir + '\\prog', '-a')"), "5");
  EXPECT_EQ(show("GETLASTERROR()"), "5");
  // Absence cannot be waited for, so a program started by mistake gets 100 ms to leave its marker.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(marker));
  // Still one line: neither the missing file nor RUNAS reached the opener.
  EXPECT_EQ(opened(1).size(), 1u);
  // The same program opened plainly does run.
  EXPECT_EQ(show("SHELLEXECUTEA(0, 'open', cDir + '\\prog', '-a', NIL, 1)"), "33");
  // Shows that the program can write the marker, which gives the earlier absence its meaning.
  EXPECT_TRUE(lktest::waitForFile(marker));
}

}  // namespace
