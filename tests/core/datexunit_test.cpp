// The library's date self-tests on the assertion runner.
#include <regex>

#include "core_support.h"
#include "host/app/app.h"
#include "host/callstack/callstack.h"
#include "host/macro/macro.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"

using namespace coretest;

namespace {

// Collects what the runner prints, so that a test can match the whole report. The runs change the
// host's options, or a test removes them, hence the new initHost at the end.
class DataXUnitTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // The callback holds this, so TearDown must take it out before the fixture is destroyed.
    lk::setConsole([this](std::string_view s) { out_ += s; });
  }
  void TearDown() override {
    lk::setConsole(nullptr);
    lk::app::initHost();
  }
  std::string out_;
};

TEST_F(DataXUnitTest, RunsOnTheRunnerWithOneOkLinePerCheckAndLeavesTheDashSeparator) {
  // Starting from a slash shows that the dash found after the run was set by the run itself.
  lk::macro::evaluate("Opcje:separatorDaty := \"/\"");
  // Two call levels of the host below the runner, as a host program has them.
  LK_FRAME("MAIN");
  // The expected lines begin at XUNIT:RUN, so neither MAIN nor HOST may show up in the report.
  lk::callstack::Frame host("HOST", 1);
  lk::api::Outcome o = lk::api::evaluate("XUnit():run()");
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_TRUE(same(o.value, Value(true)));
  const std::string ok = R"(        ->XUNIT:RUN\(\d+\)->DATAXUNIT:(WIEK|DTOCS)\(\d+\) OK\n)";
  // regex_match has to cover the whole output, so a missing or an extra line fails: eight checks
  // under WIEK, then two under DTOCS.
  const std::regex whole("\nXUnit 0\\.1\nDataXUnit:\n    WIEK:\n(" + ok + "){8}    DTOCS:\n(" + ok +
                         "){2}\nGENERAL RESULT: OK\n");
  EXPECT_TRUE(std::regex_match(out_, whole)) << out_;
  EXPECT_TRUE(same(lk::macro::evaluate("Opcje:separatorDaty"), Value("-")));
  // Each check names its own line.
  const std::regex line(R"(WIEK\((\d+)\))");
  std::vector<std::string> seen;
  for (auto it = std::sregex_iterator(out_.begin(), out_.end(), line); it != std::sregex_iterator(); ++it)
    seen.push_back((*it)[1]);
  ASSERT_EQ(seen.size(), 8u);
  // Only neighbours are compared, which is enough to catch a line number that stands still between
  // checks.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]);
}

TEST_F(DataXUnitTest, TheClassFunctionGivesOneClassDerivedFromXUnit) {
  Value a = callByName("DATAXUNIT", {}).value;
  Value b = callByName("DATAXUNIT", {}).value;
  // Both calls must give the very same class object, not an equal one.
  EXPECT_TRUE(a.sameRef(b));
  EXPECT_TRUE(lk::isDerivedFrom(a, callByName("XUNIT", {}).value));
  // The methods in the order the class defines them.
  Value methods = lk::send(a, "classDescribe", {Value(4)});
  std::vector<std::string> names;
  for (const Value& row : methods.arr()->items) names.push_back(row.arr()->items[0].str());
  EXPECT_EQ(names, (std::vector<std::string>{"wiek", "DToCS", "INIT", "INITCLASS"}));
  Value instance = lk::send(a, "new");
  EXPECT_TRUE(lk::isDerivedFrom(instance, a));
}

TEST_F(DataXUnitTest, WithoutTheHostsOptionsTheErrorTravelsToTheCaller) {
  // The WIEK checks need no separator, so the run gets as far as the DTOCS heading before the
  // missing option stops it.
  lk::memvar::releasePublic("Opcje");
  lk::api::Outcome o = lk::api::evaluate("XUnit():run()");
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.message.find("OPCJE"), std::string::npos) << o.message;
  // The lines written so far stay; no general result is written.
  EXPECT_NE(out_.find("    DTOCS:"), std::string::npos) << out_;
  // The runner must not turn the error into a failed check and carry on to its summary.
  EXPECT_EQ(out_.find("GENERAL RESULT"), std::string::npos) << out_;
}

}  // namespace
