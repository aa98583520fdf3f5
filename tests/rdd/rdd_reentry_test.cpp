// Blocks a work area runs while one of its calls is under way (a filter, a
// locate condition, an order's key, DbImport's FOR and WHILE) and client
// notifications before a close: what they may not do to that same area is
// refused with a clear error and the area stays whole; what they do to other
// areas works. The sanitizer build is what shows nothing is used after it
// was freed.

#include <gtest/gtest.h>

#include <cstring>

#include "host/error/error.h"
#include "host/object/object.h"
#include "rdd_support.h"

using lk::Value;
using rddtest::ev;
using rddtest::failure;
using rddtest::show;

namespace {

class ReentryTest : public rddtest::TableTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    ev("DbeSetDefault(" + q(GetParam()) + ")");
    ev("M->armed := .F.");
    // A source for DbImport, and T (records r1, r2, r3) open exclusively in area 1.
    ev("DbCreate(" + q(dir_.file("src")) + ", {{'A','C',5,0}})");
    ev("DbUseArea(.T., NIL, " + q(dir_.file("src")) + ", NIL, .F.), DbAppend(), FIELD->A := 's1', DbCloseArea()");
    table("t", 1);
  }
  void TearDown() override {
    lk::setErrorBlock(lk::initialErrorBlock());
    lk::api::evaluate("M->armed := .F.");
    TableTest::TearDown();
  }

  void table(const std::string& name, int area) {
    ev("DbCreate(" + q(dir_.file(name)) + ", {{'A','C',5,0}})");
    ev("DbSelectArea(" + std::to_string(area) + "), DbUseArea(.F., NIL, " + q(dir_.file(name)) + ", NIL, .F.)");
    for (int i = 1; i <= 3; ++i) ev("DbAppend(), FIELD->A := 'r" + std::to_string(i) + "'");
    ev("DbGoTop()");
  }

  // An expression text with {T}, {SRC}, {K}, {K2} and {E} replaced by the
  // table, import source, order files (as literals) and engine name.
  std::string fill(std::string text) const {
    const std::pair<const char*, std::string> names[] = {{"{T}", q(dir_.file("t"))},    {"{SRC}", q(dir_.file("src"))},
                                                          {"{K2}", q(dir_.file("k2"))}, {"{K}", q(dir_.file("k"))},
                                                          {"{E}", q(GetParam())}};
    for (auto& [from, to] : names)
      for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, strlen(from), to);
    return text;
  }

  // T is open in area 1, current, on its three records as they were.
  void expectWhole(const std::string& context) {
    ev("DbClearFilter(), M->armed := .F.");
    EXPECT_EQ(show("{Select(), Used(), Alias()}"), "{1, .T., T}") << context;
    EXPECT_EQ(show("(DbGoTo(1), {Trim(A), Deleted(), LastRec() >= 3})"), "{r1, .F., .T.}") << context;
    EXPECT_EQ(failure("DbGoTop(), DbSkip(), DbGoBottom()"), "") << context;
  }
};

// Where a block of T runs inside a call on T; X is what the block does.
struct Site {
  const char* name;
  const char* setup;
  const char* call;
};

const Site kSites[] = {
    {"locate condition", "", "DbLocate({|| X, .F.})"},
    {"locate WHILE", "", "DbLocate(NIL, {|| X, .T.})"},
    {"key of OrdCreate", "", "OrdCreate({K}, 'K', 'A', {|| X, A})"},
    {"filter at DbGoBottom", "", "DbSetFilter({|| X, .F.}), DbGoBottom()"},
    {"filter at DbSkip", "", "DbSetFilter({|| X, .F.}), DbSkip()"},
    {"filter at DbSeek", "OrdCreate({K}, 'K', 'A')", "DbSetFilter({|| X, .F.}), DbSeek('r2')"},
    {"key kept up on a write", "OrdCreate({K}, 'K', 'A', {|| IIF(M->armed, X, NIL), A})",
     "M->armed := .T., FIELD->A := 'zz'"},
    {"key kept up on an append", "OrdCreate({K}, 'K', 'A', {|| IIF(M->armed, X, NIL), A})",
     "M->armed := .T., DbAppend(), DbCommit()"},
    {"DbImport FOR", "", "DbImport({SRC}, NIL, {|| X, .T.})"},
    {"DbImport WHILE", "", "DbImport({SRC}, NIL, NIL, {|| X, .T.})"},
};

// What the block may not do to T, and the word the refusal gives.
struct Action {
  const char* expr;
  const char* refused;
};

