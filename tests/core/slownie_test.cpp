/*
 * Checks that amounts come out as Polish words, whole numbers through liczba and digit by digit
 * through liczbaTlumaczona, both asked of the object that SLOWNIE returns. One helper sends the
 * message directly with a value; the other evaluates source text, so a case can choose how its
 * number is written. The digit-by-digit tests also watch the selected translation document, which
 * the method must leave as the caller had it. That document and the translations outlive a single
 * test, so the derived fixture resets them before and after each of its tests.
 */
#include <cmath>

#include "core_support.h"
#include "host/app/app.h"
#include "host/functions/functions.h"
#include "host/object/object.h"

using namespace coretest;
namespace core = lk::core;

namespace {

class SlownieTest : public CoreTest {
 protected:
  // The type check only records a failure and the helper goes on, because a fatal gtest assertion
  // cannot be used in a function that returns a value.
  std::string words(const Value& n) {
    Value r = lk::send(core::call(core::SLOWNIE), "liczba", {n});
    EXPECT_TRUE(r.isChar()) << u8(n);
    return u8(r);
  }
  // The expression is pasted into the call as written, so 12.5 and VAL("1.50") reach the method
  // with their own number of decimals.
  std::string translated(const std::string& expr) { return u8(lktest::eval("SLOWNIE():liczbaTlumaczona(" + expr + ")")); }
};

// The fraction is cut off, not rounded: 12.99 reads as twelve. A group of three digits that is
// zero is silent, so 3000000500 goes straight from the milliards to "pięćset". The sign survives
// even when the whole part is zero, as -0.5 shows.
TEST_F(SlownieTest, WholeNumbersInWords) {
  struct {
    double n;
    const char* words;  // without the leading blank
  } cases[] = {
      {0, "zero"},
      {1, "jeden"},
      {11, "jedenaście"},
      {20, "dwadzieścia"},
      {21, "dwadzieścia jeden"},
      {100, "sto"},
      {115, "sto piętnaście"},
      {1000, "jeden tysiąc"},
      {1001, "jeden tysiąc jeden"},
      {2000, "dwa tysiące"},
      {5000, "pięć tysięcy"},
      {12000, "dwanaście tysięcy"},
      {22000, "dwadzieścia dwa tysiące"},
      {112000, "sto dwanaście tysięcy"},
      {122000, "sto dwadzieścia dwa tysiące"},
      {1000000, "jeden milion"},
      {2500000, "dwa miliony pięćset tysięcy"},
      {5000000, "pięć milionów"},
      {999999999, "dziewięćset dziewięćdziesiąt dziewięć milionów dziewięćset dziewięćdziesiąt dziewięć tysięcy "
                  "dziewięćset dziewięćdziesiąt dziewięć"},
      {12.99, "dwanaście"},
      // A whole part of zero reads zero, whatever the fraction.
      {0.5, "zero"},
      {0.99, "zero"},
      // From a billion up.
      {1000000000, "jeden miliard"},
      {2000000000, "dwa miliardy"},
      {5000000000, "pięć miliardów"},
      {12000000000, "dwanaście miliardów"},
      {22000000000, "dwadzieścia dwa miliardy"},
      {1001001001, "jeden miliard jeden milion jeden tysiąc jeden"},
      {3000000500, "trzy miliardy pięćset"},
      {999999999999, "dziewięćset dziewięćdziesiąt dziewięć miliardów dziewięćset dziewięćdziesiąt dziewięć milionów "
                     "dziewięćset dziewięćdziesiąt dziewięć tysięcy dziewięćset dziewięćdziesiąt dziewięć"},
      {1e12, "jeden bilion"},
      {2e15, "dwa biliardy"},
      {5e18, "pięć trylionów"},
      // Below zero.
      {-1, "minus jeden"},
      {-12.99, "minus dwanaście"},
      {-2000000000, "minus dwa miliardy"},
      {-0.5, "minus zero"},
  };
  for (auto& c : cases) EXPECT_EQ(words(Value(c.n)), std::string(" ") + c.words) << c.n;
}

// 2, 3 and 4 take the "tysiące" form, also as the last digit of a larger count, except when the
// last two digits are 12 to 14: 22 and 122 give "tysiące", but 12 and 112 give "tysięcy". A final
// 1 in a larger count, as in 21 or 101, takes "tysięcy" too.
TEST_F(SlownieTest, OrderWordsFollowPolishCounting) {
  for (int n : {2, 3, 4, 22, 23, 24, 102, 122, 992})
    EXPECT_TRUE(words(Value(n * 1000)).ends_with(" tysiące")) << n;
  for (int n : {5, 6, 10, 11, 12, 13, 14, 15, 19, 20, 21, 25, 100, 101, 105, 112, 213, 500, 911})
    EXPECT_TRUE(words(Value(n * 1000)).ends_with(" tysięcy")) << n;
  // The factor is a double because 3 * 1000000000 would already overflow an int of 32 bits.
  for (int n : {2, 3, 4, 22, 134})
    EXPECT_TRUE(words(Value(n * 1000000000.0)).ends_with(" miliardy")) << n;
  for (int n : {5, 11, 12, 14, 20, 100, 112, 115})
    EXPECT_TRUE(words(Value(n * 1000000000.0)).ends_with(" miliardów")) << n;
}

// The step grows with the number, giving 0, 1, 2, 4, 6 and so on, so small numbers are sampled
// densely and the run still reaches millions in few rounds.
TEST_F(SlownieTest, EveryWordFollowsOneBlank) {
  for (double n = 0; n < 3e6; n = n * 1.37 + 1) {
    std::string w = words(Value(std::trunc(n)));
    ASSERT_TRUE(w.starts_with(' ')) << n;
    ASSERT_EQ(w.find("  "), std::string::npos) << n << ": " << w;
    ASSERT_FALSE(w.ends_with(' ')) << n;
  }
}

// Covers text, a missing argument, NIL and a number too large to name; 5e18 is still accepted
// above, 10 ^ 21 is not.
TEST_F(SlownieTest, BadAmountsRaiseAClearError) {
  for (const char* expr : {"SLOWNIE():liczba(\"12\")", "SLOWNIE():liczba()", "SLOWNIE():liczba(10 ^ 21)",
                           "SLOWNIE():liczbaTlumaczona(\"7\")", "SLOWNIE():liczbaTlumaczona(NIL)"}) {
    std::string err = lktest::failure(expr);
    EXPECT_NE(err.find("Argument error: SLOWNIE:"), std::string::npos) << expr << ": " << err;
  }
  // A refused amount leaves the selected translation document alone.
  lk::app::initHost();
  EXPECT_NE(lktest::failure("SLOWNIE():liczbaTlumaczona(\"7\")"), "");
  EXPECT_EQ(lk::app::txtDocument(), "");
}

TEST_F(SlownieTest, TheClassFunctionGivesOneClassObject) {
  Value a = core::call(core::SLOWNIE);
  // Compares identity, not contents: a second call must hand out the very same object.
  EXPECT_TRUE(a.sameRef(core::call(core::SLOWNIE)));
  EXPECT_EQ(lktest::show("SLOWNIE():className"), "Slownie");
  EXPECT_EQ(lktest::show("SLOWNIE():new():className"), "Slownie");
  EXPECT_EQ(lktest::show("SLOWNIE():new():liczba(3)"), " trzy");
  // The methods in the order the class defines them.
  EXPECT_EQ(lktest::show("SLOWNIE():classDescribe(4)"), R"({{"liczba"}, {"liczbaTlumaczona"}, {"INIT"}, {"INITCLASS"}})");
}

class TranslatedTest : public SlownieTest {
 protected:
  void SetUp() override {
    SlownieTest::SetUp();
    lk::app::initHost();
    lk::app::clearTranslations();
  }
  void TearDown() override {
    lk::app::clearTranslations();
    lk::app::initHost();
  }
};

// Each digit becomes a word behind a star, a minus adds one more star, and the decimals are
// written as a fraction: 3.25 gives "*trzy*25/100". The same table runs twice, first with no
// translations, when the Polish words come through unchanged, then with some set.
TEST_F(TranslatedTest, DigitByDigitWithTheDocumentPutBack) {
  struct {
    const char* expr;
    const char* untranslated;
    const char* english;
  } cases[] = {
      {"7", "*siedem", "*seven"},
      {"105", "*jeden*zero*pięć", "*one*zero*five"},
      {"12.5", "*jeden*dwa*5/10", "*one*two*5/10"},
      {"3.25", "*trzy*25/100", "*three*25/100"},
      {"-7", "**siedem", "**seven"},
      {"0", "*zero", "*zero"},
      {"VAL(\"1.50\")", "*jeden*50/100", "*one*50/100"},
  };
  lktest::eval("TxtDocument(\"Faktura\")");
  for (auto& c : cases) EXPECT_EQ(translated(c.expr), c.untranslated) << c.expr;
  EXPECT_EQ(lk::app::txtDocument(), "Faktura");

  // "zero" is left out on purpose, so the second run also shows that a word without a translation
  // stays Polish.
  const char* polish[] = {"jeden", "dwa", "trzy", "pięć", "siedem"};
  const char* english[] = {"one", "two", "three", "five", "seven"};
  // The key must be in code page 852, since "pięć" in UTF-8 is a different string of bytes and
  // would not match.
  for (int i = 0; i < 5; ++i) lk::app::setTranslation("Liczby", lk::text::utf8ToCp852(polish[i]), english[i]);
  // A decoy under the caller's document: it would appear in the result if the words were looked up
  // there instead of under "Liczby".
  lk::app::setTranslation("Faktura", "jeden", "WRONG DOCUMENT");
  for (auto& c : cases) EXPECT_EQ(translated(c.expr), c.english) << c.expr;
  EXPECT_EQ(lk::app::txtDocument(), "Faktura");
}

TEST_F(TranslatedTest, TheDocumentIsPutBackWhenATranslationFails) {
  const lk::FunctionEntry* e = lk::findFunction("TxtTranslate");
  ASSERT_NE(e, nullptr);
  // Kept before the replacement is registered under the same name, since it is needed to put the
  // function back.
  lk::NativeFn original = e->fn();
  lk::registerFunction("TxtTranslate", [](lk::Args) -> Value {
    lk::ErrorInfo info;
    info.description = "translation store unavailable";
    return lk::raise(info);
  });
  lktest::eval("TxtDocument(\"Faktura\")");
  std::string err = lktest::failure("SLOWNIE():liczbaTlumaczona(12)");
  // Put back before anything is checked, because registered functions are shared with the tests
  // that follow.
  lk::registerFunction("TxtTranslate", original);
  EXPECT_EQ(err, "translation store unavailable");
  EXPECT_EQ(lk::app::txtDocument(), "Faktura");
}

}  // namespace
