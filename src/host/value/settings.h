#pragma once
// The runtime's SET switches that values and conversions depend on.
//
// Process-wide, as the host sets them once at start: EXACT (off), DECIMALS (2),
// the date format ("dd.mm.yyyy"), EPOCH (1950) and DELETED (off). Other numbered
// switches are kept as plain values so the host and the library can set and read
// them (`Set(n[, x])`). Reads and writes are thread-safe.

#include <string>

#include "host/value/value.h"

namespace lk::settings {

// Numbers of the SET switches, as the runtime numbers them.
enum : int {
  kExact = 1,
  kFixed = 2,
  kDecimals = 3,
  kDateFormat = 4,
  kEpoch = 5,
  kExclusive = 8,
  kSoftSeek = 9,
  kUnique = 10,
  kDeleted = 11,
};

bool exact();
void setExact(bool on);
int decimals();
void setDecimals(int n);
std::string dateFormat();
void setDateFormat(std::string fmt);
int epoch();
bool deleted();
void setDeleted(bool on);

// SET(n) reads a switch, SET(n, x) writes it and gives the previous value.
Value get(int n);
Value set(int n, const Value& v);

}  // namespace lk::settings
