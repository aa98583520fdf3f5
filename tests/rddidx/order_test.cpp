// Orders of both formats against a sorted reference: random inserts, key
// changes and removals, then every walk and every kind of seek must agree.

#include <random>
#include <set>
#include <unordered_map>
#include <vector>

#include "rddidx/orders.h"

namespace rddidx {
namespace {

using Entry = std::pair<std::string, uint32_t>;
using Ref = std::set<Entry>;

// Numbers are whole cents: rng() % 20001 - 10000 runs from -100.00 to 100.00. Logicals have just
// two values, which makes long runs of equal keys told apart by record number alone.
lk::Value randomValue(char type, std::mt19937& rng, int len) {
  switch (type) {
    case 'N': {
      int cents = int(rng() % 20001) - 10000;
      return lk::Value::number(cents / 100.0, 10, 2);
    }
    case 'D':
      return rng() % 50 == 0 ? lk::Value(lk::Date{}) : lk::Value(lk::Date{int32_t(2451545 + rng() % 3000)});
    case 'L':
      return lk::Value(rng() % 2 == 0);
    default: {
      // A small alphabet makes shared prefixes, duplicates and trailing blanks common.
      std::string s(size_t(rng() % (len + 1)), ' ');
      for (char& c : s) c = "ABC D"[rng() % 5];
      return lk::Value(s);
    }
  }
}

// Moves the cursor, so a caller must not rely on its position afterwards. The reference iterator
// advances in step and is tested against the end before it is dereferenced; the check after each
// loop catches an order that stops short.
void expectWalks(Order& o, const Ref& ref) {
  auto it = ref.begin();
  for (bool on = o.first(); on; on = o.next(), ++it) {
    ASSERT_NE(it, ref.end()) << "the order has more entries than the reference";
    ASSERT_EQ(o.key(), it->first);
    ASSERT_EQ(o.recno(), it->second);
  }
  ASSERT_EQ(it, ref.end()) << "the order ends early";
  auto rit = ref.rbegin();
  for (bool on = o.last(); on; on = o.prev(), ++rit) {
    ASSERT_NE(rit, ref.rend());
    ASSERT_EQ(o.key(), rit->first);
    ASSERT_EQ(o.recno(), rit->second);
  }
  ASSERT_EQ(rit, ref.rend());
  ASSERT_EQ(o.count(), ref.size());
}

// What a seek must find in the reference.
void expectSeek(Order& o, const Ref& ref, const std::string& s, bool soft, bool last, int keyLen) {
  // Matching keys are those that begin with s. Record 0 sorts before the records used here, and
  // padding with 0xFF up to keyLen gives the highest key with that prefix: for "AB" and length 12,
  // lo starts at "AB" and hi stands just past "AB" plus ten 0xFF bytes. s must not be longer than
  // keyLen, or the unsigned subtraction wraps.
  auto lo = ref.lower_bound({s, 0});
  auto hi = ref.upper_bound({s + std::string(size_t(keyLen) - s.size(), '\xFF'), UINT32_MAX});
  bool present = lo != hi;
  SeekResult r = o.seek(s, soft, last);
  ASSERT_EQ(r.found, present) << "seek " << s << " soft " << soft << " last " << last;
  if (present) {
    auto want = last ? std::prev(hi) : lo;
    ASSERT_EQ(r.recno, want->second);
    ASSERT_EQ(o.key(), want->first);
    return;
  }
  // On a miss lo equals hi, so hi is the first entry above s, where a soft seek has to land. A
  // hard seek, or a soft one above the highest key, must report eof and record 0.
  if (soft && hi != ref.end()) {
    ASSERT_FALSE(r.eof);
    ASSERT_EQ(r.recno, hi->second);
    ASSERT_EQ(o.key(), hi->first);
  } else {
    ASSERT_TRUE(r.eof);
    ASSERT_EQ(r.recno, 0u);
  }
}

struct Case {
  Format format;
  char type;
  // Held exclusively: changed pages stay in the cache, go to the file only
  // when the cache lets them go, and are read back from there.
  bool held = false;
};

class RandomOrder : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { lk::initRuntime(); }
};

TEST_P(RandomOrder, AgreesWithSortedReference) {
  const Case c = GetParam();
  TempDir dir;
  std::string path = dir.file(fileName(c.format));
  Spec spec{c.type, 12, false};
  auto o = createOrder(c.format, path, spec);
  if (c.held) o->setExclusive();
  o->setCacheLimit(32);  // small, so that pages leave and come back
  // A fixed seed per type and format lets a failure be repeated. held is left out of it, so a held
  // case runs the same operations as its plain counterpart.
  std::mt19937 rng(1234u + unsigned(c.type) + (c.format == Format::Cdx ? 7u : 0u));
  // ref, keyOf and live describe the same entries and must change together: keyOf gives a record's
  // current key for removal, live allows a random pick by index.
  Ref ref;
  std::unordered_map<uint32_t, std::string> keyOf;
  std::vector<uint32_t> live;
  // Numbers are never handed out twice, so a new record cannot collide with an entry already in
  // the set.
  uint32_t nextRec = 1;
  auto pickLive = [&]() -> size_t { return size_t(rng() % live.size()); };

  const int kOps = 100000;
  for (int op = 1; op <= kOps; ++op) {
    // Runs of changes under one held lock, as a work area's bulk update makes them.
    if (op % 20 == 1) o->lockWrite();
    // Two draws in four insert, one changes and one removes, so the order gains about one entry
    // per four operations and ends near 25000.
    unsigned what = rng() % 4;
    if (live.empty() || what < 2) {
      std::string k = o->bytes(randomValue(c.type, rng, spec.len));
      uint32_t r = nextRec++;
      ASSERT_TRUE(o->insert(k, r));
      ref.insert({k, r});
      keyOf[r] = k;
      live.push_back(r);
    } else if (what == 2) {  // the record's key changes
      uint32_t r = live[pickLive()];
      std::string k = o->bytes(randomValue(c.type, rng, spec.len));
      // The old key comes from keyOf, so this has to run before keyOf[r] is overwritten. Removing
      // first also keeps a draw of the same key from meeting its own old entry.
      ASSERT_TRUE(o->remove(keyOf[r], r));
      ASSERT_TRUE(o->insert(k, r));
      ref.erase({keyOf[r], r});
      ref.insert({k, r});
      keyOf[r] = k;
    } else {  // the record goes
      size_t i = pickLive();
      uint32_t r = live[i];
      ASSERT_TRUE(o->remove(keyOf[r], r));
      ASSERT_FALSE(o->remove(keyOf[r], r)) << "removed twice";
      ref.erase({keyOf[r], r});
      keyOf.erase(r);
      live[i] = live.back();
      live.pop_back();
    }
    // Locks taken at operations 1, 21, 41 end at 20, 40, 60. Since 1000 and 10000 are multiples of
    // 20, the checks below run after the unlock.
    if (op % 20 == 0) o->unlock();
    if (op % 1000 == 0 && !ref.empty()) {
      // The cursor stays on its entry across changes and steps on from where
      // a removed entry stood.
      auto it = std::next(ref.begin(), long(rng() % ref.size()));
      Entry e = *it;
      ASSERT_TRUE(o->goTo(e.first, e.second));
      ASSERT_EQ(o->keyNo(), uint64_t(std::distance(ref.begin(), it)) + 1);
      std::string other = o->bytes(randomValue(c.type, rng, spec.len));
      ASSERT_TRUE(o->insert(other, nextRec));
      ref.insert({other, nextRec});
      keyOf[nextRec] = other;
      live.push_back(nextRec++);
      ASSERT_EQ(o->key(), e.first);
      ASSERT_TRUE(o->remove(e.first, e.second));
      // Looked up after other went in, since other may sort right behind e and is then the
      // expected next entry. Erasing e from a std::set leaves this iterator valid.
      auto after = ref.upper_bound(e);
      ref.erase(e);
      live.erase(std::find(live.begin(), live.end(), e.second));
      keyOf.erase(e.second);
      bool on = o->next();
      ASSERT_EQ(on, after != ref.end());
      if (on) {
        ASSERT_EQ(o->recno(), after->second);
      }
    }
    if (op % 10000 == 0) {
      ASSERT_NO_FATAL_FAILURE(expectWalks(*o, ref));
      for (int s = 0; s < 60; ++s) {
        std::string probe;
        if (!ref.empty() && s % 2 == 0) {
          probe = std::next(ref.begin(), long(rng() % ref.size()))->first;
        } else {
          probe = o->bytes(randomValue(c.type, rng, spec.len));
        }
        // Cuts a 12-byte character key to between 1 and 12 bytes, so that seeks by prefix are
        // covered too.
        if (c.type == 'C' && s % 3 == 0) probe = probe.substr(0, 1 + rng() % probe.size());
        // Four successive probes cover the flags: hard first, hard last, soft first, soft last.
        ASSERT_NO_FATAL_FAILURE(expectSeek(*o, ref, probe, s % 4 >= 2, s % 2 == 1, o->keyLen()));
      }
    }
  }
  o->verify();
  // Closing this handle first means the final walk reads what the file holds, not pages left in
  // this cache.
  o.reset();
  auto again = openOrder(c.format, path);
  ASSERT_NO_FATAL_FAILURE(expectWalks(*again, ref));
}

INSTANTIATE_TEST_SUITE_P(AllFormatsAndKeyTypes, RandomOrder,
                         ::testing::Values(Case{Format::Ntx, 'C'}, Case{Format::Ntx, 'N'}, Case{Format::Ntx, 'D'},
                                           Case{Format::Ntx, 'L'}, Case{Format::Cdx, 'C'}, Case{Format::Cdx, 'N'},
                                           Case{Format::Cdx, 'D'}, Case{Format::Cdx, 'L'},
                                           Case{Format::Ntx, 'C', true}, Case{Format::Cdx, 'C', true}),
                         [](const auto& p) {
                           return std::string(formatName(p.param.format)) + "_" + p.param.type +
                                  (p.param.held ? "_held" : "");
                         });

class Orders : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override { lk::initRuntime(); }
};

