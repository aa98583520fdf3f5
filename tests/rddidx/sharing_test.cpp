// Two processes adding to one index file at the same time lose no entry: the
// lock and the fresh look at the header after taking it keep them apart.

#include <random>
#include <set>

#include "rdd/index_support.h"
#include "rddidx/orders.h"

namespace rddidx {
namespace {

std::string keyFor(uint32_t recno) {
  std::mt19937 rng(recno);
  char b[16];
  snprintf(b, sizeof b, "%08u", unsigned(rng() % 5000));  // many equal keys across the two writers
  return b;
}

class TwoProcesses : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override { lk::initRuntime(); }
};

TEST_P(TwoProcesses, InsertingIntoOneFileLoseNothing) {
  const Format f = GetParam();
  TempDir dir;
  std::string path = dir.file(fileName(f));
  {
    auto o = createOrder(f, path, Spec{'C', 8});
    if (f == Format::Cdx) {
      // a second tag in the same bag: both writers change both, sharing the free list and directory
      lk::rdd::cdx::TagOptions t;
      t.key = "NAME2";
      t.keyLen = 8;
      static_cast<CdxOrder&>(*o).bag().addTag("SECOND", t);
    }
  }
  const uint32_t perChild = 3000;
  ASSERT_NO_FATAL_FAILURE(rddtest::inChildren(2, [&](int c) {
    int rc = 0;
    try {
      auto o = openOrder(f, path, false);
      lk::rdd::cdx::CdxTag* second = nullptr;
      if (f == Format::Cdx) second = static_cast<CdxOrder&>(*o).bag().tag("SECOND");
      for (uint32_t i = 0; i < perChild; ++i) {
        uint32_t r = 1 + 2 * i + uint32_t(c);  // the children add odd and even records
        if (!o->insert(keyFor(r), r)) rc = 2;
        if (second && !second->insert(keyFor(r + 7), r)) rc = 2;
        if (i % 500 == 0) o->seek(keyFor(r), false, false);
      }
    } catch (const std::exception& e) {
      fprintf(stderr, "child %d: %s\n", c, e.what());
      rc = 1;
    }
    return rc;
  }));
  auto o = openOrder(f, path);  // checked in full
  std::set<std::pair<std::string, uint32_t>> want;
  for (uint32_t r = 1; r <= 2 * perChild; ++r) want.insert({keyFor(r), r});
  auto it = want.begin();
  for (bool on = o->first(); on; on = o->next(), ++it) {
    ASSERT_NE(it, want.end());
    ASSERT_EQ(o->key(), it->first);
    ASSERT_EQ(o->recno(), it->second);
  }
  EXPECT_EQ(it, want.end());
  if (f == Format::Cdx) {
    lk::rdd::cdx::CdxTag* second = static_cast<CdxOrder&>(*o).bag().tag("SECOND");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->count(), 2 * perChild);
  }
}

TEST_P(TwoProcesses, ACursorSeesAnotherHandlesChanges) {
  const Format f = GetParam();
  TempDir dir;
  std::string path = dir.file(fileName(f));
  auto a = createOrder(f, path, Spec{'C', 4});
  for (uint32_t r = 1; r <= 9; r += 2) ASSERT_TRUE(a->insert(std::string(4, char('0' + r)), r));
  auto b = openOrder(f, path);
  ASSERT_TRUE(b->seek("3", false, false).found);
  // The other handle removes the entry b stands on and adds one after it.
  ASSERT_TRUE(a->remove("3333", 3));
  ASSERT_TRUE(a->insert("4444", 4));
  ASSERT_TRUE(b->next());
  EXPECT_EQ(b->key(), "4444");
  EXPECT_EQ(b->count(), 5u);
  EXPECT_EQ(b->keyNo(), 2u);
}

INSTANTIATE_TEST_SUITE_P(BothFormats, TwoProcesses, ::testing::Values(Format::Ntx, Format::Cdx),
                         [](const auto& p) { return std::string(formatName(p.param)); });

}  // namespace
}  // namespace rddidx
