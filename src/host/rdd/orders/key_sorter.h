#pragma once
// Sorting the entries of an order being built, in bounded memory.
//
// An order build reads the table once and gives every record's key here; the
// entries come back in key order (bytes, then record number) so that they go
// into the new index from left to right, which fills its pages. At most about
// `memoryLimit` bytes of entries are held: a fuller batch is sorted and
// written to an unnamed temporary file as a run, and the runs are merged when
// the entries are drained. So a build never holds the table, nor all of its
// keys, in memory.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lk::rdd::orders {

class KeySorter {
 public:
  explicit KeySorter(int keyLen, size_t memoryLimit = size_t(16) << 20);
  ~KeySorter();
  KeySorter(const KeySorter&) = delete;
  KeySorter& operator=(const KeySorter&) = delete;

  using Take = std::function<void(std::string_view key, uint32_t recno)>;

  // `key` must be keyLen bytes.
  void add(std::string_view key, uint32_t recno);
  // Gives every entry in order; they stay, so that they can be read again.
  // Entries added afterwards are given by the next read.
  void read(const Take& take);
  // Gives every entry in order, once; the sorter is empty afterwards.
  void drain(const Take& take);
  uint64_t size() const { return count_; }

 private:
  // The sort key of a batch entry: its first 8 bytes as a number (high byte
  // first), sorted by radix passes over its bytes, and its place; only
  // entries of equal prefixes are compared further.
#pragma pack(push, 4)
  struct Slot {
    uint64_t prefix;
    uint32_t at;
  };
#pragma pack(pop)
  // An entry's first 8 bytes as a number, as the batch's slots hold them.
  uint64_t prefixOf(const char* entry) const;
  void sortBatch();
  void spill();
  void clear();

  size_t keyLen_;
  size_t entryLen_;  // key, then the record number high byte first, so bytes order the entries
  size_t limit_;
  std::vector<char> batch_;  // the first used_ bytes hold the batch's entries
  size_t used_ = 0;
  std::vector<Slot> order_;
  std::vector<Slot> spare_;  // the radix passes' second buffer
  bool sorted_ = false;  // order_ holds the batch sorted
  std::FILE* runs_ = nullptr;
  std::vector<std::pair<uint64_t, uint64_t>> runSpans_;  // first entry, entries
  uint64_t count_ = 0;
};

}  // namespace lk::rdd::orders
