#pragma once
// The record-and-memo codec seam of the DBF data components: what a table
// cipher plugs into a work area so that records and memos are stored
// enciphered and read back in the clear.
//
// A work area with a codec keeps its record buffer in the clear (fields,
// keys and filters read clear values, so index keys are built from clear
// values and stand in the clear in index files); the codec turns each record
// into its stored bytes as it is written and back as it is read, and each
// memo text likewise. A table that carries the cipher mark (header.h) but
// has no codec refuses every change, so clear bytes never mix with
// enciphered ones.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lk::rdd {

// The field an enciphered table keeps each record's IV in.
inline constexpr char kCipherIvField[] = "__IV";
inline constexpr uint32_t kCipherIvLength = 32;

// Where the record's enciphered bytes lie: every byte from 1 (after the
// deletion flag) to the end of the record but the IV field.
struct CodecLayout {
  uint32_t recordLength = 0;
  uint32_t ivOffset = 0;
  uint32_t ivLength = 0;
};

class RecordCodec {
 public:
  virtual ~RecordCodec() = default;
  // The key check stored in the table's mark: the same 8 bytes for the same
  // key, different ones (in all but a negligible share) for another. A codec
  // without a key gives false.
  virtual bool keyCheck(uint8_t out[8]) const = 0;
  // A clear record into its stored form, in `out` (recordLength bytes): a
  // fresh IV for every call, kept in the IV field; the deletion flag as is.
  virtual void encodeRecord(const CodecLayout& l, const uint8_t* clear, uint8_t* out) = 0;
  // A stored record back in the clear, in place.
  virtual void decodeRecord(const CodecLayout& l, uint8_t* record) = 0;
  // A memo text into its stored form (text without the byte 0x1A, which ends
  // a DBT memo) and back; "" stays "". decodeMemo throws RddError for a
  // stored form it cannot read.
  virtual std::string encodeMemo(std::string_view clear) = 0;
  virtual std::string decodeMemo(std::string_view stored) = 0;
};

}  // namespace lk::rdd
