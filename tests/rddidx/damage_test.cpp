// Index files damaged on disk are refused at open with a clear error, and an
// order opened without the full check stops with that error at the damaged page.

#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "rdd/index_support.h"
#include "rddidx/orders.h"

namespace rddidx {
namespace {

using rddtest::kCdxTagHeader;
using rddtest::le32;
using rddtest::le32s;
using rddtest::readAt;
using rddtest::writeAt;

// The first leaf of the order (keys of 8 bytes).
uint32_t firstLeaf(Format f, const std::string& path) { return rddtest::firstLeaf(f == Format::Cdx, path, 8); }

// A two-level order of 3000 entries (keys of 8 bytes).
void build(Format f, const std::string& path) {
  // The order object is local, so it is closed on return and the damage is then made to a file
  // nobody holds.
  auto o = createOrder(f, path, Spec{'C', 8});
  // 37 and 3000 share no factor, so r * 37 % 3000 takes each value from 0 to 2999 once: 3000
  // distinct keys, inserted out of key order. Record 1 gets K0000037, record 82 gets K0000034 and
  // record 3000 gets K0000000.
  for (uint32_t r = 1; r <= 3000; ++r) {
    char b[16];
    snprintf(b, sizeof b, "K%07u", (r * 37u) % 3000u);
    ASSERT_TRUE(o->insert(b, r));
  }
}

// A one-page order: AAAA, BBBB, CCCC.
void buildSmall(Format f, const std::string& path) {
  // The keys fill all 4 bytes and differ in their first letter, so a CDX leaf stores each of them
  // whole; the damage to the key order relies on that.
  auto o = createOrder(f, path, Spec{'C', 4});
  ASSERT_TRUE(o->insert("AAAA", 1));
  ASSERT_TRUE(o->insert("BBBB", 2));
  ASSERT_TRUE(o->insert("CCCC", 3));
}

// One way to spoil a closed, sound file. The name labels failures and becomes part of the test's
// name.
struct Damage {
  const char* name;
  bool small;  // made on the one-page order
  // Called after the order is built and closed; works on the raw file through its path.
  std::function<void(Format, const std::string&)> apply;
};

// The tests refer to these rows by index. An ASSERT in a row's lambda leaves only that lambda, so
// callers wrap apply in ASSERT_NO_FATAL_FAILURE. Rows that use firstLeaf need the large order,
// because that helper assumes 8-byte keys.
const Damage kDamages[] = {
    {"truncated inside a page", false,
     [](Format, const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), off_t(std::filesystem::file_size(p) - 300)), 0); }},
    {"truncated by whole pages", false,
     [](Format f, const std::string& p) {
       // Four pages in either format: 4 * 1024 for NTX, 4 * 512 for CDX. The length stays a
       // multiple of the page size, so a check of the remainder alone would not notice.
       ASSERT_EQ(::truncate(p.c_str(), off_t(std::filesystem::file_size(p) - (f == Format::Ntx ? 4096 : 2048))), 0);
     }},
    {"a page overwritten", false,
     [](Format f, const std::string& p) { writeAt(p, firstLeaf(f, p), std::string(f == Format::Ntx ? 1024 : 512, '\xA5')); }},
    {"a page zeroed", false,
     [](Format f, const std::string& p) { writeAt(p, firstLeaf(f, p), std::string(f == Format::Ntx ? 1024 : 512, '\0')); }},
    {"a key count too large", false,
     [](Format f, const std::string& p) { writeAt(p, firstLeaf(f, p) + 2 * (f == Format::Cdx), std::string("\x70\x00", 2)); }},
    {"a key count one too many", false,
     [](Format f, const std::string& p) {
       // The count is the first two bytes of an NTX page but follows two attribute bytes in a CDX
       // leaf, hence the 2 added for Cdx.
       uint32_t leaf = firstLeaf(f, p);
       std::string n = readAt(p, leaf + 2 * (f == Format::Cdx), 2);
       // Raising the low byte is enough: a page of either format holds far fewer than 255 of these
       // keys, so there is no carry into the high byte.
       n[0] = char(n[0] + 1);
       writeAt(p, leaf + 2 * (f == Format::Cdx), n);
     }},
    {"a child link into the middle of a page", false,
     [](Format f, const std::string& p) {
       // The NTX header keeps the root page's offset at byte 4. In the page, a table of 16-bit
       // item offsets follows the count, so bytes 2 and 3 locate item 0, whose first four bytes
       // are the child link. Root + 100 cannot be the start of a 1024-byte page.
       if (f == Format::Ntx) {
         uint32_t root = le32(readAt(p, 0, 12), 4);
         std::string page = readAt(p, root, 1024);
         uint16_t item0 = uint16_t(uint8_t(page[2]) | uint8_t(page[3]) << 8);
         writeAt(p, root + item0, le32s(root + 100));
       } else {
         // A CDX interior page has a 12-byte head, then per entry the key (8 bytes here), the
         // record number and the child link. The entry's numbers are stored high byte first, so 00
         // 00 10 07 is 4103, seven bytes past the page at 4096.
         uint32_t root = le32(readAt(p, kCdxTagHeader, 4), 0);
         writeAt(p, root + 12 + 8 + 4, std::string("\x00\x00\x10\x07", 4));
       }
     }},
    {"a link back to the root", false,
     [](Format f, const std::string& p) {
       // In NTX the second item receives the first item's child link, so two entries lead to the
       // same page and its keys would be met twice.
       if (f == Format::Ntx) {
         uint32_t root = le32(readAt(p, 0, 12), 4);
         std::string page = readAt(p, root, 1024);
         uint16_t item1 = uint16_t(uint8_t(page[4]) | uint8_t(page[5]) << 8);
         writeAt(p, root + item1, le32s(le32(page, uint16_t(uint8_t(page[2]) | uint8_t(page[3]) << 8))));
       } else {
         // Following right siblings from this leaf would never end, so the walk itself has to
         // notice the repetition.
         uint32_t leaf = firstLeaf(f, p);
         writeAt(p, leaf + 8, le32s(leaf));  // the leaf's right sibling is itself
       }
     }},
    {"keys out of order", true,
     [](Format f, const std::string& p) {
       // The one-page order's root is also its leaf. Item 0 starts with a child link and a record
       // number of four bytes each, so its key lies at + 8. AAAA becomes DDDD, giving DDDD, BBBB,
       // CCCC, while counts and record numbers stay valid.
       if (f == Format::Ntx) {
         uint32_t root = le32(readAt(p, 0, 12), 4);
         std::string page = readAt(p, root, 1024);
         uint16_t item0 = uint16_t(uint8_t(page[2]) | uint8_t(page[3]) << 8);
         writeAt(p, root + item0 + 8, "DDDD");
       } else {
         uint32_t root = le32(readAt(p, kCdxTagHeader, 4), 0);
         writeAt(p, root + 512 - 4, "DDDD");  // the first key's bytes sit at the end of the leaf
       }
     }},
    {"a header that is not an index", true,
     [](Format f, const std::string& p) {
       // NTX loses the signature in its first two bytes; CDX has the option bits at byte 14 of the
       // tag header cleared.
       if (f == Format::Ntx) {
         writeAt(p, 0, std::string("\x34\x12", 2));
       } else {
         writeAt(p, kCdxTagHeader + 14, std::string("\x00", 1));
       }
     }},
    {"the root link outside the file", true,
     [](Format f, const std::string& p) { writeAt(p, f == Format::Ntx ? 4 : kCdxTagHeader, le32s(1u << 30)); }},
};

