// The assertion runner on test classes of its own. Every scenario defines its
// classes in a child process, so the classes of one scenario never reach the
// run of another; this program registers the runner alone (no DataXUnit).
#include "core/xunit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "host/app/app.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/object/object.h"
#include "host/text/text.h"

namespace {

using lk::Args;
using lk::Value;

struct RunOutput {
  char result = '?';   // 'T' or 'F' as run returned, 'E' for an error that left it
  std::string output;  // the console text
  std::string error;   // the error's description
};

// Runs XUnit():run() in a child after `define` has defined its classes, inside
// two host frames ("MAIN" and "HOST") as a host program would call it.
RunOutput isolatedRun(const std::function<void()>& define) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    lk::setConsole([&](std::string_view s) { out += s; });
    char result = 'E';
    std::string error;
    try {
      // These two outer frames show up only in the full stack of the build server line. The
      // console line starts at XUNIT:RUN, the third frame from outside.
      LK_FRAME("MAIN");
      lk::callstack::Frame host("HOST", 1);
      define();
      Value r = lk::send(lk::classObject("XUnit"), "run");
      result = r.isLogic() ? (r.logic() ? 'T' : 'F') : '?';
    } catch (lk::UnhandledError& e) {
      error = lk::errorDescription(e.error);
    }
    std::string msg = std::string(1, result) + error + '\0' + out;
    // write may accept only part of a long message, so the loop continues from what was taken.
    for (size_t done = 0; done < msg.size();) {
      ssize_t n = ::write(fds[1], msg.data() + done, msg.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string msg;
  char buf[4096];
  // The pipe is drained before waitpid. A child whose output exceeds the pipe's buffer would block
  // in write, and waiting first would hang both.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) msg.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  RunOutput r;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // No message means the child died before writing, and the result keeps its initial '?'.
  if (msg.empty()) return r;
  r.result = msg[0];
  size_t zero = msg.find('\0');
  // The error lies between the letter and the zero byte: for "Eabc\0" zero is 4, so three
  // characters are taken from index 1.
  r.error = msg.substr(1, zero - 1);
  r.output = msg.substr(zero + 1);
  return r;
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> r;
  size_t start = 0;
  // The text after the last line break is kept even when empty, so "a\nb\n" gives "a", "b" and "".
  for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
    r.push_back(s.substr(start, nl - start));
  r.push_back(s.substr(start));
  return r;
}

// A test method: a frame of its own and a body over the instance.
lk::Method testMethod(const char* frame, std::function<Value(const Value&)> body) {
  // The body is captured by value because the method outlives this call. The frame name is kept as
  // a pointer, so its text must live as long as the method.
  return [frame, body](const Value& self, Args) {
    lk::callstack::Frame f(frame, 1);
    return body(self);
  };
}

Value check(const Value& self, Value expected, Value actual) {
  return lk::send(self, "assert", {std::move(expected), std::move(actual)});
}

lk::Method passing(const char* frame) {
  return testMethod(frame, [](const Value& self) { return check(self, 1, 1); });
}

class XUnitRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lk::initRuntime();
    lk::app::HostSetup setup;
    setup.version = "7.3";
    lk::app::initHost(setup);
    lk::core::defineXUnit();
  }
};

TEST_F(XUnitRunnerTest, WithNoTestClassTheRunWritesTheHeadingAndOk) {
  RunOutput r = isolatedRun([] {});
  EXPECT_EQ(r.result, 'T') << r.error;
  EXPECT_EQ(r.output, "\nXUnit 7.3\n\nGENERAL RESULT: OK\n");
}

