#pragma once
// Helpers shared by the files of this folder.

#include <string>
#include <string_view>

#include "host/value/value.h"

namespace lk::core::detail {

// ALLTRIM: blanks removed at both ends.
std::string_view trim(std::string_view s);

// The runtime's SUBSTR for a start of 0 or more (0 counts as 1) and any count.
std::string substr(std::string_view s, long long start, long long count);

// Raises a bound error for a position outside an array; gives the block's answer.
Value boundError(const char* function, Args args);

// Same kind and equal by ==: the exact comparison, without a type mismatch
// error for values of different kinds (they are simply different).
bool sameValue(const Value& a, const Value& b);

}  // namespace lk::core::detail
