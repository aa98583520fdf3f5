/*
 * Classifies and case-maps code page 852 bytes and converts text between 852, UTF-8, CP1250 and
 * ISO-8859-2. Case work goes through 256-entry tables, built on first use from Unicode rules and
 * shared by the threads. The string conversions copy plain ASCII straight through and hand the
 * rest to convert(), which keeps iconv handles per thread; UTF-8 to 852 first tries a table
 * decoder and falls back to iconv. The UTF-8 case key works on code points and needs neither the
 * tables nor iconv.
 */
#include "host/text/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace lk::text {
namespace {

// Latin Extended-A pairs each capital with the code point after it, but which parity is the
// capital changes by range. From 0x100 and 0x14A capitals are even, so 0x105 gives 0x104; from
// 0x139 and 0x179 they are odd, so 0x142 gives 0x141. 0xF7 is the division sign and is left out of
// the Latin-1 range.
char32_t unicodeUpper(char32_t u) {
  if (u >= 'a' && u <= 'z') return u - 0x20;
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return u - 0x20;
  if ((u >= 0x100 && u <= 0x137) || (u >= 0x14A && u <= 0x177)) return (u % 2) ? u - 1 : u;
  if ((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E)) return (u % 2) ? u : u - 1;
  return u;
}

// Uses the same ranges as unicodeUpper with the parity tests turned round, so a change to a range
// belongs in both. 0xD7, the multiplication sign, sits among the capitals and is skipped.
char32_t unicodeLower(char32_t u) {
  if (u >= 'A' && u <= 'Z') return u + 0x20;
  if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return u + 0x20;
  if ((u >= 0x100 && u <= 0x137) || (u >= 0x14A && u <= 0x177)) return (u % 2) ? u : u + 1;
  if ((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E)) return (u % 2) ? u + 1 : u;
  return u;
}

bool unicodeLetter(char32_t u) {
  if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) return true;
  if (u >= 0xC0 && u <= 0xFF && u != 0xD7 && u != 0xF7) return true;
  return u >= 0x100 && u <= 0x17F;
}

// Each byte goes to Unicode, through the case rule and back to 852. For byte 0x88: U+0142,
// upper-cased to U+0141, which is byte 0x9D. "?" can serve as the failure mark because no letter
// has it as its other case.
struct Tables {
  unsigned char up[256];
  unsigned char low[256];
  bool alpha[256];
  Tables() {
    for (int b = 0; b < 256; ++b) {
      char32_t u = toUnicode(char(b));
      char cu = detail::fromUnicode(unicodeUpper(u));
      char cl = detail::fromUnicode(unicodeLower(u));
      // A letter whose other case code page 852 lacks keeps its byte.
      up[b] = (unicodeUpper(u) != u && cu != '?') ? static_cast<unsigned char>(cu) : static_cast<unsigned char>(b);
      low[b] = (unicodeLower(u) != u && cl != '?') ? static_cast<unsigned char>(cl) : static_cast<unsigned char>(b);
      alpha[b] = unicodeLetter(u);
    }
  }
};

// A function-local static is initialised once even when several threads arrive together, and is
// ready for callers that run during static initialisation.
const Tables& tables() {
  static const Tables t;
  return t;
}

// One iconv conversion direction, kept per thread because handles are not shareable.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  std::string run(std::string_view in, bool inputIsUtf8) {
    std::string out;
    // When iconv_open has failed, the text comes back with its bytes unchanged.
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    // The handle is reused between calls, so this returns it to its initial state before new
    // input.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    out.resize(in.size() * 4 + 8);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    while (srcLeft > 0) {
      // iconv moves both pointers past what it managed to convert, so after an error src stands at
      // the character that stopped it and the output so far is kept.
      size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      if (r != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) {
        // Growing the string may move its buffer; the write position is therefore saved as an
        // offset and dst rebuilt from it.
        size_t used = size_t(dst - out.data());
        out.resize(out.size() * 2);
        dst = out.data() + used;
        dstLeft = out.size() - used;
        continue;
      }
      // An unconvertible or broken character: one "?" and skip it.
      if (dstLeft == 0) continue;
      *dst++ = '?';
      --dstLeft;
      // In single-byte input one byte is one character. In UTF-8 the continuation bytes go with
      // their lead byte, so a cut-off E2 82 at the end yields one "?" and not two.
      size_t skip = 1;
      if (inputIsUtf8) {
        while (skip < srcLeft && (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80) ++skip;
      }
      src += skip;
      srcLeft -= skip;
    }
    out.resize(size_t(dst - out.data()));
    return out;
  }

 private:
  iconv_t cd_;
};

