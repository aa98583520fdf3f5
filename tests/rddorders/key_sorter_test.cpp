// The sorter of order builds gives every entry back once, ordered by key
// bytes (unsigned) and then record number, whether the entries fit its
// memory or go through runs on disk.

#include "host/rdd/orders/key_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct SortCase {
  const char* name;
  size_t entries;
  int keyLen;
  size_t memory;  // bytes the sorter may hold
};

class KeySorting : public ::testing::TestWithParam<SortCase> {};

TEST_P(KeySorting, GivesEveryEntryBackInOrder) {
  const SortCase& c = GetParam();
  std::mt19937 rng(uint32_t(c.entries));
  // Few distinct keys, so that equal keys sort by record; bytes above 0x7F among them.
  const std::string alphabet = "AaZ \x80\xFF";
  std::vector<std::pair<std::string, uint32_t>> want;
  lk::rdd::orders::KeySorter sorter(c.keyLen, c.memory);
  for (size_t i = 0; i < c.entries; ++i) {
    std::string k;
    for (int b = 0; b < c.keyLen; ++b) k += alphabet[rng() % (b < 2 ? alphabet.size() : 2)];
    uint32_t recno = uint32_t(rng() % 4000000000u) + 1;
    want.emplace_back(k, recno);
    sorter.add(k, recno);
  }
  EXPECT_EQ(sorter.size(), c.entries);
  std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
    int cmp = std::memcmp(a.first.data(), b.first.data(), a.first.size());
    return cmp != 0 ? cmp < 0 : a.second < b.second;
  });
  std::vector<std::pair<std::string, uint32_t>> got;
  // Read back as often as asked (a unique order's build counts its keys first).
  sorter.read([&](std::string_view k, uint32_t r) { got.emplace_back(std::string(k), r); });
  EXPECT_TRUE(got == want);
  got.clear();
  sorter.drain([&](std::string_view k, uint32_t r) { got.emplace_back(std::string(k), r); });
  EXPECT_TRUE(got == want);
  EXPECT_EQ(sorter.size(), 0u);
  // Drained, it starts empty again.
  sorter.add(std::string(size_t(c.keyLen), 'Q'), 7);
  got.clear();
  sorter.drain([&](std::string_view k, uint32_t r) { got.emplace_back(std::string(k), r); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second, 7u);
}

// Entries added after a read come with the ones before, whether those went
// through runs on disk or stayed in memory.
TEST(KeySorting, EntriesAddedAfterAReadJoinTheNextOne) {
  for (size_t memory : {size_t(1) << 20, size_t(64) << 10}) {
    lk::rdd::orders::KeySorter sorter(10, memory);
    std::vector<std::pair<std::string, uint32_t>> want;
    auto add = [&](uint32_t from, uint32_t to) {
      for (uint32_t r = from; r < to; ++r) {
        std::string k = std::to_string(r * 2654435761u % 100000u);
        k.resize(10, ' ');
        sorter.add(k, r);
        want.emplace_back(k, r);
      }
    };
    auto readAll = [&] {
      std::vector<std::pair<std::string, uint32_t>> got;
      sorter.read([&](std::string_view k, uint32_t r) { got.emplace_back(std::string(k), r); });
      return got;
    };
    add(1, 5000);
    readAll();
    add(5000, 9000);
    std::sort(want.begin(), want.end());
    EXPECT_TRUE(readAll() == want) << "memory " << memory;
  }
}

const SortCase kCases[] = {
    {"none", 0, 4, 1 << 20},
    {"in_memory", 5000, 8, 1 << 20},
    {"many_runs", 60000, 6, 64 << 10},
    {"short_keys_in_runs", 30000, 2, 64 << 10},
    {"long_keys_in_runs", 3000, 240, 64 << 10},
};

INSTANTIATE_TEST_SUITE_P(Sizes, KeySorting, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
