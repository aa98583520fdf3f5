#include <algorithm>

#include "host/functions/functions.h"
#include "host/sql/sql.h"

namespace lk::sql {

namespace {

int clampLen(uint64_t size, int fallback) {
  if (size == 0) return fallback;
  return int(std::min<uint64_t>(size, 65535));
}

}  // namespace

rdd::FieldInfo fieldOf(const ColumnDesc& c) {
  rdd::FieldInfo f;
  f.name = upperName(c.name);
  int size = clampLen(c.size, 0);
  switch (c.type) {
    case kSqlBigInt: f.type = 'I', f.len = 19, f.dec = 0; break;
    case kSqlInteger: f.type = 'N', f.len = size ? size : 10, f.dec = 0; break;
    case kSqlSmallInt: f.type = 'N', f.len = size ? size : 5, f.dec = 0; break;
    case kSqlTinyInt: f.type = 'N', f.len = size ? size : 3, f.dec = 0; break;
    case kSqlNumeric:
    case kSqlDecimal: {
      int p = size ? size : 19;
      f.type = 'N';
      f.dec = std::max(0, c.digits);
      // The point takes a place of its own in the runtime's width.
      f.len = f.dec > 0 ? p + 1 : p;
      break;
    }
    case kSqlFloat:
    case kSqlReal:
    case kSqlDouble:
      // Drivers disagree on a double's size (SQLite gives 54, its bits): past
      // the widest number the runtime shows, the width says nothing.
      f.type = 'N', f.len = size && size <= 20 ? size : 20, f.dec = std::max(0, c.digits);
      break;
    case kSqlChar:
    case kSqlVarChar:
    case kSqlWChar:
    case kSqlWVarChar:
      // An unsized text (VARCHAR(MAX)) holds what a memo holds.
      if (size == 0 || c.size > 65535) {
        f.type = 'M', f.len = 10, f.dec = 0;
      } else {
        f.type = 'C', f.len = size, f.dec = 0;
      }
      break;
    case kSqlLongVarChar:
    case kSqlWLongVarChar:
    case kSqlLongVarBinary: f.type = 'M', f.len = 10, f.dec = 0; break;
    case kSqlDate:
    case kSqlTimestamp:
    case kSqlTypeDate:
    case kSqlTypeTimestamp: f.type = 'D', f.len = 8, f.dec = 0; break;
    case kSqlBit: f.type = 'L', f.len = 1, f.dec = 0; break;
    case kSqlGuid: f.type = 'C', f.len = 36, f.dec = 0; break;
    default:
      // Times, binaries and what else a driver may have: their text.
      f.type = 'C', f.len = size ? size : 255, f.dec = 0;
      break;
  }
  return f;
}

std::string SqlError::text() const { return "SQLSTATE " + state + " (" + std::to_string(native) + "): " + message; }

}  // namespace lk::sql
