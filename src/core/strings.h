#pragma once
// String functions on code page 852 text. Case changes and letter tests use
// the runtime's 852 tables, so Polish letters are letters and change case.
// Every text argument must be a text; anything else raises an argument error.

#include <string>
#include <string_view>

#include "host/value/value.h"

namespace lk::core {

// Every occurrence of a character replaced by a text.
std::string replaceAll(std::string_view s, char what, std::string_view with);

Value UTNIJDOZNAKU(Args a);       // (text, separator) -> the part before the first separator
Value ISALLALPHA(Args a);         // (text) -> every character a letter ("" is true)
Value ISALLDIGIT(Args a);         // (text) -> every character a digit ("" is true)
Value VALEX(Args a);              // (text) -> VAL, reading "12,50" as 12.50
Value BEZPIECZNYSTRING(Args a);   // (text) -> quotes replaced by "+chr(34)+" and "+chr(39)+" pieces
Value TRIMEX(Args a);             // (text) -> trimmed, less one trailing NUL and then one CHR(26)
Value ALLTRIMEX(Args a);          // (text) -> blanks, CR LF and CR removed from both ends
Value FILL(Args a);               // (text, width) -> trimmed and padded to the width, never cut
Value COUNTIN(Args a);            // (text, character) -> how often the character occurs
Value TRIMIN(Args a);             // (text[, character CHR(13)]) -> the character removed at both ends
Value ZAWIERATYLKO(Args a);       // (text, allowed) -> every character among the allowed ones
Value KONKATENACJA(Args a);       // (texts...) -> the trimmed non-empty texts joined by one blank
Value ENDSWITH(Args a);           // (text, ending) -> case-sensitive; "" is true
Value STARTSWITH(Args a);         // (text, beginning) -> case-sensitive; "" is true
Value BETWEEN(Args a);            // (text, opening, closing) -> the text between the first of each
Value UPPERPART(Args a);          // (text, start, length) -> that stretch upper-cased
Value CAPITALIZE(Args a);         // (text) -> lower-cased, words of 3+ letters (last word 2+) capitalised
Value BEZPOLSKICHZNAKOW(Args a);  // (text) -> the 18 Polish letters as plain Latin letters
Value ISUTFFRIENDLY(Args a);      // ([text]) -> free of the bytes and fragments that break UTF-8 exports;
                                  //   without a text, every text field of the current record

}  // namespace lk::core
