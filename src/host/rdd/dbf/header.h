#pragma once
// The table header of DBF files, in the two layouts the engines write:
//
//   dBase III / Clipper: version 0x03, or 0x83 with a .dbt memo file;
//     header length 32 + 32 * fields + 1; field descriptors with the name
//     (11 bytes, NUL-padded), type, 4 reserved bytes, length, decimals.
//     Character fields longer than 255 keep the high byte of the length in
//     the decimals byte, as Clipper does.
//   Visual FoxPro: version 0x30; table flags at byte 28 (0x02: memo file);
//     the descriptors carry each field's displacement in the record (bytes
//     12-15) and field flags (byte 18; 0x01 marks a system field such as
//     _NullFlags); after the 0x0D terminator comes the 263-byte backlink.
//
// Both: bytes 1-3 the date of the last update (year, month, day; see stampToday),
// 4-7 the record count, 8-9 the header length, 10-11 the record length
// (the deletion flag included), 29 the code page mark (0x64: code page 852),
// all little-endian. Bytes 16-27, reserved in both layouts and ignored by
// other programs, carry the table cipher's mark (below). Records follow the header, each a flag byte (blank, or
// "*" when deleted) and the fields; 0x1A follows the last record.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/rdd/area/record_codec.h"

namespace lk::rdd {

enum class Layout { DBase, Fox };

struct DbfField {
  std::string name;  // upper case
  char type = 'C';   // C N D L M I, or '0' for FoxPro's _NullFlags
  uint32_t len = 0;
  uint8_t dec = 0;
  uint32_t offset = 0;  // in the record, after the deletion flag at 0
  uint8_t flags = 0;    // FoxPro field flags
  bool system() const { return flags & 0x01; }
};

struct TableHeader {
  Layout layout = Layout::DBase;
  uint8_t version = 0x03;
  uint8_t year = 0, month = 1, day = 1;  // as stampToday writes them
  uint32_t recordCount = 0;
  uint16_t headerLength = 0;
  uint16_t recordLength = 0;
  uint8_t tableFlags = 0;
  uint8_t codePage = 0;
  uint8_t cipherMark[12] = {};   // bytes 16-27, see CipherMark
  std::vector<DbfField> fields;  // system fields included

  bool hasMemoFields() const;
};

inline constexpr uint8_t kCodePage852 = 0x64;
inline constexpr uint8_t kHeaderEnd = 0x0D;
inline constexpr uint8_t kFileEnd = 0x1A;
inline constexpr size_t kFoxBacklink = 263;

// The table cipher's mark, in header bytes 16-27 (kCipherMarkAt): "LKC" and
// the version 1 at 16-19, then at 20-27 the key check of the key the table
// was first enabled with, all zero until then. A table carries the mark when
// it was created with a field __IV (C 32); its records and memos are then
// stored enciphered (record_codec.h). Every byte zero: no mark. Anything else
// that is not a mark of version 1 is a damaged mark.
inline constexpr size_t kCipherMarkAt = 16;

struct CipherMark {
  enum class State { None, Fresh, Keyed, Damaged };
  static State of(const TableHeader& h);
  // A fresh mark (no key check yet).
  static void setFresh(TableHeader& h);
  static void setKeyCheck(TableHeader& h, const uint8_t check[8]);
  static const uint8_t* keyCheck(const TableHeader& h) { return h.cipherMark + 4; }
};

// Today as the header's date bytes: dBase counts years from 1900, Visual
// FoxPro writes the last two digits.
void stampToday(Layout layout, uint8_t out[3]);

// The header length that `bytes` claims (bytes 8-9); needs 32 bytes.
uint16_t claimedHeaderLength(std::span<const uint8_t> first32);

// Parses a whole header (as many bytes as its header length). Throws
// RddError (corruption, or unsupported for field types the engines do not
// read) for anything that does not hold.
TableHeader parseHeader(std::span<const uint8_t> bytes);

// A header for a new table: version, flags, lengths, offsets and descriptors
// filled in from the layout and the fields (name, type, len, dec).
TableHeader newHeader(Layout layout, std::vector<DbfField> fields);
std::vector<uint8_t> buildHeader(const TableHeader& h);

}  // namespace lk::rdd
