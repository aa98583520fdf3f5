// Statements and transactions against a scripted client library: what each
// function receives, what is traced, and a session lost inside a transaction.

#include "sqlserver/sqlserver_support.h"

namespace sqltest {
namespace {

// Each test starts with a configured manager whose password is "tajne" and with no session yet;
// the first statement opens one.
class Statements : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    configured("tajne");
  }
  std::vector<std::string> functions() const {
    std::vector<std::string> out;
    for (const Call& c : client().calls) out.push_back(c.function);
    return out;
  }
};

TEST_F(Statements, EachStatementConnectsTracesAndSendsInAnsi) {
  struct Case {
    const char* expr;
    const char* function;
    const char* result;
    const char* traced;
    const char* rest;  // the arguments after the session
  };
  const Case cases[] = {
      {"oM:executeReader(\"SELECT * FROM KLIENT WHERE NAZWA='Łódź'\")", "SQLSTMTEXEC", "NIL",
       "SELECT * FROM KLIENT WHERE NAZWA='Łódź'", "NIL, NIL, .F."},
      {"oM:executeScalar('SELECT COUNT(*) FROM TOWAR')", "SQLGETRESULT", "42", "SELECT COUNT(*) FROM TOWAR", ".F."},
      {"oM:executeNonQuery('TRUNCATE TABLE [ZAŻÓŁĆ]')", "SQLCMD", "NIL", "TRUNCATE TABLE [ZAŻÓŁĆ]", "NIL, .F."},
      // A procedure call is traced after EXEC exactly as given.
      {"oM:executeSp(\"dbo.Przelicz 'gęś', 5\")", "SQLEXECSP", "sp-result", "EXEC dbo.Przelicz 'gęś', 5", "NIL, .F."},
  };
  // Calls and traces are cleared for each case but sessions are not, so the count after the loop
  // covers all four statements.
  for (const Case& c : cases) {
    client().calls.clear();
    hooks_.clear();
    EXPECT_EQ(show(c.expr), c.result) << c.expr;
    ASSERT_EQ(client().calls.size(), 1u) << c.expr;
    const Call& call = client().calls[0];
    EXPECT_EQ(call.function, c.function);
    // The trace of a procedure call has "EXEC " in front and the text sent does not: "EXEC
    // dbo.Przelicz 'gęś', 5" loses its first 5 characters here, while the other cases are compared
    // from position 0.
    std::string sent = std::string(c.traced).substr(std::string(c.traced).rfind("EXEC ", 0) == 0 ? 5 : 0);
    EXPECT_EQ(call.sql, lk::text::utf8ToAnsi(sent)) << c.expr;
    EXPECT_TRUE(call.sessionObject);
    EXPECT_EQ(call.rest, c.rest);
    // Only the last line is compared, so whatever connecting traces before the statement does not
    // matter.
    EXPECT_EQ(traces().back(), c.traced);
  }
  // The first statement opened the session; the others used it.
  EXPECT_EQ(client().sessions.size(), 1u);
  // Connecting handles the password given in SetUp, so this covers the traces of the last case;
  // the earlier ones were cleared.
  EXPECT_FALSE(anyTraceHolds("tajne"));
}

TEST_F(Statements, ALostSessionIsOpenedAgainByTheNextStatement) {
  ev("oM:executeNonQuery('SET NOCOUNT ON')");
  // Only the session's own flag changes and the manager is not told, so it has to notice the loss
  // when the next statement comes.
  loseSession(0);
  ev("oM:executeNonQuery('SET NOCOUNT ON')");
  EXPECT_EQ(client().sessions.size(), 2u);
  EXPECT_TRUE(client().calls.back().sessionObject);
}

