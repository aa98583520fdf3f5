#pragma once
// Where table locks lie: the standard lock offsets of the two engine families.
//
// Locks are taken on bytes beyond any real data, so they never stop a read.
//   Clipper (DBFNTX): record n at 1,000,000,000 + n; the file lock covers
//     1,000,000,000 bytes from 1,000,000,000; the header (held while a
//     record is appended) is the byte 1,000,000,000 itself.
//   FoxPro (FOXCDX): the header is byte 0x7FFFFFFE and record n is
//     0x7FFFFFFE - n; the file lock covers the header byte and every record
//     byte the table can ever have: the greatest record number is
//     (2^31 - header length - 2) / (record length + 1).
// Both leave the byte 0x7FFFFFFF alone; it marks how a table is open: every
// shared open holds a read lock on it and an exclusive open a write lock, so
// an exclusive open refuses, and is refused by, any other open.

#include <cstdint>

namespace lk::rdd {

struct LockRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

class LockScheme {
 public:
  enum class Kind { Clipper, Fox };

  LockScheme() = default;
  LockScheme(Kind kind, uint32_t headerLength, uint32_t recordLength)
      : kind_(kind), headerLength_(headerLength), recordLength_(recordLength) {}

  static constexpr uint64_t kOpenModeByte = 0x7FFFFFFF;

  Kind kind() const { return kind_; }

  LockRange record(uint32_t recno) const {
    if (kind_ == Kind::Clipper) return {kClipperBase + recno, 1};
    return {kFoxHeader - recno, 1};
  }
  LockRange header() const {
    if (kind_ == Kind::Clipper) return {kClipperBase, 1};
    return {kFoxHeader, 1};
  }
  LockRange file() const {
    if (kind_ == Kind::Clipper) return {kClipperBase, kClipperBase};
    uint64_t most = maxRecords();
    return {kFoxHeader - most, most + 1};
  }
  // The greatest record number whose lock byte lies in the lock region.
  uint64_t maxRecords() const {
    if (kind_ == Kind::Clipper) return kClipperBase - 1;
    return ((uint64_t(1) << 31) - headerLength_ - 2) / (uint64_t(recordLength_) + 1);
  }

 private:
  static constexpr uint64_t kClipperBase = 1000000000;
  static constexpr uint64_t kFoxHeader = 0x7FFFFFFE;
  Kind kind_ = Kind::Clipper;
  uint32_t headerLength_ = 0;
  uint32_t recordLength_ = 0;
};

}  // namespace lk::rdd
