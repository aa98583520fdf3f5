// Appends and locks with audit stamps, on real tables of both engines and on
// a SQL result; lock waits between two work areas and two processes.

#include <gtest/gtest.h>

#include "host/error/error.h"
#include "host/gui/gui.h"
#include "tables/peer.h"
#include "tables/tables.h"
#include "tables/tables_support.h"

namespace tablestest {
namespace {

using lk::Value;

// Exercises RECAPPEND, RECLOCK, FORCERECLOCK, FILELOCK, FORCEFILELOCK and the unlock calls,
// checking their results together with the boxes, waits and diagnostic hooks they leave behind.
// Contention comes from a second work area on the same table, from a Peer process, or from refusal
// counters on a SQL result held in memory. The fixtures record what happens, so a test has to
// clear those records between phases and release competing locks before it asks for new ones.
// Expected strings are exact, down to the text of each box.
const char* const kAudited =
    "{{'NAZWA','C',10,0}, {'ROK','N',4,0}, {'FIRMA_ID','N',4,0}, {'WST_UZYTK','C',25,0}, {'WST_DATA','D',8,0},"
    " {'ZMI_UZYTK','C',25,0}, {'ZMI_DATA','D',8,0}}";

const std::string kRetryOk = "! Próba zostanie ponowiona po naciśnięciu przycisku OK.";
const std::string kNotice =
    "Powiadomienie|0|69696|Rekord został usunięty lub przeniesiony do innej tabeli. Zmiany, które chcesz dokonać "
    "mogą nie zostać wprowadzone.";

// Runs each test once per engine in kEngines. Work area A does the locking under test, while B, or
// another process, competes with it for the same table.
class Locks : public TablesTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string engine() const { return GetParam(); }
  // A table of the engine with `rows` named records, nothing open afterwards.
  std::string audited(int rows) {
    std::string t = makeTable("konta", kAudited, engine());
    use(t, "A", engine());
    // Plain DbAppend is used instead of RECAPPEND so that the audit fields start blank; later
    // checks such as Empty(ZMI_UZYTK) depend on that.
    for (int i = 1; i <= rows; ++i) ev("DbAppend(), FIELD->NAZWA := 'R" + std::to_string(i) + "'");
    ev("DbCloseAll()");
    return t;
  }
  // The table open twice, as A and B, with A current on record 1.
  std::string twoAreas(int rows) {
    std::string t = audited(rows);
    use(t, "B", engine());
    // A is opened last so that it is the selected area: DbGoto here and the unprefixed calls in
    // the tests act on A, and B is reached only through B->().
    use(t, "A", engine());
    ev("DbGoto(1)");
    return t;
  }
};

TEST_P(Locks, AppendStampsTheAdditionAndLockTheChange) {
  std::string t = twoAreas(0);
  EXPECT_EQ(show("RECAPPEND()"), ".T.");
  EXPECT_EQ(show("{RecNo(), RTrim(WST_UZYTK), WST_DATA == Date(), Empty(ZMI_UZYTK), Empty(ZMI_DATA)}"),
            "{1, JAN, .T., .T., .T.}");
  // The new record is locked by A; ROK and FIRMA_ID of a DBF table stay blank.
  EXPECT_EQ(show("{B->(DbRLock(1)), ROK, FIRMA_ID}"), "{.F., 0, 0}");
  ev("FIELD->NAZWA := 'NOWY', RECUNLOCK()");
  EXPECT_EQ(show("B->(DbRLock(1))"), ".T.");
  // B has to give the record back, or the RECLOCK below would meet B's lock instead of succeeding
  // at once.
  ev("B->(DbUnlock())");

  // The user is read afresh at every stamp.
  ev("Logowanie():cUzytkownik := 'EWA'");
  // A change touches only the ZMI pair: WST_UZYTK keeps JAN from the append while ZMI_UZYTK
  // becomes EWA.
  EXPECT_EQ(show("RECLOCK()"), ".T.");
  EXPECT_EQ(show("{RTrim(WST_UZYTK), RTrim(ZMI_UZYTK), ZMI_DATA == Date(), B->(DbRLock(1))}"), "{JAN, EWA, .T., .F.}");
  ev("RECUNLOCK()");
  EXPECT_EQ(show("B->(DbGoto(1), {NAZWA, RTrim(ZMI_UZYTK)})"), "{NOWY      , EWA}");
  EXPECT_TRUE(boxes().empty());
}

TEST_P(Locks, NoStampWithoutTheFirstFieldOfAPair) {
  // The table has both date fields but neither user field. The dates must stay blank, so a stamp
  // depends on the user field of its pair and a lone date is never filled.
  std::string t = makeTable("polowa", "{{'NAZWA','C',10,0}, {'WST_DATA','D',8,0}, {'ZMI_DATA','D',8,0}}", engine());
  use(t, "A", engine());
  EXPECT_EQ(show("{RECAPPEND(), RECLOCK(), FORCERECLOCK(), Empty(WST_DATA), Empty(ZMI_DATA)}"),
            "{.T., .T., .T., .T., .T.}");
}

TEST_P(Locks, RecLockTakesARecordReleasedDuringItsRetries) {
  std::string t = audited(2);
  // The peer talks in single letters: it sends L once it holds the lock, answers U with U after
  // releasing it, and ends on X. Hearing L first guarantees that the lock is held before A makes
  // its first attempt.
  Peer peer(holdLock(t, engine()));
  ASSERT_EQ(peer.hear(), 'L');
  use(t, "A", engine());
  // The other process lets go at the third wait: locked without a box.
  onWait = [&](int n) {
    if (n == 3) {
      peer.say('U');
      // Waiting for the reply inside the callback makes the result certain: the lock is already
      // gone when the third wait ends, so the fourth attempt succeeds.
      EXPECT_EQ(peer.hear(), 'U');
    }
  };
  EXPECT_EQ(show("RECLOCK()"), ".T.");
  EXPECT_EQ(waits, (std::vector<long long>{50, 50, 50}));
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(show("RTrim(ZMI_UZYTK)"), "JAN");
  peer.say('X');
  EXPECT_EQ(peer.wait(), 0);
}

TEST_P(Locks, RecLockAsksAfterItsRetriesAndCancelGivesFalse) {
  std::string t = audited(2);
  Peer peer(holdLock(t, engine()));
  ASSERT_EQ(peer.hear(), 'L');
  use(t, "A", engine());
  // Answers are used in the order they are queued, so the first box gets Retry and the second gets
  // Cancel.
  gui->answer(lk::gui::kIdRetry);
  gui->answer(lk::gui::kIdCancel);
  EXPECT_EQ(show("RECLOCK()"), ".F.");
  // 1 + 10 tries, the box, Retry: 1 + 10 tries, the box, Cancel.
  EXPECT_EQ(waits, std::vector<long long>(20, 50));
  std::string box = "Błąd|5|16|Nie można zablokować rekordu do zapisu!";
  EXPECT_EQ(boxes(), (std::vector<std::string>{box, box}));
  EXPECT_EQ(show("{Empty(ZMI_UZYTK), Empty(ZMI_DATA)}"), "{.T., .T.}");
  // The peer is told to release and then to exit even though the lock was never won; its exit code
  // of 0 shows that its side went through without error.
  peer.say('U');
  ASSERT_EQ(peer.hear(), 'U');
  peer.say('X');
  EXPECT_EQ(peer.wait(), 0);
}

TEST_P(Locks, DeletedRecordUnderRecLockAndForceRecLock) {
  twoAreas(1);
  // The deletion is done under a plain DbRLock, which leaves the audit fields blank, so any stamp
  // seen later comes from the function being tested.
  ev("DbRLock(1), DbDelete(), DbUnlock()");
  // Locked: the notice, .T., and no stamp.
  EXPECT_EQ(show("{RECLOCK(), Empty(ZMI_UZYTK)}"), "{.T., .T.}");
  EXPECT_EQ(boxes(), (std::vector<std::string>{kNotice}));
  ev("RECUNLOCK()");
  // Cancelled: the notice all the same, and .F.
  gui->clear();
  ev("B->(DbRLock(1))");
  gui->answer(lk::gui::kIdCancel);
  EXPECT_EQ(show("RECLOCK()"), ".F.");
  EXPECT_EQ(boxes(), (std::vector<std::string>{"Błąd|5|16|Nie można zablokować rekordu do zapisu!", kNotice}));
  ev("B->(DbUnlock())");
  // FORCERECLOCK does not look at the deletion: it stamps.
  gui->clear();
  EXPECT_EQ(show("{FORCERECLOCK(), RTrim(ZMI_UZYTK), ZMI_DATA == Date()}"), "{.T., JAN, .T.}");
  EXPECT_TRUE(boxes().empty());
}

TEST_P(Locks, ForcedLocksReportAndAskUntilTheyHaveTheLock) {
  twoAreas(1);
  std::vector<size_t> hooksAtBox;
  // The callback notes how many hooks had run by the time of each box, which fixes their order. It
  // also frees B's lock at the second box, ending a loop that would otherwise go on asking. The
  // box number starts again after gui->clear(), so the same callback serves the file lock phase
  // too.
  gui->afterBox = [&](int n) {
    hooksAtBox.push_back(hooks().size());
    if (n == 2) ev("B->(DbUnlock())");
  };
  ev("B->(DbRLock(1))");
  EXPECT_EQ(show("{FORCERECLOCK(), RTrim(ZMI_UZYTK)}"), "{.T., JAN}");
  std::string recordBox = "Błąd|0|16|Nie można zablokować rekordu do zapisu dla A" + kRetryOk;
  EXPECT_EQ(boxes(), (std::vector<std::string>{recordBox, recordBox}));
  // The trace line and the call-stack report come before each box.
  EXPECT_EQ(hooks(), (std::vector<std::string>{"Diagnostyka:trace", "Diagnostyka:raportujStosWywolan",
                                               "Diagnostyka:trace", "Diagnostyka:raportujStosWywolan"}));
  // Two hooks per refusal, both before the box: 2 have run at the first box and 4 at the second.
  EXPECT_EQ(hooksAtBox, (std::vector<size_t>{2, 4}));
  EXPECT_EQ(traces(), (std::vector<std::string>(2, "Nie można zablokować rekordu do zapisu")));
  EXPECT_TRUE(waits.empty());

  // A still holds the record from FORCERECLOCK and must let it go first, or B could not take the
  // file lock.
  ev("FILEUNLOCK(), B->(FLock())");
  gui->clear();
  recording->clear();
  hooksAtBox.clear();
  EXPECT_EQ(show("FORCEFILELOCK()"), ".T.");
  std::string fileBox = "Błąd|0|16|Nie można zablokować pliku do zapisu dla A" + kRetryOk;
  EXPECT_EQ(boxes(), (std::vector<std::string>{fileBox, fileBox}));
  // Only the call-stack report, after each box.
  EXPECT_EQ(hooks(), (std::vector<std::string>(2, "Diagnostyka:raportujStosWywolan")));
  // No hook has run at the first box and one has at the second, so each report follows its own
  // box.
  EXPECT_EQ(hooksAtBox, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(show("B->(DbRLock(1))"), ".F.");
}

TEST_P(Locks, FileLockAsksAfterEachRefusal) {
  twoAreas(1);
  ev("B->(FLock())");
  gui->answer(lk::gui::kIdRetry);
  gui->answer(lk::gui::kIdCancel);
  EXPECT_EQ(show("FILELOCK()"), ".F.");
  std::string box = "Błąd|5|16|Nie można zablokować pliku do zapisu!";
  EXPECT_EQ(boxes(), (std::vector<std::string>{box, box}));
  EXPECT_TRUE(waits.empty());
  ev("B->(DbUnlock())");
  // Once the file lock is granted it blocks B's record lock, and unlike RECLOCK it leaves the
  // change stamp alone.
  EXPECT_EQ(show("{FILELOCK(), B->(DbRLock(1)), Empty(ZMI_UZYTK)}"), "{.T., .F., .T.}");
}

TEST_P(Locks, RecUnlockKeepsTheOtherLocksFileUnlockReleasesAll) {
  twoAreas(3);
  // Records 1 and 2 are both locked, but RECUNLOCK frees only the current one, record 2. B can
  // therefore lock 2 and read the new name, while 1 is still refused.
  ev("RECLOCK(), DbGoto(2), RECLOCK(), FIELD->NAZWA := 'ZMIANA', RECUNLOCK()");
  EXPECT_EQ(show("{B->(DbRLock(2)), B->(DbRLock(1)), B->(DbGoto(2), NAZWA)}"), "{.T., .F., ZMIANA    }");
  // B's lock on record 2 would make the FILELOCK that follows fail.
  ev("B->(DbUnlock())");
  ev("DbGoto(3), RECLOCK(), FILELOCK()");
  EXPECT_EQ(show("{B->(DbRLock(2)), B->(FLock())}"), "{.F., .F.}");
  ev("FILEUNLOCK()");
  // Records 1 and 3 had their own locks as well as the file lock. B obtains both, then drops them
  // and takes the whole file, so nothing of A's is left.
  EXPECT_EQ(show("{B->(DbRLock(1)), B->(DbRLock(3)), B->(DbUnlock(), FLock())}"), "{.T., .T., .T.}");
}

INSTANTIATE_TEST_SUITE_P(Engines, Locks, ::testing::ValuesIn(kEngines));

// ---- a SQL area and the mended paths ----------------------------------------

class SqlLocks : public TablesTest {
 protected:
  // Defines a result under the text of the select and opens an area on that same text, leaving it
  // selected as K. The returned object is shared with the test, which sets refusal counts and
  // alias info on it while the area is open.
  std::shared_ptr<SqlResult> result(const std::string& select = "SELECT * FROM KLIENT") {
    auto r = defineSqlResult(select, {{"NAZWA", 'C', 10, 0},
                                      {"ROK", 'N', 4, 0},
                                      {"FIRMA_ID", 'N', 4, 0},
                                      {"WST_UZYTK", 'C', 25, 0},
                                      {"WST_DATA", 'D', 8, 0},
                                      {"ZMI_UZYTK", 'C', 25, 0},
                                      {"ZMI_DATA", 'D', 8, 0}});
    // The server's own default for the company column.
    r->defaults = {Value(), Value(), Value(7)};
    ev("DbUseArea(.T., 'SQLMEM', '" + select + "', 'K')");
    return r;
  }
};

TEST_F(SqlLocks, AppendInASqlAreaFillsYearAndCompany) {
  std::string t = makeTable("dbf", kAudited, "DBFNTX");
  use(t, "D", "DBFNTX");
  EXPECT_EQ(show("ISSQL()"), ".F.");
  result();
  // FIRMA_ID reads 0 although the server default is 7, which shows that RECAPPEND wrote the field
  // itself; a blank left alone would have kept the 7. The same append on a DBF table leaves ROK at
  // 0.
  EXPECT_EQ(show("{ISSQL(), RECAPPEND(), ROK, FIRMA_ID, RTrim(WST_UZYTK), WST_DATA == Date()}"),
            "{.T., .T., 2024, 0, JAN, .T.}");
}

TEST_F(SqlLocks, InteractiveAppendRetriesAfterEachBoxAndKeepsTheErrorBlock) {
  auto r = result();
  // Two refusals give two boxes, and the third attempt adds the record. NIL alias info makes the
  // box fall back to a placeholder name.
  r->refuseAppends = 2;
  r->aliasInfo = Value();
  Value before = lk::errorBlock();
  EXPECT_EQ(show("{RECAPPEND(), LastRec()}"), "{.T., 1}");
  std::string box = "Błąd|0|16|Nie można dodać nowego rekordu dla <Nieznany plik>" + kRetryOk;
  EXPECT_EQ(boxes(), (std::vector<std::string>{box, box}));
  EXPECT_TRUE(waits.empty());
  EXPECT_TRUE(lk::errorBlock().sameRef(before));
}

TEST_F(SqlLocks, DiagnosticsAndFallbackNames) {
  auto r = result();
  ev("RECAPPEND(), RECUNLOCK()");
  r->aliasInfo = Value();
  r->refuseRecordLocks = 1;
  EXPECT_EQ(show("{FORCERECLOCK(), RTrim(ZMI_UZYTK)}"), "{.T., JAN}");
  r->aliasInfo = Value("");
  r->refuseFileLocks = 1;
  EXPECT_EQ(show("FORCEFILELOCK()"), ".T.");
  EXPECT_EQ(boxes(), (std::vector<std::string>{
                         "Błąd|0|16|Nie można zablokować rekordu do zapisu dla <Nieznany plik>" + kRetryOk,
                         "Błąd|0|16|Nie można zablokować pliku do zapisu dla <brak pliku>" + kRetryOk}));
}

TEST_F(SqlLocks, UnattendedLocksAskOnceAndWaitBetweenRetries) {
  gui->setAttended(false);
  auto r = result();
  ev("RECAPPEND(), RECUNLOCK()");
  // Each case names the counter that its call runs into; the member pointer lets one loop set a
  // different counter per call.
  struct Case {
    const char* call;
    int SqlResult::*refusals;
    std::vector<std::string> hooks;
  } cases[] = {
      {"FORCERECLOCK()", &SqlResult::refuseRecordLocks, {"Diagnostyka:trace", "Diagnostyka:raportujStosWywolan"}},
      {"FORCEFILELOCK()", &SqlResult::refuseFileLocks, {"Diagnostyka:raportujStosWywolan"}},
      {"FILELOCK()", &SqlResult::refuseFileLocks, {}},
      {"RECAPPEND()", &SqlResult::refuseAppends, {}},
  };
  for (const Case& c : cases) {
    gui->clear();
    recording->clear();
    waits.clear();
    (*r).*c.refusals = 5;
    EXPECT_EQ(show(c.call), ".T.") << c.call;
    EXPECT_EQ(boxes().size(), 1u) << c.call;
    EXPECT_EQ(hooks(), c.hooks) << c.call;
    EXPECT_EQ(waits, std::vector<long long>(5, lk::tables::kUnattendedRetryWait)) << c.call;
  }
}

TEST_F(SqlLocks, AuditFieldNames) {
  // Names match exactly: a prefix, lower case or a trailing space gives .F., and so does NIL.
  struct Case {
    const char* arg;
    const char* expected;
  } cases[] = {{"'WST_UZYTK'", ".T."}, {"'WST_DATA'", ".T."}, {"'ZMI_UZYTK'", ".T."}, {"'ZMI_DATA'", ".T."},
               {"'ZMI'", ".F."},       {"'zmi_data'", ".F."}, {"'WST_DATA '", ".F."}, {"NIL", ".F."}};
  for (const Case& c : cases)
    EXPECT_EQ(show(std::string("CZYPOLESPECJALNEBAZYDANYCH(") + c.arg + ")"), c.expected) << c.arg;
}

// ---- appends that cannot succeed, with no one to answer ---------------------

class NotInteractive : public TablesTest {
 protected:
  void SetUp() override {
    TablesTest::SetUp();
    // With this public set to .F., RECAPPEND raises an error when its retries run out instead of
    // asking in a box.
    lk::memvar::setPublic("lNiepowodzenie", Value(false));
  }
};

TEST_F(NotInteractive, AppendRaisesAfterItsRetriesThroughTheCallersBlock) {
  std::string t = makeTable("tylko", kAudited, "DBFNTX");
  struct Case {
    const char* what;
    bool readOnly;
    const char* error;
  } cases[] = {{"a read-only area", true, "read-only"}, {"no table open", false, "Work area not in use"}};
  for (const Case& c : cases) {
    ev("DbCloseAll()");
    if (c.readOnly) use(t, "R", "DBFNTX", true);
    waits.clear();
    Value seen;
    // This block records the error and returns, so RECAPPEND carries on after raising and gives
    // .F. to its caller.
    Value block = Value(lk::makeBlock([&](lk::Args a) {
      seen = a[0];
      return Value();
    }));
    Value previous = lk::setErrorBlock(block);
    Value r = lk::tables::RECAPPEND({});
    // RECAPPEND must leave the caller's own block in force when it returns, whatever it installed
    // during its attempts.
    EXPECT_TRUE(lk::errorBlock().sameRef(block)) << c.what;
    lk::setErrorBlock(previous);
    EXPECT_EQ(render(r), ".F.") << c.what;
    EXPECT_NE(utf8(lk::errorDescription(seen)).find(c.error), std::string::npos) << c.what << ": " << render(seen);
    // The first attempt is followed by ten retries, each after a wait of 50. Both causes are
    // retried in full, though neither can clear up by waiting.
    EXPECT_EQ(waits, std::vector<long long>(10, 50)) << c.what;
    EXPECT_EQ(show("LastRec()"), "0") << c.what;
  }
  EXPECT_TRUE(boxes().empty());

  // An error block that breaks gets the error out to the boundary, and the initial block is back.
  ev("DbCloseAll()");
  Value initial = lk::errorBlock();
  EXPECT_EQ(failure("RECAPPEND()"), "Work area not in use");
  EXPECT_TRUE(lk::errorBlock().sameRef(initial));
}

}  // namespace
}  // namespace tablestest
