#pragma once
// Browse-column display blocks: BLOKPOLA(cField, [cType "N"], [nLength 10],
// [nDecimals 2]) gives a block without parameters that, evaluated with the
// browsed table's area current, returns what the cell shows.
//
// For each type code (compared exactly) the block is built as source text
// around the field text, which goes in unchanged (any expression the
// compiler takes works in its place), and compiled: C and M trimmed, C2
// without trailing blanks, D the date text (NIL for an empty date), L the
// host's XbpBitmapYes or XbpBitmapNo, N and I the value, N2 the value through
// a picture as wide as the length, Z through "9999999999.99", UN the value or
// "" for zero when Opcje:UkryjWartoscZero is on at the call (else as N), UN2
// always so, NN the value or "" when negative. Every type but C, M and C2
// shows NIL (L: XbpBitmapNo) at either end of the table. Any other code gives
// a block of "". A text that does not compile raises the compiler's error
// during the call.
//
// The field NAZWA_SKR (named exactly) has a block of its own whatever the
// type: when cKontrahentBrak and cKontrahentIncydentalny both exist and the
// current area has NAZWA_PEL at the call, "" for the short name that means no
// counterparty, the trimmed NAZWA_PEL for the occasional counterparty, else
// the trimmed short name; the short name and the two variables are compared
// without their trailing blanks, so a field padded to its width matches.
// Otherwise the trimmed NAZWA_SKR.

#include "host/value/value.h"

namespace lk::tables {

Value BLOKPOLA(Args a);

}  // namespace lk::tables
