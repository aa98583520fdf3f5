/*
 * Sizes, packs and unpacks one leaf block: entries grow up from the head, stored key bytes grow
 * down from the end of the block, and the gap between them is recorded as free space. The sizing
 * functions and the encoder use the same helpers for entry width, shared heads and trailing
 * filler, so they agree on what fits. The decoder takes its widths from the head of the block
 * instead, and has to run front to back because a key copies its shared head from the key before
 * it.
 */
#include "host/rdd/cdx/cdx_leaf.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "host/rdd/index/page_bytes.h"

namespace lk::rdd::cdx {

namespace {

// Zero still takes one bit. A key length of 10 gives 4 bits, enough for a count from 0 to 10.
int bitsFor(uint64_t x) { return std::max(1, int(std::bit_width(x))); }

// How many leading bytes a and b share, at most `most`; eight compared at a
// time, since sorted keys share long heads.
int sharedHead(const char* a, const char* b, int most) {
  int d = 0;
  for (; d + 8 <= most; d += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + d, 8);
    std::memcpy(&y, b + d, 8);
    if (x != y) {
      uint64_t diff = x ^ y;
      // The first differing byte in memory is the low end of the number on a little-endian machine
      // and the high end on a big-endian one, so equal bits are counted from that end; 19 equal
      // bits mean 2 equal bytes.
      int same = std::endian::native == std::endian::little ? std::countr_zero(diff) : std::countl_zero(diff);
      return d + same / 8;
    }
  }
  while (d < most && a[d] == b[d]) ++d;
  return d;
}

int trailingFiller(const char* k, int kl, char filler) {
  int tr = 0;
  while (tr < kl && k[kl - 1 - tr] == filler) ++tr;
  return tr;
}

int itemBytesFor(uint32_t maxRec, int dupTrailBits) { return std::max(3, (bitsFor(maxRec) + 2 * dupTrailBits + 7) / 8); }

}  // namespace

int storedBytes(const char* k, const char* prev, int kl, char filler) {
  int tr = trailingFiller(k, kl, filler);
  // The shared head is sought only in front of the trailing filler, so the two counts never
  // overlap. With blank filler, "AB  " after "ABC " has tr 2 and d 2 and stores nothing.
  int d = prev ? sharedHead(prev, k, kl - tr) : 0;
  return kl - d - tr;
}

int leafStoredBytes(const std::string& keys, int kl, char filler) {
  int used = 0;
  // A key length of zero counts as no keys, which avoids dividing by it.
  const int n = kl > 0 ? int(keys.size() / size_t(kl)) : 0;
  const char* p = keys.data();
  for (int i = 0; i < n; ++i) used += storedBytes(p + size_t(i) * kl, i > 0 ? p + size_t(i - 1) * kl : nullptr, kl, filler);
  return used;
}

// One larger record number can widen all n entries: at key length 10 the two counts take 8 bits,
// so 65535 fits 3 bytes but 65536 needs 4.
bool leafRoom(int n, int stored, uint32_t maxRec, int kl) {
  return n * itemBytesFor(maxRec, bitsFor(uint64_t(kl))) + stored <= kLeafRoom;
}

bool leafFits(const std::string& keys, const std::vector<uint32_t>& rec, int kl, char filler) {
  const int n = int(rec.size());
  uint32_t maxRec = 0;
  for (uint32_t r : rec) maxRec = std::max(maxRec, r);
  int used = n * itemBytesFor(maxRec, bitsFor(uint64_t(kl)));
  if (used > kLeafRoom) return false;
  const char* p = keys.data();
  for (int i = 0; i < n; ++i) {
    used += storedBytes(p + size_t(i) * kl, i > 0 ? p + size_t(i - 1) * kl : nullptr, kl, filler);
    if (used > kLeafRoom) return false;
  }
  return true;
}

