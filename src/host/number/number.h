#pragma once
// Numbers as text, with the runtime's rules.
//
// STR right-aligns a number in a text of the given width, rounded half away from
// zero at the given decimals (the decision is taken on the number's shortest
// decimal form, so 1.005 rounds to 1.01 as its writer meant), and fills the
// width with asterisks when the number does not fit. Left out, the width is the
// number's own (10 whole digits plus the point and its decimals, wider when the
// whole part needs it) and the decimals are the number's own; a width given
// without decimals means no decimals. VAL reads a leading number and stops at
// the first character that cannot continue it; its decimals are those written.
// STR and TRANSFORM show at most 15 significant digits, zeros after them (a
// double holds no more that its writer meant: 0.1 * 3 shows as 0.3000...), and
// an infinite or not-a-number value as asterisks in its width.

#include <optional>
#include <string>
#include <string_view>

#include "host/value/value.h"

namespace lk::number {

// STR(n[, width[, dec]]).
std::string str(const Number& n, std::optional<int> width = std::nullopt, std::optional<int> dec = std::nullopt);
std::string str(double v, int width, int dec);
// STR without width or decimals, blanks trimmed: how a number is shown.
std::string display(const Number& n);
// STRZERO: STR with the leading blanks as zeros (a minus sign goes first).
std::string strZero(const Number& n, std::optional<int> width = std::nullopt, std::optional<int> dec = std::nullopt);
// VAL.
Number val(std::string_view s);
// ROUND(v, dec), half away from zero on the decimal form.
double round(double v, int dec);
// The decimal digits of |v| rounded at dec places, as "int.frac" (no sign),
// every significant digit of the double kept.
std::string fixedDigits(double v, int dec);

// TRANSFORM(value, picture) for numbers, texts, dates and logicals. Picture
// functions @Z @B @E @N @R @! @( @C @X; templates 9 # . , ! A X N L Y, others
// kept as literals (inserted only under @R for texts).
std::string transform(const Value& v, std::string_view picture);

}  // namespace lk::number
