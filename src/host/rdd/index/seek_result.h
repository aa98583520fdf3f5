#pragma once
// The answer of a seek in an order, whatever the format.

#include <cstdint>

namespace lk::rdd {

// Where a seek left the cursor.
struct SeekResult {
  bool found = false;  // an entry whose key begins with the sought bytes
  bool eof = true;     // no entry at or after the sought position
  uint32_t recno = 0;  // the record of the entry the cursor stands on (0 at eof)
};

}  // namespace lk::rdd
