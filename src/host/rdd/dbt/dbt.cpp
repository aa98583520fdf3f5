/*
 * Stores memo texts in 512-byte blocks on top of BlockMemoFile, adding what is particular to this
 * format. No length is stored, so read gathers blocks until it meets the end byte, and write must
 * refuse a text that contains that byte. Block 0 is the header, which leaves 0 free to mean "no
 * memo" in both directions.
 */
#include "host/rdd/dbt/dbt.h"

#include <cstring>
#include <vector>

#include "host/rdd/area/rdd_error.h"
#include "host/rdd/dbf/block_memo.h"

namespace lk::rdd {

namespace {

constexpr uint32_t kBlock = 512;
constexpr char kEnd = 0x1A;
// The longest memo text: as long as the runtime's longest text. A memo that
// reads on past it without its end mark is damaged.
constexpr uint64_t kMostText = 256ull << 20;

std::vector<uint8_t> emptyDbtHeader() {
  std::vector<uint8_t> h(kBlock, 0);
  // The header itself takes block 0, so the first text goes to block 1.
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
    uint32_t limit = 0;
    bool limitKnown = false;
    for (uint64_t b = block;; ++b, at += kBlock) {
      if (b > block) {
        // Only a memo that goes on past its first block needs to know where the next one starts.
        if (!limitKnown) limit = nextStart_ ? nextStart_(block) : 0, limitKnown = true;
        // With a memo at block 5 and the next one at 8, blocks 5 to 7 are searched and reaching 8
        // is an error. A limit of 0 sets no bound; then the end of the file or kMostText stops the
        // search.
        if (limit && b >= limit) noEnd(block, "runs into the memo at block " + std::to_string(limit));
      }
      if (at >= size) noEnd(block, "runs to the end of the file");
      if (out.size() >= kMostText) noEnd(block, "is longer than any text");
      size_t got = file_.readAt(buf, kBlock, at);
      if (got == 0) noEnd(block, "runs to the end of the file");
      // The last block of a file may be shorter than 512 bytes, so only the bytes actually read
      // are searched. The first end byte closes the text; a second one is not required.
      const void* end = std::memchr(buf, kEnd, got);
      if (end) {
        out.append(buf, size_t(static_cast<const char*>(end) - buf));
        return out;
      }
      out.append(buf, got);
    }
  }

  uint32_t write(std::string_view text) override {
    if (text.empty()) return 0;
    if (text.size() >= kMostText) fail(kErrLimit, "A memo text is too long", file_.displayName());
    if (text.find(kEnd) != std::string_view::npos)
      fail(kErrDataType, "A memo text for " + file_.displayName() + " holds the end-of-text byte 0x1A", file_.displayName());
    // The two extra bytes are the end marks: a text of 510 bytes just fits one block, one of 511
    // needs two. The rest of the last block stays zero.
    std::vector<uint8_t> out(size_t(blocksFor(text.size() + 2)) * kBlock, 0);
    std::memcpy(out.data(), text.data(), text.size());
    out[text.size()] = kEnd;
    out[text.size() + 1] = kEnd;
    return append(out);
  }

 private:
  std::vector<uint8_t> emptyHeader() const override { return emptyDbtHeader(); }
  [[noreturn]] void noEnd(uint32_t block, const std::string& how) const {
    damaged("the memo at block " + std::to_string(block) + " has no end mark and " + how);
  }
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
