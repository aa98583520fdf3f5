#pragma once
// One order of an open index file, whatever its format: an NTX file's one
// order or a tag of a CDX bag. It works on key bytes and record numbers, keeps
// a cursor of its own and throws IndexError; the order list of a work area
// drives every format through it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/rdd/index/seek_result.h"
#include "host/value/value.h"

namespace lk::rdd {

// The type and size of an order's keys, found by evaluating its key.
struct KeyDef {
  std::string keyText;
  std::string forText;  // empty: every record
  char type = 'C';      // C N D L
  int size = 0;
  int dec = 0;  // NTX numbers
  bool unique = false;
};

class OrderCursor {
 public:
  virtual ~OrderCursor() = default;
  virtual const std::string& name() const = 0;
  // The key and FOR expressions as the file records them.
  virtual const std::string& keyText() const = 0;
  virtual const std::string& forText() const = 0;
  virtual bool unique() const = 0;
  virtual int keyLen() const = 0;
  // What the order was built with, so that it can be built again.
  virtual KeyDef def(char type) const = 0;
  // The key bytes of a value of the order's type, and the bytes a seek for a
  // value compares with the start of each key.
  virtual std::string keyOf(const Value& v) const = 0;
  virtual std::string seekOf(const Value& v) const = 0;

  // Adds an entry. False (and nothing changes) when the order is unique and
  // holds the key already, or holds this very entry. The key must be keyLen bytes.
  virtual bool insert(std::string_view key, uint32_t recno) = 0;
  // Removes an entry; false when it is not there.
  virtual bool remove(std::string_view key, uint32_t recno) = 0;
  // Seeks the first entry whose key begins with `key` (the last one with
  // `last`). Found: the cursor stands on it. Not found: with `soft` on the
  // first entry after the sought key (eof when none), else at eof.
  virtual SeekResult seek(std::string_view key, bool soft, bool last) = 0;
  // Puts the cursor on this entry; false (cursor at eof) when it is not there.
  virtual bool goTo(std::string_view key, uint32_t recno) = 0;
  // Cursor moves; false when there is no such entry (the cursor is then at eof/bof).
  virtual bool first() = 0;
  virtual bool last() = 0;
  virtual bool next() = 0;
  virtual bool prev() = 0;
  virtual bool positioned() const = 0;
  virtual const std::string& currentKey() const = 0;
  // 0 when the cursor stands on no entry.
  virtual uint32_t currentRecno() const = 0;
  // 1-based position of the cursor's entry in the order; 0 when not on one.
  virtual uint64_t keyNo() = 0;
  virtual uint64_t count() = 0;

  // Gives entries in ascending order to `take`.
  using Entries = std::function<void(const std::function<void(std::string_view key, uint32_t recno)>& take)>;
  // Fills the order, which must be empty, with exactly `count` entries given
  // in ascending order (distinct keys for a unique order), its tree written
  // from the leaves up.
  virtual void load(uint64_t count, const Entries& entries) = 0;
};

}  // namespace lk::rdd
