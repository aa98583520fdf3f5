// One table with two orders used at once: by two processes appending, and by
// two work areas of one process, each seeing what the other wrote.

#include <algorithm>
#include <cstdio>
#include <vector>

#include "rdd/index_support.h"
#include "rddorders/orders_support.h"

namespace rddorders {
namespace {

class SharedOrders : public OrdersTest {
 protected:
  void openOrders(const std::string& t, int n) {
    for (int i = 1; i <= (cdx() ? 1 : n); ++i) ev("OrdListAdd(" + q(bagOf(t, i)) + ")");
  }
};

std::string nameOf(int child, int i) {
  char b[16];
  snprintf(b, sizeof b, "%c%04d", child ? 'B' : 'A', i);
  return b;
}
int amountOf(int child, int i) { return (child * 7 + i * 13) % 97; }  // ties across the two writers

TEST_P(SharedOrders, TwoProcessesAppendingLoseNoKey) {
  std::string t = makeTable("wspolna");
  create(t, 1, "NAME");
  create(t, 2, "AMOUNT");
  ev("DbCloseAll()");
  const int perChild = 400;
  ASSERT_NO_FATAL_FAILURE(rddtest::inChildren(2, [&](int c) {
    int rc = 0;
    auto run = [&](const std::string& e) {
      lk::api::Outcome o = lk::api::evaluate(e);
      if (!o.ok && rc == 0) {
        fprintf(stderr, "child %d: %s: %s\n", c, e.c_str(), o.message.c_str());
        rc = 1;
      }
      return o.value;
    };
    run("DbUseArea(.T., NIL, " + q(t) + ", NIL, .T.)");
    run("OrdListAdd(" + q(bagOf(t, 1)) + ")");
    if (!cdx()) run("OrdListAdd(" + q(bagOf(t, 2)) + ")");
    for (int i = 0; i < perChild && rc == 0; ++i) {
      run("DbAppend(), FIELD->NAME := '" + nameOf(c, i) + "', FIELD->AMOUNT := " + std::to_string(amountOf(c, i)) +
          ", DbUnlock()");
      // Reads in between: the writer finds what it wrote, whatever the other did meanwhile.
      if (i % 40 == 0) {
        lk::Value found =
            run("OrdSetFocus(1), DbSeek('" + nameOf(c, i) + "') .AND. AllTrim(NAME) == '" + nameOf(c, i) + "'");
        if (!found.isLogic() || !found.logic()) rc = rc ? rc : 2;
      }
    }
    run("DbCloseAll()");
    return rc;
  }));

  open(t, true);
  openOrders(t, 2);
  EXPECT_EQ(show("LastRec()"), std::to_string(2 * perChild));
  // Order 1: every name once, in order.
  std::string want;
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < perChild; ++i) want += (want.empty() ? "" : " ") + nameOf(c, i);
  ev("DbSetOrder(1)");
  EXPECT_EQ(walk("TRIM(NAME)"), want);
  // Order 2: every record, by amount and then record number.
  std::vector<std::pair<int, int>> byAmount;
  ev("DbSetOrder(0)");
  for (ev("DbGoTop()"); !ev("Eof()").logic(); ev("DbSkip()"))
    byAmount.emplace_back(int(ev("AMOUNT").num()), int(ev("RecNo()").num()));
  std::sort(byAmount.begin(), byAmount.end());
  want.clear();
  for (auto& [a, r] : byAmount) want += (want.empty() ? "" : " ") + std::to_string(r);
  ev("DbSetOrder(2)");
  EXPECT_EQ(walk(), want);
}

TEST_P(SharedOrders, TwoAreasSeeEachOthersChanges) {
  std::string t = makeTable("dwie", true);
  create(t, 1, "NAME");
  add("Celina", "3", "", false);
  add("Adam", "1", "", false);
  add("Ewa", "5", "", false);
  open(t, true);  // area 2
  openOrders(t, 1);
  EXPECT_EQ(show("{Select(), DbSeek('Bogdan'), DbSeek('Ewa'), RecNo()}"), "{2, .F., .T., 3}");

  // Area 1 adds a key and moves another while area 2 stands on Ewa.
  ev("DbSelectArea(1)");
  add("Bogdan", "2", "", false);
  ev("DbGoto(2), DbRLock(), FIELD->NAME := 'Zenon', DbUnlock()");
  ev("DbSelectArea(2)");
  EXPECT_EQ(show("{DbSkip(), AllTrim(NAME), DbSkip(-1), DbSkip(-1), AllTrim(NAME)}"), "{NIL, Zenon, NIL, NIL, Celina}");
  EXPECT_EQ(show("{DbSeek('Bogdan'), RecNo(), OrdKeyNo(), DbSeek('Adam')}"), "{.T., 4, 1, .F.}");
  EXPECT_EQ(walk("TRIM(NAME)"), "Bogdan Celina Ewa Zenon");
  // And the other way round, with the order of the changed key controlling.
  ev("DbSeek('Celina'), DbRLock(), FIELD->NAME := 'Adela', DbSkip(), DbUnlock()");
  EXPECT_EQ(show("AllTrim(NAME)"), "Bogdan");
  ev("DbSelectArea(1), OrdSetFocus(1)");
  EXPECT_EQ(walk("TRIM(NAME)"), "Adela Bogdan Ewa Zenon");
}

INSTANTIATE_TEST_SUITE_P(BothEngines, SharedOrders, ::testing::ValuesIn(kEngines), engineName);

}  // namespace
}  // namespace rddorders
