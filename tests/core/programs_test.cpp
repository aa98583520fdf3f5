// Starting programs: a script that writes down the arguments it was given.
#include <sys/stat.h>

#include <filesystem>

#include "files_support.h"
#include "host/os/os.h"

using namespace coretest;
namespace fs = std::filesystem;

namespace {

class ProgramsTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    // Each argument followed by "|", so blanks inside arguments show.
    lktest::writeText(disk("Skrypty/zapisz argumenty.cmd"),
                      "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > \"$(dirname \"$0\")/wynik.tmp\"\n"
                      "mv \"$(dirname \"$0\")/wynik.tmp\" \"$(dirname \"$0\")/wynik\"\n");
    ::chmod(disk("Skrypty/zapisz argumenty.cmd").c_str(), 0755);
  }
  void TearDown() override {
    lk::os::setSystemFacts(std::nullopt);
    FilesTest::TearDown();
  }
  // What the script was given, once it has run ("-" when it has not within the time).
  std::string arguments(double seconds = 10) {
    if (!lktest::waitForFile(disk("Skrypty/wynik"), seconds)) return "-";
    std::string r = lktest::readText(disk("Skrypty/wynik"));
    fs::remove(disk("Skrypty/wynik"));
    return r;
  }
  const Value script = ansi("C:\\skrypty\\Zapisz argumenty.cmd");
};

TEST_F(ProgramsTest, StartsWithAnArgumentVectorAndNoShell) {
  const Value nil;
  const char* parameters = "a \"b c\" d;touch zlo $HOME `id` ż";
  const char* split = "a|b c|d;touch|zlo|$HOME|`id`|ż|";
  struct Case {
    Value parameters, shell;
    const char* got;
  } cases[] = {
      {nil, nil, ""},                    // no parameters: the program alone
      {"   ", true, ""},                 // blanks count as none
      {ansi(parameters), false, split},  // program, one blank, the parameters
      {ansi(parameters), nil, split},    // the shell's "open" with the parameters
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(same(run("URUCHOM", {script, c.parameters, c.shell}), Value(true))) << u8(c.parameters);
    EXPECT_EQ(arguments(), c.got) << u8(c.parameters);
  }
  EXPECT_FALSE(fs::exists(disk("Skrypty/zlo")));
  EXPECT_FALSE(fs::exists("zlo"));
}

TEST_F(ProgramsTest, WhatCannotBeStartedIsFalse) {
  EXPECT_TRUE(same(run("URUCHOM", {ansi("C:\\Skrypty\\brak.exe")}), Value(false)));
  EXPECT_TRUE(same(run("URUCHOM", {ansi("C:\\Skrypty\\brak.exe"), "x", false}), Value(false)));
  EXPECT_TRUE(same(run("URUCHOM", {ansi("C:\\Skrypty\\brak.exe"), "x"}), Value(false)));
  // On Windows 8 parameters with the shell flag go to the elevated start, which is refused here.
  lk::os::SystemFacts facts = lk::os::liveSystemFacts();
  facts.osName = "Windows";
  facts.osVersion = "06.02.9200";
  lk::os::setSystemFacts(facts);
  EXPECT_TRUE(same(run("URUCHOM", {script, "x"}), Value(false)));
  EXPECT_EQ(arguments(0.5), "-");
  // Without parameters Windows 8 does not matter.
  EXPECT_TRUE(same(run("URUCHOM", {script}), Value(true)));
  EXPECT_EQ(arguments(), "");
}

TEST_F(ProgramsTest, TheAnswerCountsAsAStartOnlyAbove32) {
  std::vector<std::string> lines;
  Value answer;
  replace("WINEXEC", [&](lk::Args a) {
    lines.push_back(u8(a[0]));
    return answer;
  });
  struct Case {
    Value answer, want;
  } cases[] = {{33, true}, {32, false}, {0, false}, {"33", false}, {Value(), false}};
  for (const Case& c : cases) {
    answer = c.answer;
    EXPECT_TRUE(same(run("URUCHOM", {"notepad.exe", "plik.txt", false}), c.want)) << u8(c.answer);
  }
  EXPECT_EQ(lines.front(), "notepad.exe plik.txt");
  // A program text with blanks that names a file as a whole is that file.
  run("URUCHOM", {script, "x y", false});
  EXPECT_EQ(lines.back(), "\"C:\\skrypty\\Zapisz argumenty.cmd\" x y");
  run("URUCHOM", {"notepad.exe plik.txt"});
  EXPECT_EQ(lines.back(), "notepad.exe plik.txt");
  EXPECT_FALSE(callByName("URUCHOM", {5}).ok);
  EXPECT_FALSE(callByName("URUCHOM", {"a", 5}).ok);
  EXPECT_FALSE(callByName("URUCHOM", {"a", "b", "tak"}).ok);
}

}  // namespace