TEST_F(Statements, WrongInputSendsNothing) {
  for (const char* bad : {"oM:executeReader()", "oM:executeScalar(5)", "oM:executeNonQuery({})", "oM:executeSp(.T.)"})
    EXPECT_NE(failure(bad), "") << bad;
  EXPECT_TRUE(client().calls.empty());
  // No session either: the argument is refused before the manager connects.
  EXPECT_TRUE(client().sessions.empty());
  // A company id that is no whole number would filter for another company, or for none: nothing goes out.
  for (const char* id : {"7.5", "'7'", ".T."}) {
    // A fraction, a text that looks like a number and a logical: the type counts as well as the
    // value.
    ev(std::string("oApp:firma_id := ") + id);
    EXPECT_NE(failure("oM:executeReader('SELECT * FROM KLIENT')"), "") << id;
  }
  ev("oApp:firma_id := 0");
  for (const Call& c : client().calls) EXPECT_NE(c.function, "SQLSTMTEXEC") << c.sql;
}

TEST_F(Statements, NotConfiguredTheStatementGoesWithTheSessionItHas) {
  // Replaces the configured manager from SetUp. With an empty driver no session is opened, yet the
  // statement is still sent, with a session argument that is not an object.
  manager("SqlManager():new('')");
  ev("oM:executeScalar('SELECT 1')");
  ASSERT_EQ(client().calls.size(), 1u);
  EXPECT_FALSE(client().calls[0].sessionObject);
}

TEST_F(Statements, CloseReaderClosesExactlyTheReader) {
  ev("DbCreate(" + q(dir_ / "WYNIK") + ", {{'ID', 'N', 5, 0}})");
  ev("DbCreate(" + q(dir_ / "INNA") + ", {{'ID', 'N', 5, 0}})");
  // INNA is opened first, in an area of its own, so the test can tell closing the reader from
  // closing whatever else is open.
  ev("DbUseArea(.T., 'DBFNTX', " + q(dir_ / "INNA") + ")");
  const int other = int(ev("Select()").numOr(0));
  // From here SQLSTMTEXEC opens WYNIK in a new area and leaves it current, as the reader's rows.
  client().readerTable = dir_ / "WYNIK";
  EXPECT_EQ(show("oM:executeReader('SELECT ID FROM WYNIK')"), "NIL");
  const int reader = int(ev("Select()").numOr(0));
  EXPECT_NE(reader, other);
  EXPECT_EQ(show("Alias()"), "WYNIK");
  EXPECT_EQ(show("oM:closeReader()"), "NIL");
  // The current area has no table left, while the area of INNA, reached by its number, still has
  // one.
  EXPECT_EQ(show("{Used(), (" + std::to_string(other) + ")->(Used())}"), "{.F., .T.}");
}

TEST_F(Statements, ATransactionThatEnds) {
  // beginTransaction raises without a session, so a statement has to open one first.
  ev("oM:executeNonQuery('SET NOCOUNT ON')");
  EXPECT_EQ(show("{oM:beginTransaction(), oM:inTransaction()}"), "{.T., .T.}");
  ev("oM:executeNonQuery(\"INSERT INTO JM (KOD) VALUES ('kg')\")");
  EXPECT_EQ(show("{oM:commitTransaction(), oM:inTransaction()}"), "{.T., .F.}");
  ev("oM:beginTransaction()");
  EXPECT_EQ(show("{oM:rollbackTransaction(), oM:inTransaction()}"), "{.T., .F.}");
  // The two setProperty messages come from opening the session and appear once, as both
  // transactions use the same one. The INSERT is absent because statements are recorded in calls,
  // and isConnected is not recorded at all.
  EXPECT_EQ(client().sessionCalls,
            (std::vector<std::string>{"#0:setProperty(65556, .T.)", "#0:setProperty(65547, .F.)", "#0:beginTransaction()",
                                      "#0:commitTransaction()", "#0:beginTransaction()", "#0:rollbackTransaction()"}));
  for (const char* t : {"SQL BEGIN TRANSACTION", "SQL COMMIT TRANSACTION", "SQL ROLLBACK TRANSACTION"})
    EXPECT_TRUE(traced(t)) << t;
}

