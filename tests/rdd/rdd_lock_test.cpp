// Record and file locks and open modes, between two work areas of one
// process and between processes; appenders in two processes.

#include <gtest/gtest.h>
#include <map>

#include "rdd/child.h"
#include "rdd/index_support.h"
#include "rdd_support.h"

using rddtest::Child;
using rddtest::ev;
using rddtest::failure;
using rddtest::show;

namespace {

// Both names are passed to DbCreate and DbUseArea as the engine, and the instantiation at the end
// turns them into test name suffixes.
const char* const kEngines[] = {"DBFNTX", "FOXCDX"};

// The tests build their table with makeTable, which leaves it closed, and then open it through
// open() with the sharing mode under test.
class LockTest : public rddtest::TableTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Returns the path without an extension. The exclusive open spares the appends any locking, and
  // N ends up equal to the record number: makeTable(3) gives N = 1, 2, 3. The table is closed at
  // the end so that the caller's first open meets no other user.
  std::string makeTable(int rows) {
    std::string t = dir_.file("wspolna");
    ev("DbCreate(" + q(t) + ", {{'WHO','N',2,0}, {'N','N',6,0}, {'NOTE','M',10,0}}, '" + GetParam() + "')");
    ev("DbUseArea(.T., '" + std::string(GetParam()) + "', " + q(t) + ", NIL, .F.)");
    for (int i = 1; i <= rows; ++i) ev("DbAppend(), FIELD->N := " + std::to_string(i));
    ev("DbCloseArea()");
    return t;
  }
  // Gives the error text of the open, or an empty string when it succeeded, so a refused open can
  // be examined instead of ending the test.
  std::string open(const std::string& t, const char* alias, bool shared) {
    return failure("DbUseArea(.T., '" + std::string(GetParam()) + "', " + q(t) + ", '" + alias + "', " +
                   (shared ? ".T." : ".F.") + ")");
  }
};

TEST_P(LockTest, TwoAreasOfOneProcessExcludeEachOther) {
  std::string t = makeTable(3);
  ASSERT_EQ(open(t, "A", true), "");
  ASSERT_EQ(open(t, "B", true), "");

  // The elements run from left to right. A may ask again for a record it already holds; B is
  // refused that record but gets record 2.
  EXPECT_EQ(show("{A->(DbRLock(1)), A->(DbRLock(1)), B->(DbRLock(1)), B->(DbRLock(2))}"), "{.T., .T., .F., .T.}");
  // Neither area gets the file lock, because each still holds a record lock that stands in the
  // other's way: A on 1, B on 2.
  EXPECT_EQ(show("{A->(FLock()), B->(FLock())}"), "{.F., .F.}");
  // Releasing one record keeps the area's other locks.
  ev("A->(DbRLock(3)), A->(DbRUnlock(1))");
  EXPECT_EQ(show("{B->(DbRLock(1)), B->(DbRLock(3))}"), "{.T., .F.}");
  ev("A->(DbUnlock()), B->(DbUnlock())");

  // The same conflict from the other side: with the whole file held by A, B gets neither a single
  // record nor the file.
  EXPECT_EQ(show("{A->(FLock()), B->(DbRLock(2)), B->(FLock())}"), "{.T., .F., .F.}");
  // While A holds the file, B cannot append; A can, and its writes need no record lock.
  EXPECT_NE(failure("B->(DbAppend())").find("header"), std::string::npos);
  // The append makes record 4 with N = 44, then record 1 is changed to N = 11. Both results are
  // looked for through B once A has unlocked.
  ev("A->(DbAppend()), A->(FieldPut(2, 44)), A->(DbGoto(1)), A->(FieldPut(2, 11))");
  ev("A->(DbUnlock())");
  EXPECT_EQ(show("{B->(DbRLock(1)), B->(LastRec()), B->N}"), "{.T., 4, 11}");
  // The new record 5 stays locked by B after the append, so below A counts it in LastRec() but
  // cannot lock it.
  ev("B->(DbAppend())");
  EXPECT_EQ(show("{B->(RecNo()), A->(DbRLock(5)), A->(LastRec())}"), "{5, .F., 5}");
}

