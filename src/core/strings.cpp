/*
 * Implements text helpers that check their argument types before touching the text and return a
 * new value, leaving the argument as it was. Searching and trimming mostly work on zero-based C++
 * strings, while BETWEEN, UPPERPART and TRIMIN count positions from one and cut with
 * detail::substr. Two helpers go beyond their arguments: BEZPOLSKICHZNAKOW reads a byte map built
 * once on first use, and ISUTFFRIENDLY can read the fields of the current record through the
 * host's functions.
 */
#include "core/strings.h"

#include <algorithm>
#include <array>

#include "core/support.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/functions/functions.h"
#include "host/number/number.h"
#include "host/text/text.h"
#include "host/value/compare.h"

namespace lk::core {

using detail::trim;
using namespace lk::literals;

namespace {

bool texts(Args a, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!a[i].isChar()) return false;
  return true;
}

Value needTexts(const char* fn, Args a, size_t n) {
  return argError(fn, a, n == 1 ? "expects a text" : "expects " + std::to_string(n) + " texts");
}

// Counts and whole positions are read as the runtime reads them: the whole part.
// Clamped (see kMaxPosition), so sums of positions cannot overflow.
long long whole(const Value& v) { return v.isNum() ? toInteger(v.num(), -kMaxPosition, kMaxPosition) : 0; }

// The largest width FILL accepts, 256 MiB; a larger one is refused before memory is requested.
constexpr size_t kMaxText = 256u * 1024 * 1024;

// The byte map of BEZPOLSKICHZNAKOW: the nine small letters, then the nine capitals.
const std::array<char, 256>& plainLetters() {
  static const std::array<char, 256> map = [] {
    std::array<char, 256> m{};
    // The map starts as the identity, so bytes outside the list pass through unchanged.
    for (int i = 0; i < 256; ++i) m[size_t(i)] = char(i);
    // Both lists must keep the same length and order, because letters are paired by index. The 852
    // literal makes each Polish letter a single byte; in UTF-8 each would take two and the pairing
    // would break.
    const std::string_view from = "śęóąłżźćńŚĘÓĄŁŻŹĆŃ"_852;
    const std::string_view to = "seoalzzcnSEOALZZCN";
    for (size_t i = 0; i < from.size(); ++i) m[static_cast<unsigned char>(from[i])] = to[i];
    return m;
  }();
  return map;
}

// The bytes that are Polish letters (and the bar) in the Windows code page: a
// text holding them was converted the wrong way somewhere.
constexpr std::string_view kForeignBytes = "\xF3\x9C\xEA\xAA\xA3\x8C\x7C\xD1\xF1\xAF";

bool utfFriendly(std::string_view s) {
  if (s.find_first_of(kForeignBytes) != std::string_view::npos) return false;
  // Lower-casing makes the two fragments match in any case; the byte test above runs on the text
  // as it came.
  std::string low = text::lower(s);
  return low.find("us-ug") == std::string::npos && low.find("zak-ad") == std::string::npos;
}

}  // namespace

// One pass over the source: inserted text is not scanned again, so the replacement may itself
// contain the replaced character.
std::string replaceAll(std::string_view s, char what, std::string_view with) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == what) out += with;
    else out += c;
  }
  return out;
}

Value UTNIJDOZNAKU(Args a) {
  LK_FRAME("UTNIJDOZNAKU");
  if (!texts(a, 2)) return needTexts("UTNIJDOZNAKU", a, 2);
  const std::string& s = a[0].str();
  const std::string& sep = a[1].str();
  // An empty separator is treated as not found and the whole text comes back; std::string::find
  // would report it at 0 and cut everything away.
  size_t p = sep.empty() ? std::string::npos : s.find(sep);
  return Value(p == std::string::npos ? s : s.substr(0, p));
}

Value ISALLALPHA(Args a) {
  LK_FRAME("ISALLALPHA");
  if (!texts(a, 1)) return needTexts("ISALLALPHA", a, 1);
  const std::string& s = a[0].str();
  return Value(std::all_of(s.begin(), s.end(), [](char c) { return text::isAlpha(c); }));
}

Value ISALLDIGIT(Args a) {
  LK_FRAME("ISALLDIGIT");
  if (!texts(a, 1)) return needTexts("ISALLDIGIT", a, 1);
  const std::string& s = a[0].str();
  return Value(std::all_of(s.begin(), s.end(), [](char c) { return text::isDigit(c); }));
}

Value VALEX(Args a) {
  LK_FRAME("VALEX");
  if (!texts(a, 1)) return needTexts("VALEX", a, 1);
  std::string s = a[0].str();
  // The comma is changed only when the text holds nothing but digits and that comma. "12,50" has 4
  // digits and 1 comma in 5 characters, with the comma third from the end; "-12,50" and "1,234" go
  // to VAL unchanged.
  size_t digits = size_t(std::count_if(s.begin(), s.end(), [](char c) { return text::isDigit(c); }));
  size_t commas = size_t(std::count(s.begin(), s.end(), ','));
  // Only digits, one comma and two digits after it: a decimal comma.
  if (commas == 1 && digits + commas == s.size() && s.size() >= 4 && s[s.size() - 3] == ',') s[s.size() - 3] = '.';
  return Value(number::val(s));
}

