// Writers cut short. Appenders killed at random moments with two orders
// open: a record whose append was under way may be in the table with no key
// in one or both orders, or an order file may be left part way. At the next
// open each order is either refused as stale or holds every record; a
// refused order built again holds every record. And a build that cannot
// write its file.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <vector>

#include "rdd/index_support.h"
#include "rddorders/orders_support.h"

namespace rddorders {
namespace {

using rddtest::failure;

class WritersCutShort : public OrdersTest {
 protected:
  // The orders' files: one per order under DBFNTX, the one bag under FOXCDX.
  std::vector<int> files() const { return cdx() ? std::vector<int>{1} : std::vector<int>{1, 2}; }

  // Every record in order n, once, and (the order of names, unique but for
  // records killed before their name was written) found by a seek of its
  // own key.
  void expectEveryRecord(int order) {
    SCOPED_TRACE("order " + std::to_string(order));
    bool byName = ev("OrdKey(" + std::to_string(order) + ")").str() == "NAME";
    int records = int(ev("LastRec()").num());
    ev("DbSetOrder(" + std::to_string(order) + ")");
    std::set<int> seen;
    for (ev("DbGoTop()"); !ev("Eof()").logic(); ev("DbSkip()")) seen.insert(int(ev("RecNo()").num()));
    EXPECT_EQ(int(seen.size()), records);
    if (!byName) return;
    for (int r = 1; r <= records; ++r) {
      ASSERT_TRUE(ev("DbGoto(" + std::to_string(r) + "), Empty(NAME) .OR. (DbSeek(NAME) .AND. RecNo() == " +
                     std::to_string(r) + ")")
                      .logic())
          << "record " << r;
    }
  }
};

TEST_P(WritersCutShort, LeaveOrdersThatAreRefusedOrHoldEveryRecord) {
  std::string t = makeTable("zabite");
  create(t, 1, "NAME");
  create(t, 2, "AMOUNT");
  ev("DbCloseAll()");
  std::mt19937 rng(2024);
  int refused = 0;
  const int rounds = 12;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<pid_t> kids;
    for (int c = 0; c < 2; ++c) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        lk::api::evaluate("DbUseArea(.T., NIL, " + q(t) + ", NIL, .T.)");
        for (int f : files()) lk::api::evaluate("OrdListAdd(" + q(bagOf(t, f)) + ")");
        for (int i = 0;; ++i) {
          char name[16];
          snprintf(name, sizeof name, "%c%02d%05d", c ? 'B' : 'A', round, i);
          lk::api::Outcome o = lk::api::evaluate("DbAppend(), FIELD->NAME := '" + std::string(name) +
                                                 "', FIELD->AMOUNT := " + std::to_string((i * 13 + c) % 97) +
                                                 ", DbUnlock()");
          if (!o.ok) _exit(1);
        }
      }
      kids.push_back(pid);
    }
    usleep(useconds_t(3000 + rng() % 40000));
    for (pid_t pid : kids) kill(pid, SIGKILL);
    for (pid_t pid : kids) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(status)) << "an appender stopped by itself";
    }

    // Reopened shared, as the appenders had it.
    open(t, true);
    std::vector<int> stale;
    for (int f : files()) {
      std::string why = failure("OrdListAdd(" + q(bagOf(t, f)) + ")");
      if (!why.empty()) stale.push_back(f);
    }
    for (int n = 1; n <= 2 && !ev("OrdKey(" + std::to_string(n) + ")").str().empty(); ++n) expectEveryRecord(n);
    ev("DbCloseAll()");
    if (stale.empty()) continue;
    // Built again by the table's owner, with the table to itself.
    refused += int(stale.size());
    open(t, false);
    for (int f : stale) {
      if (cdx()) {
        create(t, 1, "NAME");
        create(t, 2, "AMOUNT");
      } else {
        create(t, f, f == 1 ? "NAME" : "AMOUNT");
      }
    }
    ev("DbCloseAll()");
    open(t, true);
    for (int f : files()) ev("OrdListAdd(" + q(bagOf(t, f)) + ")");
    expectEveryRecord(1);
    expectEveryRecord(2);
    ev("DbCloseAll()");
  }
  RecordProperty("refused", refused);
}

// A build that cannot write its file (the process may not grow files past a
// size: disk full, as the writer sees it) fails with an error, and leaves the
// orders as they were: the new one absent, the others whole or, where the
// failure spoilt their file, refused as stale; never walked wrong.
TEST_P(WritersCutShort, ABuildThatCannotWriteFailsAndLeavesTheOldOrders) {
  std::string t = makeTable("pelny");
  ev("DbGoTop()");
  for (int i = 0; i < 20000; ++i) {
    char name[16];
    snprintf(name, sizeof name, "N%08d", (i * 7919) % 100000);
    ev("DbAppend(), FIELD->NAME := '" + std::string(name) + "'");
  }
  create(t, 1, "NAME");
  ev("DbCloseAll()");
  ASSERT_NO_FATAL_FAILURE(rddtest::inChildren(1, [&](int) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = 400 << 10;  // past the table and the first order, short of the second
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
    lk::api::evaluate("DbUseArea(.T., NIL, " + q(t) + ", NIL, .F.)");
    lk::api::evaluate("OrdListAdd(" + q(bagOf(t, 1)) + ")");
    lk::api::Outcome o =
        lk::api::evaluate("OrdCreate(" + q(bagOf(t, 2)) + ", 'KLIENT2', 'NAME+NAME+NAME+NAME', NIL, NIL, .T.)");
    lk::api::evaluate("DbCloseAll()");
    return o.ok ? 1 : 0;  // the failure must reach the caller
  }));
  open(t, false);
  std::string why = failure("OrdListAdd(" + q(bagOf(t, 1)) + ")");
  if (why.empty()) {
    EXPECT_EQ(show("OrdKey(1)"), "NAME");
    EXPECT_EQ(show("OrdKey(2)"), "");  // no trace of the order that failed
    expectEveryRecord(1);
  } else {
    ADD_FAILURE() << why;
  }
  if (!cdx()) {
    EXPECT_FALSE(std::filesystem::exists(bagOf(t, 2)));
  }
}

INSTANTIATE_TEST_SUITE_P(BothEngines, WritersCutShort, ::testing::ValuesIn(kEngines), engineName);

}  // namespace
}  // namespace rddorders