// Each case starts from a freshly built order of the size its damage needs.
class Damaged : public ::testing::TestWithParam<std::tuple<Format, int>> {
 protected:
  // The parameter is a format and an index into kDamages. The builders' assertions return only
  // from the builders, so each call is wrapped to stop the set-up as well.
  void SetUp() override {
    lk::initRuntime();
    f_ = std::get<0>(GetParam());
    d_ = &kDamages[std::get<1>(GetParam())];
    path_ = dir_.file(fileName(f_));
    if (d_->small) {
      ASSERT_NO_FATAL_FAILURE(buildSmall(f_, path_));
    } else {
      ASSERT_NO_FATAL_FAILURE(build(f_, path_));
    }
  }

  Format f_ = Format::Ntx;
  // Points into the static table, so nothing is owned here.
  const Damage* d_ = nullptr;
  TempDir dir_;
  std::string path_;
};

TEST_P(Damaged, IsRefusedAtOpen) {
  // The sound file must pass the same full check first; otherwise a refusal below would prove
  // nothing about the damage. The returned order is dropped at once, which closes the file again.
  ASSERT_NO_THROW(openOrder(f_, path_));
  ASSERT_NO_FATAL_FAILURE(d_->apply(f_, path_));
  try {
    openOrder(f_, path_);
    FAIL() << d_->name << ": opened";
  } catch (const lk::rdd::IndexError& e) {
    // The refusal has to carry the corruption code, not just any index error.
    EXPECT_EQ(e.genCode(), lk::kErrCorruption) << d_->name << ": " << e.what();
    EXPECT_NE(std::string(e.what()).find(path_), std::string::npos) << "the error names the file";
    EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
  }
}