Value BEZPIECZNYSTRING(Args a) {
  LK_FRAME("BEZPIECZNYSTRING");
  if (!texts(a, 1)) return needTexts("BEZPIECZNYSTRING", a, 1);
  // Double quotes must go first: the pieces put in for single quotes contain double quotes, which
  // a later pass would replace again.
  std::string s = replaceAll(a[0].str(), '"', "\"+chr(34)+\"");
  return Value(replaceAll(s, '\'', "\"+chr(39)+\""));
}

Value TRIMEX(Args a) {
  LK_FRAME("TRIMEX");
  if (!texts(a, 1)) return needTexts("TRIMEX", a, 1);
  std::string_view s = trim(a[0].str());
  // The order matters: a CHR(26) followed by a NUL loses both, while a NUL followed by a CHR(26)
  // loses only the latter. The last trim removes blanks uncovered by this.
  if (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  if (!s.empty() && s.back() == '\x1A') s.remove_suffix(1);
  return Value(trim(s));
}

Value ALLTRIMEX(Args a) {
  LK_FRAME("ALLTRIMEX");
  if (!texts(a, 1)) return needTexts("ALLTRIMEX", a, 1);
  std::string_view s = a[0].str();
  // Each pass removes one line end and trims again, so mixed runs of blanks and line ends are
  // peeled off from outside in. CR LF is tested before CR, otherwise a leading pair would leave
  // its LF behind. Every pass that continues shortens the view, so the loop ends.
  for (;;) {
    s = trim(s);
    if (s.starts_with("\r\n")) s.remove_prefix(2);
    else if (s.starts_with('\r')) s.remove_prefix(1);
    else if (s.ends_with("\r\n")) s.remove_suffix(2);
    else if (s.ends_with('\r')) s.remove_suffix(1);
    else return Value(s);
  }
}

Value FILL(Args a) {
  LK_FRAME("FILL");
  if (!a[0].isChar() || !a[1].isNum()) return argError("FILL", a, "expects a text and a width");
  std::string s(trim(a[0].str()));
  long long width = whole(a[1]);
  if (width > (long long)kMaxText) return argError("FILL", a, "width too large");
  // A width at or below the trimmed length, negative ones included, adds nothing; the test also
  // keeps the unsigned subtraction from wrapping.
  if (width > (long long)s.size()) s.append(size_t(width) - s.size(), ' ');
  return Value(std::move(s));
}

Value COUNTIN(Args a) {
  LK_FRAME("COUNTIN");
  if (!texts(a, 2)) return needTexts("COUNTIN", a, 2);
  // A second text that is not exactly one byte long answers 0 rather than an error.
  if (a[1].str().size() != 1) return Value(0);
  return Value((long long)std::count(a[0].str().begin(), a[0].str().end(), a[1].str()[0]));
}

Value TRIMIN(Args a) {
  LK_FRAME("TRIMIN");
  Value ch = a[1].isNil() ? Value("\r") : a[1];
  if (!a[0].isChar() || !ch.isChar()) return argError("TRIMIN", a, "expects a text and a character");
  const std::string& s = a[0].str();
  // Each character is compared with the non-exact !=, as the runtime's EXACT setting decides.
  auto differs = [&](char c) { return !looseTextEquals(std::string_view(&c, 1), ch.str()); };
  long long start = 1, end = 1;
  // The backward scan finds the last character to keep and the forward scan the first. For CR CR
  // "ab" CR they give end 4 and start 3, so two characters are cut out from position 3.
  for (long long i = (long long)s.size(); i >= 1; --i)
    if (differs(s[size_t(i - 1)])) {
      end = i;
      break;
    }
  for (long long i = 1; i <= (long long)s.size(); ++i)
    if (differs(s[size_t(i - 1)])) {
      start = i;
      break;
    }
  return Value(detail::substr(s, start, end - start + 1));
}

Value ZAWIERATYLKO(Args a) {
  LK_FRAME("ZAWIERATYLKO");
  if (!texts(a, 2)) return needTexts("ZAWIERATYLKO", a, 2);
  const std::string& allowed = a[1].str();
  const std::string& s = a[0].str();
  // An empty text passes whatever is allowed; an empty list of allowed characters fails every
  // other text.
  return Value(std::all_of(s.begin(), s.end(), [&](char c) { return allowed.find(c) != std::string::npos; }));
}

Value KONKATENACJA(Args a) {
  LK_FRAME("KONKATENACJA");
  if (!texts(a, a.count())) return argError("KONKATENACJA", a, "expects texts");
  std::string out;
  for (const Value& v : a.span()) {
    std::string_view piece = trim(v.str());
    // Skipping blank pieces before the separator is added prevents doubled blanks; with no
    // arguments the result is "".
    if (piece.empty()) continue;
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return Value(std::move(out));
}

Value ENDSWITH(Args a) {
  LK_FRAME("ENDSWITH");
  if (!texts(a, 2)) return needTexts("ENDSWITH", a, 2);
  return Value(std::string_view(a[0].str()).ends_with(a[1].str()));
}

Value STARTSWITH(Args a) {
  LK_FRAME("STARTSWITH");
  if (!texts(a, 2)) return needTexts("STARTSWITH", a, 2);
  return Value(std::string_view(a[0].str()).starts_with(a[1].str()));
}

Value BETWEEN(Args a) {
  LK_FRAME("BETWEEN");
  if (!texts(a, 3)) return needTexts("BETWEEN", a, 3);
  const std::string& s = a[0].str();
  // AT: one-based position, 0 when missing (an empty text is never found).
  auto at = [&](const std::string& what) -> long long {
    size_t p = what.empty() ? std::string::npos : s.find(what);
    return p == std::string::npos ? 0 : (long long)p + 1;
  };
  // The start is the position just past the opening text. For "a[bc]d" with "[" and "]" it is 2 +
  // 1 = 3, and the closing text at 5 gives length 2, "bc". Both searches run from the beginning of
  // the text.
  long long start = at(a[1].str()) + (long long)a[1].str().size();
  long long length = at(a[2].str()) - start;
  return Value(detail::substr(s, start, length));
}

Value UPPERPART(Args a) {
  LK_FRAME("UPPERPART");
  if (!a[0].isChar() || !a[1].isNum() || !a[2].isNum())
    return argError("UPPERPART", a, "expects a text, a start and a length");
  const std::string& s = a[0].str();
  // A start below 1 is moved to 1 without shortening the length, and a negative length becomes 0,
  // which leaves the text unchanged.
  long long start = std::max(1LL, whole(a[1]));
  long long length = std::max(0LL, whole(a[2]));
  std::string out = detail::substr(s, 1, start - 1);
  if (length > 0) out += text::upper(detail::substr(s, start, length));
  // The tail is copied only if the stretch ends before the text does. For "abcdef", 2, 3 the parts
  // are "a", "BCD" and, from position 5, "ef".
  if (start + length <= (long long)s.size()) out += detail::substr(s, start + length, (long long)s.size());
  return Value(std::move(out));
}

Value CAPITALIZE(Args a) {
  LK_FRAME("CAPITALIZE");
  if (!texts(a, 1)) return needTexts("CAPITALIZE", a, 1);
  std::string s = text::lower(a[0].str());
  // Positions are one-based as in the runtime; a separator in the first place is
  // never found, so a leading blank belongs to the first word.
  size_t sep = 1, wordStart = 1;
  while (sep != 0) {
    // sep is the one-based place of the last separator, which as a zero-based index is the
    // character right after it, so the search resumes there.
    size_t blank = s.find(' ', sep);
    size_t dash = s.find('-', sep);
    // npos is the largest size_t, so the minimum picks whichever separator exists and is npos only
    // when neither does.
    size_t next = std::min(blank, dash);
    sep = next == std::string::npos ? 0 : next + 1;
    // sep - wordStart is the word's length and must be at least 3; the last word has no separator
    // and is measured against the text's end. "ala ma kota" becomes "Ala ma Kota": "ma" spans 5 to
    // 7, too short.
    bool longWord = sep != 0 && wordStart + 2 < sep;
    bool lastWord = sep == 0 && wordStart < s.size();
    if (longWord || lastWord) s[wordStart - 1] = text::upper(s[wordStart - 1]);
    wordStart = sep + 1;
  }
  return Value(std::move(s));
}

Value BEZPOLSKICHZNAKOW(Args a) {
  LK_FRAME("BEZPOLSKICHZNAKOW");
  if (!texts(a, 1)) return needTexts("BEZPOLSKICHZNAKOW", a, 1);
  std::string s = a[0].str();
  const auto& map = plainLetters();
  for (char& c : s) c = map[static_cast<unsigned char>(c)];
  return Value(std::move(s));
}

Value ISUTFFRIENDLY(Args a) {
  LK_FRAME("ISUTFFRIENDLY");
  // An argument that counts as empty is handled like a missing one and leads to the record scan
  // below, not to an answer about the text itself.
  if (!isEmpty(a[0])) {
    if (!a[0].isChar()) return argError("ISUTFFRIENDLY", a, "expects a text or nothing");
    return Value(utfFriendly(a[0].str()));
  }
  // Without a text, the current record's text and memo fields. Without the
  // work-area functions no table can be open, which answers true.
  if (!isFunction("FCOUNT") || !isFunction("FIELDGET")) return Value(true);
  long long fields = callFunction("FCOUNT").intOr(0);
  for (long long i = 1; i <= fields; ++i) {
    LK_LINE();
    std::vector<Value> args{Value(i)};
    Value v = callFunction("FIELDGET", args);
    // Fields that are not texts or are empty are passed over, and the first unsuitable one ends
    // the scan.
    if (v.isChar() && !isEmpty(v) && !utfFriendly(v.str())) return Value(false);
  }
  return Value(true);
}

}  // namespace lk::core
