#pragma once
// The record copy family: the current record of one work area into a new
// record of another (or over the current record of another), fields matched
// by name. Work areas are given as numbers or aliases.
//
// What each copy leaves out:
//   COPYRECORD            ID and FIRMA_ID, "__" fields, the caller's skip list (==)
//   COPYRECORDFAST        ID and FIRMA_ID, "__" fields
//   the position map      ID and FIRMA_ID, on both sides
//   UPDATERECORD          nothing
// ID and FIRMA_ID are those names exactly (trimmed, upper-cased), so a field
// such as IDENT or ID_KONTR is copied like any other.
//
// The copying functions select again the area current on entry; for
// COPYRECORDFAST and COPYRECORDULTRAFAST that area is the source. An unknown
// work area (an alias nobody has, a number with no table) raises through the
// error block, and when the block returns the copy gives .F. having touched
// no table. So does a failed append whose error block returns.

#include "host/value/value.h"

namespace lk::tables {

// () -> DBSTRUCT() rows extended to {name, type, len, dec, FIELDPOS(name), 0}.
Value DBSTRUCTEX(Args a);
// (source, destination, [aStruct = source's], [aSkip = {}]) -> .T.: RECAPPEND (stamps), copy, RECUNLOCK.
Value COPYRECORD(Args a);
// (destination, aSourceStruct, [aValues = {}], -, [lReplace = .T.], [lCopyEmpty = .T.]) -> .T.
// Appends plainly (no stamps; the record stays locked). The values array is
// extended in place with a row per copied field; element 5 of an extended row
// is the field's position in the source, taken as it is.
Value COPYRECORDFAST(Args a);
// (source, destination) -> the source's DBSTRUCTEX rows the destination shares, element 6 its position there.
Value PREPAREFORCOPYRECORDULTRAFAST(Args a);
// (destination, aMap) -> .T.: appends and copies by positions alone (the record stays locked).
Value COPYRECORDULTRAFAST(Args a);
// (source, destination) -> .T. when the destination's current record was
// overwritten (under RECLOCK, then RECUNLOCK), .F. when the lock was refused.
// Every field name is checked against the destination first: a missing one
// raises with nothing written and nothing locked.
Value UPDATERECORD(Args a);

}  // namespace lk::tables