std::string convert(const char* to, const char* from, std::string_view in) {
  // One slot per direction, opened on the thread's first use and closed when the thread ends. The
  // final else takes whatever pair is not listed, so a new direction needs its own slot and
  // branch, or it would share the handle for UTF-8 to CP1250.
  thread_local std::unique_ptr<Converter> c852to8, c8to852, c852toA, cAto852, cAto8, c8toA, cL2to8, cL2to852;
  std::unique_ptr<Converter>* slot = nullptr;
  std::string_view t(to), f(from);
  if (f == "CP852" && t == "UTF-8") slot = &c852to8;
  else if (f == "UTF-8" && t == "CP852") slot = &c8to852;
  else if (f == "CP852" && t == "CP1250") slot = &c852toA;
  else if (f == "CP1250" && t == "CP852") slot = &cAto852;
  else if (f == "CP1250" && t == "UTF-8") slot = &cAto8;
  else if (f == "ISO-8859-2" && t == "UTF-8") slot = &cL2to8;
  else if (f == "ISO-8859-2" && t == "CP852") slot = &cL2to852;
  else slot = &c8toA;
  if (!*slot) *slot = std::make_unique<Converter>(to, from);
  return (*slot)->run(in, f == "UTF-8");
}

// Bytes below 0x80 mean the same in the encodings handled here, so such a text, the empty one
// included, needs no conversion.
bool plainAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

// The cast to unsigned matters where char is signed: byte 0x88 would otherwise be negative and
// miss the high half. It reads entry 8, U+0142.
char32_t toUnicode(char c) {
  auto b = static_cast<unsigned char>(c);
  return b < 0x80 ? char32_t(b) : char32_t(detail::kCp852High[b - 0x80]);
}

char upper(char c) { return char(tables().up[static_cast<unsigned char>(c)]); }
char lower(char c) { return char(tables().low[static_cast<unsigned char>(c)]); }
bool isAlpha(char c) { return tables().alpha[static_cast<unsigned char>(c)]; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// A letter without another case, such as U+00DF, is alphabetic but neither upper nor lower.
bool isUpper(char c) { return isAlpha(c) && lower(c) != c; }
bool isLower(char c) { return isAlpha(c) && upper(c) != c; }

namespace {
// Maps the bytes of r through a case table, eight at a time while they are
// plain ASCII, where only the letters first..last change (by 0x20).
void mapCase(char* p, size_t n, const unsigned char* table, char first, char last) {
  // For ASCII bytes, table must agree with the first..last rule, since the two paths are mixed
  // within one text.
  constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    // memcpy reads the word at any alignment and without breaking aliasing rules.
    std::memcpy(&w, p + i, 8);
    if (w & kHigh) {
      for (size_t k = i; k < i + 8; ++k) p[k] = char(table[static_cast<unsigned char>(p[k])]);
      continue;
    }
    // With every byte below 0x80 no sum carries into the next byte.
    uint64_t atLeastFirst = w + kOnes * uint64_t(0x80 - first);
    // Adding 0x80 - first sets a byte's top bit from first upwards, adding 0x7F - last sets it
    // beyond last. With 'a'..'z', 'a' becomes 0x80 and 0x66, so it is in range; '{' becomes 0x9A
    // and 0x80, so it is not.
    uint64_t pastLast = w + kOnes * uint64_t(0x7F - last);
    // The surviving 0x80 marks shift down to 0x20, the bit that separates the two ASCII cases.
    w ^= ((atLeastFirst & ~pastLast) & kHigh) >> 2;
    std::memcpy(p + i, &w, 8);
  }
  // The last zero to seven bytes do not fill a word.
  for (; i < n; ++i) p[i] = char(table[static_cast<unsigned char>(p[i])]);
}
}  // namespace

void upperInPlace(std::string& s) { mapCase(s.data(), s.size(), tables().up, 'a', 'z'); }
void lowerInPlace(std::string& s) { mapCase(s.data(), s.size(), tables().low, 'A', 'Z'); }
void upperInPlace(char* p, size_t n) { mapCase(p, n, tables().up, 'a', 'z'); }

std::string upper(std::string_view s) {
  std::string r(s);
  upperInPlace(r);
  return r;
}

std::string lower(std::string_view s) {
  std::string r(s);
  lowerInPlace(r);
  return r;
}