TEST_P(Orders, EmptyOrderHasNothingToFind) {
  TempDir dir;
  auto o = createOrder(GetParam(), dir.file(fileName(GetParam())), Spec{'C', 6});
  EXPECT_FALSE(o->first());
  EXPECT_FALSE(o->last());
  EXPECT_EQ(o->count(), 0u);
  SeekResult r = o->seek("AB", true, false);
  EXPECT_FALSE(r.found);
  EXPECT_TRUE(r.eof);
  EXPECT_FALSE(o->remove("AB    ", 1));
  o->verify();
}

// Arrival decides, not the record number: 5 comes first and stays, although 2 is lower. Removal
// matches key and record together, so asking for 2 leaves the entry of 5 in place.
TEST_P(Orders, UniqueOrderKeepsTheFirstRecordOfAKey) {
  TempDir dir;
  auto o = createOrder(GetParam(), dir.file(fileName(GetParam())), Spec{'C', 4, true});
  EXPECT_TRUE(o->insert("KOT ", 5));
  EXPECT_FALSE(o->insert("KOT ", 2)) << "a second record with the same key";
  EXPECT_TRUE(o->insert("PIES", 3));
  EXPECT_EQ(o->count(), 2u);
  SeekResult r = o->seek("KOT", false, false);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.recno, 5u);
  EXPECT_FALSE(o->remove("KOT ", 2)) << "record 2 was never in the order";
  EXPECT_TRUE(o->remove("KOT ", 5));
  EXPECT_TRUE(o->insert("KOT ", 2)) << "the key is free again";
  EXPECT_EQ(o->seek("KOT", false, false).recno, 2u);
}

