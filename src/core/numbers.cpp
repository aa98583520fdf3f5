#include "core/numbers.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include "core/support.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/date/date.h"
#include "host/functions/functions.h"
#include "host/number/number.h"
#include "host/text/text.h"
#include "host/value/compare.h"

namespace lk::core {
namespace {

// The decimal text of |v| rounded at `dec` places: "whole.fraction", as wide as
// the whole part needs.
std::string decimalText(double v, int dec) { return number::fixedDigits(v, dec); }

// The text cut after `places` decimals (places not above those the text has).
std::string cutAt(const std::string& digits, int places) {
  size_t point = digits.find('.');
  if (point == std::string::npos) return digits;
  return places > 0 ? digits.substr(0, point + 1 + size_t(places)) : digits.substr(0, point);
}

// One unit added in the last place of a decimal text: 2.67 -> 2.68, 9.99 -> 10.00.
std::string bump(std::string digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] == '.') continue;
    if (digits[i] != '9') {
      ++digits[i];
      return digits;
    }
    digits[i] = '0';
  }
  return "1" + digits;
}

// The value a decimal text reads back as, with its decimals; never a negative zero.
Value readBack(const std::string& digits, bool negative) {
  bool zero = digits.find_first_not_of("0.") == std::string::npos;
  return Value(number::val(negative && !zero ? "-" + digits : digits));
}

// Runs a rounding rule on a number and its count of places. NIL places are 2;
// places are read as whole; a non-number, or a negative count, is refused.
// Infinities and NaN have no decimal text and come back as they are.
template <class Rule>
Value rounding(const char* fn, Args a, Rule rule) {
  if (!a[0].isNum() || !(a[1].isNil() || a[1].isNum()))
    return argError(fn, a, "expects a number and an optional count of places");
  long long p = a[1].isNil() ? 2 : a[1].intOr(-1);
  if (p < 0) return argError(fn, a, "expects a count of places of 0 or more");
  double v = a[0].num();
  if (!std::isfinite(v)) return a[0];
  return rule(v, int(std::min(p, 64LL)));
}

std::optional<int> optInt(const Value& v) {
  if (!v.isNum()) return std::nullopt;
  return int(toInteger(v.num(), -1000, 1000));
}

struct Seed {
  std::mutex mutex;
  bool set = false;
  double value = 0;
};
Seed& seed() {
  static Seed s;
  return s;
}

}  // namespace

Value ZAOKRAGLIJ(Args a) {
  LK_FRAME("ZAOKRAGLIJ");
  return rounding("ZAOKRAGLIJ", a, [](double v, int p) {
    std::string digits = decimalText(v, 8);
    if (p >= 8) return readBack(digits, v < 0);
    // The first dropped decimal decides, half away from zero.
    char decision = digits[digits.find('.') + 1 + size_t(p)];
    std::string kept = cutAt(digits, p);
    if (decision >= '5') kept = bump(kept);
    return readBack(kept, v < 0);
  });
}

Value ZAOKRAGLIJWDOL(Args a) {
  LK_FRAME("ZAOKRAGLIJWDOL");
  return rounding("ZAOKRAGLIJWDOL", a,
                  [](double v, int p) { return readBack(cutAt(decimalText(v, 7), std::min(p, 7)), v < 0); });
}

Value ZAOKRAGLIJWGORE(Args a) {
  LK_FRAME("ZAOKRAGLIJWGORE");
  return rounding("ZAOKRAGLIJWGORE", a, [](double v, int p) {
    p = std::min(p, 8);
    std::string digits = decimalText(v, 8);
    std::string kept = cutAt(digits, p);
    // Upward: a positive value with anything left after the cut goes up one step;
    // for a negative value the cut toward zero is already the next multiple up.
    bool rest = digits.find_first_not_of('0', kept.size() + (p == 0 ? 1 : 0)) != std::string::npos;
    if (v > 0 && rest) kept = bump(kept);
    return readBack(kept, v < 0);
  });
}