const Action kActions[] = {
    {"DbCloseArea()", "closed"},
    {"DbCloseAll()", "closed"},
    {"DbUseArea(.F., {E}, {T})", "closed"},
    {"OrdListClear()", "reordered"},
    {"OrdCreate({K2}, 'K2', 'A')", "reordered"},
    {"OrdListAdd({K2})", "reordered"},
    {"OrdSetFocus(0)", "reordered"},
    {"DbSetOrder(0)", "reordered"},
    {"DbGoTop()", "moved"},
    {"DbGoBottom()", "moved"},
    {"DbSkip()", "moved"},
    {"DbGoTo(1)", "moved"},
    {"DbSeek('r1')", "moved"},
    {"DbLocate({|| .T.})", "moved"},
    {"DbAppend()", "appended to"},
    {"DbImport({SRC})", "appended to"},
    {"DbPack()", "packed"},
    {"DbZap()", "zapped"},
    {"FIELD->A := 'x'", "written"},
    {"FieldPut(1, 'x')", "written"},
    {"DbDelete()", "written"},
    {"DbRecall()", "written"},
};

TEST_P(ReentryTest, ABlockCannotCloseMoveWriteOrReorderTheAreaRunningIt) {
  for (const Site& site : kSites) {
    for (const Action& action : kActions) {
      std::string context = std::string(site.name) + ": " + action.expr;
      SCOPED_TRACE(context);
      // Every case on a fresh T without orders.
      ev("DbCloseAll()");
      std::filesystem::remove(dir_.file("k.ntx")), std::filesystem::remove(dir_.file("k.cdx"));
      table("t", 1);
      // X first: the folder's name may hold one.
      auto with = [&](std::string text) {
        size_t at = text.find('X');
        if (at != std::string::npos) text.replace(at, 1, action.expr);
        return fill(text);
      };
      if (*site.setup) ev(with(site.setup));
      std::string why = failure(with(site.call));
      // (DbImport's blocks run in its source, so a field write there names the source.)
      EXPECT_NE(why.find(" is in use: it cannot be " + std::string(action.refused)), std::string::npos) << why;
      expectWhole(context);
    }
  }
}

TEST_P(ReentryTest, ARefusalTheErrorBlockPassesOverLetsTheCallFinish) {
  ev("M->seen := {}");
  ev("ErrorBlock({|e| AAdd(M->seen, e:description), NIL})");
  // The filter goes on after its refused close: every record is hidden.
  ev("DbSetFilter({|| DbCloseArea(), .F.}), DbGoTop()");
  EXPECT_EQ(show("{Eof(), Len(M->seen) >= 1}"), "{.T., .T.}");
  EXPECT_NE(show("M->seen[1]").find("Work area T is in use: it cannot be closed"), std::string::npos);
  ev("DbClearFilter()");
  // A locate whose condition tried to move on still finds its record.
  ev("DbLocate({|| DbSkip(), A = 'r2'})");
  EXPECT_EQ(show("{Found(), RecNo()}"), "{.T., 2}");
  // An order whose key tried to close the area on a write keeps the new key.
  ev("OrdCreate(" + q(dir_.file("k")) + ", 'K', 'A', {|| IIF(M->armed, DbCloseArea(), NIL), A})");
  ev("DbGoBottom(), M->armed := .T., FIELD->A := 'r0', DbCommit(), M->armed := .F.");
  EXPECT_EQ(show("{Used(), (DbGoTop(), RecNo()), Trim(A)}"), "{.T., 3, r0}");
  lk::setErrorBlock(lk::initialErrorBlock());
  expectWhole("after the error block");
}

TEST_P(ReentryTest, AFilterAskedForAgainInsideItselfIsAnErrorNotARecursion) {
  ev("OrdCreate(" + q(dir_.file("k")) + ", 'K', 'A')");
  // The position in a filtered order walks the order through the filter.
  ev("DbSetFilter({|| OrdKeyNo() > 0})");
  EXPECT_NE(failure("DbGoTop()").find("Work area T is in use: it cannot be filtered again"), std::string::npos);
  expectWhole("OrdKeyNo in the filter");
  // Outside a filter the same question is fine inside a block.
  ev("DbLocate({|| OrdKeyNo() == 2})");
  EXPECT_EQ(show("{Found(), Trim(A)}"), "{.T., r2}");
}

