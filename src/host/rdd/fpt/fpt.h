#pragma once
// The FPT memo component (FoxPro memo files; the FOXCDX engine names them
// .fot).
//
// The first 512 bytes are the header: bytes 0-3 the next free block and
// bytes 6-7 the block size, both big-endian; new files use 64-byte blocks.
// A memo starts at a block boundary with an 8-byte block header (type, 1
// for text, and the text's length, both big-endian) followed by the text.

#include "host/rdd/dbf/memo_file.h"

namespace lk::rdd {

const MemoFormat& fptFormat();

}  // namespace lk::rdd