TEST_P(Damaged, StopsWhereTheDamageIsReached) {
  ASSERT_NO_FATAL_FAILURE(d_->apply(f_, path_));
  // Without the full check the open may succeed; walking must then fail, not
  // give a wrong sequence.
  try {
    // The open is inside the try because it may already refuse, for example over a bad header. An
    // error from the open, from either walk or from the count is equally acceptable.
    auto o = openOrder(f_, path_, false);
    uint64_t n = 0;
    std::string prev;
    for (bool on = o->first(); on; on = o->next()) {
      // Equal keys are allowed, a step back is not. With DDDD, BBBB, CCCC a walk that handed out
      // the page would fail here at BBBB, so the error must come before the bad sequence shows.
      ASSERT_GE(o->key(), prev) << d_->name;
      prev = o->key();
      ++n;
    }
    // Walking back follows the links in the other direction and so can reach damage the forward
    // walk passed by. The body is empty because only the steps matter.
    for (bool on = o->last(); on; on = o->prev()) {
    }
    o->count();
    // Reached only if both walks and the count went through without an error.
    ADD_FAILURE() << d_->name << ": walked " << n << " entries of a damaged order";
  } catch (const lk::rdd::IndexError& e) {
    EXPECT_EQ(e.genCode(), lk::kErrCorruption) << d_->name << ": " << e.what();
  }
}

// Range leaves out its end, so the indexes run from 0 to the last row, and a new row in kDamages
// is tested in both formats without a change here.
INSTANTIATE_TEST_SUITE_P(EveryDamage, Damaged,
                         ::testing::Combine(::testing::Values(Format::Ntx, Format::Cdx),
                                            ::testing::Range(0, int(sizeof kDamages / sizeof kDamages[0]))),
                         [](const auto& p) {
                           std::string n = std::string(formatName(std::get<0>(p.param))) + "_" +
                                           kDamages[std::get<1>(p.param)].name;
                           // Test names may hold only letters, digits and underscores, so the
                           // blanks in a damage's name are replaced. Names must still differ
                           // afterwards.
                           for (char& c : n) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

// A file of no bytes has not even a header to read, and both formats must refuse it.
TEST(DamagedFile, AnEmptyFileIsNoIndex) {
  lk::initRuntime();
  TempDir dir;
  for (Format f : {Format::Ntx, Format::Cdx}) {
    std::string path = dir.file(fileName(f));
    ::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0644));
    EXPECT_THROW(openOrder(f, path), lk::rdd::IndexError) << formatName(f);
  }
  // A file that does not exist is reported with the open error, kept apart from the corruption
  // code.
  try {
    openOrder(Format::Ntx, dir.file("missing.ntx"));
    FAIL();
  } catch (const lk::rdd::IndexError& e) {
    EXPECT_EQ(e.genCode(), lk::kErrOpen);
  }
}

}  // namespace
}  // namespace rddidx