TEST_P(LockTest, ExclusiveOpensExcludeEveryOtherOpen) {
  std::string t = makeTable(1);
  // Two shared opens are the one pair that can coexist; an exclusive open on either side makes the
  // second fail.
  struct Case {
    bool firstShared, secondShared, secondOpens;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  for (const Case& c : cases) {
    ASSERT_EQ(open(t, "A", c.firstShared), "");
    std::string f = open(t, "B", c.secondShared);
    EXPECT_EQ(f.empty(), c.secondOpens) << c.firstShared << " then " << c.secondShared << ": " << f;
    if (!c.secondOpens) {
      // The message depends on what the second open asked for: a shared one is told of the
      // exclusive holder, an exclusive one that it cannot have the table to itself.
      EXPECT_NE(f.find(c.secondShared ? "open exclusively elsewhere" : "cannot be opened exclusively"), std::string::npos) << f;
    }
    ev("DbCloseAll()");
  }
}

TEST_P(LockTest, OtherProcessesSeeTheSameLocks) {
  std::string t = makeTable(2);
  std::string engine = GetParam();
  // The two processes take turns by single letters: L after the child has locked and written, U
  // around its unlock, X around its exclusive open, E to let it end. A step that fails returns its
  // own code, which wait() reports in place of 0.
  Child child([&](Child& me) {
    if (!Child::ok("DbUseArea(.T., '" + engine + "', '" + t + "', NIL, .T.)")) return 1;
    if (!Child::run("DbRLock(1)").logicOr(false)) return 2;
    Child::ok("FieldPut(2, 77)");
    me.say('L');
    if (me.hear() != 'U') return 3;
    Child::ok("DbUnlock()");
    me.say('U');
    if (me.hear() != 'X') return 4;
    Child::ok("DbCloseArea()");
    if (!Child::ok("DbUseArea(.T., '" + engine + "', '" + t + "', NIL, .F.)")) return 5;
    me.say('X');
    if (me.hear() != 'E') return 6;
    return 0;
  });
  ASSERT_EQ(child.hear(), 'L');
  ASSERT_EQ(open(t, "A", true), "");
  // The child holds record 1, which blocks that record and the file lock here but leaves record 2
  // free.
  EXPECT_EQ(show("{DbRLock(1), FLock(), DbRLock(2)}"), "{.F., .F., .T.}");
  EXPECT_NE(open(t, "B", false), "") << "an exclusive open while another process has the table";
  // A is selected by name because the refused open had asked for a new area.
  ev("DbSelectArea('A'), DbUnlock()");
  child.say('U');
  ASSERT_EQ(child.hear(), 'U');
  // The other process's write, committed by its unlock, is what the lock shows.
  EXPECT_EQ(show("{DbRLock(1), N}"), "{.T., 77}");
  // The areas here must be closed before X is sent, since the child's exclusive open succeeds only
  // when nobody else has the table.
  ev("DbCloseAll()");
  child.say('X');
  ASSERT_EQ(child.hear(), 'X');
  EXPECT_NE(open(t, "A", true).find("exclusively elsewhere"), std::string::npos);
  child.say('E');
  EXPECT_EQ(child.wait(), 0);
}

TEST_P(LockTest, TwoProcessesAppendWithoutLosingRecords) {
  std::string t = makeTable(0);
  std::string engine = GetParam();
  // Opened while the table is still empty and kept open through all the appends, to show later
  // that its record count is not a stale one.
  ASSERT_EQ(open(t, "WATCH", true), "");
  constexpr int kEach = 300;
  auto appender = [&](int who) {
    // Captures by value, because the inner function outlives the call of appender that holds who.
    return [=](Child& me) {
      if (!Child::ok("DbUseArea(.T., '" + engine + "', '" + t + "', NIL, .T.)")) return 1;
      // Both children report R with the table open and wait for G, so neither starts appending
      // before the other is ready.
      me.say('R');
      if (me.hear() != 'G') return 2;
      for (int i = 1; i <= kEach; ++i) {
        std::string s = std::to_string(i), w = std::to_string(who);
        if (!Child::ok("DbAppend(), FIELD->WHO := " + w + ", FIELD->N := " + s + ", FIELD->NOTE := 'memo " + w + "/" +
                       s + "', DbUnlock()"))
          return 3;
      }
      return Child::ok("DbCloseArea()") ? 0 : 4;
    };
  };
  Child first(appender(1)), second(appender(2));
  ASSERT_EQ(first.hear(), 'R');
  ASSERT_EQ(second.hear(), 'R');
  first.say('G');
  second.say('G');
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);

  // The area that stayed open sees every appended record.
  EXPECT_EQ(show("LastRec()"), std::to_string(2 * kEach));
  std::map<int, std::vector<int>> seen;
  ev("DbGoTop()");
  while (!ev("Eof()").logic()) {
    int who = int(ev("WHO").num()), n = int(ev("N").num());
    // The two writers' records may interleave in the file, but within one writer N must run 1 to
    // 300 without a gap or a repeat.
    seen[who].push_back(n);
    EXPECT_EQ(show("NOTE"), "memo " + std::to_string(who) + "/" + std::to_string(n));
    ev("DbSkip()");
  }
  ASSERT_EQ(seen.size(), 2u);
  for (auto& [who, ns] : seen) {
    ASSERT_EQ(ns.size(), size_t(kEach)) << who;
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(ns[size_t(i)], i + 1) << who;
  }
  ev("DbCloseAll()");
  auto bytes = rddtest::readBytes(t + (engine == "FOXCDX" ? ".fox" : ".dbf"));
  // The DBF header keeps the record count in bytes 4 to 7, its own length in 8 and 9 and the
  // record length in 10 and 11, low byte first.
  uint32_t counted = rddtest::le32(bytes, 4);
  uint32_t header = rddtest::le16(bytes, 8), rec = rddtest::le16(bytes, 10);
  EXPECT_EQ(counted, uint32_t(2 * kEach));
  // The extra byte is the end-of-file mark checked below. A lost or doubled append would show as a
  // size that disagrees with the count.
  EXPECT_EQ(bytes.size(), header + counted * rec + 1);
  EXPECT_EQ(bytes.back(), 0x1A);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, LockTest, ::testing::ValuesIn(kEngines),
                         [](const auto& p) { return std::string(p.param); });

}  // namespace
