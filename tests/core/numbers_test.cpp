/*
 * Checks the number functions against expected decimal text: three roundings, trimmed and
 * right-aligned number text, number validation, decimal counts, ordinals and random numbers. Most
 * tests walk a table of calls and answers, and wrong argument types go through callByName, which
 * hands the error back for inspection. Rounding results pass through readsAs, which demands the
 * exact double, the decimal count and the sign. The random tests depend on state outside the call,
 * a clock and a seed, so their fixture sets both before each test and resets them afterwards.
 */
#include <cmath>
#include <cstdio>

#include <gtest/gtest-spi.h>

#include "core_support.h"
#include "host/date/date.h"
#include "host/number/number.h"

using namespace coretest;
namespace core = lk::core;

namespace {

class NumbersTest : public CoreTest {};

using Fn = Value (*)(lk::Args);

// One rounding call. The function is called through its pointer, and the name serves only the
// failure message.
struct Rounding {
  Fn fn;
  const char* name;
  double value;
  Value places;  // NIL for the default
  const char* want;  // the result is exactly VAL(want), with its decimals
};

::testing::AssertionResult readsAs(const Value& got, const char* want) {
  // Parsing the wanted text yields both a value and a decimal count, so "1.00" asks for 1 with two
  // decimals and differs from "1".
  lk::Number w = lk::number::val(want);
  if (!got.isNum()) return ::testing::AssertionFailure() << "not a number: " << u8(got);
  // The values are compared without tolerance, because a rounding result must be the very double
  // its text reads as. The sign bit needs its own test, since -0.0 == 0.0 holds and a negative
  // zero would otherwise pass.
  if (got.num() != w.v || got.dec() != w.dec || std::signbit(got.num()) != std::signbit(w.v)) {
    char buf[64];
    // Seventeen significant digits tell any two doubles apart, so a miss in the last bit shows in
    // the message.
    std::snprintf(buf, sizeof buf, "%.17g", got.num());
    return ::testing::AssertionFailure() << "got " << buf << " with " << got.dec() << " decimals, want " << want;
  }
  return ::testing::AssertionSuccess();
}

// The double nearest 1.005 lies slightly below it, so rounding the binary value would give 1.00;
// the expected 1.01 comes from the decimal digits. The same holds for 2.675 and 2.68.
TEST_F(NumbersTest, RoundingDecidesOnTheDecimalTextAndGivesThatTextsValue) {
  const Value nil;
  // The three differ below zero: ZAOKRAGLIJ takes halves away from zero (-1.5 gives -2),
  // ZAOKRAGLIJWDOL cuts towards zero (-1.239 gives -1.23), and ZAOKRAGLIJWGORE goes up towards
  // zero (-1.231 gives -1.23). Asking for 9 places yields 8 decimals from ZAOKRAGLIJ and 7 from
  // ZAOKRAGLIJWDOL.
  Rounding cases[] = {
      {core::ZAOKRAGLIJ, "ZAOKRAGLIJ", 1.005, 2, "1.01"},
      {core::ZAOKRAGLIJ, "ZAOKRAGLIJ", -1.005, 2, "-1.01"},
      {core::ZAOKRAGLIJ, "ZAOKRAGLIJ", 2.675, nil, "2.68"},
      {core::ZAOKRAGLIJ, "ZAOKRAGLIJ", 1.004, 2, "1.00"},
      {core::ZAOKRAGLIJ, "ZAOKRAGLIJ", 0, nil, "0.00"},
      {core::ZAOKRAGLIJ, "ZAOKRAGLIJ", 1.5, 0, "2"},
      {core::ZAOKRAGLIJ, "ZAOKRAGLIJ", 2.4999, 0, "2"},
      {core::ZAOKRAGLIJ, "ZAOKRAGLIJ", -1.5, 0, "-2"},
      {core::ZAOKRAGLIJ, "ZAOKRAGLIJ", 24.0 / 16.0, 0, "2"},
      {core::ZAOKRAGLIJ, "ZAOKRAGLIJ", 0.123456787, 8, "0.12345679"},
      {core::ZAOKRAGLIJ, "ZAOKRAGLIJ", 0.123456787, 9, "0.12345679"},
      {core::ZAOKRAGLIJ, "ZAOKRAGLIJ", 9.995, 2, "10.00"},
      {core::ZAOKRAGLIJ, "ZAOKRAGLIJ", -0.001, 2, "0.00"},  // no negative zero
      {core::ZAOKRAGLIJ, "ZAOKRAGLIJ", 1.2345, 2.9, "1.23"},  // places are read as whole
      // Amounts beyond 11 characters before the point.
      {core::ZAOKRAGLIJ, "ZAOKRAGLIJ", 123456789012.345, 2, "123456789012.35"},
      {core::ZAOKRAGLIJ, "ZAOKRAGLIJ", -98765432109.875, 2, "-98765432109.88"},
      {core::ZAOKRAGLIJ, "ZAOKRAGLIJ", 4503599627370495.5, 0, "4503599627370496"},
      {core::ZAOKRAGLIJ, "ZAOKRAGLIJ", 1e15, 2, "1000000000000000.00"},
      {core::ZAOKRAGLIJWDOL, "ZAOKRAGLIJWDOL", 1.239, 2, "1.23"},
      {core::ZAOKRAGLIJWDOL, "ZAOKRAGLIJWDOL", -1.239, 2, "-1.23"},
      {core::ZAOKRAGLIJWDOL, "ZAOKRAGLIJWDOL", 1.23999999, 2, "1.24"},  // rounded at 7 decimals first
      {core::ZAOKRAGLIJWDOL, "ZAOKRAGLIJWDOL", 1.2399999, 2, "1.23"},
      {core::ZAOKRAGLIJWDOL, "ZAOKRAGLIJWDOL", 5.9, 0, "5"},
      {core::ZAOKRAGLIJWDOL, "ZAOKRAGLIJWDOL", 0.12345678, 9, "0.1234568"},
      {core::ZAOKRAGLIJWDOL, "ZAOKRAGLIJWDOL", 123456789012.349, nil, "123456789012.34"},
      {core::ZAOKRAGLIJWGORE, "ZAOKRAGLIJWGORE", 1.231, 2, "1.24"},
      {core::ZAOKRAGLIJWGORE, "ZAOKRAGLIJWGORE", 1.23, 2, "1.23"},
      {core::ZAOKRAGLIJWGORE, "ZAOKRAGLIJWGORE", 1.230000001, 2, "1.23"},
      {core::ZAOKRAGLIJWGORE, "ZAOKRAGLIJWGORE", 4.01, 0, "5"},
      {core::ZAOKRAGLIJWGORE, "ZAOKRAGLIJWGORE", 0, nil, "0.00"},
      {core::ZAOKRAGLIJWGORE, "ZAOKRAGLIJWGORE", 9.991, 2, "10.00"},
      // The smallest multiple not below the value, also with an 8th decimal and below zero.
      {core::ZAOKRAGLIJWGORE, "ZAOKRAGLIJWGORE", 1.23999999, 2, "1.24"},
      {core::ZAOKRAGLIJWGORE, "ZAOKRAGLIJWGORE", 0.12345678, 7, "0.1234568"},
      {core::ZAOKRAGLIJWGORE, "ZAOKRAGLIJWGORE", 0.12345673, 8, "0.12345673"},
      {core::ZAOKRAGLIJWGORE, "ZAOKRAGLIJWGORE", -1.231, 2, "-1.23"},
      {core::ZAOKRAGLIJWGORE, "ZAOKRAGLIJWGORE", -4.5, 0, "-4"},
      {core::ZAOKRAGLIJWGORE, "ZAOKRAGLIJWGORE", 123456789012.341, 2, "123456789012.35"},
  };
  for (const Rounding& c : cases) {
    std::vector<Value> args{Value(c.value)};
    // NIL places leave the argument out altogether, so these rows exercise the one-argument call,
    // whose default is two places.
    if (!c.places.isNil()) args.push_back(c.places);
    Value got = c.fn(lk::Args(args));
    EXPECT_TRUE(readsAs(got, c.want)) << c.name << "(" << c.value << ", " << u8(c.places) << ")";
  }
}

// The shared table runner holds a number to its decimals as well as its value.
TEST_F(NumbersTest, TheTableRunnerComparesDecimalsToo) {
  expectAll({{"ZAOKRAGLIJ", {Value(2.675)}, Value::number(2.68, 2)}, {"ZAOKRAGLIJ", {Value(1.5), Value(0)}, Value(2)}});
  // This passes only if the inner check fails, with "decimals" in its message. The value 2 is
  // right here, but the result has no decimals where two are wanted.
  EXPECT_NONFATAL_FAILURE(expectAll({{"ZAOKRAGLIJ", {Value(1.5), Value(0)}, Value::number(2, 2)}}), "decimals");
  EXPECT_NONFATAL_FAILURE(expectAll({{"ZAOKRAGLIJ", {Value(2.675)}, Value::number(2.68, 4)}}), "decimals");
}

// Every amount of three decimals up to 1000: the result is the value of the
// text that half-up rounding of the digits gives, with no float noise.
TEST_F(NumbersTest, RoundingToCentsMatchesTheDecimalArithmetic) {
  // The amounts run in steps of 0.007 from -100 to just under 1000. As 7 shares no factor with 10,
  // the third decimal still takes every digit.
  for (long long milli = -100000; milli <= 1000000; milli += 7) {
    // The sums below work on the magnitude, since integer division and remainder of a negative
    // number would spoil both the rounding and the printed digits.
    long long m = std::llabs(milli);
    // For m = 1231 these give cents 123, cut 123 and up 124; for 1235 they give 124, 123 and 124;
    // for 1230 all three are 123.
    long long cents = (m + 5) / 10, cut = m / 10, up = (m + 9) / 10;
    auto text = [&](long long c, bool neg) {
      char buf[48];
      // The minus is dropped when nothing is left after rounding: -5 thousandths cut down must
      // read "0.00", while rounded half up they read "-0.01".
      std::snprintf(buf, sizeof buf, "%s%lld.%02lld", neg && c ? "-" : "", c / 100, c % 100);
      return std::string(buf);
    };
    // One division of two exact whole numbers gives the double nearest the decimal amount, the
    // same one a literal would give.
    double v = double(milli) / 1000.0;
    ASSERT_TRUE(readsAs(core::call(core::ZAOKRAGLIJ, v), text(cents, milli < 0).c_str())) << milli;
    ASSERT_TRUE(readsAs(core::call(core::ZAOKRAGLIJWDOL, v), text(cut, milli < 0).c_str())) << milli;
    // The formula for up grows the magnitude, which is wrong below zero, where rounding up shrinks
    // it; the table above covers negative amounts.
    if (milli >= 0) {
      ASSERT_TRUE(readsAs(core::call(core::ZAOKRAGLIJWGORE, v), text(up, false).c_str())) << milli;
    }
  }
}

TEST_F(NumbersTest, RoundingRefusesWhatIsNoNumberOrNoCountOfPlaces) {
  for (const char* fn : {"ZAOKRAGLIJ", "ZAOKRAGLIJWDOL", "ZAOKRAGLIJWGORE"}) {
    // In turn: text as the value, NIL as the value, text as the places, a negative count and a
    // logical. A fractional count such as 2.9 is accepted in the table above.
    for (std::vector<Value> args : {std::vector<Value>{Value("1.5")}, {Value()}, {Value(1.5), Value("2")},
                                    {Value(1.5), Value(-1)}, {Value(1.5), Value(true)}}) {
      lk::api::Outcome o = callByName(fn, args);
      EXPECT_FALSE(o.ok) << fn << " " << u8(args[0]);
      EXPECT_NE(o.message.find(std::string("Argument error: ") + fn), std::string::npos) << o.message;
    }
  }
}

// The arguments are a value, a width and a count of decimals, and a NIL width may be passed to
// reach the third. {0, 10, 2} loses its padding and gives "0.00"; 1234.5 does not fit in 3
// characters, so asterisks fill the width.
TEST_F(NumbersTest, StrTrimIsStrWithoutBlanks) {
  struct {
    std::vector<Value> args;
    const char* want;
  } cases[] = {
      {{7}, "7"},
      {{-12}, "-12"},
      {{Value::number(12.345, 3), Value(), 0}, "12"},
      {{0, 10, 2}, "0.00"},
      {{Value(lk::number::val("1.50"))}, "1.50"},
      {{Value(1.0 / 3.0)}, "0.33"},  // a computed number carries SET DECIMALS
      {{2024}, "2024"},
      {{123456789012LL}, "123456789012"},
      {{1234.5, 3}, "***"},
  };
  for (auto& c : cases) EXPECT_TRUE(same(core::STRTRIM(lk::Args(c.args)), Value(c.want))) << c.want;
  // The C++ form returns a plain string rather than a Value.
  EXPECT_EQ(core::strTrim(Value(42)), "42");
  EXPECT_FALSE(callByName("STRTRIM", {Value("7")}).ok);
  EXPECT_FALSE(callByName("STRTRIM", {Value(7), Value("2")}).ok);
}

// The rows accept blanks around the number, one leading minus, and one dot or comma after at least
// one digit. So "5." passes, but ".5" and "+5" do not.
TEST_F(NumbersTest, IsValidNumber) {
  struct {
    Value text;
    bool valid;
  } cases[] = {
      {"12", true},  {" -12 ", true}, {"1,5", true},  {"1.5", true},    {"5.", true},   {"007.", true},
      {"-0", true},  {Value(), false}, {"", false},   {"   ", false},   {"-", false},   {".5", false},
      {"+5", false}, {"1.2.3", false}, {"1,2.3", false}, {"1 2", false}, {"1e5", false}, {"12-", false},
      {"--1", false}, {t("1ó"), false},
  };
  for (auto& c : cases) EXPECT_TRUE(same(core::call(core::ISVALIDNUMBER, c.text), Value(c.valid))) << u8(c.text);
  EXPECT_FALSE(callByName("ISVALIDNUMBER", {Value(5)}).ok);
  EXPECT_TRUE(same(core::call(core::ISVALIDNUMBER, 0), Value(false)));  // empty, before any test of type
}

// The digits are padded on the left to 20 characters after leading blanks and zeros are dropped,
// so "  00123abc" becomes 17 blanks and "123". Zero, a minus sign or no digits give 20 blanks, and
// a longer number stays whole.
TEST_F(NumbersTest, IndexValRightAlignsTheLeadingWholeNumber) {
  struct {
    const char* text;
    std::string want;
  } cases[] = {
      {"  00123abc", std::string(17, ' ') + "123"},
      {"abc", std::string(20, ' ')},
      {"0", std::string(20, ' ')},
      {"-5", std::string(20, ' ')},
      {"1005x", std::string(16, ' ') + "1005"},
      {"12 34", std::string(18, ' ') + "12"},
      {"1234567890123456789012345", "1234567890123456789012345"},
  };
  for (auto& c : cases) EXPECT_TRUE(same(core::call(core::INDEXVAL, c.text), Value(c.want))) << c.text;
  // Keys sort as numbers.
  EXPECT_LT(core::call(core::INDEXVAL, "9").str(), core::call(core::INDEXVAL, "10").str());
  EXPECT_FALSE(callByName("INDEXVAL", {Value(5)}).ok);
}

// The first function gives the largest number of decimals among its arguments, so 3.5, 1.125 and 7
// need 3. The second has words for 1 to 4 and shows other numbers as digits.
TEST_F(NumbersTest, DecimalPlacesOrdinalsAndTheirErrors) {
  struct {
    const char* expr;
    const char* shown;
  } cases[] = {
      {"MINIMALNAILOSCMIEJSCPOPRZECINKU()", "0"},
      {"MINIMALNAILOSCMIEJSCPOPRZECINKU(1.25, 3.5)", "2"},
      {"MINIMALNAILOSCMIEJSCPOPRZECINKU(3.5, 1.125, 7)", "3"},
      {"MINIMALNAILOSCMIEJSCPOPRZECINKU(7, 12345)", "0"},  // whole numbers have no decimals
      {"LICZEBNIK(1)", "pierwszy"},
      {"LICZEBNIK(2)", "drugi"},
      {"LICZEBNIK(3)", "trzeci"},
      {"LICZEBNIK(4)", "czwarty"},
      {"LICZEBNIK(5)", "5"},
      {"LICZEBNIK(0)", "0"},
      {"LICZEBNIK(-1)", "-1"},
  };
  for (auto& c : cases) EXPECT_EQ(lktest::show(c.expr), c.shown) << c.expr;
  EXPECT_FALSE(callByName("LICZEBNIK", {Value("1")}).ok);
  EXPECT_FALSE(callByName("MINIMALNAILOSCMIEJSCPOPRZECINKU", {Value(1), Value("2")}).ok);
}

// Makes the random sequence repeatable by fixing the clock that the seed is taken from.
class RandomTest : public NumbersTest {
 protected:
  void SetUp() override {
    NumbersTest::SetUp();
    lk::date::setClock([] {
      lk::date::LocalTime t;
      t.date = lk::date::fromYmd(2024, 3, 1);
      t.hour = 10;
      return t;
    });
    // The seed is taken at the first RANDOM call after a reset, so dropping any earlier one makes
    // that call read the fixed clock.
    core::resetRandomSeed();
  }
  void TearDown() override {
    lk::date::setClock(nullptr);
    // Later tests must not continue the sequence begun under the fixed clock.
    core::resetRandomSeed();
  }
};

// The second call gives a different number, so the state carries over from one evaluation to the
// next.
TEST_F(RandomTest, TheSequenceStartsFromTheTimeOfTheFirstCall) {
  EXPECT_TRUE(same(lktest::eval("RANDOM(99999)"), Value(63948)));
  EXPECT_TRUE(same(lktest::eval("RANDOM(99999)"), Value(45438)));
  // Starting again at the same time gives the same sequence.
  core::resetRandomSeed();
  EXPECT_TRUE(same(lktest::eval("RANDOM(99999)"), Value(63948)));
}

TEST_F(RandomTest, ResultsLieWithinTheMaximumAndHaveItsDecimals) {
  // Both ends of the range are allowed. A maximum of 10 gives whole numbers, and 1.5 gives results
  // with one decimal.
  for (int i = 0; i < 2000; ++i) {
    Value whole = lktest::eval("RANDOM(10)");
    ASSERT_TRUE(whole.num() >= 0 && whole.num() <= 10 && whole.num() == std::trunc(whole.num())) << whole.num();
    Value tenth = lktest::eval("RANDOM(1.5)");
    ASSERT_TRUE(tenth.num() >= 0 && tenth.num() <= 1.5);
    ASSERT_EQ(tenth.dec(), 1);
    // Rounding to tenths must leave the result unchanged, so its value has no digits beyond the
    // single decimal it reports.
    ASSERT_DOUBLE_EQ(std::round(tenth.num() * 10) / 10, tenth.num());
  }
  EXPECT_FALSE(callByName("RANDOM", {Value()}).ok);
}

}  // namespace