TEST_F(XUnitRunnerTest, WhichClassesAndWhichMethodsRun) {
  RunOutput r = isolatedRun([] {
    // Begins with XUNIT: passed over while EXACT is off, though derived.
    lk::defineClass("XUnitExtra").inherit("XUnit").method("test", passing("XUNITEXTRA:TEST"));
    // Holds the word but does not derive from XUnit: passed over silently.
    lk::defineClass("ObcyXUnit").method("test", passing("OBCYXUNIT:TEST"));
    // Only sprawdz and testInit are expected to run, printed in upper case. The other methods
    // named here are skipped, and testInit shows that INIT further inside a name does not exclude
    // it.
    lk::defineClass("PlikXUnit")
        .inherit("XUnit")
        .method("sprawdz", passing("PLIKXUNIT:SPRAWDZ"))
        .method("INITDATA", passing("PLIKXUNIT:INITDATA"))
        .method("newItem", passing("PLIKXUNIT:NEWITEM"))
        .method("RUNALL", passing("PLIKXUNIT:RUNALL"))
        .method("testInit", passing("PLIKXUNIT:TESTINIT"))
        .method("INIT", [](const Value& self, Args) { return self; })
        .classMethod("INITCLASS", [](const Value& self, Args) { return self; });
    // Not a test class at all.
    lk::defineClass("Inna").method("test", passing("INNA:TEST"));
  });
  EXPECT_EQ(r.result, 'T') << r.error;
  std::vector<std::string> got = lines(r.output);
  std::vector<std::string> want = {
      "", "XUnit 7.3", "PlikXUnit:", "    SPRAWDZ:", "@", "    TESTINIT:", "@", "", "GENERAL RESULT: OK", ""};
  ASSERT_EQ(got.size(), want.size()) << r.output;
  const std::regex ok(R"(        ->XUNIT:RUN\(\d+\)->PLIKXUNIT:(SPRAWDZ|TESTINIT)\(1\) OK)");
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] == "@")
      EXPECT_TRUE(std::regex_match(got[i], ok)) << got[i];
    else
      EXPECT_EQ(got[i], want[i]);
  }
}

TEST_F(XUnitRunnerTest, AFailedMethodStopsTheRun) {
  RunOutput r = isolatedRun([] {
    lk::defineClass("AlfaXUnit")
        .inherit("XUnit")
        .method("pierwszy", passing("ALFAXUNIT:PIERWSZY"))
        .method("drugi", testMethod("ALFAXUNIT:DRUGI",
                                    [](const Value& self) {
                                      // A failed check does not stop the method; its result does.
                                      check(self, 5, 6);
                                      check(self, 1, 1);
                                      // False here ends the whole run, so neither trzeci nor
                                      // BetaXUnit appears and the general result is ERROR, even
                                      // though the last check passed.
                                      return Value(false);
                                    }))
        .method("trzeci", passing("ALFAXUNIT:TRZECI"));
    lk::defineClass("BetaXUnit").inherit("XUnit").method("test", passing("BETAXUNIT:TEST"));
  });
  EXPECT_EQ(r.result, 'F') << r.error;
  std::vector<std::string> got = lines(r.output);
  // Twelve entries: blank, heading, class, PIERWSZY and its OK, DRUGI with its failure, server
  // line and OK, blank, result, and the empty text after the final line break.
  ASSERT_EQ(got.size(), 12u) << r.output;
  EXPECT_EQ(got[2], "AlfaXUnit:");
  EXPECT_EQ(got[3], "    PIERWSZY:");
  EXPECT_EQ(got[5], "    DRUGI:");
  EXPECT_TRUE(
      std::regex_match(got[6], std::regex(R"(        ->XUNIT:RUN\(\d+\)->ALFAXUNIT:DRUGI\(1\) Expected 5 but have 6)")))
      << got[6];
  EXPECT_TRUE(std::regex_match(
      got[7], std::regex(R"(##teamcity\[message text='Expected 5 but have 6' )"
                         R"(errorDetails='->MAIN\(\d+\)->HOST\(1\)->XUNIT:RUN\(\d+\)->ALFAXUNIT:DRUGI\(1\)' )"
                         R"(status='ERROR'\])")))
      << got[7];
  EXPECT_TRUE(std::regex_match(got[8], std::regex(R"(        ->XUNIT:RUN\(\d+\)->ALFAXUNIT:DRUGI\(1\) OK)"))) << got[8];
  EXPECT_EQ(got[9], "");
  EXPECT_EQ(got[10], "GENERAL RESULT: ERROR");
  EXPECT_EQ(got[11], "");
  EXPECT_EQ(r.output.find("TRZECI"), std::string::npos);
  EXPECT_EQ(r.output.find("BetaXUnit"), std::string::npos);
}

