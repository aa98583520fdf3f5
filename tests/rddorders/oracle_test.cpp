// Orders built and kept here, read by an independent reader: Debian's Perl
// XBase::Index (package libdbd-xbase-perl) walks each order of the files a
// table's work area wrote; its keys must be the records' field values and
// its records the ones our walk gives, in the same order.

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "rdd/index_support.h"
#include "rddorders/orders_support.h"

namespace rddorders {
namespace {

using rddtest::dump;
using rddtest::readerAvailable;

// Needs the outside reader: where it is missing, the assertion in SetUp fails the test, so a run
// that compared nothing cannot pass.
class ReadElsewhere : public OrdersTest {
 protected:
  void SetUp() override {
    OrdersTest::SetUp();
    ASSERT_TRUE(readerAvailable());
  }
};

struct OrderCase {
  const char* key;
  const char* ntxType;  // how the reader is told to read the keys
  const char* cdxType;
};

TEST_P(ReadElsewhere, SeesOurOrdersAsWeWalkThem) {
  // DAY is the one key read differently per engine: as a date from NTX, compared as DTOS text, and
  // as a number from CDX, compared with the Julian day.
  const OrderCase orders[] = {{"NAME", "C", "C"}, {"AMOUNT", "N", "N"}, {"DAY", "D", "N"}, {"FLAG", "C", "C"}};
  std::string t = makeTable("obca");
  std::mt19937 rng(5);
  auto randomRow = [&] {
    char day[16];
    // Days stop at 28 so that the date exists in every month.
    snprintf(day, sizeof day, "%04u%02u%02u", unsigned(1990 + rng() % 40), unsigned(1 + rng() % 12),
             unsigned(1 + rng() % 28));
    char amount[32];
    snprintf(amount, sizeof amount, "%d.%02d", int(rng() % 20000) - 10000, int(rng() % 100));
    std::string name(1 + rng() % 10, 'A');
    for (char& c : name) c = "ABCXYZabc019"[rng() % 12];
    return std::make_tuple(name, std::string(amount), std::string(day), rng() % 2 == 0);
  };
  for (int i = 0; i < 1500; ++i) {
    auto [name, amount, day, flag] = randomRow();
    add(name, amount, day, flag);
  }
  for (int n = 0; n < 4; ++n) create(t, n + 1, orders[n].key);
  // Kept up to date afterwards: appends, changed keys, a pack.
  for (int i = 0; i < 300; ++i) {
    // Odd rounds append 150 records; even ones change and delete a record among the first 1500,
    // perhaps the same one twice. Of 1650 records at most 150 go in the pack, so at least 1500
    // remain.
    auto [name, amount, day, flag] = randomRow();
    if (i % 2) {
      add(name, amount, day, flag);
    } else {
      ev("DbGoto(" + std::to_string(1 + rng() % 1500) + "), FIELD->NAME := '" + name + "', FIELD->AMOUNT := " + amount +
         ", DbDelete()");
    }
  }
  ev("DbPack()");
  for (int i = 0; i < 200; ++i) {
    auto [name, amount, day, flag] = randomRow();
    // Records 1 to 1000 surely exist after the pack. These changes move DAY and FLAG keys in
    // orders that the pack has rebuilt.
    ev("DbGoto(" + std::to_string(1 + rng() % 1000) + "), FIELD->DAY := SToD('" + day +
       "'), FIELD->FLAG := " + (flag ? ".T." : ".F."));
  }
  // The reader works from the files while the area is still open, so the last changes must be
  // written first.
  ev("DbCommit()");

  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(orders[n].key);
    ev("DbSetOrder(" + std::to_string(n + 1) + ")");
    std::vector<std::pair<std::string, uint32_t>> ours;
    for (ev("DbGoTop()"); !ev("Eof()").logic(); ev("DbSkip()")) {
      std::string key;
      // Each key is put in the form the reader gives for that type and engine.
      switch (n) {
        case 0:
          key = show("TRIM(NAME)");
          break;
        case 1:
          key = std::to_string(ev("AMOUNT").num());
          break;
        case 2:
          key = cdx() ? std::to_string(ev("DAY").date().jd) : show("DTOS(DAY)");
          break;
        default:
          key = show("IIF(FLAG, 'T', 'F')");
      }
      ours.emplace_back(key, uint32_t(ev("RecNo()").num()));
    }
    // No order here is unique or has a condition, so each must hold every record.
    ASSERT_EQ(ours.size(), size_t(ev("LastRec()").num()));
    // A CDX bag holds all four orders, so the tag picks one; an NTX file holds just its own.
    auto theirs = dump(bagOf(t, n + 1), cdx() ? orders[n].cdxType : orders[n].ntxType,
                       cdx() ? "KLIENT" + std::to_string(n + 1) : "");
    ASSERT_EQ(theirs.size(), ours.size()) << (theirs.empty() ? std::string() : theirs.front().first);
    for (size_t i = 0; i < ours.size(); ++i) {
      // Numbers are compared by value, since the two sides may write the same number differently.
      if (n == 1 || (n == 2 && cdx())) {
        ASSERT_NEAR(std::strtod(theirs[i].first.c_str(), nullptr), std::strtod(ours[i].first.c_str(), nullptr), 1e-6)
            << "entry " << i;
      } else {
        ASSERT_EQ(theirs[i].first, ours[i].first) << "entry " << i;
      }
      // Record numbers also check the order of ties, which FLAG, with two distinct keys, has in
      // plenty.
      ASSERT_EQ(theirs[i].second, ours[i].second) << "entry " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothEngines, ReadElsewhere, ::testing::ValuesIn(kEngines), engineName);

}  // namespace
}  // namespace rddorders
