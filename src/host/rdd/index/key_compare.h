#pragma once
// How the index formats compare keys: byte for byte, unsigned, and equal
// keys by their record numbers.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace lk::rdd {

// Eight bytes against eight as big-endian numbers: -1, 0 or 1.
inline int compare8(const char* a, const char* b) {
  uint64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  if (x == y) return 0;
  if constexpr (std::endian::native == std::endian::little) {
    x = __builtin_bswap64(x);
    y = __builtin_bswap64(y);
  }
  return x < y ? -1 : 1;
}

// n bytes against n bytes, unsigned: -1, 0 or 1. Eight at a time, since the
// searches of a seek compare short keys most of the time and a call of
// memcmp costs more than the comparing; a tail of fewer than eight is
// compared as the last eight bytes, whose first ones are known equal by then.
inline int compareBytes(const char* a, const char* b, size_t n) {
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      if (int c = compare8(a + i, b + i)) return c;
    }
    return i < n ? compare8(a + n - 8, b + n - 8) : 0;
  }
  for (; n > 0; ++a, ++b, --n) {
    if (*a != *b) return uint8_t(*a) < uint8_t(*b) ? -1 : 1;
  }
  return 0;
}

// Entry i of a run of keys of keyLen bytes each (and their record numbers)
// against a key and record number: negative, 0 or positive.
inline int compareEntry(const std::string& keys, int keyLen, const std::vector<uint32_t>& recs, int i,
                        std::string_view key, uint32_t recno) {
  int c = compareBytes(&keys[size_t(i) * keyLen], key.data(), size_t(keyLen));
  if (c != 0) return c < 0 ? -1 : 1;
  uint32_t r = recs[size_t(i)];
  return r < recno ? -1 : r > recno ? 1 : 0;
}
// Entry i's key against the bytes of `key` (at most keyLen of them); every
// entry matches an empty key.
inline int comparePrefix(const std::string& keys, int keyLen, int i, std::string_view key) {
  size_t n = std::min(key.size(), size_t(keyLen));
  if (n == 0) return 0;
  return compareBytes(&keys[size_t(i) * keyLen], key.data(), n);
}

}  // namespace lk::rdd
