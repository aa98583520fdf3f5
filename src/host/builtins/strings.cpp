/*
 * Implements the text built-ins on byte strings. Positions in the language start at 1 and those of
 * std::string at 0, so the functions shift them at entry and exit. Counts and positions go through
 * count, which bounds them, and each function then clamps them to the text at hand. The functions
 * that can make a text much longer test kMaxTextLength first and report through tooLong.
 */
#include <algorithm>
#include <cmath>

#include "host/builtins/builtins.h"
#include "host/builtins/exports.h"
#include "host/date/date.h"
#include "host/functions/functions.h"
#include "host/number/number.h"
#include "host/text/text.h"

namespace lk::builtins {
namespace {

// A count or position argument: whole, and 0 for anything that is not a number.
// Clamped (see kMaxPosition), so arithmetic on it cannot overflow.
long long count(const Value& v) { return v.isNum() ? floorInteger(v.num(), -kMaxPosition, kMaxPosition) : 0; }

Value tooLong(const char* name, Args a) { return argError(name, a, "result too long"); }


// The text form PADR/PADL/PADC give to numbers and dates.
bool padSource(const Value& v, std::string& out) {
  // On any other kind the function returns false and leaves out untouched, which pad turns into an
  // argument error.
  if (v.isChar()) out = v.str();
  else if (v.isNum()) out = number::display(v.numInfo());
  else if (v.isDate()) out = date::dtoc(v.date());
  else return false;
  return true;
}

// The last parameter says where the fill goes: 0 to the right, 1 to the left, any other value to
// both sides.
Value pad(const char* name, Args a, int where) {
  std::string s;
  if (!padSource(a[0], s) || !a[1].isNum()) return argError(name, a, "expects a value and a length");
  long long n = std::max(0LL, count(a[1]));
  // Tested before the fill is built, so an oversized length allocates nothing.
  if (n > (long long)kMaxTextLength) return tooLong(name, a);
  // Only the first byte of the third argument is used. A blank stands in when it is absent, empty
  // or not a text.
  char fill = a[2].isChar() && !a[2].str().empty() ? a[2].str()[0] : ' ';
  // A text that is too long loses its right end in every mode, so PADL("12345", 3) also gives
  // "123".
  if ((long long)s.size() >= n) return Value(s.substr(0, size_t(n)));
  size_t room = size_t(n) - s.size();
  if (where == 0) return Value(s + std::string(room, fill));
  if (where == 1) return Value(std::string(room, fill) + s);
  // An odd number of fill characters puts the extra one on the right: "abc" padded to 6 has room
  // 3, so 1 goes left and 2 go right.
  size_t left = room / 2;
  return Value(std::string(left, fill) + s + std::string(room - left, fill));
}

using Test = bool (*)(char);
Value charTest(const char* name, Args a, Test t) {
  if (!a[0].isChar()) return argError(name, a, "expects a text");
  // Looks at the first character alone. An empty text answers false before that character is read.
  return Value(!a[0].str().empty() && t(a[0].str()[0]));
}

}  // namespace

// A text made for the call alone (a field read, a concatenation) changes in place.
Value UPPER(Args a) {
  if (!a[0].isChar()) return argError("UPPER", a, "expects a text");
  // An argument that others may still hold must keep its text, so the change is made on a new one.
  if (!a.takeable(0)) return Value(text::upper(a[0].str()));
  // Takes over the buffer of the argument and saves a copy. The argument's text is no longer
  // usable from here on.
  std::string s = std::move(a.span()[0].str());
  text::upperInPlace(s);
  return Value(std::move(s));
}

Value LOWER(Args a) {
  if (!a[0].isChar()) return argError("LOWER", a, "expects a text");
  if (!a.takeable(0)) return Value(text::lower(a[0].str()));
  std::string s = std::move(a.span()[0].str());
  text::lowerInPlace(s);
  return Value(std::move(s));
}

Value RTRIM(Args a) {
  if (!a[0].isChar()) return argError("RTRIM", a, "expects a text");
  return Value(text::trimRight(a[0].str()));
}

Value TRIM(Args a) { return RTRIM(a); }

Value LTRIM(Args a) {
  if (!a[0].isChar()) return argError("LTRIM", a, "expects a text");
  return Value(text::trimLeft(a[0].str()));
}

Value ALLTRIM(Args a) {
  if (!a[0].isChar()) return argError("ALLTRIM", a, "expects a text");
  return Value(text::trim(a[0].str()));
}

Value SUBSTR(Args a) {
  if (!a[0].isChar() || !a[1].isNum() || !(a[2].isNil() || a[2].isNum()))
    return argError("SUBSTR", a, "expects a text, a start and an optional length");
  const std::string& s = a[0].str();
  long long len = (long long)s.size();
  // The start counts from 1. A negative one counts from the end, so -3 in "hello" becomes 5 - 3 =
  // 2 and gives "llo", and one that reaches past the front begins at the first character. A start
  // of 0 acts like 1.
  long long start = count(a[1]);
  if (start < 0) start = std::max(0LL, len + start);
  else if (start > 0) start -= 1;
  // Also catches the empty text, and keeps the start valid for substr, which throws beyond the
  // end.
  if (start >= len) return Value("");
  long long n = a[2].isNil() ? len - start : count(a[2]);
  if (n <= 0) return Value("");
  // The length is cut to what remains: SUBSTR("hello", 4, 10) starts at index 3 and takes 2
  // characters, "lo".
  return Value(s.substr(size_t(start), size_t(std::min(n, len - start))));
}

Value LEFT(Args a) {
  if (!a[0].isChar() || !a[1].isNum()) return argError("LEFT", a, "expects a text and a length");
  long long n = std::max(0LL, count(a[1]));
  return Value(a[0].str().substr(0, size_t(std::min<long long>(n, (long long)a[0].str().size()))));
}

Value RIGHT(Args a) {
  if (!a[0].isChar() || !a[1].isNum()) return argError("RIGHT", a, "expects a text and a length");
  const std::string& s = a[0].str();
  // Bounded by the text size so that the unsigned subtraction below cannot wrap. RIGHT("hello", 2)
  // starts at 5 - 2 = 3 and gives "lo".
  long long n = std::clamp<long long>(count(a[1]), 0, (long long)s.size());
  return Value(s.substr(s.size() - size_t(n)));
}

Value AT(Args a) {
  if (!a[0].isChar() || !a[1].isChar()) return argError("AT", a, "expects two texts");
  const std::string& needle = a[0].str();
  const std::string& hay = a[1].str();
  // The optional third argument is the position where the search begins. The result still counts
  // from the start of the whole text: AT("a", "banana", 3) searches from index 2, finds index 3
  // and returns 4.
  long long from = a[2].isNum() ? std::max(1LL, count(a[2])) - 1 : 0;
  // An empty search text would match right away in find, so it is answered with 0, the value for
  // not found.
  if (needle.empty() || from >= (long long)hay.size()) return Value(0);
  size_t p = hay.find(needle, size_t(from));
  return Value(p == std::string::npos ? 0LL : (long long)p + 1);
}

Value RAT(Args a) {
  if (!a[0].isChar() || !a[1].isChar()) return argError("RAT", a, "expects two texts");
  // rfind would report an empty search text at the very end, so this too answers 0.
  if (a[0].str().empty()) return Value(0);
  size_t p = a[1].str().rfind(a[0].str());
  return Value(p == std::string::npos ? 0LL : (long long)p + 1);
}

Value STRTRAN(Args a) {
  if (!a[0].isChar() || !a[1].isChar()) return argError("STRTRAN", a, "expects a text and the text to find");
  const std::string& s = a[0].str();
  const std::string& find = a[1].str();
  std::string repl = a[2].isChar() ? a[2].str() : std::string();
  // The number of the first occurrence to replace, counted from 1. Earlier ones are copied
  // unchanged.
  long long start = a[3].isNum() ? std::max(1LL, count(a[3])) : 1;
  // A negative limit, which is also the default, replaces without a limit, while 0 replaces
  // nothing. STRTRAN("aaaa", "a", "b", 2, 2) copies the first, replaces the second and third and
  // copies the fourth: "abba".
  long long limit = a[4].isNum() ? count(a[4]) : -1;
  // Needed for the loop to end: an empty search text would match at the same position forever.
  if (find.empty()) return Value(s);
  std::string out;
  size_t pos = 0;
  long long seen = 0, replaced = 0;
  for (;;) {
    size_t p = s.find(find, pos);
    if (p == std::string::npos) break;
    ++seen;
    if (seen >= start && (limit < 0 || replaced < limit)) {
      // Measured before the replacement is added, because a long replacement with many matches
      // grows fast.
      if (out.size() + (p - pos) + repl.size() > kMaxTextLength) return tooLong("STRTRAN", a);
      out.append(s, pos, p - pos);
      out += repl;
      ++replaced;
    } else {
      out.append(s, pos, p - pos + find.size());
    }
    // The search goes on behind the match in the source text, so inserted text is not searched
    // again and matches do not overlap. Replacing "a" by "aa" in "aa" ends with "aaaa".
    pos = p + find.size();
  }
  // Adds the rest behind the last match, or the whole text when nothing matched.
  out.append(s, pos, std::string::npos);
  return Value(out);
}

Value REPLICATE(Args a) {
  if (!a[0].isChar() || !a[1].isNum()) return argError("REPLICATE", a, "expects a text and a count");
  long long n = count(a[1]);
  const std::string& piece = a[0].str();
  if (n <= 0 || piece.empty()) return Value("");
  // Multiplied as doubles, so the product cannot overflow before the comparison, and tested before
  // memory is reserved.
  if ((double)n * (double)piece.size() > double(kMaxTextLength)) return tooLong("REPLICATE", a);
  std::string out;
  out.reserve(size_t(n) * piece.size());
  for (long long i = 0; i < n; ++i) out += piece;
  return Value(std::move(out));
}

Value SPACE(Args a) {
  if (!a[0].isNum()) return argError("SPACE", a, "expects a count");
  long long n = count(a[0]);
  if (n > (long long)kMaxTextLength) return tooLong("SPACE", a);
  // A negative count gives an empty text; the maximum keeps it from turning into a huge unsigned
  // size.
  return Value(std::string(size_t(std::max(0LL, n)), ' '));
}

Value PADR(Args a) { return pad("PADR", a, 0); }

Value PAD(Args a) { return pad("PAD", a, 0); }

Value PADL(Args a) { return pad("PADL", a, 1); }

Value PADC(Args a) { return pad("PADC", a, 2); }

Value CHR(Args a) {
  if (!a[0].isNum()) return argError("CHR", a, "expects a number");
  // Keeps the low 8 bits, so 321 gives the byte 65 and -1 gives 255.
  return Value(std::string(1, char(static_cast<unsigned char>(count(a[0]) & 0xFF))));
}

Value ASC(Args a) {
  if (!a[0].isChar()) return argError("ASC", a, "expects a text");
  // Read as unsigned, so bytes above 127 give 128 to 255 and not negative numbers. An empty text
  // gives 0, as does a zero byte.
  return Value(a[0].str().empty() ? 0 : int(static_cast<unsigned char>(a[0].str()[0])));
}

Value ISALPHA(Args a) { return charTest("ISALPHA", a, text::isAlpha); }

Value ISDIGIT(Args a) { return charTest("ISDIGIT", a, text::isDigit); }

Value ISUPPER(Args a) { return charTest("ISUPPER", a, text::isUpper); }

Value ISLOWER(Args a) { return charTest("ISLOWER", a, text::isLower); }

Value STUFF(Args a) {
  if (!a[0].isChar() || !a[1].isNum() || !a[2].isNum() || !a[3].isChar())
    return argError("STUFF", a, "expects a text, a start, a count and a text");
  std::string s = a[0].str();
  // A start past the end appends, and one below 1 inserts at the front. STUFF("abcdef", 2, 3, "X")
  // has start 1 and count 3 and gives "aXef".
  size_t start = size_t(std::clamp<long long>(count(a[1]) - 1, 0, (long long)s.size()));
  // Bounded by what follows the start, so this must be worked out after it.
  size_t n = size_t(std::clamp<long long>(count(a[2]), 0, (long long)(s.size() - start)));
  return Value(s.substr(0, start) + a[3].str() + s.substr(start + n));
}


}  // namespace lk::builtins
