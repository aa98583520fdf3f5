// The compact leaf codec byte for byte: the entries with their record
// number, shared-head and trailing-filler fields packed by the leaf's masks,
// the key bytes stored from the block's end down, and the room a leaf has.

#include "host/rdd/cdx/cdx_leaf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rddidx {
namespace {

using lk::rdd::cdx::decodeLeaf;
using lk::rdd::cdx::encodeLeaf;
using lk::rdd::cdx::kBlock;
using lk::rdd::cdx::LeafLinks;
using lk::rdd::cdx::leafFits;
using lk::rdd::cdx::leafRoom;
using lk::rdd::cdx::leafStoredBytes;

struct LeafCase {
  const char* name;
  int keyLen;
  std::string keys;
  std::vector<uint32_t> rec;
  LeafLinks links;
  std::vector<uint8_t> head;                           // bytes 0..23
  std::vector<uint8_t> entries;                        // from byte 24 on
  std::vector<std::pair<int, std::string>> keyBytes;   // key bytes at their offsets
};

std::vector<LeafCase> leafCases() {
  return {
      // Record numbers up to 300 and key length 4: three-byte entries,
      // 18 record bits, 3 bits for each count.
      {"root, shared heads and trailing blanks", 4, std::string("AB  ABC ABCD"), {1, 2, 300}, {true, 0xFFFFFFFF, 0xFFFFFFFF},
       {0x03, 0x00, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xDB, 0x01,                  // 488 - 9 entry bytes - 4 key bytes
        0xFF, 0xFF, 0x03, 0x00,      // record mask: 18 bits
        0x07, 0x07, 18, 3, 3, 3},
       {0x01, 0x00, 0x40,            // rec 1, shares 0, 2 trailing
        0x02, 0x00, 0x28,            // rec 2, shares 2 ("AB"), 1 trailing
        0x2C, 0x01, 0x0C},           // rec 300, shares 3 ("ABC"), none trailing
       {{508, "DCAB"}}},
      // Key length 2 and record 65536: still three bytes, 20 record bits,
      // 2 bits for each count; an all-blank key stores nothing.
      {"linked, an all-blank key", 2, std::string("  A "), {65536, 5}, {false, 0x400, 0x600},
       {0x02, 0x00, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00,
        0xE1, 0x01,                  // 488 - 6 - 1
        0xFF, 0xFF, 0x0F, 0x00,      // 20 bits
        0x03, 0x03, 20, 2, 2, 3},
       {0x00, 0x00, 0x81,            // rec 65536, 2 trailing
        0x05, 0x00, 0x40},           // rec 5, 1 trailing
       {{511, "A"}}},
  };
}

TEST(CdxLeaf, EncodesTheLayoutAndDecodesItBack) {
  for (const LeafCase& c : leafCases()) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> expect(kBlock, 0);
    std::copy(c.head.begin(), c.head.end(), expect.begin());
    std::copy(c.entries.begin(), c.entries.end(), expect.begin() + 24);
    for (const auto& [off, bytes] : c.keyBytes) std::copy(bytes.begin(), bytes.end(), expect.begin() + off);

    std::vector<uint8_t> buf(kBlock, 0xEE);
    ASSERT_TRUE(encodeLeaf(c.keys, c.rec, c.keyLen, ' ', c.links, buf.data()));
    EXPECT_EQ(buf, expect);

    const int n = int(c.rec.size());
    std::string keys(size_t(n) * c.keyLen, '\0');
    std::vector<uint32_t> rec(static_cast<size_t>(n));
    EXPECT_EQ(decodeLeaf(expect.data(), n, c.keyLen, ' ', keys.data(), rec.data()), "");
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(rec, c.rec);
  }
}

TEST(CdxLeaf, DecodeNamesWhatDoesNotHold) {
  const LeafCase c = leafCases()[0];
  std::vector<uint8_t> good(kBlock);
  ASSERT_TRUE(encodeLeaf(c.keys, c.rec, c.keyLen, ' ', c.links, good.data()));
  struct Damage {
    const char* what;
    int at;
    uint8_t value;
  } damages[] = {
      {"duplicate and trailing counts do not hold", 26, 0x44},  // the first key shares a head
      {"an entry has record number 0", 24, 0x00},
      {"the free space count does not hold", 12, 0xDC},
      {"the leaf's bit counts do not hold", 23, 9},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> buf = good;
    buf[size_t(d.at)] = d.value;
    std::string keys(3 * 4, '\0');
    std::vector<uint32_t> rec(3);
    EXPECT_EQ(decodeLeaf(buf.data(), 3, 4, ' ', keys.data(), rec.data()), d.what);
  }
}

// Keys of ten bytes with no shared head: 3 entry bytes and 10 key bytes each.
// 37 of them and one storing 4 bytes fill the 488 bytes exactly.
TEST(CdxLeaf, RoomAtTheEdgeOfAFullLeaf) {
  const int kl = 10;
  std::string keys;
  std::vector<uint32_t> rec;
  for (int i = 0; i < 37; ++i) {
    keys += char('0' + i) + std::string(kl - 1, 'x');
    rec.push_back(uint32_t(i + 1));
  }
  for (const auto& [last, fits] : {std::pair{std::string("Vxxx      "), true}, {std::string("Vxxxx     "), false}}) {
    SCOPED_TRACE(last);
    std::string all = keys + last;
    std::vector<uint32_t> recs = rec;
    recs.push_back(38);
    int stored = leafStoredBytes(all, kl, ' ');
    EXPECT_EQ(stored, 370 + (fits ? 4 : 5));
    EXPECT_EQ(leafRoom(38, stored, 38, kl), fits);
    EXPECT_EQ(leafFits(all, recs, kl, ' '), fits);
    std::vector<uint8_t> buf(kBlock, 0xEE);
    EXPECT_EQ(encodeLeaf(all, recs, kl, ' ', {}, buf.data()), fits);
    if (fits) {
      EXPECT_EQ(buf[12], 0);  // no free byte left
      EXPECT_EQ(buf[13], 0);
    } else {
      EXPECT_EQ(buf, std::vector<uint8_t>(kBlock, 0xEE));  // left untouched
    }
  }
  // A record number that needs a fourth entry byte takes the room of 38 entries.
  // (16 record bits beside two 4-bit counts).
  EXPECT_TRUE(leafRoom(38, 374, (1u << 16) - 1, kl));
  EXPECT_FALSE(leafRoom(38, 374, 1u << 16, kl));
}

}  // namespace
}  // namespace rddidx
