#pragma once
// The DBT memo component (dBase III / Clipper .dbt files).
//
// The file is a run of 512-byte blocks. Block 0 is the header: bytes 0-3
// hold the next free block (little-endian), the rest is zero. A memo text
// starts at a block boundary and ends with two 0x1A bytes; the record holds
// its first block as 10 digits. A text that itself holds 0x1A cannot be
// stored (it would end early) and is refused.

#include "host/rdd/dbf/memo_file.h"

namespace lk::rdd {

const MemoFormat& dbtFormat();

}  // namespace lk::rdd
