#pragma once
// Code page 852 text: case tables with the Polish letters, and conversions at the
// edges of the runtime.
//
// Text inside the runtime is code page 852 bytes. UTF-8 is what the file system
// and the terminal take; ANSI 1250 is what Windows calls and SQL statements take.
// The conversions go through iconv and never fail: a character without a place
// in the target code page becomes "?". All functions are thread-safe.
//
// C++ sources are UTF-8; a literal with Polish letters is written as
// "zażółć"_852 (using namespace lk::literals), which yields its 852 bytes at
// compile time.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lk::text {

char upper(char c);
char lower(char c);
bool isAlpha(char c);
bool isDigit(char c);
bool isUpper(char c);
bool isLower(char c);
std::string upper(std::string_view s);
std::string lower(std::string_view s);
// The same, changing a text of the caller's in place (sparing a copy).
void upperInPlace(std::string& s);
void upperInPlace(char* p, size_t n);
void lowerInPlace(std::string& s);

// ASCII letters only, as names of functions, fields and picture functions are
// compared: the Polish letters stay as they are.
constexpr char upperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// The text without its leading, trailing or both runs of blanks (spaces only,
// as LTRIM, RTRIM and ALLTRIM take them).
constexpr std::string_view trimLeft(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  return b == std::string_view::npos ? std::string_view() : s.substr(b);
}
constexpr std::string_view trimRight(std::string_view s) {
  size_t e = s.find_last_not_of(' ');
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}
constexpr std::string_view trim(std::string_view s) { return trimLeft(trimRight(s)); }

// The Unicode code point of an 852 byte.
char32_t toUnicode(char c);

std::string cp852ToUtf8(std::string_view s);
std::string utf8ToCp852(std::string_view s);
std::string cp852ToAnsi(std::string_view s);
std::string ansiToCp852(std::string_view s);
std::string ansiToUtf8(std::string_view s);
std::string utf8ToAnsi(std::string_view s);
// ISO-8859-2 (Latin-2), as some files declare themselves, to UTF-8.
std::string latin2ToUtf8(std::string_view s);
// A text in a named encoding as code page 852: "UTF-8", "windows-1250" (also
// "CP1250"), "ISO-8859-2" (also "latin2") or "852" (also "CP852", "IBM852"),
// the names compared ignoring case, "-", "_" and blanks. std::nullopt for any
// other encoding.
std::optional<std::string> toCp852(std::string_view s, std::string_view encoding);

// A key under which two UTF-8 texts that differ only in letter case are equal:
// every letter of Latin, Latin-1 and Latin Extended-A (the Polish letters among
// them) upper-cased, every other character and any malformed byte kept. Used for
// the case-insensitive names of the file system boundary and the registry.
std::string utf8CaseKey(std::string_view s);

namespace detail {
// Code points of the bytes 0x80..0xFF of code page 852.
inline constexpr std::array<char16_t, 128> kCp852High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x016F, 0x0107, 0x00E7, 0x0142, 0x00EB, 0x0150, 0x0151, 0x00EE,
    0x0179, 0x00C4, 0x0106, 0x00C9, 0x0139, 0x013A, 0x00F4, 0x00F6, 0x013D, 0x013E, 0x015A, 0x015B, 0x00D6,
    0x00DC, 0x0164, 0x0165, 0x0141, 0x00D7, 0x010D, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x0104, 0x0105, 0x017D,
    0x017E, 0x0118, 0x0119, 0x00AC, 0x017A, 0x010C, 0x015F, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x011A, 0x015E, 0x2563, 0x2551, 0x2557, 0x255D, 0x017B, 0x017C, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x0102, 0x0103, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x0111, 0x0110, 0x010E, 0x00CB, 0x010F, 0x0147, 0x00CD, 0x00CE, 0x011B, 0x2518, 0x250C,
    0x2588, 0x2584, 0x0162, 0x016E, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x0143, 0x0144, 0x0148, 0x0160, 0x0161,
    0x0154, 0x00DA, 0x0155, 0x0170, 0x00FD, 0x00DD, 0x0163, 0x00B4, 0x00AD, 0x02DD, 0x02DB, 0x02C7, 0x02D8,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x02D9, 0x0171, 0x0158, 0x0159, 0x25A0, 0x00A0,
};

constexpr char fromUnicode(char32_t cp) {
  if (cp < 0x80) return char(cp);
  for (size_t i = 0; i < kCp852High.size(); ++i)
    if (kCp852High[i] == cp) return char(0x80 + i);
  return '?';
}

template <size_t N>
struct FixedString {
  char buf[N]{};
  constexpr FixedString(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) buf[i] = s[i];
  }
};

template <size_t N>
struct Converted {
  char buf[N]{};
  size_t len = 0;
};

template <FixedString S>
constexpr auto convertLiteral() {
  constexpr size_t N = sizeof(S.buf);
  Converted<N> out;
  size_t i = 0;
  while (i + 1 < N) {
    unsigned char c = static_cast<unsigned char>(S.buf[i]);
    char32_t cp = c;
    size_t extra = 0;
    if (c >= 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    }
    for (size_t k = 1; k <= extra && i + k + 1 < N; ++k) cp = (cp << 6) | (static_cast<unsigned char>(S.buf[i + k]) & 0x3F);
    i += extra + 1;
    out.buf[out.len++] = fromUnicode(cp);
  }
  return out;
}

template <FixedString S>
struct Literal852 {
  static constexpr auto value = convertLiteral<S>();
};
}  // namespace detail

}  // namespace lk::text

namespace lk::literals {
// "zażółć"_852: the code page 852 bytes of a UTF-8 source literal.
template <lk::text::detail::FixedString S>
constexpr std::string_view operator""_852() {
  return {lk::text::detail::Literal852<S>::value.buf, lk::text::detail::Literal852<S>::value.len};
}
}  // namespace lk::literals
