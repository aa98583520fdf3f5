/*
 * Decides emptiness, equality and order for runtime values, switching on their kind. The == and =
 * operators share equals() and differ in the text rule, where = and the ordering both follow the
 * EXACT setting, read at each call. Mismatched kinds raise an error in equality but give nullopt
 * in ordering.
 */
#include "host/value/compare.h"

#include "host/text/text.h"
#include "host/value/raise.h"
#include "host/value/settings.h"

namespace lk {

namespace {
// Tabs and line ends count as blank for emptiness, while trimRight in the comparisons drops spaces
// alone.
bool isBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

using text::trimRight;
}  // namespace

bool isEmpty(const Value& v) {
  switch (v.kind()) {
    case Kind::Nil: return true;
    case Kind::Char:
      for (char c : v.str())
        if (!isBlankChar(c)) return false;
      return true;
    case Kind::Num: return v.num() == 0;
    case Kind::Date: return v.date().empty();
    case Kind::Logic: return !v.logic();
    case Kind::Array: return v.arr()->size() == 0;
    case Kind::Block:
    case Kind::Object: return false;
  }
  return false;
}

// With EXACT off the operands are not interchangeable: "abc" = "ab" holds, "ab" = "abc" does not.
bool looseTextEquals(std::string_view a, std::string_view b) {
  if (settings::exact()) return trimRight(a) == trimRight(b);
  if (b.empty()) return true;
  return a.size() >= b.size() && a.compare(0, b.size(), b) == 0;
}

namespace {
// Equality shared by == and =; `loose` selects the text rule.
bool equals(const Value& a, const Value& b, bool loose, const char* op) {
  // NIL may be compared with any kind without raising; it equals NIL alone.
  if (a.isNil() || b.isNil()) return a.isNil() && b.isNil();
  if (a.kind() != b.kind()) return raiseType(op, {a, b}).logicOr(false);
  switch (a.kind()) {
    case Kind::Char: return loose ? looseTextEquals(a.str(), b.str()) : a.str() == b.str();
    case Kind::Num: return a.num() == b.num();
    case Kind::Date: return a.date() == b.date();
    case Kind::Logic: return a.logic() == b.logic();
    default: return a.sameRef(b);
  }
}
}  // namespace

bool exactEquals(const Value& a, const Value& b) { return equals(a, b, false, "=="); }
bool looseEquals(const Value& a, const Value& b) { return equals(a, b, true, "="); }

std::optional<int> compareValues(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return std::nullopt;
  auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (a.kind()) {
    case Kind::Char: {
      std::string_view x = a.str(), y = b.str();
      if (settings::exact()) {
        x = trimRight(x);
        y = trimRight(y);
      } else if (x.size() >= y.size()) {
        // Cutting x to the length of y makes "abc" against "ab" come out 0, in step with
        // looseTextEquals. A shorter x stays whole, so "ab" against "abc" gives -1.
        x = x.substr(0, y.size());
      }
      // Characters compare as unsigned bytes, so 852 letters from 0x80 up sort after ASCII.
      int c = x.compare(y);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case Kind::Num: return sign(a.num(), b.num());
    case Kind::Date: return sign(a.date().jd, b.date().jd);
    case Kind::Logic: return sign(int(a.logic()), int(b.logic()));
    default: return std::nullopt;
  }
}

}  // namespace lk
