#include "host/rdd/dbt/dbt.h"

#include <cstring>
#include <vector>

#include "host/rdd/area/rdd_error.h"
#include "host/rdd/dbf/block_memo.h"

namespace lk::rdd {

namespace {

constexpr uint32_t kBlock = 512;
constexpr char kEnd = 0x1A;

std::vector<uint8_t> emptyDbtHeader() {
  std::vector<uint8_t> h(kBlock, 0);
  h[0] = 1;  // the next free block, little-endian
  return h;
}

class DbtFile final : public BlockMemoFile {
 public:
  explicit DbtFile(const MemoOpen& o) : BlockMemoFile(o, kBlock, kBlock, false) {
    if (file_.size() < kBlock) damaged("its header is cut short");
  }

  std::string read(uint32_t block) override {
    if (block == 0) return {};
    uint64_t at = uint64_t(block) * kBlock;
    uint64_t size = file_.size();
    if (at >= size) damaged("block " + std::to_string(block) + " lies past its end");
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
    std::vector<uint8_t> out(size_t(blocksFor(text.size() + 2)) * kBlock, 0);
    std::memcpy(out.data(), text.data(), text.size());
    out[text.size()] = kEnd;
    out[text.size() + 1] = kEnd;
    return append(out);
  }

 private:
  std::vector<uint8_t> emptyHeader() const override { return emptyDbtHeader(); }
};

}  // namespace

const MemoFormat& dbtFormat() {
  static const MemoFormat format{
      "DBT",
      [](const std::string& path, const std::string& display) { createMemoFile(path, display, emptyDbtHeader()); },
      [](const MemoOpen& o) -> std::unique_ptr<MemoFile> { return std::make_unique<DbtFile>(o); },
  };
  return format;
}

}  // namespace lk::rdd
