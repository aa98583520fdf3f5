/*
 * Hands out blocks at the end of a memo file and keeps the next free number in its header. A
 * shared append reads that number from the file and writes it back, all under the header lock. An
 * exclusive append keeps it in known_ and marks the header due, and sync or close writes it later.
 */
#include "host/rdd/dbf/block_memo.h"

#include <algorithm>

#include "host/rdd/area/rdd_error.h"
#include "host/os/bytes.h"

namespace lk::rdd {

namespace {

constexpr int kHeaderWaitMs = 2000;
constexpr uint64_t kMostBlocks = 0xFFFFFFF0u;


}  // namespace

BlockMemoFile::BlockMemoFile(const MemoOpen& o, uint32_t headerSize, uint32_t blockSize, bool bigEndian)
    : file_(o.path, o.writable ? TableFile::Mode::ReadWrite : TableFile::Mode::ReadOnly, o.display),
      blockSize_(blockSize),
      shared_(o.shared),
      lock_(o.headerLock),
      headerSize_(headerSize),
      bigEndian_(bigEndian) {
  // Nobody else writes an exclusive open's memos: they may be read from a mapping.
  file_.setMapped(!shared_);
}

void BlockMemoFile::damaged(const std::string& what) const {
  fail(kErrCorruption, "Damaged memo file " + file_.displayName() + ": " + what, file_.displayName());
}

uint32_t BlockMemoFile::append(const std::vector<uint8_t>& image) {
  bool lock = shared_;
  if (lock && !file_.lockWaiting(lock_.offset, lock_.length, true, kHeaderWaitMs))
    fail(kErrLock, "Cannot lock memo file " + file_.displayName() + " to write", file_.displayName());
  try {
    uint32_t block = nextFree();
    // The division rounds down, so the image must already be padded to whole blocks: 1024 bytes at
    // block size 512 advance the number by 2.
    uint64_t blocks = image.size() / blockSize_;
    if (uint64_t(block) + blocks > kMostBlocks)
      fail(kErrLimit, "Memo file " + file_.displayName() + " is full", file_.displayName());
    // The memo is written before the header counts it; stopping in between leaves a header that
    // lags, which nextFree makes up for from the file size.
    file_.writeAt(image.data(), image.size(), uint64_t(block) * blockSize_);
    if (shared_) {
      setNextFree(uint32_t(block + blocks));
    } else {
      known_ = uint32_t(block + blocks);
      headerDue_ = true;
    }
    if (lock) file_.unlock(lock_.offset, lock_.length);
    return block;
  } catch (...) {
    if (lock) file_.unlock(lock_.offset, lock_.length);
    throw;
  }
}

void BlockMemoFile::sync() {
  if (headerDue_) setNextFree(known_);
  file_.sync();
}

void BlockMemoFile::close() {
  if (file_.isOpen() && headerDue_) {
    try {
      setNextFree(known_);
    } catch (...) {
      // The file is closed even when the header cannot be written, and the error still reaches the
      // caller.
      file_.close();
      throw;
    }
  }
  file_.close();
}

void BlockMemoFile::clear() {
  // The header first, then the cut: a clear cut short leaves a whole header.
  std::vector<uint8_t> h = emptyHeader();
  file_.writeAt(h.data(), h.size(), 0);
  file_.truncate(h.size());
  // Without this an exclusive append after a clear would go on from the old number, far past the
  // new end.
  known_ = bigEndian_ ? os::getBe32(h.data()) : os::getLe32(h.data());
  headerDue_ = false;
}

// The header's next block, or the end of the file when the header lags
// behind it, so a memo is never written over another.
uint32_t BlockMemoFile::nextFree() {
  // Only an exclusive open can rely on the number in memory, since another writer may have moved a
  // shared one. Zero means none is known yet.
  if (!shared_ && known_) return known_;
  uint8_t b[4];
  file_.readExact(b, 4, 0, "the memo header");
  uint64_t stored = bigEndian_ ? os::getBe32(b) : os::getLe32(b);
  // With 512-byte blocks, a stored 5 and a file of 4000 bytes, the size rounds up to 8 blocks, so
  // block 8 is next. The header size keeps the header's own blocks from being handed out.
  uint64_t next = std::max<uint64_t>({stored, blocksFor(file_.size()), blocksFor(headerSize_)});
  if (next > kMostBlocks) fail(kErrLimit, "Memo file " + file_.displayName() + " is full", file_.displayName());
  return uint32_t(next);
}

void BlockMemoFile::setNextFree(uint32_t next) {
  uint8_t b[4];
  if (bigEndian_) os::putBe32(b, next);
  else os::putLe32(b, next);
  file_.writeAt(b, 4, 0);
  known_ = next;
  headerDue_ = false;
}

void createMemoFile(const std::string& path, const std::string& display, const std::vector<uint8_t>& header) {
  TableFile f(path, TableFile::Mode::Create, display);
  f.writeAt(header.data(), header.size(), 0);
  f.sync();
}

}  // namespace lk::rdd