TEST_P(Orders, KeysOfTheWrongLengthAreRefused) {
  TempDir dir;
  auto o = createOrder(GetParam(), dir.file(fileName(GetParam())), Spec{'C', 4});
  try {
    o->insert("TOO LONG", 1);
    FAIL() << "no error";
  } catch (const lk::rdd::IndexError& e) {
    EXPECT_EQ(e.genCode(), lk::kErrDataWidth);
  }
  EXPECT_EQ(o->count(), 0u);
}

TEST_P(Orders, BulkBuildUnderOneLockReachesTheFileAtUnlock) {
  TempDir dir;
  std::string path = dir.file(fileName(GetParam()));
  auto o = createOrder(GetParam(), path, Spec{'C', 8});
  o->setCacheLimit(16);
  o->lockWrite();
  for (uint32_t r = 1; r <= 20000; ++r) {
    char buf[16];
    // 7919 shares no factor with 20000, so the 20000 records get every number from 0 to 19999
    // once, in scattered order: 7919, 15838, 3757 and so on.
    snprintf(buf, sizeof buf, "%08u", (r * 7919u) % 20000u);
    ASSERT_TRUE(o->insert(buf, r));
  }
  o->unlock();
  // o is still open here, so whatever this second handle finds must have reached the file by the
  // end of unlock.
  auto again = openOrder(GetParam(), path);
  EXPECT_EQ(again->count(), 20000u);
  SeekResult r = again->seek("00010000", false, false);
  EXPECT_TRUE(r.found);
  // Every entry removed again leaves an empty order whose pages are reused.
  auto size0 = std::filesystem::file_size(path);
  for (uint32_t r2 = 1; r2 <= 20000; ++r2) {
    char buf[16];
    snprintf(buf, sizeof buf, "%08u", (r2 * 7919u) % 20000u);
    ASSERT_TRUE(again->remove(buf, r2));
  }
  EXPECT_EQ(again->count(), 0u);
  again->verify();
  for (uint32_t r2 = 1; r2 <= 20000; ++r2) {
    char buf[16];
    snprintf(buf, sizeof buf, "%08u", r2);
    ASSERT_TRUE(again->insert(buf, r2));
  }
  again->verify();
  EXPECT_LE(std::filesystem::file_size(path), size0) << "freed pages were not reused";
}

