#pragma once
// Array functions. Arrays are shared: APOP, AERASE, AFILL, AINSORADD and
// ADICTVALUE change the array they are given; the others return a new array
// holding the same element values. Plain values are compared exactly (==), so
// "KLIENT" and "KLIENTG" are two values. A block may change the array it is
// walking: the walk covers the elements present at its start that are still there.

#include "host/value/value.h"

namespace lk::core {

Value APOP(Args a);        // (array) -> the last element, removed; NIL when empty
Value AERASE(Args a);      // (array, position) -> NIL; the element removed, the array shorter
Value ALAST(Args a);       // (array) -> the last element, NIL when empty
Value AFIRST(Args a);      // (array) -> the first element, NIL when empty
Value ADISTINCT(Args a);   // (array[, {|kept, candidate| equal}]) -> the first occurrence of each
Value AFILL(Args a);       // (array, value) -> NIL; every element the value, nested arrays filled
Value AINSORADD(Args a);   // (array, position or NIL/0 to append, value) -> the array
Value ASUM(Args a);        // (array, array) -> element-wise +, as long as the shorter
Value ACOMPARE(Args a);    // (array, array) -> deep equality: same types, == values
Value AINBOUND(Args a);    // (array, index) -> whether the index lies within the array
Value ACONTAINS(Args a);   // (array, value) -> some element == the value (an array value:
                           //   some element array agreeing with its beginning)
Value ASPLIT(Args a);      // (text, separator) -> the pieces, empty ones included
Value AJOIN(Args a);       // (array, separator) -> the elements as text, joined
Value ACONCAT(Args a);     // (arrays...) -> all elements in order
Value AEXCEPT(Args a);     // (array, array) -> the first's elements not == to any of the second's
Value AWHERE(Args a);      // (array, block) -> the elements the block is true for
Value AANY(Args a);        // (array[, block]) -> some element the block is true for (or not empty)
Value ASELECT(Args a);     // (array, block) -> the block's result for each element
Value ADICTVALUE(Args a);  // ({{name, value}...}, name[, new value]) -> the value; stores the new one

// Deep equality as ACOMPARE decides it.
bool arraysEqual(const Value& a, const Value& b);

}  // namespace lk::core
