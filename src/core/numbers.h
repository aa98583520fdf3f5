#pragma once
// Rounding on the decimal text and other number helpers.
//
// The three rounding functions decide on the number's decimal text (rounded
// first at 8 decimals, 7 for ZAOKRAGLIJWDOL) and return the value of the
// rounded text, so ZAOKRAGLIJ(2.675) is exactly VAL("2.68") and carries two
// decimals; the text is as wide as the amount needs. Places default to 2, are
// read as whole numbers and must not be negative.

#include <string>

#include "host/value/value.h"

namespace lk::core {

Value ZAOKRAGLIJ(Args a);       // (number[, places 2]) -> half away from zero; places above 8 act as 8
Value ZAOKRAGLIJWDOL(Args a);   // (number[, places 2]) -> toward zero, after rounding at 7 decimals
Value ZAOKRAGLIJWGORE(Args a);  // (number[, places 2]) -> the smallest multiple of the step not below
                                //   the number seen at 8 decimals (negative numbers too)
Value STRTRIM(Args a);          // (number[, width[, decimals]]) -> STR trimmed
Value ISVALIDNUMBER(Args a);    // (text) -> [-]digit{digit}[one "." or ","{digit}]
Value INDEXVAL(Args a);         // (text) -> its leading whole number right-aligned in 20 characters
Value MINIMALNAILOSCMIEJSCPOPRZECINKU(Args a);  // (numbers...) -> the most decimals among them
Value LICZEBNIK(Args a);        // (number) -> "pierwszy" .. "czwarty", else STRTRIM
Value RANDOM(Args a);           // (maximum) -> 0 .. maximum with the maximum's decimals

// STRTRIM of a number without width or decimals, for C++ callers.
std::string strTrim(const Value& n);

// Puts RANDOM's seed back to its unset state (tests only; a process otherwise
// keeps the sequence its first call started).
void resetRandomSeed();

}  // namespace lk::core