TEST_F(XUnitRunnerTest, FailureTextsAreEscapedOnlyInTheBuildServerLine) {
  RunOutput r = isolatedRun([] {
    lk::defineClass("TekstXUnit")
        .inherit("XUnit")
        .method("tekst", testMethod("TEKSTXUNIT:TEKST", [](const Value& self) {
                  // The text holds a quote, both brackets, a bar, a carriage return and a line
                  // feed, which the server line writes as |', |[, |], ||, |r and |n.
                  check(self, "it's [a]|b\r\nc", "x");
                  // Arrays compare deeply and exactly; a non-array actual value simply fails.
                  check(self, Value::array({1, Value::array({"a"})}), Value::array({1, Value::array({"a"})}));
                  check(self, Value::array({1}), Value::array({1, 2}));
                  check(self, Value::array({"A"}), Value::array({"A "}));
                  check(self, Value::array({1}), 1);
                  return Value(true);
                }));
  });
  // Four of the five checks fail, yet the run succeeds, because the method returns true.
  EXPECT_EQ(r.result, 'T') << r.error;
  const std::string stack = "->XUNIT:RUN\\(\\d+\\)->TEKSTXUNIT:TEKST\\(1\\)";
  // The console line holds the text as it is, line break included.
  EXPECT_TRUE(
      std::regex_search(r.output, std::regex("\n        " + stack + " Expected it's \\[a\\]\\|b\r\nc but have x\n")))
      << r.output;
  EXPECT_NE(r.output.find("##teamcity[message text='Expected it|'s |[a|]||b|r|nc but have x' errorDetails='->MAIN("),
            std::string::npos)
      << r.output;
  EXPECT_TRUE(std::regex_search(r.output, std::regex("\n        " + stack + " OK\n"))) << r.output;
  EXPECT_NE(r.output.find(" Expected {1} but have {1, 2}\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(" Expected {\"A\"} but have {\"A \"}\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(" Expected {1} but have 1\n"), std::string::npos) << r.output;
}

TEST_F(XUnitRunnerTest, ErrorsLeaveTheRunWithoutAGeneralResult) {
  // Each body ends in an error rather than a failed check: the number 5 cannot be negated, the
  // function does not exist, and 5 cannot be compared with "5". The error text must hold the
  // operator or function concerned.
  struct Case {
    const char* name;
    std::function<Value(const Value&)> body;
    const char* error;
  } cases[] = {
      {"NumerXUnit", [](const Value&) { return Value(5); }, ".NOT."},
      {"BladXUnit", [](const Value&) { return lk::callFunction("NIEMATAKIEJFUNKCJI"); }, "NIEMATAKIEJFUNKCJI"},
      {"TypXUnit", [](const Value& self) { return check(self, 5, "5"); }, "=="},
  };
  for (const Case& c : cases) {
    RunOutput r =
        isolatedRun([&] { lk::defineClass(c.name).inherit("XUnit").method("test", testMethod("TEST", c.body)); });
    EXPECT_EQ(r.result, 'E') << c.name;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.name << ": " << r.error;
    // What was printed before the error is still received, as the child sends its output after
    // catching it.
    EXPECT_NE(r.output.find(std::string(c.name) + ":\n    TEST:"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("GENERAL RESULT"), std::string::npos) << r.output;
  }
}

TEST_F(XUnitRunnerTest, RunnerStackCoversLevelTwoToTheThirdFromOutside) {
  Value instance = lk::send(lk::classObject("XUnit"), "new");
  auto stackWithin = [&](int levels) {
    // `levels` frames named L1 (outermost) to Ln, the callstack method above them.
    static const char* names[] = {"L1", "L2", "L3", "L4", "L5", "L6"};
    // Each call pushes one frame and recurses, so all of them are still alive when the callstack
    // method is called at the innermost depth.
    std::function<Value(int)> nest = [&](int i) -> Value {
      if (i == levels) return lk::send(instance, "callstack");
      lk::callstack::Frame f(names[i], 10 + i);
      return nest(i + 1);
    };
    return nest(0).str();
  };
  // Levels count outwards from the callstack method, which is 0. With 3 frames the third from
  // outside is L3 at level 1, below the lower limit of 2, so nothing is left. With 5 it is L3 at
  // level 3, and L4 at level 2 ends the text.
  EXPECT_EQ(stackWithin(3), "");                  // levels 0 to 3
  EXPECT_EQ(stackWithin(5), "->L3(12)->L4(13)");  // levels 3 and 2 of 0 to 5
  EXPECT_EQ(stackWithin(6), "->L3(12)->L4(13)->L5(14)");
}

TEST_F(XUnitRunnerTest, TeamCityEscapes) {
  EXPECT_EQ(lk::core::teamCityEscape("a'b|c[d]e\nf\rg"), "a|'b||c|[d|]e|nf|rg");
  EXPECT_EQ(lk::core::teamCityEscape(""), "");
}

}  // namespace
