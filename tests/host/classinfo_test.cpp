// What the runtime tells about its classes: SYMBOLINFO(67) and classDescribe.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/functions/functions.h"
#include "host/object/object.h"
#include "support.h"

using lk::Args;
using lk::Value;
using lktest::eval;
using lktest::show;

namespace {

class ClassInfoTest : public lktest::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // Defined classes stay in the runtime from one test to the next, so they are defined once per
    // process, by whichever test runs first.
    static bool done = false;
    if (done) return;
    done = true;
    auto self = [](const Value& s, Args) { return s; };
    lk::defineClass("InfoBase").var("nBase", 1).method("zBase", self);
    // The method names are neither sorted nor of one case, so a describe that sorted them or
    // changed their case would show.
    lk::defineClass("InfoShape")
        .inherit("InfoBase")
        .var("cName")
        .method("zeta", self)
        .classMethod("alfa", self)
        .method("Mid", self)
        .method("zeta", self);  // redefined: keeps its first place
  }
};

TEST_F(ClassInfoTest, ClassDescribeListsOwnMethodsInTheOrderDefined) {
  EXPECT_EQ(show("InfoShape():classDescribe(4)"), R"({{"zeta"}, {"alfa"}, {"Mid"}})");
  EXPECT_EQ(show("InfoShape():classDescribe(1)"), "InfoShape");
  EXPECT_EQ(show("InfoShape():classDescribe(2)"), R"({"InfoBase"})");
  // Variables include the inherited NBASE, placed before the class's own, and come in upper case.
  // Methods differ on both points: zBase of the base class is not listed, and names keep the case
  // they were defined with.
  EXPECT_EQ(show("InfoShape():classDescribe(3)"), R"({{"NBASE"}, {"CNAME"}})");
  EXPECT_EQ(show("InfoShape():classDescribe()"),
            R"({"InfoShape", {"InfoBase"}, {{"NBASE"}, {"CNAME"}}, {{"zeta"}, {"alfa"}, {"Mid"}}})");
  EXPECT_NE(lktest::failure("InfoShape():classDescribe(9)").find("CLASSDESCRIBE"), std::string::npos);
  // An instance is no class object: the message is unknown to it.
  EXPECT_NE(lktest::failure("InfoShape():new():classDescribe(4)").find("CLASSDESCRIBE"), std::string::npos);
}

TEST_F(ClassInfoTest, SymbolInfoListsEveryClassInAFixedOrder) {
  Value names = eval("SYMBOLINFO(67)");
  ASSERT_TRUE(names.isArray());
  std::vector<std::string> got;
  for (const Value& n : names.arr()->items) got.push_back(n.str());
  // The list also holds the runtime's own classes, so the test looks for its two and does not
  // compare the whole.
  EXPECT_NE(std::find(got.begin(), got.end(), "InfoShape"), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), "InfoBase"), got.end());
  // The order ignores case, as upperName is applied to both sides; a plain byte comparison would
  // put capitals first.
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](const std::string& a, const std::string& b) {
    return lk::upperName(a) < lk::upperName(b);
  }));
  EXPECT_EQ(show("SYMBOLINFO(67)"), show("SYMBOLINFO(67)"));
  EXPECT_NE(lktest::failure("SYMBOLINFO(1)").find("SYMBOLINFO"), std::string::npos);
}

}  // namespace