Value STRTRIM(Args a) {
  LK_FRAME("STRTRIM");
  if (!a[0].isNum() || !(a[1].isNil() || a[1].isNum()) || !(a[2].isNil() || a[2].isNum()))
    return argError("STRTRIM", a, "expects a number, an optional width and optional decimals");
  return Value(std::string(detail::trim(number::str(a[0].numInfo(), optInt(a[1]), optInt(a[2])))));
}

std::string strTrim(const Value& n) {
  std::vector<Value> args{n};
  Value r = STRTRIM(Args(args));
  return r.isChar() ? r.str() : var2char(r);
}

Value ISVALIDNUMBER(Args a) {
  LK_FRAME("ISVALIDNUMBER");
  if (isEmpty(a[0])) return Value(false);
  if (!a[0].isChar()) return argError("ISVALIDNUMBER", a, "expects a text");
  std::string_view s = detail::trim(a[0].str());
  if (s.starts_with('-')) s.remove_prefix(1);
  if (s.empty() || !text::isDigit(s[0])) return Value(false);
  int separators = 0;
  for (char c : s) {
    if (c == '.' || c == ',') ++separators;
    else if (!text::isDigit(c)) return Value(false);
  }
  return Value(separators <= 1);
}

Value INDEXVAL(Args a) {
  LK_FRAME("INDEXVAL");
  if (!a[0].isChar()) return argError("INDEXVAL", a, "expects a text");
  std::string digits;
  for (char c : detail::trim(a[0].str())) {
    if (!text::isDigit(c)) break;
    if (digits.empty() && c == '0') continue;
    digits += c;
  }
  return Value(std::string(digits.size() < 20 ? 20 - digits.size() : 0, ' ') + digits);
}

Value MINIMALNAILOSCMIEJSCPOPRZECINKU(Args a) {
  LK_FRAME("MINIMALNAILOSCMIEJSCPOPRZECINKU");
  long long most = 0;
  for (const Value& v : a.span()) {
    if (!v.isNum()) return argError("MINIMALNAILOSCMIEJSCPOPRZECINKU", a, "expects numbers");
    // The runtime writes numbers with a point whatever the locale.
    std::string t = strTrim(v);
    size_t point = t.rfind('.');
    // A whole number has no decimals.
    long long count = point == std::string::npos ? 0 : (long long)(t.size() - point - 1);
    most = std::max(most, count);
  }
  return Value(most);
}

Value LICZEBNIK(Args a) {
  LK_FRAME("LICZEBNIK");
  if (!a[0].isNum()) return argError("LICZEBNIK", a, "expects a number");
  static const char* const words[] = {"pierwszy", "drugi", "trzeci", "czwarty"};
  double n = a[0].num();
  for (int i = 1; i <= 4; ++i)
    if (n == i) return Value(words[i - 1]);
  return Value(strTrim(a[0]));
}

Value RANDOM(Args a) {
  LK_FRAME("RANDOM");
  if (!a[0].isNum()) return argError("RANDOM", a, "expects a maximum");
  double s;
  {
    Seed& st = seed();
    std::lock_guard lock(st.mutex);
    if (!st.set) {
      st.value = date::secondsSinceMidnight() / std::exp(1.0);
      st.set = true;
    }
    st.value = std::log(st.value + std::sqrt(2.0)) * std::exp(3.0);
    st.value = number::val(number::str(st.value - std::trunc(st.value), 17, 15)).v;
    s = st.value;
  }
  std::string shown = number::transform(a[0], "@N");
  size_t point = shown.find('.');
  int dec = point == std::string::npos ? 0 : int(shown.size() - point - 1);
  return Value::number(number::round(a[0].num() * s, dec), dec);
}

void resetRandomSeed() {
  Seed& st = seed();
  std::lock_guard lock(st.mutex);
  st.set = false;
  st.value = 0;
}

}  // namespace lk::core
