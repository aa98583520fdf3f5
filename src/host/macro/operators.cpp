/*
 * Carries out the arithmetic, comparison, substring and logical operators on dynamically typed
 * values. Each operator tests the operand kinds in turn and computes on the first pair that fits;
 * a pair that fits none goes to the raise helpers with the operator's text and the operands, and
 * what they return becomes the result, turned into a logical where the operator yields bool.
 * Numeric results carry a count of decimals, which each operator derives by its own rule. The four
 * ordering operators share one three-way comparison and differ only in the test on its sign.
 */
#include "host/macro/operators.h"

#include <algorithm>
#include <cmath>

#include "host/date/date.h"
#include "host/value/compare.h"
#include "host/value/raise.h"
#include "host/value/settings.h"

namespace lk::ops {
namespace {

// Keeps the decimals within 0 to 15, so a product of two numbers with 10 decimals each gets 15,
// not 20.
Value num(double v, int dec) { return Value::number(v, std::clamp(dec, 0, 15)); }

Value zeroDivide(const char* op, const Value& a, const Value& b) { return raiseZeroDivide(op, {a, b}); }

// An ordering operator; on a type mismatch the error block's answer is the result.
template <class Pred>
bool relate(const Value& a, const Value& b, const char* op, Pred pred) {
  auto c = compareValues(a, b);
  if (!c) return raiseType(op, {a, b}).logicOr(false);
  return pred(*c);
}

}  // namespace

Value add(const Value& a, const Value& b) {
  if (a.isNum() && b.isNum()) return num(a.num() + b.num(), std::max(a.dec(), b.dec()));
  if (a.isChar() && b.isChar()) {
    std::string r;
    r.reserve(a.str().size() + b.str().size());
    r += a.str();
    r += b.str();
    return Value(std::move(r));
  }
  if (a.isDate() && b.isNum()) return date::shiftDate(a.date(), b.num(), "+", {a, b});
  if (a.isNum() && b.isDate()) return date::shiftDate(b.date(), a.num(), "+", {a, b});
  return raiseType("+", {a, b});
}

Value sub(const Value& a, const Value& b) {
  if (a.isNum() && b.isNum()) return num(a.num() - b.num(), std::max(a.dec(), b.dec()));
  if (a.isDate() && b.isDate()) {
    // An empty date has no day to count from, so the difference is 0 whichever side is empty.
    if (a.date().empty() || b.date().empty()) return Value(0);
    return Value(a.date().jd - b.date().jd);
  }
  if (a.isDate() && b.isNum()) return date::shiftDate(a.date(), -b.num(), "-", {a, b});
  if (a.isChar() && b.isChar()) {
    // Trailing blanks of the left text move to the end of the result.
    const std::string& l = a.str();
    // "ab  " - "cd" gives "abcd  ": the length stays the sum of both. An all-blank left text finds
    // no end, so its head is empty and all its blanks follow the right text.
    size_t end = l.find_last_not_of(' ');
    std::string head = end == std::string::npos ? std::string() : l.substr(0, end + 1);
    return Value(head + b.str() + std::string(l.size() - head.size(), ' '));
  }
  return raiseType("-", {a, b});
}

Value mul(const Value& a, const Value& b) {
  // Decimals add up, so 1.5 * 2.25 keeps all three in 3.375.
  if (a.isNum() && b.isNum()) return num(a.num() * b.num(), a.dec() + b.dec());
  return raiseType("*", {a, b});
}

Value div(const Value& a, const Value& b) {
  if (a.isNum() && b.isNum()) {
    if (b.num() == 0) return zeroDivide("/", a, b);
    double r = a.num() / b.num();
    return num(r, settings::decimals());
  }
  return raiseType("/", {a, b});
}

Value mod(const Value& a, const Value& b) {
  if (a.isNum() && b.isNum()) {
    if (b.num() == 0) return zeroDivide("%", a, b);
    // fmod takes the sign of the dividend: -7 % 3 is -1.
    return num(std::fmod(a.num(), b.num()), std::max(a.dec(), b.dec()));
  }
  return raiseType("%", {a, b});
}

Value power(const Value& a, const Value& b) {
  if (a.isNum() && b.isNum()) {
    double r = std::pow(a.num(), b.num());
    // Whole operands with a whole result show no decimals, as 2 ** 3 = 8; 2 ** -1 = 0.5 takes the
    // decimals setting.
    return num(r, r == std::trunc(r) && a.dec() == 0 && b.dec() == 0 ? 0 : settings::decimals());
  }
  return raiseType("**", {a, b});
}

Value negate(const Value& a) {
  if (a.isNum()) {
    // Changing only the value in a copy keeps the operand's other number details.
    Number n = a.numInfo();
    n.v = -n.v;
    return Value(n);
  }
  return raiseType("-", {a});
}

Value logicalNot(const Value& a) {
  if (a.isLogic()) return Value(!a.logic());
  return raiseType(".NOT.", {a});
}

bool eqExact(const Value& a, const Value& b) { return exactEquals(a, b); }
bool eqLoose(const Value& a, const Value& b) { return looseEquals(a, b); }
bool notEqual(const Value& a, const Value& b) {
  // NIL may be compared with any kind without a type error; only NIL against NIL counts as equal.
  if (a.isNil() || b.isNil()) return !(a.isNil() && b.isNil());
  if (a.kind() != b.kind()) return raiseType("!=", {a, b}).logicOr(false);
  return !looseEquals(a, b);
}

bool less(const Value& a, const Value& b) {
  return relate(a, b, "<", [](int c) { return c < 0; });
}
bool lessEq(const Value& a, const Value& b) {
  return relate(a, b, "<=", [](int c) { return c <= 0; });
}
bool greater(const Value& a, const Value& b) {
  return relate(a, b, ">", [](int c) { return c > 0; });
}
bool greaterEq(const Value& a, const Value& b) {
  return relate(a, b, ">=", [](int c) { return c >= 0; });
}

bool contains(const Value& a, const Value& b) {
  // The left text is sought in the right one, case-sensitively; an empty left text is always
  // found.
  if (a.isChar() && b.isChar()) return b.str().find(a.str()) != std::string::npos;
  return raiseType("$", {a, b}).logicOr(false);
}

bool truth(const Value& v, const char* op) {
  if (v.isLogic()) return v.logic();
  return raiseType(op, {v}).logicOr(false);
}

}  // namespace lk::ops