INSTANTIATE_TEST_SUITE_P(BothFormats, Orders, ::testing::Values(Format::Ntx, Format::Cdx),
                         [](const auto& p) { return std::string(formatName(p.param)); });

TEST(CdxBagTags, TagsShareTheBagAndCanBeRemoved) {
  lk::initRuntime();
  TempDir dir;
  std::string path = dir.file("bag.cdx");
  {
    auto bag = lk::rdd::cdx::CdxBag::create(path);
    // Names arrive in mixed case but are matched without regard to it and listed in upper case,
    // sorted as text, which puts KLIENT10 before KLIENT2. The key expression keeps its case.
    for (const char* name : {"klient2", "KLIENT1", "KLIENT10"}) {
      lk::rdd::cdx::TagOptions o;
      o.key = std::string("NAME+\"") + name + "\"";
      o.keyLen = 10;
      auto& t = bag->addTag(name, o);
      for (uint32_t r = 1; r <= 3000; ++r) ASSERT_TRUE(t.insert(lk::rdd::cdx::keyBytes(lk::Value(std::to_string(r)), 10), r));
    }
    EXPECT_EQ(bag->tagNames(), (std::vector<std::string>{"KLIENT1", "KLIENT10", "KLIENT2"}));
    bag->verify();
    EXPECT_TRUE(bag->removeTag("klient10"));
    EXPECT_FALSE(bag->removeTag("KLIENT10"));
    bag->verify();
  }
  auto bag = lk::rdd::cdx::CdxBag::open(path);
  EXPECT_EQ(bag->tagNames(), (std::vector<std::string>{"KLIENT1", "KLIENT2"}));
  ASSERT_NE(bag->tag("Klient2"), nullptr);
  EXPECT_EQ(bag->tag("KLIENT2")->keyText(), "NAME+\"klient2\"");
  EXPECT_EQ(bag->tag("KLIENT2")->count(), 3000u);
  EXPECT_EQ(bag->tag("KLIENT10"), nullptr);
  // A new tag takes the blocks the removed one gave back.
  auto before = std::filesystem::file_size(path);
  lk::rdd::cdx::TagOptions o;
  o.key = "NAME";
  o.keyLen = 10;
  auto& t = bag->addTag("NOWY", o);
  for (uint32_t r = 1; r <= 2000; ++r) ASSERT_TRUE(t.insert(lk::rdd::cdx::keyBytes(lk::Value(std::to_string(r)), 10), r));
  bag->verify();
  // The new tag has 2000 keys against the 3000 of the removed one, so reuse should cover nearly
  // all it needs; 1024 bytes of growth are allowed.
  EXPECT_LE(std::filesystem::file_size(path), before + 2 * 512);
}

}  // namespace
}  // namespace rddidx
