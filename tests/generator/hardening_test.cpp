// Odd inputs that once crashed the runtime, tripped the sanitizers or gave a
// wrong answer: cyclic and deep arrays, zero bytes and over-long names, huge
// and non-finite numbers, results beyond the size limits, and the number forms.

#include <unistd.h>

#include <filesystem>

#include "host/support.h"
#include "host/win/files.h"
#include "os/os_support.h"

namespace {

using lktest::failure;
using lktest::show;

// Each case runs in a fresh current folder holding the file "v" ("keep").
// shows: the display of the result; raises: a part of the error's description.
// absent: a file the case must not create. Every case keeps "v" as it was.
struct Case {
  const char* expr;
  const char* shows;
  const char* raises;
  const char* absent;
};

const Case kCases[] = {
    // Arrays that hold themselves, and deep ones.
    {"(a := {}, AADD(a, a), VAR2CHAR(a))", "{{...}}", nullptr, nullptr},
    {"(a := {1}, AADD(a, a), AADD(a, {a}), a)", "{1, {...}, {{...}}}", nullptr, nullptr},
    {"(a := {}, AADD(a, a), b := ACLONE(a), b[1] == b .AND. !(b == a))", ".T.", nullptr, nullptr},
    {"(x := {1}, b := ACLONE({x, x}), b[1] == b[2] .AND. !(b[1] == x))", ".T.", nullptr, nullptr},
    {"(a := {}, AADD(a, a), a == a .AND. a = a .AND. ASCAN({a}, a) == 1)", ".T.", nullptr, nullptr},
    {"(a := {}, b := a, AEVAL(ARRAY(100000), {|| AADD(b, {}), b := b[1]}), LEN(VAR2CHAR(a)))", "200002", nullptr,
     nullptr},
    {"(a := {}, b := a, AEVAL(ARRAY(100000), {|| AADD(b, {}), b := b[1]}), LEN(ACLONE(a)[1]))", "1", nullptr, nullptr},
    // Names the path boundary refuses: nothing is touched.
    {"MEMOWRIT(\"v\" + CHR(0) + \".txt\", \"gone\")", nullptr, "zero byte", nullptr},
    {"DELETEFILE(\"v\" + CHR(0) + \".bak\")", nullptr, "zero byte", nullptr},
    {"MEMOREAD(\"v\" + CHR(0) + \".txt\")", nullptr, "zero byte", nullptr},
    {"DbCreate(\"ab\" + CHR(0) + \"cd\", {{\"A\", \"C\", 5, 0}})", nullptr, "", "ab.dbf"},
    {"DLLLOAD(REPLICATE(\"a\", 10000000))", "0", nullptr, nullptr},
    {"DLLCALL(REPLICATE(\"a\", 10000000), 0, \"x\")", nullptr, "too long", nullptr},
    {"DLLCALL(\"KERNEL32\", 0, REPLICATE(\"a\", 10000000))", nullptr, "too long", nullptr},
    {"DLLCALL(\"KERNEL32\", 0, \"DeleteFileA\", \"v\" + CHR(0) + \".bak\")", "0", nullptr, nullptr},
    // Huge and odd numbers: clamped, or an error.
    {"ROUND(1.55, 10^21) == 1.55", ".T.", nullptr, nullptr},
    {"ROUND(1.55, -10^21)", "0", nullptr, nullptr},
    {"UPPERPART(\"abc\", 10^21, 10^21)", "abc", nullptr, nullptr},
    {"STUFF(\"abc\", -2^63, -2^63, \"x\")", "xabc", nullptr, nullptr},
    {"SUBSTR(\"abc\", -2^63, 2^63)", "abc", nullptr, nullptr},
    {"(POSTAPPEVENT(7), APPEVENT(,,, 10^21))", "7", nullptr, nullptr},
    {"SLEEP(10^21)", "NIL", nullptr, nullptr},
    {"DATE() - 2^63", nullptr, "Numeric overflow", nullptr},
    {"DATE() + 10^15", nullptr, "Numeric overflow", nullptr},
    {"EMPTY(CTOD(\"\") + 10^15)", ".T.", nullptr, nullptr},
    {"MOD(7, 0)", nullptr, "Zero divide", nullptr},
    {"10^300 * 10^300", "**********", nullptr, nullptr},
    {"STR(10^300 * 10^300, 5)", "*****", nullptr, nullptr},
    {"STR(-(10^300 * 10^300) * 0, 4)", "****", nullptr, nullptr},
    {"VAL(REPLICATE(\"9\", 400))", "**********", nullptr, nullptr},
    {"TRANSFORM(10^300 * 10^300, \"999.99\")", "******", nullptr, nullptr},
    // Size caps.
    {"PADL(\"a\", 10^12)", nullptr, "result too long", nullptr},
    {"PADR(\"a\", 10^12)", nullptr, "result too long", nullptr},
    {"PADC(\"a\", 10^12)", nullptr, "result too long", nullptr},
    {"STRTRAN(SPACE(100000), \" \", SPACE(10000))", nullptr, "result too long", nullptr},
    {"ARRAY(10000, 10000)", nullptr, "result too long", nullptr},
    {"ARRAY(10^21)", nullptr, "result too long", nullptr},
    {"MEMOREAD(\"/dev/zero\")", nullptr, "result too long", nullptr},
    {"LEN(REPLICATE(\"\", 10^15))", "0", nullptr, nullptr},
    // Number forms: at most 15 significant digits, "@(" from the first position.
    {"STR(0.1 * 3, 20, 17)", " 0.30000000000000000", nullptr, nullptr},
    {"STR(1/3, 20, 18)", "0.333333333333333000", nullptr, nullptr},
    {"TRANSFORM(-1234.5, \"@( 999999.99\")", "( 1234.50)", nullptr, nullptr},
    {"TRANSFORM(-5, \"@( 999\")", "( 5)", nullptr, nullptr},
    {"TRANSFORM(5, \"@( 999\")", "  5", nullptr, nullptr},
};

class Hardening : public lktest::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    previous_ = buf;
    ASSERT_EQ(::chdir(folder_.path().c_str()), 0);
    lktest::writeText(folder_ / "v", "keep");
    lk::win::setSleeper([](long long) {});
  }
  void TearDown() override {
    lk::win::setSleeper(nullptr);
    ASSERT_EQ(::chdir(previous_.c_str()), 0);
  }
  lktest::TempFolder folder_;
  std::string previous_;
};

TEST_F(Hardening, OddInputsGiveCleanResultsOrErrors) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expr);
    if (c.shows) {
      EXPECT_EQ(show(c.expr), c.shows);
    } else {
      std::string raised = failure(c.expr);
      EXPECT_NE(raised, "");
      EXPECT_NE(raised.find(c.raises), std::string::npos) << raised;
    }
    EXPECT_EQ(lktest::readText(folder_ / "v"), "keep");
    if (c.absent) {
      EXPECT_FALSE(std::filesystem::exists(folder_ / c.absent));
    }
  }
}

// A chain of arrays a million deep is freed without a stack as deep.
TEST_F(Hardening, DeepArraysAreFreedWithoutRecursion) {
  lk::Value root = lk::Value::array();
  lk::Value at = root;
  for (int i = 0; i < 1000000; ++i) {
    lk::Value next = lk::Value::array();
    at.arr()->items.push_back(next);
    at = next;
  }
  at = lk::Value();
  std::weak_ptr<lk::Array> inner = root.arr()->items[0].arr();
  root = lk::Value();
  EXPECT_TRUE(inner.expired());
}

}  // namespace
