/*
 * Checks the text functions, mostly through tables in which a row holds a function name, its
 * arguments and the wanted answer. Letters are tested in code page 852, where a Polish letter is
 * one byte, so positions and lengths count letters. For ISUTFFRIENDLY without a text, a derived
 * fixture puts its own FCOUNT and FIELDGET in place and feeds them a record from static members.
 * The remaining tests cover number parsing, text made safe for source code, the EXACT setting and
 * argument errors.
 */
#include "core_support.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/value/settings.h"

using namespace coretest;
namespace core = lk::core;

namespace {

class StringsTest : public CoreTest {};

// Polish letters in code page 852 through every function that looks at letters.
TEST_F(StringsTest, PolishLettersInCodePage852) {
  // UPPERPART takes a start counted from 1 and a length: 3 and 4 change the letters 3 to 6,
  // "żółć", and a length of 20 stops at the end of the text. ZAWIERATYLKO asks only whether each
  // character occurs in the second text, so "wżół" allows "żółw" in spite of the order. STARTSWITH
  // tells capital from small letters.
  expectAll({
      {"CAPITALIZE", {t("ZAŻÓŁĆ GĘŚLĄ JAŹŃ")}, t("Zażółć Gęślą Jaźń")},
      {"CAPITALIZE", {t("łódź-ŚRÓDMIEŚCIE ul. ŹRÓDLANA")}, t("Łódź-Śródmieście Ul. Źródlana")},
      {"CAPITALIZE", {t("ąę ćń")}, t("ąę Ćń")},
      {"UPPERPART", {t("zażółć gęślą"), 3, 4}, t("zaŻÓŁĆ gęślą")},
      {"UPPERPART", {t("ąęśćźżłóń"), 1, 20}, t("ĄĘŚĆŹŻŁÓŃ")},
      {"BEZPOLSKICHZNAKOW", {t("ZAŻÓŁĆ gęślą jaźń")}, Value("ZAZOLC gesla jazn")},
      {"BEZPOLSKICHZNAKOW", {t("ĄĆĘŁŃÓŚŹŻąćęłńóśźż")}, Value("ACELNOSZZacelnoszz")},
      {"BEZPOLSKICHZNAKOW", {t("Müller – äöü")}, t("Müller – äöü")},  // other letters stay
      {"ISALLALPHA", {t("ZażółćGęśląJaźń")}, Value(true)},
      {"ISALLALPHA", {t("żółw 1")}, Value(false)},
      {"ISALLALPHA", {Value("")}, Value(true)},
      {"ISALLDIGIT", {t("12ó")}, Value(false)},
      {"ISALLDIGIT", {Value("0123456789")}, Value(true)},
      {"ISALLDIGIT", {Value("")}, Value(true)},
      {"ISUTFFRIENDLY", {t("Zażółć gęślą jaźń ZAŻÓŁĆ GĘŚLĄ JAŹŃ")}, Value(true)},
      {"ISUTFFRIENDLY", {t("USŁUG ZAKŁAD")}, Value(true)},
      {"UTNIJDOZNAKU", {t("Łódź, ul. Żółta"), Value(",")}, t("Łódź")},
      {"ZAWIERATYLKO", {t("żółw"), t("wżół")}, Value(true)},
      {"KONKATENACJA", {t("  Gęś "), t(""), t(" Żółw  ")}, t("Gęś Żółw")},
      {"STARTSWITH", {t("Świnoujście"), t("Świ")}, Value(true)},
      {"STARTSWITH", {t("Świnoujście"), t("świ")}, Value(false)},
      {"ENDSWITH", {t("Świnoujście"), t("ście")}, Value(true)},
  });
}

TEST_F(StringsTest, IsUtfFriendlyRefusesWindowsBytesTheBarAndDamagedWords) {
  // The Windows code page's Polish letters are stray bytes in code page 852.
  for (const char* word : {"żółć", "świeży", "Łódź", "Śląsk", "Ńń", "Żaba", "gęś"}) {
    std::string ansi = lk::text::utf8ToAnsi(word);
    // Only a word whose Windows form holds one of these bytes must be refused, so a word without
    // them is passed over rather than expected to fail.
    if (ansi.find_first_of("\xF3\x9C\xEA\xAA\xA3\x8C\xD1\xF1\xAF") == std::string::npos) continue;
    EXPECT_TRUE(same(core::call(core::ISUTFFRIENDLY, Value(ansi)), Value(false))) << word;
  }
  // Tries the bytes one at a time behind plain letters, so a failure points to a single byte; 0x7C
  // is the bar itself.
  for (unsigned char b : {0xF3, 0x9C, 0xEA, 0xAA, 0xA3, 0x8C, 0x7C, 0xD1, 0xF1, 0xAF})
    EXPECT_TRUE(same(core::call(core::ISUTFFRIENDLY, Value("ab" + std::string(1, char(b)))), Value(false))) << int(b);
  // A hyphen is not damage by itself: "us-u" passes, while "US-UGI" and "Zak-ad", with a hyphen in
  // place of a Polish letter, are refused.
  expectAll({
      {"ISUTFFRIENDLY", {Value("a|b")}, Value(false)},
      {"ISUTFFRIENDLY", {Value("Faktura za US-UGI")}, Value(false)},
      {"ISUTFFRIENDLY", {Value("Zak-ad pracy")}, Value(false)},
      {"ISUTFFRIENDLY", {Value("us-u")}, Value(true)},
      {"ISUTFFRIENDLY", {Value("plain text 12,50")}, Value(true)},
  });
  // With no text the current record is examined; with no table open that is true.
  expectAll({{"ISUTFFRIENDLY", {}, Value(true)}, {"ISUTFFRIENDLY", {Value("   ")}, Value(true)}});
}

// The current record is read through the work-area functions FCOUNT and
// FIELDGET, reached by name; here they answer from a fixed record. When the
// process has no work-area functions, the stand-ins stay behind with no fields,
// which is what no open table answers.
class CurrentRecordTest : public StringsTest {
 protected:
  // The functions found are saved before the replacements are registered, since both use the same
  // names. A name that is not found leaves no entry in saved_.
  void SetUp() override {
    StringsTest::SetUp();
    for (const char* n : {"FCOUNT", "FIELDGET"})
      if (const lk::FunctionEntry* e = lk::findFunction(n)) saved_.emplace_back(n, e->fn());
    lk::registerFunction("FCOUNT", [](lk::Args) { return Value((long long)record_.size()); });
    lk::registerFunction("FIELDGET", [](lk::Args a) {
      long long i = a[0].intOr(0);
      reads_.push_back(i);
      // Fields are numbered from 1, so field 1 is record_[0]; a number outside the record answers
      // with an empty value.
      return i >= 1 && i <= (long long)record_.size() ? record_[size_t(i - 1)] : Value();
    });
  }
  void TearDown() override {
    // Emptied first, so that replacements with nothing to take their place report zero fields from
    // here on.
    record_.clear();
    for (auto& [n, fn] : saved_) lk::registerFunction(n, fn);
  }
  // Static because the registered functions may outlive the fixture object; they capture nothing
  // and so never refer to a destroyed test.
  static inline std::vector<Value> record_;
  static inline std::vector<long long> reads_;
  std::vector<std::pair<std::string, lk::NativeFn>> saved_;
};

// fieldsRead shows when the search ends. A friendly record is read to its last field, including
// numbers, dates and logicals, which do not count against it. The first bad text ends the search:
// with "a|b" in field 2 of 3, only two reads are made. A field of blanks passes and the next one
// is still read.
TEST_F(CurrentRecordTest, WithoutATextEveryTextFieldOfTheRecordIsTested) {
  struct {
    std::vector<Value> record;
    bool friendly;
    size_t fieldsRead;
  } cases[] = {
      {{}, true, 0},
      {{Value(12), t("Gęś"), Value(lk::Date{2460000}), Value(true), Value("")}, true, 5},
      {{Value("ok"), Value("a|b"), Value("never read")}, false, 2},
      {{Value(1), Value("Zak-ad")}, false, 2},
      {{Value(std::string(3, ' ')), Value(t("Usługi"))}, true, 2},
  };
  for (auto& c : cases) {
    record_ = c.record;
    reads_.clear();
    EXPECT_TRUE(same(core::call(core::ISUTFFRIENDLY), Value(c.friendly))) << c.record.size();
    EXPECT_EQ(reads_.size(), c.fieldsRead);
    // The reads must also come in order, each field once: 1, 2, 3 and so on.
    for (size_t i = 0; i < reads_.size(); ++i) EXPECT_EQ(reads_[i], (long long)i + 1);
  }
  record_ = {Value("a|b")};
  EXPECT_TRUE(same(core::call(core::ISUTFFRIENDLY, Value("")), Value(false)));  // an empty text reads the record too
  EXPECT_TRUE(same(core::call(core::ISUTFFRIENDLY, Value("abc")), Value(true)));  // a text does not
}

// FILL trims its text on both sides before padding it, so "  ab " with 5 becomes "ab" and three
// blanks, and it never shortens: "abcdef" with 3 stays whole. ALLTRIMEX takes off blanks, carriage
// returns and CR LF pairs at both ends, but a lone line feed at the front stays.
TEST_F(StringsTest, CuttingTrimmingAndFilling) {
  // For TRIMEX the order of these two end marks matters: at most one NUL goes and then one 0x1A.
  // "ab" + eof + nul therefore loses both, while "ab" + nul + eof loses only the eof and keeps the
  // NUL.
  std::string nul(1, '\0'), eof(1, '\x1A'), cr = "\r", lf = "\n";
  // TRIMIN and COUNTIN compare one character at a time, so a two-character pattern such as "xx" or
  // ",," matches nothing. TRIMIN strips carriage returns unless told otherwise and keeps one
  // character when all of them match. BETWEEN uses the first opening and the first closing mark;
  // with "|" for both they coincide and the answer is empty. CAPITALIZE leaves a two-letter word
  // small at the front or in the middle, as "ab" and "ma", but raises "cd" at the end; a single
  // "i" at the end stays small.
  expectAll({
      {"UTNIJDOZNAKU", {Value("abc"), Value(";")}, Value("abc")},
      {"UTNIJDOZNAKU", {Value(";abc"), Value(";")}, Value("")},
      {"UTNIJDOZNAKU", {Value("a::b::c"), Value("::")}, Value("a")},
      {"UTNIJDOZNAKU", {Value("abc"), Value("")}, Value("abc")},
      {"TRIMEX", {Value("  ab" + nul + "  ")}, Value("ab")},
      {"TRIMEX", {Value("ab  " + nul)}, Value("ab")},
      {"TRIMEX", {Value("ab" + eof + nul)}, Value("ab")},
      {"TRIMEX", {Value("ab" + nul + eof)}, Value("ab" + nul)},
      {"TRIMEX", {Value("ab" + nul + nul)}, Value("ab" + nul)},
      {"TRIMEX", {Value(nul)}, Value("")},
      {"ALLTRIMEX", {Value(" \r\n \r ab c\r\n\r  \r")}, Value("ab c")},
      {"ALLTRIMEX", {Value(lf + "ab" + cr)}, Value(lf + "ab")},
      {"ALLTRIMEX", {Value("\r\r\n")}, Value("")},
      {"FILL", {Value("  ab "), 5}, Value("ab   ")},
      {"FILL", {Value("abcdef"), 3}, Value("abcdef")},
      {"FILL", {Value(""), 4}, Value("    ")},
      {"FILL", {Value("ab"), -2}, Value("ab")},
      {"TRIMIN", {Value("\r\rab\rc\r")}, Value("ab\rc")},
      {"TRIMIN", {Value("\r\r\r")}, Value("\r")},
      {"TRIMIN", {Value("")}, Value("")},
      {"TRIMIN", {Value("xxaxx"), Value("x")}, Value("a")},
      {"TRIMIN", {Value("xxaxx"), Value("")}, Value("x")},    // every character equals ""
      {"TRIMIN", {Value("xxaxx"), Value("xx")}, Value("xxaxx")},
      {"COUNTIN", {Value("a,b,,c"), Value(",")}, Value(3)},
      {"COUNTIN", {Value("a,b"), Value("")}, Value(0)},
      {"COUNTIN", {Value("a,,b"), Value(",,")}, Value(0)},
      {"KONKATENACJA", {Value(" "), Value(" a  b "), Value("")}, Value("a  b")},
      {"KONKATENACJA", {}, Value("")},
      {"ZAWIERATYLKO", {Value("1-2"), Value("0123456789-")}, Value(true)},
      {"ZAWIERATYLKO", {Value("1.2"), Value("0123456789-")}, Value(false)},
      {"ZAWIERATYLKO", {Value(""), Value("")}, Value(true)},
      {"STARTSWITH", {Value("abc"), Value("")}, Value(true)},
      {"STARTSWITH", {Value("ab"), Value("abc")}, Value(false)},
      {"ENDSWITH", {Value("abc"), Value("")}, Value(true)},
      {"ENDSWITH", {Value("bc"), Value("abc")}, Value(false)},
      {"ENDSWITH", {Value("C:\\Dane\\"), Value("\\")}, Value(true)},
      {"BETWEEN", {Value("f(x, y) + g(z)"), Value("("), Value(")")}, Value("x, y")},
      {"BETWEEN", {Value("a|b|c"), Value("|"), Value("|")}, Value("")},
      {"BETWEEN", {Value("a)b(c"), Value("("), Value(")")}, Value("")},
      {"BETWEEN", {Value("a(bc"), Value("("), Value(")")}, Value("")},
      {"BETWEEN", {Value("abc)d"), Value("["), Value(")")}, Value("abc")},  // a missing opening counts as 0
      {"UPPERPART", {Value("abcdef"), 1, 0}, Value("abcdef")},
      {"UPPERPART", {Value("abcdef"), 5, 10}, Value("abcdEF")},
      {"UPPERPART", {Value("abcdef"), 9, 2}, Value("abcdef")},
      {"UPPERPART", {Value("abcdef"), 2, -3}, Value("abcdef")},
      {"CAPITALIZE", {Value("JAN-KOWALSKI")}, Value("Jan-Kowalski")},
      {"CAPITALIZE", {Value("ab cd")}, Value("ab Cd")},
      {"CAPITALIZE", {Value("ul. mickiewicza 5")}, Value("Ul. Mickiewicza 5")},
      {"CAPITALIZE", {Value("ala ma kota i")}, Value("Ala ma Kota i")},
      {"CAPITALIZE", {Value(" jan nowak")}, Value(" jan Nowak")},  // a leading blank belongs to the first word
      {"CAPITALIZE", {Value("jan  --  nowak")}, Value("Jan  --  Nowak")},
      {"CAPITALIZE", {Value("")}, Value("")},
  });
}

// The comma counts as a decimal sign only when the whole text is digits, a comma and exactly two
// digits, as in "1234,05". Otherwise reading stops at the comma: "12,5" gives 12, and "1.234,56"
// gives 1.234 with three decimals. A sign or a leading blank is enough to break the pattern.
TEST_F(StringsTest, DecimalCommaNumbers) {
  struct {
    const char* text;
    double value;
    int decimals;
  } cases[] = {
      {"12,50", 12.5, 2}, {"0,99", 0.99, 2}, {"1234,05", 1234.05, 2}, {"1,234", 1, 0},  {",50", 0, 0},
      {"12,5", 12, 0},    {"1.234,56", 1.234, 3}, {"-12,50", -12, 0}, {" 12,50", 12, 0}, {"12.50", 12.5, 2},
  };
  for (auto& c : cases) {
    Value v = core::call(core::VALEX, c.text);
    // Fatal, because the value and decimals read below mean something only for a number.
    ASSERT_TRUE(v.isNum()) << c.text;
    EXPECT_DOUBLE_EQ(v.num(), c.value) << c.text;
    EXPECT_EQ(v.dec(), c.decimals) << c.text;
  }
}

// Each quote is replaced by text that closes the literal, adds the character through chr() and
// opens the literal again. With a"b the wrapped source reads "a"+chr(34)+"b", which evaluates to
// the original. The result therefore has to stand between double quotes, as it does here.
TEST_F(StringsTest, SafeStringsCompileBackToTheOriginalText) {
  for (const char* s : {"He said \"yes\"", "it's", "\"'\"'", "", "plain"}) {
    Value safe = core::call(core::BEZPIECZNYSTRING, s);
    ASSERT_TRUE(safe.isChar());
    EXPECT_EQ(safe.str().find('\''), std::string::npos) << s;
    Value back = lk::macro::evaluate("\"" + safe.str() + "\"");
    EXPECT_TRUE(same(back, Value(s))) << s;
  }
  EXPECT_TRUE(same(core::call(core::BEZPIECZNYSTRING, "a\"b"), Value("a\"+chr(34)+\"b")));
  EXPECT_TRUE(same(core::call(core::BEZPIECZNYSTRING, "a'b"), Value("a\"+chr(39)+\"b")));
}

TEST_F(StringsTest, TrimInFollowsTheExactSetting) {
  lk::settings::setExact(true);
  // Under EXACT a blank equals the empty text, so blanks go when "" is asked for.
  Value r = core::call(core::TRIMIN, "  a  ", "");
  // The setting holds for the whole process, so it is put back before the check and later tests
  // compare as usual.
  lk::settings::setExact(false);
  EXPECT_TRUE(same(r, Value("a")));
}

// Besides wrong types this covers missing arguments, as for ENDSWITH with one text, and a value of
// the right type but out of range: FILL refuses a width of 1e12.
TEST_F(StringsTest, WrongTypesRaiseAnArgumentErrorNamingTheFunction) {
  struct {
    const char* fn;
    std::vector<Value> args;
  } cases[] = {
      {"UTNIJDOZNAKU", {1, Value(",")}},  {"ISALLALPHA", {Value()}},          {"ISALLDIGIT", {5}},
      {"VALEX", {12}},                    {"BEZPIECZNYSTRING", {Value()}},    {"TRIMEX", {Value(true)}},
      {"ALLTRIMEX", {1}},                 {"FILL", {Value("a"), Value("5")}}, {"FILL", {Value("a"), 1e12}},
      {"COUNTIN", {Value("a"), 1}},       {"TRIMIN", {Value("a"), 13}},       {"ZAWIERATYLKO", {Value("a")}},
      {"KONKATENACJA", {Value("a"), 1}},  {"ENDSWITH", {Value("a")}},         {"STARTSWITH", {1, 1}},
      {"BETWEEN", {Value("a"), Value("(")}}, {"UPPERPART", {Value("a"), Value("1"), 1}},
      {"CAPITALIZE", {Value::array()}},   {"BEZPOLSKICHZNAKOW", {1}},         {"ISUTFFRIENDLY", {5}},
  };
  for (auto& c : cases) {
    lk::api::Outcome o = callByName(c.fn, c.args);
    EXPECT_FALSE(o.ok) << c.fn;
    // The function name has to follow the prefix directly, so an error raised under another
    // function's name does not pass.
    EXPECT_NE(o.message.find(std::string("Argument error: ") + c.fn), std::string::npos) << c.fn << ": " << o.message;
  }
}

}  // namespace