bool encodeLeaf(const std::string& keys, const std::vector<uint32_t>& rec, int kl, char filler, const LeafLinks& links,
                uint8_t* buf) {
  const int n = int(rec.size());
  const int dt = bitsFor(uint64_t(kl));
  uint32_t maxRec = 0;
  for (uint32_t r : rec) maxRec = std::max(maxRec, r);
  int itemBytes = itemBytesFor(maxRec, dt);
  // The record number gets the bits the two counts leave over, at most 32. With key length 1 and a
  // 31-bit record number the entry is 5 bytes, which leaves 38 bits, cut to 32.
  int recBits = std::min(32, itemBytes * 8 - 2 * dt);
  int used = n * itemBytes;
  if (used > kLeafRoom) return false;
  // Every entry takes at least three bytes, so a leaf that fits holds at
  // most this many; key lengths fit a byte.
  constexpr int kMost = kLeafRoom / 3;
  uint8_t dup[kMost], trail[kMost];
  for (int i = 0; i < n; ++i) {
    const char* k = &keys[size_t(i) * kl];
    int tr = trailingFiller(k, kl, filler);
    int d = i > 0 ? sharedHead(k - kl, k, kl - tr) : 0;
    dup[i] = uint8_t(d);
    trail[i] = uint8_t(tr);
    used += kl - d - tr;
  }
  if (used > kLeafRoom) return false;
  if (!buf) return true;
  std::memset(buf, 0, kBlock);
  putLe16(buf, uint16_t(2 | (links.isRoot ? 1 : 0)));
  putLe16(buf + 2, uint16_t(n));
  putLe32(buf + 4, links.left);
  putLe32(buf + 8, links.right);
  putLe16(buf + 12, uint16_t(kLeafRoom - used));
  // Shifting a 32-bit one by 32 places is undefined, so the full mask is written out.
  putLe32(buf + 14, recBits >= 32 ? 0xFFFFFFFFu : (1u << recBits) - 1);
  buf[18] = uint8_t((1u << dt) - 1);
  buf[19] = uint8_t((1u << dt) - 1);
  buf[20] = uint8_t(recBits);
  buf[21] = uint8_t(dt);
  buf[22] = uint8_t(dt);
  buf[23] = uint8_t(itemBytes);
  int p = kBlock;
  for (int i = 0; i < n; ++i) {
    uint64_t v = uint64_t(rec[size_t(i)]) | (uint64_t(dup[i]) << recBits) | (uint64_t(trail[i]) << (recBits + dt));
    for (int b = 0; b < itemBytes; ++b) buf[kLeafHead + i * itemBytes + b] = uint8_t(v >> (8 * b));
    int stored = kl - dup[i] - trail[i];
    p -= stored;
    std::memcpy(buf + p, &keys[size_t(i) * kl + dup[i]], size_t(stored));
  }
  return true;
}

// keys and rec may be partly filled when an error text comes back.
std::string decodeLeaf(const uint8_t* buf, int n, int kl, char filler, char* keys, uint32_t* rec) {
  int freeSpace = getLe16(buf + 12);
  uint32_t recMask = getLe32(buf + 14);
  int dupMask = buf[18], trailMask = buf[19], recBits = buf[20], dupBits = buf[21], trailBits = buf[22];
  int itemBytes = buf[23];
  // An entry is gathered in a 64-bit number, so wider entries are refused, as are fields that add
  // up to more bits than the entry has.
  if (itemBytes < 1 || itemBytes > 8 || recBits > 32 || recBits + dupBits + trailBits > itemBytes * 8) {
    return "the leaf's bit counts do not hold";
  }
  if (n * itemBytes > kLeafRoom) return "key count " + std::to_string(n) + " does not fit the node";
  int p = kBlock;
  const int floor = kLeafHead + n * itemBytes;
  for (int i = 0; i < n; ++i) {
    uint64_t v = 0;
    for (int b = itemBytes - 1; b >= 0; --b) v = (v << 8) | buf[kLeafHead + i * itemBytes + b];
    uint32_t r = uint32_t(v & recMask);
    int dup = int((v >> recBits) & uint64_t(dupMask));
    int trail = int((v >> (recBits + dupBits)) & uint64_t(trailMask));
    // The first key has nothing before it to copy, and counts adding up to more than kl would make
    // the stored length negative.
    if (dup + trail > kl || (i == 0 && dup > 0)) return "duplicate and trailing counts do not hold";
    int stored = kl - dup - trail;
    p -= stored;
    if (p < floor) return "keys overrun the entries (the counts do not hold)";
    char* k = keys + size_t(i) * kl;
    if (dup > 0) std::memcpy(k, k - kl, size_t(dup));
    std::memcpy(k + dup, buf + p, size_t(stored));
    std::memset(k + dup + stored, filler, size_t(trail));
    if (r == 0) return "an entry has record number 0";
    rec[i] = r;
  }
  // The gap must match to the byte. One key storing 3 bytes with a 3-byte entry uses 6 of 488, so
  // the head says 482, and here p is 509 and floor 27.
  if (freeSpace != p - floor) return "the free space count does not hold";
  return {};
}

}  // namespace lk::rdd::cdx
