#include "host/rdd/dbt/dbt.h"

#include <cstring>
#include <vector>

#include "host/rdd/area/rdd_error.h"
#include "host/rdd/area/table_file.h"

namespace lk::rdd {

namespace {

constexpr uint32_t kBlock = 512;
constexpr char kEnd = 0x1A;
constexpr int kHeaderWaitMs = 2000;

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> emptyHeader() {
  std::vector<uint8_t> h(kBlock, 0);
  put32(h.data(), 1);
  return h;
}

class DbtFile final : public MemoFile {
 public:
  explicit DbtFile(const MemoOpen& o)
      : file_(o.path, o.writable ? TableFile::Mode::ReadWrite : TableFile::Mode::ReadOnly, o.display),
        shared_(o.shared),
        lock_(o.headerLock) {
    if (file_.size() < kBlock) fail(kErrCorruption, "Damaged memo file " + o.display + ": its header is cut short", o.display);
  }

  std::string read(uint32_t block) override {
    if (block == 0) return {};
    uint64_t at = uint64_t(block) * kBlock;
    uint64_t size = file_.size();
    if (at >= size)
      fail(kErrCorruption,
           "Damaged memo file " + file_.displayName() + ": block " + std::to_string(block) + " lies past its end",
           file_.displayName());
    std::string out;
    char buf[kBlock];
    while (at < size) {
      size_t got = file_.readAt(buf, kBlock, at);
      if (got == 0) break;
      const void* end = std::memchr(buf, kEnd, got);
      if (end) {
        out.append(buf, size_t(static_cast<const char*>(end) - buf));
        return out;
      }
      out.append(buf, got);
      at += got;
    }
    // Unterminated at the end of the file: what is there is the text.
    return out;
  }

  uint32_t write(std::string_view text) override {
    if (text.empty()) return 0;
    if (text.find(kEnd) != std::string_view::npos)
      fail(kErrDataType, "A memo text for " + file_.displayName() + " holds the end-of-text byte 0x1A", file_.displayName());
    bool lock = shared_;
    if (lock && !file_.lockWaiting(lock_.offset, lock_.length, true, kHeaderWaitMs))
      fail(kErrLock, "Cannot lock memo file " + file_.displayName() + " to write", file_.displayName());
    try {
      uint32_t block = nextFree();
      uint64_t bytes = text.size() + 2;
      uint32_t blocks = uint32_t((bytes + kBlock - 1) / kBlock);
      std::vector<char> out(size_t(blocks) * kBlock, 0);
      std::memcpy(out.data(), text.data(), text.size());
      out[text.size()] = kEnd;
      out[text.size() + 1] = kEnd;
      file_.writeAt(out.data(), out.size(), uint64_t(block) * kBlock);
      setNextFree(block + blocks);
      if (lock) file_.unlock(lock_.offset, lock_.length);
      return block;
    } catch (...) {
      if (lock) file_.unlock(lock_.offset, lock_.length);
      throw;
    }
  }

  void clear() override {
    file_.truncate(0);
    std::vector<uint8_t> h = emptyHeader();
    file_.writeAt(h.data(), h.size(), 0);
    known_ = 1;
  }

  void sync() override { file_.sync(); }
  void close() override { file_.close(); }

 private:
  // The header's next block, or the end of the file when the header lags
  // behind it, so a text is never written over another.
  uint32_t nextFree() {
    if (!shared_ && known_) return known_;
    uint8_t b[4];
    file_.readExact(b, 4, 0, "the memo header");
    uint64_t atEnd = (file_.size() + kBlock - 1) / kBlock;
    uint64_t next = std::max<uint64_t>({le32(b), atEnd, 1});
    if (next > 0xFFFFFFF0u) fail(kErrLimit, "Memo file " + file_.displayName() + " is full", file_.displayName());
    return uint32_t(next);
  }
  void setNextFree(uint32_t next) {
    uint8_t b[4];
    put32(b, next);
    file_.writeAt(b, 4, 0);
    known_ = next;
  }

  TableFile file_;
  bool shared_;
  LockRange lock_;
  uint32_t known_ = 0;
};

}  // namespace

const MemoFormat& dbtFormat() {
  static const MemoFormat format{
      "DBT",
      [](const std::string& path, const std::string& display) {
        TableFile f(path, TableFile::Mode::Create, display);
        std::vector<uint8_t> h = emptyHeader();
        f.writeAt(h.data(), h.size(), 0);
        f.sync();
      },
      [](const MemoOpen& o) -> std::unique_ptr<MemoFile> { return std::make_unique<DbtFile>(o); },
  };
  return format;
}

}  // namespace lk::rdd
