/*
 * Reads and writes memo texts stored as runs of equal-sized blocks and hands the format out as a
 * table of a name, a creator and an opener. A write yields the number of the block where the text
 * begins, and a later read takes that number back. The block size is read from the header on
 * opening, and every offset depends on it.
 */
#include "host/rdd/fpt/fpt.h"

#include <cstring>
#include <vector>

#include "host/rdd/area/rdd_error.h"
#include "host/rdd/dbf/block_memo.h"
#include "host/os/bytes.h"

namespace lk::rdd {

namespace {

constexpr uint32_t kHeader = 512;
constexpr uint32_t kNewBlockSize = 64;
constexpr uint32_t kTextType = 1;


std::vector<uint8_t> emptyFptHeader(uint32_t blockSize) {
  std::vector<uint8_t> h(kHeader, 0);
  // Rounds the header up to whole blocks: (512 + 64 - 1) / 64 = 8, so the first memo goes to block
  // 8, byte 512.
  os::putBe32(h.data(), (kHeader + blockSize - 1) / blockSize);
  h[6] = uint8_t(blockSize >> 8);
  h[7] = uint8_t(blockSize);
  return h;
}

class FptFile final : public BlockMemoFile {
 public:
  explicit FptFile(const MemoOpen& o) : BlockMemoFile(o, kHeader, kNewBlockSize, true) {
    uint8_t h[8];
    if (file_.readAt(h, sizeof h, 0) != sizeof h) damaged("its header is cut short");
    blockSize_ = uint32_t(h[6]) << 8 | h[7];
    // Offsets are multiples of this size, so 0 would put every memo on top of the header.
    if (blockSize_ == 0) damaged("its block size is 0");
  }

  std::string read(uint32_t block) override {
    // Block 0 lies in the header and stands for an empty text, as write returns it.
    if (block == 0) return {};
    uint64_t at = uint64_t(block) * blockSize_;
    uint64_t size = file_.size();
    if (at + 8 > size) damaged("block " + std::to_string(block) + " lies past its end");
    uint8_t h[8];
    file_.readExact(h, sizeof h, at, "a memo block");
    uint64_t len = os::getBe32(h + 4);
    // The length comes from the file, so it is checked before memory is taken for it.
    if (at + 8 + len > size) damaged("the memo at block " + std::to_string(block) + " runs past its end");
    std::string out(size_t(len), '\0');
    file_.readExact(out.data(), out.size(), at + 8, "a memo");
    return out;
  }

  uint32_t write(std::string_view text) override {
    if (text.empty()) return 0;
    if (text.size() > 0x7FFFFFF0u) fail(kErrLimit, "A memo text is too long", file_.displayName());
    // Whole blocks with a zeroed tail: at 64 bytes, a 100-byte text needs 108 and takes 128.
    std::vector<uint8_t> out(size_t(blocksFor(8 + uint64_t(text.size())) * blockSize_), 0);
    os::putBe32(out.data(), kTextType);
    os::putBe32(out.data() + 4, uint32_t(text.size()));
    std::memcpy(out.data() + 8, text.data(), text.size());
    return append(out);
  }

 private:
  std::vector<uint8_t> emptyHeader() const override { return emptyFptHeader(blockSize_); }
};

}  // namespace

const MemoFormat& fptFormat() {
  static const MemoFormat format{
      "FPT",
      [](const std::string& path, const std::string& display) {
        createMemoFile(path, display, emptyFptHeader(kNewBlockSize));
      },
      [](const MemoOpen& o) -> std::unique_ptr<MemoFile> { return std::make_unique<FptFile>(o); },
  };
  return format;
}

}  // namespace lk::rdd