TEST_P(ReentryTest, AFilterMayReplaceOrClearItself) {
  // The running block is held until it returns; the new filter counts from the next record on.
  ev("DbSetFilter({|| DbClearFilter(), .F.}), DbGoTop()");
  EXPECT_EQ(show("{RecNo(), DbFilter()}"), "{2, }");
  ev("DbSetFilter({|| DbSetFilter({|| A = 'r3'}), .F.}), DbGoTop()");
  EXPECT_EQ(show("{RecNo(), DbFilter()}"), "{3, {|| A = 'r3'}}");
}

TEST_P(ReentryTest, BlocksMayUseOtherAreas) {
  table("u", 2);
  ev("DbSelectArea(1)");
  // A filter reading another area's fields, and one moving another area.
  ev("DbSetFilter({|| U->A = 'r1' .AND. A >= 'r2'}), DbGoTop()");
  EXPECT_EQ(show("{Select(), RecNo()}"), "{1, 2}");
  ev("DbSetFilter({|| U->(DbSkip()), .T.}), DbGoTop(), DbSkip()");
  EXPECT_EQ(show("{RecNo(), U->(RecNo())}"), "{2, 3}");
  // A locate condition that selects another area and comes back.
  ev("DbClearFilter()");
  ev("DbLocate({|| DbSelectArea(2), M->seenU := A, DbSelectArea(1), A = 'r3'})");
  EXPECT_EQ(show("{Found(), RecNo(), Select()}"), "{.T., 3, 1}");
  // An order's key that writes another area.
  ev("OrdCreate(" + q(dir_.file("k")) + ", 'K', 'A', {|| U->(DbGoTo(1), FieldPut(1, 'w')), A})");
  EXPECT_EQ(show("{OrdNumber(), U->A}"), "{1, w    }");
  // A filter of T closing U.
  ev("OrdListClear(), DbSetFilter({|| U->(DbCloseArea()), .T.}), DbGoBottom()");
  EXPECT_EQ(show("{RecNo(), Select('U'), Select()}"), "{3, 0, 1}");
  expectWhole("after the other area");
}

TEST_P(ReentryTest, AnAreaBusyFurtherUpIsRefusedFromAnotherAreasBlock) {
  table("u", 2);
  // T's filter skips U, whose filter closes T: T's own skip is still under way.
  ev("DbSetFilter({|| T->(DbCloseArea()), .T.})");
  ev("DbSelectArea(1), DbSetFilter({|| U->(DbSkip()), .T.})");
  EXPECT_NE(failure("DbGoTop()").find("Work area T is in use: it cannot be closed"), std::string::npos);
  EXPECT_EQ(show("Select('U')"), "2");
  ev("U->(DbClearFilter())");
  expectWhole("T busy under U");
}

// A client of the table tests: notify runs the expression in M->onNotify and
// keeps what it gave.
struct Told {
  static inline std::vector<std::string> log;
};

TEST_P(ReentryTest, ClientsBeingToldOfACloseCannotReopenTheArea) {
  lk::defineClass("REENTRYCLIENT").method("notify", [](const Value&, lk::Args) -> Value {
    lk::api::Outcome o = lk::api::evaluate("&(M->onNotify)");
    Told::log.push_back(o.ok ? rddtest::render(o.value) : o.message);
    return Value();
  });
  struct Case {
    const char* onNotify;
    const char* told;  // what the notification gave (or the start of its error)
  } cases[] = {
      {"DbUseArea(.F., NIL, M->tFile)", "Work area T is closing: it cannot be reopened"},
      {"(DbUseArea(.T., NIL, M->srcFile), Select())", "3"},
      // A close asked for again is the one under way.
      {"(DbCloseArea(), Used())", ".T."},
      {"(DbCloseAll(), Select('U'))", "0"},
      {"(DbGoBottom(), DbDeregisterClient(M->oTold), RecNo())", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onNotify);
    Told::log.clear();
    ev("DbCloseAll()");
    table("u", 2);
    table("t", 1);
    ev("M->onNotify := " + q(c.onNotify) + ", M->tFile := " + q(dir_.file("t")) + ", M->srcFile := " + q(dir_.file("src")));
    ev("M->oTold := ReentryClient():new(), DbRegisterClient(M->oTold)");
    EXPECT_EQ(failure("DbCloseArea()"), "");
    ASSERT_EQ(Told::log.size(), 1u);
    EXPECT_EQ(Told::log[0].rfind(c.told, 0), 0u) << Told::log[0];
    EXPECT_EQ(show("{Used(), Select(), Select('T')}"), "{.F., 1, 0}");
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ReentryTest, ::testing::Values("DBFNTX", "FOXCDX"));

}  // namespace
