#pragma once
// What the block-addressed memo files (DBT, FPT) share: a memo is stored in
// fresh blocks at the end of the file, and the header's first four bytes hold
// the next free block (in the format's byte order). A shared open takes the
// header lock while it hands out blocks, so that two writers never get the
// same ones. An exclusive open writes the header only at sync and close: a
// header that lags behind is safe, since the next free block is never taken
// below the end of the file.

#include <cstdint>
#include <string>
#include <vector>

#include "host/rdd/area/table_file.h"
#include "host/rdd/dbf/memo_file.h"

namespace lk::rdd {

class BlockMemoFile : public MemoFile {
 public:
  void clear() override;
  void sync() override;
  void close() override;

 protected:
  // headerSize: the bytes before the first block; blockSize as new files have
  // it (a format that records it sets blockSize_ from the header).
  BlockMemoFile(const MemoOpen& o, uint32_t headerSize, uint32_t blockSize, bool bigEndian);

  // The header of an empty file of this block size.
  virtual std::vector<uint8_t> emptyHeader() const = 0;
  // Stores a memo image of whole blocks in fresh blocks; gives the first.
  uint32_t append(const std::vector<uint8_t>& image);
  // Bytes to whole blocks.
  uint64_t blocksFor(uint64_t bytes) const { return (bytes + blockSize_ - 1) / blockSize_; }
  // Raises a corruption error naming the file ("Damaged memo file <name>: <what>").
  [[noreturn]] void damaged(const std::string& what) const;

  TableFile file_;
  uint32_t blockSize_;

 private:
  uint32_t nextFree();
  void setNextFree(uint32_t next);

  bool shared_;
  LockRange lock_;
  uint32_t headerSize_;
  bool bigEndian_;
  uint32_t known_ = 0;  // the next free block as last read or written
  bool headerDue_ = false;
};

// Writes a new memo file that holds only its header.
void createMemoFile(const std::string& path, const std::string& display, const std::vector<uint8_t>& header);

}  // namespace lk::rdd