TEST_F(Statements, ASessionLostInsideATransactionCommitsNothingAndTheCallerIsTold) {
  ev("oM:executeNonQuery('SET NOCOUNT ON')");
  ev("oM:beginTransaction()");
  ev("oM:executeNonQuery('UPDATE TOWAR SET STAN=1')");
  loseSession(0);
  // Counted after the UPDATE that did go out, so the later comparison shows that neither failed
  // attempt reached SQLCMD.
  const size_t sent = client().calls.size();
  // The statement raises an error a guarded section catches, and goes nowhere.
  bool caught = false;
  // Sent through lk::send inside lk::guarded, the way a program's own error handling would meet
  // it; the handler only notes whether the description names the lost transaction.
  lk::guarded([] { return lk::send(ev("oM"), "executeNonQuery", {Value("UPDATE TOWAR SET STAN=2")}); },
              [&](Value e) {
                caught = lk::errorDescription(e).find("utracone w trakcie transakcji") != std::string::npos;
                return Value();
              });
  EXPECT_TRUE(caught);
  // A second attempt gets the same error: having raised it once does not clear the lost
  // transaction or allow a reconnect.
  std::string error = failure("oM:executeNonQuery('UPDATE TOWAR SET STAN=2')");
  EXPECT_NE(error.find("utracone w trakcie transakcji"), std::string::npos) << error;
  EXPECT_EQ(client().calls.size(), sent);
  EXPECT_EQ(client().sessions.size(), 1u);  // no new session outside the transaction
  EXPECT_TRUE(quits().empty());            // not the critical error
  // The commit raises and commits nothing; the transaction stays until it is rolled back.
  EXPECT_NE(failure("oM:commitTransaction()").find("utracone w trakcie transakcji"), std::string::npos);
  EXPECT_TRUE(ev("oM:inTransaction()").logicOr(false));
  // The answer is .F. because there is no live session to roll back on, but the manager still
  // leaves the transaction, which is what allows the next statement to connect.
  EXPECT_EQ(show("oM:rollbackTransaction()"), ".F.");
  EXPECT_FALSE(ev("oM:inTransaction()").logicOr(true));
  // A dropped session would still record a commitTransaction message, so its absence shows that
  // the manager did not send one.
  for (const std::string& c : client().sessionCalls) EXPECT_EQ(c.find("commitTransaction"), std::string::npos) << c;
  // Afterwards the next statement opens a new session.
  ev("oM:executeNonQuery('SET NOCOUNT ON')");
  EXPECT_EQ(client().sessions.size(), 2u);
}

TEST_F(Statements, ADisconnectInsideATransactionLeavesItLost) {
  ev("oM:executeNonQuery('SET NOCOUNT ON')");
  ev("oM:beginTransaction()");
  // A disconnect the program asks for counts like a lost network: the open transaction is not
  // quietly forgotten.
  ev("oM:disconnect()");
  // A silent connect is told, a plain one raises the catchable error; neither opens a session.
  EXPECT_NE(show("oM:connect(.T.)").find("utracone w trakcie transakcji"), std::string::npos);
  EXPECT_NE(failure("oM:connect()").find("utracone w trakcie transakcji"), std::string::npos);
  EXPECT_EQ(client().sessions.size(), 1u);
  EXPECT_TRUE(quits().empty());
  EXPECT_NE(failure("oM:executeScalar('SELECT 1')"), "");
  // The rollback ends the lost transaction; without it the statement below would raise like the
  // one above. 42 is the Client's default scalar.
  ev("oM:rollbackTransaction()");
  EXPECT_EQ(show("oM:executeScalar('SELECT 1')"), "42");
}

// Being configured is not enough: no statement has run, and beginTransaction does not connect by
// itself. The last check shows that the failed begin left no transaction open.
TEST_F(Statements, TransactionsWithoutASessionRaise) {
  for (const char* t : {"oM:beginTransaction()", "oM:commitTransaction()", "oM:rollbackTransaction()"})
    EXPECT_NE(failure(t), "") << t;
  EXPECT_FALSE(ev("oM:inTransaction()").logicOr(true));
}

}  // namespace
}  // namespace sqltest