std::string cp852ToUtf8(std::string_view s) { return plainAscii(s) ? std::string(s) : convert("UTF-8", "CP852", s); }
namespace {
// The 852 byte of each code point below kHighest that has one, 0 for the others.
constexpr char32_t kHighest = 0x2600;
// Zero can mean "no byte" because the entries stored are 0x80 and above. kHighest must stay above
// the largest code point in kCp852High, or the fill would write past the array.
const std::array<unsigned char, kHighest>& cp852Bytes() {
  static const std::array<unsigned char, kHighest> table = [] {
    std::array<unsigned char, kHighest> t{};
    for (size_t i = 0; i < detail::kCp852High.size(); ++i) t[detail::kCp852High[i]] = static_cast<unsigned char>(0x80 + i);
    return t;
  }();
  return table;
}

// Well-formed UTF-8 whose every character has a place in 852, decoded without
// iconv (names and texts of files are read by the hundred thousand); false for
// anything else, which iconv then converts with its rules for the odd cases.
bool utf8ToCp852Direct(std::string_view s, std::string& out) {
  const auto& bytes = cp852Bytes();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(char(c));
      ++i;
      continue;
    }
    // Stray continuation bytes and four-byte leads give length 0 and so go to iconv.
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = c & (len == 2 ? 0x1F : 0x0F);
    for (size_t k = 1; k < len; ++k) {
      auto n = static_cast<unsigned char>(s[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      // C5 82, for example, gives 5 << 6 | 2 = 0x142, which the table turns into byte 0x88.
      cp = (cp << 6) | (n & 0x3F);
    }
    // Overlong forms and code points past the table go to iconv.
    if (cp < (len == 2 ? 0x80u : 0x800u) || cp >= kHighest || bytes[cp] == 0) return false;
    out.push_back(char(bytes[cp]));
    i += len;
  }
  return true;
}
}  // namespace

std::string utf8ToCp852(std::string_view s) {
  if (plainAscii(s)) return std::string(s);
  std::string out;
  if (utf8ToCp852Direct(s, out)) return out;
  return convert("CP852", "UTF-8", s);
}
std::string cp852ToAnsi(std::string_view s) { return plainAscii(s) ? std::string(s) : convert("CP1250", "CP852", s); }
std::string ansiToCp852(std::string_view s) { return plainAscii(s) ? std::string(s) : convert("CP852", "CP1250", s); }
std::string ansiToUtf8(std::string_view s) { return plainAscii(s) ? std::string(s) : convert("UTF-8", "CP1250", s); }
std::string utf8ToAnsi(std::string_view s) { return plainAscii(s) ? std::string(s) : convert("CP1250", "UTF-8", s); }
std::string latin2ToUtf8(std::string_view s) { return plainAscii(s) ? std::string(s) : convert("UTF-8", "ISO-8859-2", s); }

std::optional<std::string> toCp852(std::string_view s, std::string_view encoding) {
  // Reduces the name to bare capitals and digits, so "iso_8859-2" is compared as "ISO88592".
  std::string e;
  for (char c : encoding)
    if (c != '-' && c != '_' && c != ' ') e.push_back(upperAscii(c));
  if (e == "852" || e == "CP852" || e == "IBM852") return std::string(s);
  if (e == "UTF8") return utf8ToCp852(s);
  if (e == "WINDOWS1250" || e == "CP1250" || e == "1250") return ansiToCp852(s);
  if (e == "ISO88592" || e == "LATIN2") return plainAscii(s) ? std::string(s) : convert("CP852", "ISO-8859-2", s);
  return std::nullopt;
}

std::string utf8CaseKey(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end of the text fails here, before its missing bytes could be
    // read.
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    // Only two-byte sequences hold the letters that change; everything else passes as it is.
    if (!ok || len != 2) {
      // A malformed sequence advances by one byte, so a valid character right after it is still
      // recognised.
      size_t n = ok ? len : 1;
      out.append(s.substr(i, n));
      if (ok && len == 1) out.back() = char(unicodeUpper(c));
      i += n;
      continue;
    }
    char32_t u = char32_t((c & 0x1F) << 6 | (static_cast<unsigned char>(s[i + 1]) & 0x3F));
    u = unicodeUpper(u);
    if (u < 0x80) {
      out.push_back(char(u));
    } else {
      // Re-encodes as two bytes: 0x141 becomes C5 81. The case rule stays below 0x800, so two are
      // enough.
      out.push_back(char(0xC0 | (u >> 6)));
      out.push_back(char(0x80 | (u & 0x3F)));
    }
    i += 2;
  }
  return out;
}

}  // namespace lk::text
