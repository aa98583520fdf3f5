/*
 * Checks how numbers are written, read and rounded by evaluating expression texts through show()
 * and comparing the display text, padding included. VAL's stopping rule is tested on the C++
 * function itself, where the double counts and not its text. Each test walks a table of cases, so
 * a new rule needs only a new row.
 */
#include <gtest/gtest.h>

#include "host/number/number.h"
#include "support.h"

using lktest::show;

class NumberTest : public lktest::RuntimeTest {};

TEST_F(NumberTest, StrShapes) {
  // Without a width, a fraction gets ten places before the point: 1.5 * 1.25 adds its factors'
  // decimals, 1 + 2 = 3, and fills 10 + 1 + 3 = 14 characters. A given width is a hard limit, so
  // 123456 in 3 places becomes stars, while 12345678901 without one grows to 11.
  struct Case {
    const char* expr;
    const char* text;
  } cases[] = {
      {"STR(1234.5, 10, 2)", "   1234.50"},
      {"STR(1.005, 10, 2)", "      1.01"},   // decided on the written form, not the binary one
      {"STR(2.675, 10, 2)", "      2.68"},
      {"STR(-1.5, 5)", "   -2"},           // a width without decimals means no decimals, halves away from zero
      {"STR(123456, 3)", "***"},
      {"STR(123.456, 5, 2)", "*****"},
      {"STR(7)", "         7"},
      {"STR(-12)", "       -12"},
      {"STR(1/3)", "         0.33"},
      {"STR(0, 10, 2)", "      0.00"},
      {"STR(-0.001, 6, 2)", "  0.00"},
      {"STR(12345678901)", "12345678901"},
      {"STR(5, NIL, 0)", "         5"},
      {"STR(VAL(\"12.50\"))", "        12.50"},  // VAL keeps the decimals written
      {"STR(1.25 + 1)", "         2.25"},
      {"STR(1.5 * 1.25)", "         1.875"},
      {"STR(0.123456787, 20, 8)", "          0.12345679"},
  };
  for (auto& c : cases) EXPECT_EQ(show(c.expr), c.text) << c.expr;
}

TEST_F(NumberTest, ValStopsAtTheFirstCharacterThatCannotContinue) {
  struct Case {
    const char* text;
    double v;
  } cases[] = {{"12.50", 12.5}, {"  -7x", -7}, {"abc", 0}, {".5", 0.5}, {"1e5", 1}, {"1.2.3", 1.2}, {"", 0}};
  for (auto& c : cases) EXPECT_DOUBLE_EQ(lk::number::val(c.text).v, c.v) << c.text;
}

TEST_F(NumberTest, StrZeroAndTransform) {
  // The sign uses one of STRZERO's places, so -5 in 4 gives -005. With @R the dash is inserted
  // without using up a character of the text.
  struct Case {
    const char* expr;
    const char* text;
  } cases[] = {
      {"STRZERO(5, 3)", "005"},
      {"STRZERO(-5, 4)", "-005"},
      {"STRZERO(2024, 4)", "2024"},
      {"TRANSFORM(1234.5, \"999999.99\")", "  1234.50"},
      {"TRANSFORM(-1.5, \"99999999.999\")", "      -1.500"},
      {"TRANSFORM(1234567.891, \"9,999,999.99\")", "1,234,567.89"},
      {"TRANSFORM(0, \"@Z 999\")", "   "},
      {"TRANSFORM(99999, \"@N\")", "99999"},
      {"TRANSFORM(1.5, \"@N\")", "1.5"},
      {"TRANSFORM(12345, \"999\")", "***"},
      {"TRANSFORM(\"abc\", \"@!\")", "ABC"},
      {"TRANSFORM(\"1234\", \"@R 99-99\")", "12-34"},
  };
  for (auto& c : cases) EXPECT_EQ(show(c.expr), c.text) << c.expr;
}

TEST_F(NumberTest, RoundIntAndFriends) {
  // Negative places round left of the point, so 1234.5 at -2 gives 1200. MOD takes the divisor's
  // sign: MOD(-7, 3) is 2, where C++ gives -1 for -7 % 3.
  struct Case {
    const char* expr;
    const char* text;
  } cases[] = {
      {"ROUND(2.675, 2)", "2.68"}, {"ROUND(-2.5, 0)", "-3"}, {"ROUND(1234.5, -2)", "1200"},
      {"INT(-3.7)", "-3"},         {"ABS(-2.50)", "2.50"},   {"MAX(3, 5)", "5"},
      {"MIN(STOD(\"20240101\"), STOD(\"20230101\"))", "01.01.2023"},
      {"SQRT(16)", "4"},           {"MOD(-7, 3)", "2"},      {"2 ** 10", "1024"},
  };
  for (auto& c : cases) EXPECT_EQ(show(c.expr), c.text) << c.expr;
}
