/*
 * Pins down the basic rules of values: type letters, emptiness, the two kinds of equality, array
 * identity and comparison with NIL. Most checks call the C++ functions directly, while those on
 * arrays and NIL go through expression texts. The EXACT setting is global state, so the test that
 * switches it on also switches it off again.
 */
#include <gtest/gtest.h>

#include "host/value/compare.h"
#include "host/value/settings.h"
#include "host/value/value.h"
#include "support.h"

using lk::Value;
using lktest::RuntimeTest;

class ValueTest : public RuntimeTest {};

TEST_F(ValueTest, ValtypeLetters) {
  struct Case {
    Value v;
    char letter;
  } cases[] = {
      {Value(), 'U'},       {Value("a"), 'C'},         {Value(1), 'N'},
      {Value(lk::Date{2460000}), 'D'}, {Value(true), 'L'}, {Value::array({1}), 'A'},
      {Value(lk::makeBlock([](lk::Args) { return Value(); })), 'B'},
  };
  for (auto& c : cases) EXPECT_EQ(c.v.valtype(), c.letter);
}

TEST_F(ValueTest, Emptiness) {
  EXPECT_TRUE(lk::isEmpty(Value()));
  EXPECT_TRUE(lk::isEmpty(Value("")));
  EXPECT_TRUE(lk::isEmpty(Value(" \t\r\n ")));
  EXPECT_TRUE(lk::isEmpty(Value(0)));
  EXPECT_TRUE(lk::isEmpty(Value(false)));
  EXPECT_TRUE(lk::isEmpty(Value::array()));
  EXPECT_TRUE(lk::isEmpty(Value(lk::Date{})));
  EXPECT_FALSE(lk::isEmpty(Value(" x")));
  // Only an exact zero is empty; a fraction is not cut to a whole number first.
  EXPECT_FALSE(lk::isEmpty(Value(0.01)));
  // Length decides for arrays, so one NIL element is enough to make the array not empty.
  EXPECT_FALSE(lk::isEmpty(Value::array({Value()})));
  EXPECT_FALSE(lk::isEmpty(Value(lk::makeBlock([](lk::Args) { return Value(); }))));
}

TEST_F(ValueTest, ExactAndLooseComparisonUnderExact) {
  struct Case {
    // looseOff and looseOn are the expected results of the loose comparison with EXACT off and on.
    // exactEquals is checked once per row, with EXACT off.
    const char *a, *b;
    bool exact, looseOff, looseOn;
  } cases[] = {
      {"KLIENTG", "KLIENT", false, true, false},  // a left text that begins with the right one
      {"KLIENT", "KLIENTG", false, false, false},
      {"abc", "", false, true, false},            // every text equals the empty text with EXACT off
      {"abc  ", "abc", false, true, true},        // trailing blanks do not count with EXACT on
      {"abc", "abc", true, true, true},
  };
  for (auto& c : cases) {
    EXPECT_EQ(lk::exactEquals(Value(c.a), Value(c.b)), c.exact) << c.a << " == " << c.b;
    EXPECT_EQ(lk::looseEquals(Value(c.a), Value(c.b)), c.looseOff) << c.a << " = " << c.b;
    lk::settings::setExact(true);
    EXPECT_EQ(lk::looseEquals(Value(c.a), Value(c.b)), c.looseOn) << c.a << " = " << c.b << " (EXACT on)";
    // Back to off, since the next row's looseOff check relies on it. EXPECT does not leave the
    // function on failure, so this line is still reached.
    lk::settings::setExact(false);
  }
}

TEST_F(ValueTest, ArraysAreHeldByReference) {
  EXPECT_EQ(lktest::show("(a := {1, 2}, b := a, AADD(b, 3), LEN(a))"), "3");
  // ACLONE makes a separate array, so adding to b leaves a with one element.
  EXPECT_EQ(lktest::show("(a := {1}, b := ACLONE(a), AADD(b, 3), LEN(a))"), "1");
  EXPECT_EQ(lktest::show("(a := {1}, b := a, a == b)"), ".T.");
  // Arrays are equal when they are the same array, not when their contents match; each literal
  // builds a new one.
  EXPECT_EQ(lktest::show("{1} == {1}"), ".F.");
}

TEST_F(ValueTest, NilComparesWithAnything) {
  EXPECT_EQ(lktest::show("NIL == NIL"), ".T.");
  // Comparing different types with NIL gives an answer; an error here would fail the check inside
  // eval().
  EXPECT_EQ(lktest::show("1 == NIL"), ".F.");
  EXPECT_EQ(lktest::show("\"a\" != NIL"), ".T.");
}
