#include "host/rdd/fpt/fpt.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/rdd/area/rdd_error.h"
#include "host/rdd/area/table_file.h"

namespace lk::rdd {

namespace {

constexpr uint32_t kHeader = 512;
constexpr uint32_t kNewBlockSize = 64;
constexpr uint32_t kTextType = 1;
constexpr int kHeaderWaitMs = 2000;

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
void putBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

std::vector<uint8_t> emptyHeader(uint32_t blockSize) {
  std::vector<uint8_t> h(kHeader, 0);
  putBe32(h.data(), (kHeader + blockSize - 1) / blockSize);
  h[6] = uint8_t(blockSize >> 8);
  h[7] = uint8_t(blockSize);
  return h;
}

class FptFile final : public MemoFile {
 public:
  explicit FptFile(const MemoOpen& o)
      : file_(o.path, o.writable ? TableFile::Mode::ReadWrite : TableFile::Mode::ReadOnly, o.display),
        shared_(o.shared),
        lock_(o.headerLock) {
    uint8_t h[8];
    if (file_.readAt(h, sizeof h, 0) != sizeof h)
      fail(kErrCorruption, "Damaged memo file " + o.display + ": its header is cut short", o.display);
    blockSize_ = uint32_t(h[6]) << 8 | h[7];
    if (blockSize_ == 0) fail(kErrCorruption, "Damaged memo file " + o.display + ": its block size is 0", o.display);
  }

  std::string read(uint32_t block) override {
    if (block == 0) return {};
    uint64_t at = uint64_t(block) * blockSize_;
    uint64_t size = file_.size();
    if (at + 8 > size)
      fail(kErrCorruption,
           "Damaged memo file " + file_.displayName() + ": block " + std::to_string(block) + " lies past its end",
           file_.displayName());
    uint8_t h[8];
    file_.readExact(h, sizeof h, at, "a memo block");
    uint64_t len = be32(h + 4);
    if (at + 8 + len > size)
      fail(kErrCorruption,
           "Damaged memo file " + file_.displayName() + ": the memo at block " + std::to_string(block) +
               " runs past its end",
           file_.displayName());
    std::string out(size_t(len), '\0');
    file_.readExact(out.data(), out.size(), at + 8, "a memo");
    return out;
  }

  uint32_t write(std::string_view text) override {
    if (text.empty()) return 0;
    if (text.size() > 0x7FFFFFF0u) fail(kErrLimit, "A memo text is too long", file_.displayName());
    bool lock = shared_;
    if (lock && !file_.lockWaiting(lock_.offset, lock_.length, true, kHeaderWaitMs))
      fail(kErrLock, "Cannot lock memo file " + file_.displayName() + " to write", file_.displayName());
    try {
      uint32_t block = nextFree();
      uint64_t bytes = 8 + uint64_t(text.size());
      uint64_t blocks = (bytes + blockSize_ - 1) / blockSize_;
      if (uint64_t(block) + blocks > 0xFFFFFFF0u) fail(kErrLimit, "Memo file " + file_.displayName() + " is full", file_.displayName());
      std::vector<uint8_t> out(size_t(blocks * blockSize_), 0);
      putBe32(out.data(), kTextType);
      putBe32(out.data() + 4, uint32_t(text.size()));
      std::memcpy(out.data() + 8, text.data(), text.size());
      file_.writeAt(out.data(), out.size(), uint64_t(block) * blockSize_);
      setNextFree(uint32_t(block + blocks));
      if (lock) file_.unlock(lock_.offset, lock_.length);
      return block;
    } catch (...) {
      if (lock) file_.unlock(lock_.offset, lock_.length);
      throw;
    }
  }

  void clear() override {
    file_.truncate(0);
    std::vector<uint8_t> h = emptyHeader(blockSize_);
    file_.writeAt(h.data(), h.size(), 0);
    known_ = be32(h.data());
  }

  void sync() override { file_.sync(); }
  void close() override { file_.close(); }

 private:
  // The header's next block, or the end of the file when the header lags
  // behind it, so a memo is never written over another.
  uint32_t nextFree() {
    if (!shared_ && known_) return known_;
    uint8_t b[4];
    file_.readExact(b, 4, 0, "the memo header");
    uint64_t atEnd = (file_.size() + blockSize_ - 1) / blockSize_;
    uint64_t first = (kHeader + blockSize_ - 1) / blockSize_;
    uint64_t next = std::max<uint64_t>({be32(b), atEnd, first});
    if (next > 0xFFFFFFF0u) fail(kErrLimit, "Memo file " + file_.displayName() + " is full", file_.displayName());
    return uint32_t(next);
  }
  void setNextFree(uint32_t next) {
    uint8_t b[4];
    putBe32(b, next);
    file_.writeAt(b, 4, 0);
    known_ = next;
  }

  TableFile file_;
  bool shared_;
  LockRange lock_;
  uint32_t blockSize_ = kNewBlockSize;
  uint32_t known_ = 0;
};

}  // namespace

const MemoFormat& fptFormat() {
  static const MemoFormat format{
      "FPT",
      [](const std::string& path, const std::string& display) {
        TableFile f(path, TableFile::Mode::Create, display);
        std::vector<uint8_t> h = emptyHeader(kNewBlockSize);
        f.writeAt(h.data(), h.size(), 0);
        f.sync();
      },
      [](const MemoOpen& o) -> std::unique_ptr<MemoFile> { return std::make_unique<FptFile>(o); },
  };
  return format;
}

}  // namespace lk::rdd
