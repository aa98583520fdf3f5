#include <gtest/gtest.h>

#include <string>

#include "host/text/text.h"

using namespace lk::literals;

TEST(Text, PolishLettersChangeCaseInCodePage852) {
  EXPECT_EQ(lk::text::upper("zażółć gęślą jaźń"_852), "ZAŻÓŁĆ GĘŚLĄ JAŹŃ"_852);
  EXPECT_EQ(lk::text::lower("ZAŻÓŁĆ GĘŚLĄ JAŹŃ"_852), "zażółć gęślą jaźń"_852);
  for (char c : std::string("ąćęłńóśźżĄĆĘŁŃÓŚŹŻ"_852)) EXPECT_TRUE(lk::text::isAlpha(c)) << int(c);
  EXPECT_FALSE(lk::text::isAlpha('1'));
  EXPECT_FALSE(lk::text::isAlpha(char(0xC4)));  // a box-drawing byte
}

// Texts change case a machine word at a time where they are ASCII: every byte,
// at every place of a text longer than two words, changes as it does alone.
TEST(Text, WholeTextsChangeCaseAsTheirBytesDo) {
  for (int b = 0; b < 256; ++b)
    for (size_t at = 0; at < 19; ++at) {
      std::string text = "mIxEd Case text z!";
      text.insert(at, 1, char(b));
      std::string up = lk::text::upper(text), low = lk::text::lower(text);
      ASSERT_EQ(up.size(), text.size());
      for (size_t i = 0; i < text.size(); ++i) {
        ASSERT_EQ(up[i], lk::text::upper(text[i])) << b << " at " << at;
        ASSERT_EQ(low[i], lk::text::lower(text[i])) << b << " at " << at;
      }
    }
}

TEST(Text, LiteralHelperGivesCodePage852Bytes) {
  std::string_view s = "ą"_852;
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(static_cast<unsigned char>(s[0]), 0xA5);
  EXPECT_EQ("Łódź"_852, lk::text::utf8ToCp852("Łódź"));
}

TEST(Text, ConversionsRoundTrip) {
  std::string s852 = lk::text::utf8ToCp852("Zażółć gęślą jaźń ŁÓDŹ");
  std::string ansi = lk::text::cp852ToAnsi(s852);
  EXPECT_EQ(static_cast<unsigned char>(ansi[2]), 0xBF);  // ż in the Windows code page
  EXPECT_EQ(lk::text::ansiToCp852(ansi), s852);
  EXPECT_EQ(lk::text::ansiToUtf8(ansi), "Zażółć gęślą jaźń ŁÓDŹ");
  EXPECT_EQ(lk::text::utf8ToAnsi("Zażółć gęślą jaźń ŁÓDŹ"), ansi);
}

// UTF-8 is read into 852 without iconv where it can be; every byte of the code
// page comes back from the UTF-8 iconv makes of it.
TEST(Text, EveryCodePageByteComesBackFromUtf8) {
  for (int b = 0x80; b < 0x100; ++b) {
    std::string text852 = std::string("ab") + char(b) + std::string("ł"_852) + "cd";
    EXPECT_EQ(lk::text::utf8ToCp852(lk::text::cp852ToUtf8(text852)), text852) << b;
  }
  // What is not well-formed, or has no place in 852, goes the way it always went.
  struct {
    const char* utf8;
    const char* cp852;
  } odd[] = {
      {"\xC5\x82\xC0\x80", "\x88?"},       // an overlong form after ł
      {"\xC5\x82\xC5", "\x88?"},            // cut short
      {"\xED\xA0\x80\xC5\x82", "?\x88"},  // a surrogate
      {"\xC5\x82\xF0\x9F\x98\x80", "\x88?"},  // beyond the basic plane
      {"\xC5\x82\xE2\x82\xAC", "\x88?"},  // € has no place
  };
  for (const auto& c : odd) EXPECT_EQ(lk::text::utf8ToCp852(c.utf8), c.cp852) << c.utf8;
}

TEST(Text, UnconvertibleCharactersBecomeQuestionMarks) {
  EXPECT_EQ(lk::text::utf8ToCp852("a€b"), "a?b");
  EXPECT_EQ(lk::text::utf8ToCp852("a\xff" "b"), "a?b");  // broken UTF-8
  EXPECT_EQ(lk::text::cp852ToAnsi(std::string(1, char(0xC4))), "?");  // box drawing has no place in 1250
}
