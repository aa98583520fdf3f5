// Index files damaged on disk, or left behind by changes made without them,
// are refused by OrdListAdd with an error that names the file and says what
// is wrong; the table stays usable, and OrdCreate builds the file anew.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "rdd/index_support.h"
#include "rddorders/orders_support.h"

namespace rddorders {
namespace {

using rddtest::le32;
using rddtest::le32s;
using rddtest::readAt;
using rddtest::writeAt;

// The key length of the orders here: the NAME field.
constexpr size_t kKeyLen = 10;

// The first leaf page (NTX) or node (CDX) of the file's order.
uint32_t firstLeaf(bool cdx, const std::string& path) { return rddtest::firstLeaf(cdx, path, kKeyLen); }

struct Damage {
  const char* name;
  const char* says;
  // Damages the index file of a table open in the current area (without the file).
  std::function<void(bool cdx, const std::string& index)> apply;
};

const Damage kDamages[] = {
    {"truncated inside a page", "truncated",
     [](bool, const std::string& p) {
       ASSERT_EQ(::truncate(p.c_str(), off_t(std::filesystem::file_size(p) - 300)), 0);
     }},
    {"emptied", "truncated", [](bool, const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 0), 0); }},
    {"a page overwritten", "damaged",
     [](bool cdx, const std::string& p) { writeAt(p, firstLeaf(cdx, p), std::string(cdx ? 512 : 1024, '\xA5')); }},
    {"a key count one too many", "damaged",
     [](bool cdx, const std::string& p) {
       uint32_t at = firstLeaf(cdx, p) + (cdx ? 2 : 0);
       std::string n = readAt(p, at, 2);
       n[0] = char(n[0] + 1);
       writeAt(p, at, n);
     }},
    {"a link that loops", "damaged",
     [](bool cdx, const std::string& p) {
       if (cdx) {
         uint32_t leaf = firstLeaf(cdx, p);
         writeAt(p, leaf + 8, le32s(leaf));  // the leaf is its own right sibling
         return;
       }
       uint32_t root = le32(readAt(p, 0, 12), 4);
       std::string page = readAt(p, root, 1024);
       uint16_t item0 = uint16_t(uint8_t(page[2]) | uint8_t(page[3]) << 8);
       uint16_t item1 = uint16_t(uint8_t(page[4]) | uint8_t(page[5]) << 8);
       writeAt(p, root + item1, le32s(le32(page, item0)));  // two children on one page
     }},
    {"keys out of order", "damaged",
     [](bool cdx, const std::string& p) {
       uint32_t leaf = firstLeaf(cdx, p);
       if (cdx) {
         // Keys sit at the end of a compact leaf, the first one last: give it the greatest bytes.
         writeAt(p, leaf + 512 - 4, "\xFF\xFF\xFF\xFF");
         return;
       }
       std::string page = readAt(p, leaf, 1024);
       writeAt(p, leaf + uint16_t(uint8_t(page[2]) | uint8_t(page[3]) << 8) + 8, "\xFF\xFF\xFF\xFF");
     }},
    {"left behind by a pack", "does not match its table",
     [](bool, const std::string&) { ev("DbGoto(7), DbDelete(), DbGoto(70), DbDelete(), DbPack()"); }},
    {"left behind by a zap", "does not match its table", [](bool, const std::string&) { ev("DbZap()"); }},
    {"left behind by appends", "does not match its table",
     [](bool, const std::string&) { ev("DbAppend(), FIELD->NAME := 'NOWY', DbCommit()"); }},
};

class DamagedIndex : public OrdersTest {};

TEST_P(DamagedIndex, IsRefusedByOrdListAddAndBuiltAnew) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    ev("DbCloseAll()");
    std::string t = makeTable(std::string("t") + std::to_string(&d - kDamages));
    // Enough records for an order of several pages.
    for (int i = 1; i <= 3000; ++i) {
      char name[16];
      snprintf(name, sizeof name, "K%05d", (i * 37) % 3000);
      ev("DbAppend(), FIELD->NAME := '" + std::string(name) + "', FIELD->AMOUNT := " + std::to_string(i % 50));
    }
    std::string bag = bagOf(t, 1);
    create(t, 1, "NAME");
    ev("DbCloseArea()");
    if (cdx()) {
      // The table would open its own bag; damage it where nothing holds it open.
      std::filesystem::rename(bag, t + "_copy.cdx");
      open(t);
      std::filesystem::rename(t + "_copy.cdx", bag);
    } else {
      open(t);
    }
    ASSERT_NO_FATAL_FAILURE(d.apply(cdx(), bag));

    std::string got = failure("OrdListAdd(" + q(bag) + ")");
    EXPECT_NE(got.find(d.says), std::string::npos) << got;
    EXPECT_NE(got.find(bag), std::string::npos) << "the error names the file: " << got;
    // The table goes on in natural order.
    EXPECT_EQ(show("{OrdNumber(), OrdKey(1)}"), "{0, }");
    ev("DbGoTop()");
    EXPECT_EQ(show("RecNo()"), "1");

    // Built anew over the damaged file, the order holds every record.
    create(t, 1, "NAME");
    EXPECT_EQ(show("OrdNumber()"), "1");
    ev("DbGoBottom()");
    EXPECT_EQ(show("OrdKeyNo()"), show("LastRec()"));
    if (ev("LastRec()").num() > 0) {
      EXPECT_EQ(show("DbGoto(1), DbSeek(NAME), RecNo()"), "1");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothEngines, DamagedIndex, ::testing::ValuesIn(kEngines), engineName);

}  // namespace
}  // namespace rddorders
