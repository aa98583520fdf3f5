/*
 * Implements the numeric built-ins. Each checks its argument types, computes on doubles or through
 * the number module, and returns a value that carries a count of decimals along with the number,
 * which is why each result picks its decimals explicitly or keeps those of its input. MAX and MIN
 * also take dates, texts and logical values.
 */
#include <algorithm>
#include <cmath>
#include <optional>

#include "host/builtins/builtins.h"
#include "host/builtins/exports.h"
#include "host/functions/functions.h"
#include "host/number/number.h"
#include "host/value/compare.h"
#include "host/value/raise.h"
#include "host/value/settings.h"

namespace lk::builtins {
namespace {

// An argument that is not a number becomes an absent option, which leaves the choice of width or
// decimals to the number module.
std::optional<int> optInt(const Value& v) {
  if (!v.isNum()) return std::nullopt;
  return int(toInteger(v.num(), -1000, 1000));
}

// A whole result gets no decimals and any other the current setting: SQRT(9) is 3 with 0 decimals,
// while SQRT(2) takes the setting.
Value computed(double v) { return Value::number(v, std::isfinite(v) && v == std::trunc(v) ? 0 : settings::decimals()); }

Value extreme(const char* name, Args a, bool max) {
  const Value& x = a[0];
  const Value& y = a[1];
  // The comparison result is dereferenced below without a test, so only pairs that can be compared
  // may pass here.
  if (x.kind() != y.kind() || !(x.isNum() || x.isDate() || x.isChar() || x.isLogic()))
    return argError(name, a, "expects two values of one type");
  auto c = compareValues(x, y);
  // On a tie the first argument wins for both MAX and MIN. Equal numbers may carry different
  // decimals, so the choice can show.
  bool pickX = max ? (*c >= 0) : (*c <= 0);
  return pickX ? x : y;
}

}  // namespace

Value STR(Args a) {
  if (!a[0].isNum() || !(a[1].isNil() || a[1].isNum()) || !(a[2].isNil() || a[2].isNum()))
    return argError("STR", a, "expects a number, an optional width and optional decimals");
  return Value(number::str(a[0].numInfo(), optInt(a[1]), optInt(a[2])));
}

Value STRZERO(Args a) {
  if (!a[0].isNum() || !(a[1].isNil() || a[1].isNum()) || !(a[2].isNil() || a[2].isNum()))
    return argError("STRZERO", a, "expects a number, an optional width and optional decimals");
  return Value(number::strZero(a[0].numInfo(), optInt(a[1]), optInt(a[2])));
}

Value VAL(Args a) {
  if (!a[0].isChar()) return argError("VAL", a, "expects a text");
  return Value(number::val(a[0].str()));
}

Value TRANSFORM(Args a) {
  if (!a[1].isChar() && !a[1].isNil()) return argError("TRANSFORM", a, "expects a picture text");
  if (a[0].isNil() || a[0].isArray() || a[0].isBlock() || a[0].isObject())
    return argError("TRANSFORM", a, "cannot format this value");
  // NIL as the picture is handed on as an empty one.
  return Value(number::transform(a[0], a[1].isChar() ? std::string_view(a[1].str()) : std::string_view()));
}

Value INT(Args a) {
  if (!a[0].isNum()) return argError("INT", a, "expects a number");
  // Cuts toward zero, so -2.7 gives -2 and not -3.
  return Value::number(std::trunc(a[0].num()), 0);
}

Value ROUND(Args a) {
  if (!a[0].isNum() || !a[1].isNum()) return argError("ROUND", a, "expects a number and decimals");
  int d = int(toInteger(a[1].num(), -1000, 1000));
  // Decimals may be negative for rounding, but the count stored with the result may not: with -2
  // the value is stored with 0.
  return Value::number(number::round(a[0].num(), d), std::max(0, d));
}

Value ABS(Args a) {
  if (!a[0].isNum()) return argError("ABS", a, "expects a number");
  // Works on a copy of the whole Number and changes only its value, so the decimals stay as they
  // were.
  Number n = a[0].numInfo();
  n.v = std::fabs(n.v);
  return Value(n);
}

Value MAX(Args a) { return extreme("MAX", a, true); }

Value MIN(Args a) { return extreme("MIN", a, false); }

Value LOG(Args a) {
  if (!a[0].isNum()) return argError("LOG", a, "expects a number");
  // Zero and negative numbers have no real logarithm, so they are reported instead of giving an
  // infinity or NaN.
  if (a[0].num() <= 0) return argError("LOG", a, "expects a number above zero");
  return Value::number(std::log(a[0].num()), settings::decimals());
}

Value EXP(Args a) {
  if (!a[0].isNum()) return argError("EXP", a, "expects a number");
  return Value::number(std::exp(a[0].num()), settings::decimals());
}

Value SQRT(Args a) {
  if (!a[0].isNum()) return argError("SQRT", a, "expects a number");
  // A negative number gives 0 without an error, unlike in LOG.
  if (a[0].num() < 0) return Value::number(0, settings::decimals());
  return computed(std::sqrt(a[0].num()));
}

Value MOD(Args a) {
  if (!a[0].isNum() || !a[1].isNum()) return argError("MOD", a, "expects two numbers");
  // Must come before fmod, which gives NaN for a zero divisor.
  if (a[1].num() == 0) return raiseZeroDivide("MOD", {a[0], a[1]});
  double r = std::fmod(a[0].num(), a[1].num());
  // fmod takes the sign of the dividend, and this step moves the result to the sign of the
  // divisor. MOD(-7, 3) gets -1 and becomes 2; MOD(7, -3) gets 1 and becomes -2.
  if (r != 0 && ((r < 0) != (a[1].num() < 0))) r += a[1].num();
  return Value::number(r, std::max(a[0].dec(), a[1].dec()));
}


}  // namespace lk::builtins
