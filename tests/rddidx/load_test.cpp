// Orders written from sorted entries in one go (the way order builds fill
// them), orders held exclusively, and the change counter that lets a shared
// handle keep its pages: each checked against what the order must hold,
// through a fresh open that walks every page.

#include <sys/wait.h>

#include <algorithm>
#include <random>
#include <set>

#include "rdd/index_support.h"
#include "rddidx/orders.h"

namespace rddidx {
namespace {

using Entries = std::vector<std::pair<std::string, uint32_t>>;

struct LoadCase {
  const char* name;
  uint32_t entries;
  int keyLen;
  uint32_t distinct;  // keys drawn from this many values, so that equal keys sort by record
};

class Loading : public ::testing::TestWithParam<std::tuple<Format, LoadCase>> {
 protected:
  void SetUp() override { lk::initRuntime(); }
};

Entries sortedEntries(const LoadCase& c, uint32_t seed) {
  std::mt19937 rng(seed);
  Entries e;
  for (uint32_t r = 1; r <= c.entries; ++r) {
    std::string k = std::to_string(rng() % c.distinct);
    k.resize(size_t(c.keyLen), ' ');
    e.emplace_back(k, r);
  }
  std::sort(e.begin(), e.end());
  return e;
}

TEST_P(Loading, AFreshOpenWalksEveryEntryAndTheOrderKeepsChanging) {
  auto [f, c] = GetParam();
  TempDir dir;
  std::string path = dir.file(fileName(f));
  Entries want = sortedEntries(c, c.entries);
  createOrder(f, path, Spec{'C', c.keyLen})->load(want);

  auto o = openOrder(f, path);  // every page checked
  EXPECT_EQ(o->count(), want.size());
  Entries got;
  for (bool on = o->first(); on; on = o->next()) got.emplace_back(o->key(), o->recno());
  ASSERT_TRUE(got == want);
  std::mt19937 rng(3);
  for (int i = 0; i < 300 && !want.empty(); ++i) {
    auto& [k, r] = want[rng() % want.size()];
    ASSERT_TRUE(o->goTo(k, r)) << k << " " << r;
  }
  // Inserts and removals on the loaded tree, then a fresh open checks it again.
  std::set<std::pair<std::string, uint32_t>> now(want.begin(), want.end());
  for (uint32_t i = 0; i < 2000; ++i) {
    if (!want.empty() && i % 2 == 0) {
      auto& e = want[rng() % want.size()];
      if (now.erase(e)) {
        ASSERT_TRUE(o->remove(e.first, e.second));
      }
    } else {
      std::string k = std::to_string(rng() % (c.distinct + 1));
      k.resize(size_t(c.keyLen), ' ');
      uint32_t r = c.entries + 1 + i;
      ASSERT_TRUE(o->insert(k, r));
      now.insert({k, r});
    }
  }
  o.reset();
  o = openOrder(f, path);
  EXPECT_EQ(o->count(), now.size());
  auto it = now.begin();
  for (bool on = o->first(); on; on = o->next(), ++it) {
    ASSERT_NE(it, now.end());
    ASSERT_EQ(o->key(), it->first);
    ASSERT_EQ(o->recno(), it->second);
  }
  EXPECT_EQ(it, now.end());
}

const LoadCase kLoadCases[] = {
    {"empty", 0, 8, 10},
    {"one", 1, 8, 10},
    {"one_leaf", 40, 8, 1000},
    {"two_leaves", 120, 8, 1000},
    {"three_levels", 60000, 8, 1000000},
    {"equal_keys", 20000, 8, 7},
    {"long_keys", 3000, 200, 100000},
};

INSTANTIATE_TEST_SUITE_P(Shapes, Loading,
                         ::testing::Combine(::testing::Values(Format::Ntx, Format::Cdx), ::testing::ValuesIn(kLoadCases)),
                         [](const auto& p) {
                           return std::string(formatName(std::get<0>(p.param))) + "_" + std::get<1>(p.param).name;
                         });

class Holding : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override { lk::initRuntime(); }
};

TEST_P(Holding, LoadingAnOrderThatHoldsKeysIsRefused) {
  TempDir dir;
  std::string path = dir.file(fileName(GetParam()));
  auto o = createOrder(GetParam(), path, Spec{'C', 4});
  ASSERT_TRUE(o->insert("AAAA", 1));
  EXPECT_THROW(o->load({{"BBBB", 2}}), lk::rdd::IndexError);
  o.reset();
  EXPECT_EQ(openOrder(GetParam(), path)->count(), 1u);
}

// A process that holds an order exclusively and dies before its changes are
// written leaves the file marked: the next open refuses it as damaged. Once
// synced, the file opens with every change.
TEST_P(Holding, ChangesHeldExclusivelyReachTheFileAtSyncAndADeathBeforeIsRefused) {
  const Format f = GetParam();
  TempDir dir;
  std::string path = dir.file(fileName(f));
  createOrder(f, path, Spec{'C', 8});
  for (bool synced : {false, true}) {
    SCOPED_TRACE(synced ? "synced" : "died first");
    ASSERT_NO_FATAL_FAILURE(rddtest::inChildren(1, [&](int) {
      auto o = openOrder(f, path);
      o->setExclusive();
      for (uint32_t r = 1; r <= 5000; ++r) {
        std::string k = std::to_string(r * 7919 % 5000);
        k.resize(8, ' ');
        o->insert(k, r);
      }
      if (synced) o->sync();
      _exit(0);  // no destructors: as a kill would leave it
      return 0;
    }));
    if (!synced) {
      try {
        openOrder(f, path);
        ADD_FAILURE() << "a file left part way was opened";
      } catch (const lk::rdd::IndexError& e) {
        EXPECT_EQ(e.genCode(), lk::kErrCorruption) << e.what();
      }
      createOrder(f, path, Spec{'C', 8});  // built again, as the table access does
      continue;
    }
    auto o = openOrder(f, path);
    EXPECT_EQ(o->count(), 5000u);
    EXPECT_TRUE(o->seek("4999", false, false).found);
  }
}

// A shared handle keeps its pages between calls; another process's change
// moves the change counter on, and the next seek sees it.
TEST_P(Holding, ASharedHandleSeesAnotherProcesssChangeAtItsNextSeek) {
  const Format f = GetParam();
  TempDir dir;
  std::string path = dir.file(fileName(f));
  {
    auto o = createOrder(f, path, Spec{'C', 8});
    Entries e;
    for (uint32_t r = 1; r <= 20000; ++r) e.emplace_back(std::to_string(100000 + r) + "  ", r);
    o->load(e);
  }
  auto a = openOrder(f, path);
  ASSERT_FALSE(a->seek("099999", false, false).found);
  ASSERT_TRUE(a->seek("110000", false, false).found);
  ASSERT_NO_FATAL_FAILURE(rddtest::inChildren(1, [&](int) {
    auto b = openOrder(f, path, false);
    bool ok = b->insert("099999  ", 20001) && b->remove("110000  ", 10000);
    return ok ? 0 : 1;
  }));
  SeekResult r = a->seek("099999", false, false);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.recno, 20001u);
  EXPECT_FALSE(a->seek("110000", false, false).found);
  EXPECT_EQ(a->count(), 20000u);
}

INSTANTIATE_TEST_SUITE_P(BothFormats, Holding, ::testing::Values(Format::Ntx, Format::Cdx),
                         [](const auto& p) { return std::string(formatName(p.param)); });

}  // namespace
}  // namespace rddidx
