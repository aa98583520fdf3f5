// Deleting records under a forced lock, and key numbers, on both engines.

#include <gtest/gtest.h>

#include "tables/tables_support.h"

namespace tablestest {
namespace {

class Records : public TablesTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string engine() const { return GetParam(); }
  // Records whose N is 5, 3, 1, 4, 2; open as B and then A (current, on record 2).
  void table() {
    std::string t = makeTable("usun", "{{'N','N',3,0}, {'ZMI_UZYTK','C',25,0}, {'ZMI_DATA','D',8,0}}", engine());
    use(t, "B", engine());
    use(t, "A", engine());
    for (int n : {5, 3, 1, 4, 2}) ev("DbAppend(), FIELD->N := " + std::to_string(n));
    ev("DbUnlock(), DbGoto(2)");
  }
};

TEST_P(Records, UsunRekordWithItsLockWaitsStampsDeletesAndReleases) {
  table();
  for (const char* call : {"USUNREKORD()", "USUNREKORD(.T.)"}) {
    ev("DbRLock(2), DbRecall(), FIELD->ZMI_UZYTK := '', DbUnlock()");
    gui->clear();
    ev("B->(DbRLock(2))");
    gui->afterBox = [&](int) { ev("B->(DbUnlock())"); };
    EXPECT_EQ(show(call), "NIL") << call;
    EXPECT_EQ(boxes().size(), 1u) << call;
    // Committed and released: the other area sees the deletion and can lock the record.
    EXPECT_EQ(show("{Alias(), RecNo(), Deleted(), RTrim(ZMI_UZYTK), B->(DbGoto(2), Deleted()), B->(DbRLock(2))}"),
              "{A, 2, .T., JAN, .T., .T.}")
        << call;
    ev("B->(DbUnlock())");
  }
}

TEST_P(Records, UsunRekordWithoutItsLockOnlyDeletes) {
  table();
  ev("DbRLock(2), FIELD->ZMI_UZYTK := 'PRZED'");
  EXPECT_EQ(show("{USUNREKORD(.F.), Deleted(), RTrim(ZMI_UZYTK), Empty(ZMI_DATA), B->(DbRLock(2))}"),
            "{NIL, .T., PRZED, .T., .F.}");
  EXPECT_TRUE(boxes().empty());
}

TEST_P(Records, KeyNumbers) {
  table();
  // No controlling order: SAFEORDKEYNO gives 1.
  EXPECT_EQ(show("{SAFEORDKEYNO(), RecNo()}"), "{1, 2}");
  std::string bag = dir.file("usun");
  ev("OrdCreate(" + q(bag) + " + OrdBagExt(), 'PON', 'N'), DbGoto(2)");
  // Record 2 holds N = 3: third in the order, of five.
  EXPECT_EQ(show("{SAFEORDKEYNO(), RECCOUNTFILTER(), RecNo()}"), "{3, 5, 2}");
  ev("DbSetFilter({|| N <= 4}, 'N <= 4'), DbGoto(5)");
  EXPECT_EQ(show("{SAFEORDKEYNO(), RECCOUNTFILTER(), RecNo()}"), "{2, 4, 5}");
}

INSTANTIATE_TEST_SUITE_P(Engines, Records, ::testing::ValuesIn(kEngines));

TEST_F(TablesTest, SafeOrdKeyNoWhenTheKeyNumberIsNoNumber) {
  defineSqlResult("SELECT N FROM T", {{"N", 'N', 3, 0}})->rows = {{lk::Value(7)}};
  ev("DbUseArea(.T., 'SQLMEM', 'SELECT N FROM T', 'T')");
  EXPECT_EQ(show("{OrdNumber(), ValType(OrdKeyNo()), SAFEORDKEYNO()}"), "{1, U, 1}");
}

}  // namespace
}  // namespace tablestest
