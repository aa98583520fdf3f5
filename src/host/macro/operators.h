#pragma once
// The runtime's operators over values, shared by compiled expressions and C++
// callers. A type mismatch or a zero divisor raises a runtime error through the
// error block; the block's answer is then the operator's result.

#include "host/value/value.h"

namespace lk::ops {

Value add(const Value& a, const Value& b);
Value sub(const Value& a, const Value& b);
Value mul(const Value& a, const Value& b);
Value div(const Value& a, const Value& b);
Value mod(const Value& a, const Value& b);
Value power(const Value& a, const Value& b);
Value negate(const Value& a);
Value logicalNot(const Value& a);

bool eqExact(const Value& a, const Value& b);  // ==
bool eqLoose(const Value& a, const Value& b);  // =
bool notEqual(const Value& a, const Value& b);  // != <> #
bool less(const Value& a, const Value& b);
bool lessEq(const Value& a, const Value& b);
bool greater(const Value& a, const Value& b);
bool greaterEq(const Value& a, const Value& b);
bool contains(const Value& a, const Value& b);  // a $ b

// A logical operand of .AND./.OR./IIF; anything else raises.
bool truth(const Value& v, const char* op);

}  // namespace lk::ops
