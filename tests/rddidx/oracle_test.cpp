// Files written here, read back by an independent reader: Debian's Perl
// XBase::Index (package libdbd-xbase-perl, its index_dump tool) walks NTX
// files and CDX tags; its sequence of keys and records must be ours.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <vector>

#include "host/date/date.h"
#include "rdd/index_support.h"
#include "rddidx/orders.h"

namespace rddidx {
namespace {

using rddtest::dump;
using rddtest::readerAvailable;

// The reader's type may differ from ours, because it describes the stored bytes: a CDX date is
// stored as a double and read as "N", a CDX logical is the letter T or F and read as "C".
struct OracleCase {
  Format format;
  char type;
  const char* readAs;  // the reader's key type
};

class ReadElsewhere : public ::testing::TestWithParam<OracleCase> {
 protected:
  void SetUp() override {
    lk::initRuntime();
    // Without the external reader the tests fail; they are not skipped.
    ASSERT_TRUE(readerAvailable());
  }
};

// Each call advances the caller's generator, so a fixed seed gives the same run of values. Types
// other than N, D and L get a text of 1 to 8 characters, which fits the key length of 8. Logicals
// have only two values, so thousands of equal keys test the order by record number.
lk::Value sample(char type, std::mt19937& rng) {
  switch (type) {
    case 'N':
      return lk::Value::number((int(rng() % 2000001) - 1000000) / 100.0, 10, 2);
    case 'D':
      return lk::Value(lk::Date{int32_t(2415021 + rng() % 60000)});
    case 'L':
      return lk::Value(rng() % 2 == 0);
    default: {
      std::string s(1 + rng() % 8, 'A');
      for (char& c : s) c = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[rng() % 36];
      return lk::Value(s);
    }
  }
}

// The key as the reader prints it.
std::string shown(Format f, char type, const std::string& bytes) {
  // Texts and logicals are compared without the blanks that pad them to the key length.
  if (type == 'C' || type == 'L') {
    std::string s = bytes;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  double v;
  if (f == Format::Ntx) {
    // An NTX date is stored as text, so it is decoded as 'C' and its digits read as one number:
    // 20240131 for 31 January 2024.
    lk::Value k = lk::rdd::ntx::keyValue(bytes, type == 'D' ? 'C' : 'N', 2);
    v = type == 'D' ? std::strtod(k.str().c_str(), nullptr) : k.num();
  } else {
    // CDX dates and numbers are both doubles, so one decoding serves both; a date comes out as its
    // day number.
    v = lk::rdd::cdx::keyValue(bytes, 'N').num();
  }
  std::ostringstream os;
  // The default of six digits would turn 20240131 into 2.02401e+07 and lose the day.
  os.precision(15);
  os << v;
  return os.str();
}

// Our walk of the order against the reader's walk of the file (the order is
// closed in between): the same keys, as the reader prints them, and records.
void expectReaderSeesOurWalk(const OracleCase& c, const std::string& path, std::unique_ptr<Order>& o) {
  // The order comes in by reference because it is closed here; the caller's pointer is null
  // afterwards.
  std::vector<std::pair<std::string, uint32_t>> ours;
  for (bool on = o->first(); on; on = o->next()) ours.emplace_back(shown(c.format, c.type, o->key()), o->recno());
  o.reset();
  // A CDX file is a bag, so the reader needs the tag's name; an NTX file holds a single order and
  // gets none.
  auto theirs = dump(path, c.readAs, c.format == Format::Cdx ? "TEST" : "");
  ASSERT_EQ(theirs.size(), ours.size()) << (theirs.empty() ? std::string() : theirs.front().first + " " + std::to_string(theirs.front().second));
  for (size_t i = 0; i < ours.size(); ++i) {
    // Numbers are compared by value, as the two sides may print them differently. The tolerance of
    // 1e-6 is far below the 0.01 between neighbouring samples, so it cannot hide a wrong key.
    if (c.type == 'N' || c.type == 'D') {
      ASSERT_NEAR(std::strtod(theirs[i].first.c_str(), nullptr), std::strtod(ours[i].first.c_str(), nullptr), 1e-6)
          << "entry " << i;
    } else {
      ASSERT_EQ(theirs[i].first, ours[i].first) << "entry " << i;
    }
    // The record numbers must match exactly, which also proves the order among equal keys.
    ASSERT_EQ(theirs[i].second, ours[i].second) << "entry " << i;
  }
}

TEST_P(ReadElsewhere, SeesTheSameEntriesInTheSameOrder) {
  const OracleCase c = GetParam();
  TempDir dir;
  std::string path = dir.file(fileName(c.format));
  auto o = createOrder(c.format, path, Spec{c.type, 8});
  std::mt19937 rng(99);
  const uint32_t n = 12000;  // several levels of pages
  // One write lock spans all the inserts and is released before the order is walked and closed.
  o->lockWrite();
  for (uint32_t r = 1; r <= n; ++r) ASSERT_TRUE(o->insert(o->bytes(sample(c.type, rng)), r));
  o->unlock();
  ASSERT_NO_FATAL_FAILURE(expectReaderSeesOurWalk(c, path, o));
}

TEST_P(ReadElsewhere, SeesAnOrderLoadedFromSortedEntries) {
  const OracleCase c = GetParam();
  TempDir dir;
  std::string path = dir.file(fileName(c.format));
  auto o = createOrder(c.format, path, Spec{c.type, 8});
  std::mt19937 rng(41);
  std::vector<std::pair<std::string, uint32_t>> entries;
  const uint32_t n = 50000;  // several levels of pages above the leaves
  for (uint32_t r = 1; r <= n; ++r) entries.emplace_back(o->bytes(sample(c.type, rng)), r);
  // Loading expects entries in final order. Pairs sort by key bytes and then by record number, the
  // same order the walk gives for equal keys.
  std::sort(entries.begin(), entries.end());
  o->load(entries);
  // The writing handle is closed before the file is opened afresh.
  o.reset();
  o = openOrder(c.format, path);  // our own full check first
  EXPECT_EQ(o->count(), n);
  ASSERT_NO_FATAL_FAILURE(expectReaderSeesOurWalk(c, path, o));
}

TEST_P(ReadElsewhere, SeesTheOrderAfterRemovals) {
  const OracleCase c = GetParam();
  TempDir dir;
  std::string path = dir.file(fileName(c.format));
  auto o = createOrder(c.format, path, Spec{c.type, 8});
  std::mt19937 rng(7);
  // The key bytes are kept because a removal needs the key together with its record number; record
  // r is at index r - 1.
  std::vector<std::string> keys;
  for (uint32_t r = 1; r <= 6000; ++r) {
    keys.push_back(o->bytes(sample(c.type, rng)));
    ASSERT_TRUE(o->insert(keys.back(), r));
  }
  for (uint32_t r = 1; r <= 6000; ++r) {
    // Only every fourth record stays, 1500 of 6000, so pages lose most of their entries and the
    // tree has to shrink without losing its order.
    if (r % 4 != 0) {
      ASSERT_TRUE(o->remove(keys[r - 1], r));
    }
  }
  std::vector<std::pair<std::string, uint32_t>> ours;
  for (bool on = o->first(); on; on = o->next()) ours.emplace_back(shown(c.format, c.type, o->key()), o->recno());
  o.reset();
  auto theirs = dump(path, c.readAs, c.format == Format::Cdx ? "TEST" : "");
  ASSERT_EQ(theirs.size(), ours.size());
  // Only the record numbers are compared here: each record was inserted once, so its number
  // identifies the entry.
  for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(theirs[i].second, ours[i].second) << "entry " << i;
}

// The third field pairs each stored form with the type the reader must be told.
INSTANTIATE_TEST_SUITE_P(
    Formats, ReadElsewhere,
    ::testing::Values(OracleCase{Format::Ntx, 'C', "C"}, OracleCase{Format::Ntx, 'N', "N"},
                      OracleCase{Format::Ntx, 'D', "D"}, OracleCase{Format::Cdx, 'C', "C"},
                      OracleCase{Format::Cdx, 'N', "N"}, OracleCase{Format::Cdx, 'D', "N"},
                      OracleCase{Format::Cdx, 'L', "C"}),
    [](const auto& p) { return std::string(formatName(p.param.format)) + "_" + p.param.type; });

TEST(ReadElsewhereBag, ListsTheTagsOfABag) {
  lk::initRuntime();
  ASSERT_TRUE(readerAvailable());
  TempDir dir;
  std::string path = dir.file("bag.cdx");
  auto bag = lk::rdd::cdx::CdxBag::create(path);
  // The tags are added out of alphabetical order, so the sorted list expected below cannot come
  // from the order of creation.
  for (const char* name : {"ZETA", "ALFA", "KLIENT12"}) {
    lk::rdd::cdx::TagOptions o;
    o.key = "NAME";
    o.keyLen = 4;
    bag->addTag(name, o).insert("ABCD", 1);
  }
  // Closes the bag before the other program reads the file.
  bag.reset();
  // Called with the path alone, the reader lists the bag's tags instead of one tag's keys.
  auto theirs = dump(path);
  ASSERT_EQ(theirs.size(), 3u) << theirs[0].first;
  // The adjacent literals form one text, so this checks the three names and their alphabetical
  // order together.
  EXPECT_EQ(theirs[0].first + theirs[1].first + theirs[2].first, "ALFA" "KLIENT12" "ZETA");
}

}  // namespace
}  // namespace rddidx
