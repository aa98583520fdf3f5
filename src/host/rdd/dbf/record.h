#pragma once
// Field values in DBF records: how each type is stored, read and written.
//
//   C  the text's code page 852 bytes, padded with blanks (a longer text is
//      cut to the field, as every xBase engine does)
//   N  the number as STR writes it, right-aligned in the field's width with
//      its decimals; a number that does not fit is refused, never starred
//   D  YYYYMMDD, blanks for the empty date
//   L  T or F (blank, ? and anything else read as .F.)
//   M  the memo's first block: 10 digits (dBase, FoxPro 2) or a four-byte
//      little-endian number (Visual FoxPro); blank or 0 for no memo
//   I  a four-byte little-endian signed integer
// Errors are thrown as RddError.

#include <cstdint>
#include <vector>

#include "host/rdd/dbf/header.h"
#include "host/rdd/dbf/memo_file.h"
#include "host/value/value.h"

namespace lk::rdd {

std::vector<uint8_t> blankRecord(const TableHeader& h);
void blankField(const DbfField& f, uint8_t* record);

// The memo block a memo field points to; throws when the pointer is damaged.
uint32_t memoBlock(const DbfField& f, const uint8_t* record);
void setMemoBlock(const DbfField& f, uint8_t* record, uint32_t block);

// A field's value. Memo texts are read from `memo`; without one a memo field
// reads as its block number's absence: "" for a blank pointer, else an error.
Value decodeField(const DbfField& f, const uint8_t* record, MemoFile* memo);

// Stores a value; the value's type must suit the field. Memo texts are
// written to `memo`.
void encodeField(const DbfField& f, uint8_t* record, const Value& v, MemoFile* memo);

// The blank value of a field's type: "" padded for C, 0, the empty date, .F., "".
Value blankValue(const DbfField& f);

}  // namespace lk::rdd
