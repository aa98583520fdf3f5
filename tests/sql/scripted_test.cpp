// A scripted session that answers as SQL Server does: the texts the areas
// and functions send, the errors they raise, and the results they open.

#include "host/error/error.h"
#include "host/macro/macro.h"
#include "host/object/object.h"
#include "sql/sql_fixture.h"

namespace sqltest {
namespace {

using namespace lk::literals;
using lk::Value;
using lk::sql::ColumnDesc;
using lk::sql::ResultSet;
using lk::sql::ScriptedConnection;
using lk::sql::SqlError;

// Replaces the connector for each test, so that a connection opened through the usual session
// object gets answers the test has queued. A test calls open(), adds answers or errors to the
// shared script, runs expressions as a program would, and then compares results with the texts,
// parameters and transaction steps the script recorded. An entry is matched by a piece of the
// statement's text, and may hold several results, which come back in order. With a real session
// behind, statements that match no entry run on it.
class Scripted : public SqlTest {
 protected:
  void SetUp() override {
    previous_ = lk::sql::setConnector([this](const std::string& conn, std::string& failure) {
      auto behind = realBehind_ ? lk::sql::connectOdbc(conn, failure) : nullptr;
      auto s = std::make_unique<ScriptedConnection>(std::move(behind));
      script = s->script;
      return s;
    });
  }
  // The base class cleans up first, while the scripted connector is still in place; the earlier
  // connector goes back last, so the next test doesn't call a lambda holding a dead fixture.
  void TearDown() override {
    SqlTest::TearDown();
    lk::sql::setConnector(previous_);
  }
  // The flag is set before connecting because the connector reads it while connect() runs.
  void open(bool realBehind = false) {
    realBehind_ = realBehind;
    connect("o", "scripted.db");
  }
  static std::vector<std::string> texts(const ScriptedConnection::Script& s) {
    std::vector<std::string> out;
    for (const auto& t : s.sent) out.push_back(t.sql);
    return out;
  }
  // KLIENT as SQL Server describes it.
  static ResultSet clients() {
    ResultSet rs;
    rs.columns = {{"ID", lk::sql::kSqlBigInt, 19, 0, "KLIENT", "ID"},
                  {"NAZWA", lk::sql::kSqlWChar, 10, 0, "KLIENT", "NAZWA"},
                  {"KWOTA", lk::sql::kSqlNumeric, 10, 2, "KLIENT", "KWOTA"}};
    // The texts are padded to the column's 10 characters, and the second row's KWOTA is a null.
    rs.rows = {{Value(1), Value("Pierwszy  "), Value::number(1.5, 2)}, {Value(2), Value("Drugi     "), Value()}};
    return rs;
  }
  // The column is declared BIGINT whatever the value is; a text such as "16.0" still comes back as
  // a text.
  static ResultSet oneValue(const char* column, Value v) {
    ResultSet rs;
    rs.columns = {{column, lk::sql::kSqlBigInt, 19, 0}};
    rs.rows = {{std::move(v)}};
    return rs;
  }

  // Null until open() has connected, so answers are queued after it. It is shared with the
  // connection, and a later connect replaces it.
  std::shared_ptr<ScriptedConnection::Script> script;

 private:
  lk::sql::Connector previous_;
  bool realBehind_ = false;
};

TEST_F(Scripted, RejectedStatementsRaiseTheDriversErrorInAGuardedSection) {
  open();
  // The key is found anywhere in the text: after FROM, after TABLE or inside dbo.BRAK, so one
  // entry fails all four calls.
  script->errors.push_back({"BRAK", SqlError{"42S02", 208, "Invalid object name 'BRAK'."}});
  struct Case {
    const char* call;
    const char* operation;
  };
  const Case cases[] = {
      {"SQLSTMTEXEC('SELECT * FROM BRAK', o, NIL, NIL, .F.)", "SQLSTMTEXEC"},
      {"SQLGETRESULT('SELECT COUNT(*) FROM BRAK', o, .F.)", "SQLGETRESULT"},
      {"SQLCMD('TRUNCATE TABLE BRAK', o, NIL, .F.)", "SQLCMD"},
      {"SQLEXECSP('dbo.BRAK 1', o, NIL, .F.)", "SQLEXECSP"},
  };
  for (const Case& c : cases) {
    // Set by the handler alone, which tells a raised error from a call that simply returned a
    // value.
    bool recovered = false;
    Value err = lk::guarded([&] { return lk::macro::evaluate(c.call); },
                            [&](Value e) {
                              recovered = true;
                              return e;
                            });
    ASSERT_TRUE(recovered) << c.call;
    ASSERT_TRUE(lk::isErrorObject(err)) << c.call;
    EXPECT_EQ(lk::send(err, "operation").str(), c.operation);
    EXPECT_EQ(lk::send(err, "subSystem").str(), "ODBC");
    EXPECT_EQ(lk::send(err, "subCode").num(), 208);
    EXPECT_EQ(lk::send(err, "description").str(), "SQLSTATE 42S02 (208): Invalid object name 'BRAK'.");
  }
  // The failed query opened no area.
  EXPECT_EQ(lk::rdd::currentArea(), nullptr);
  EXPECT_EQ(ev("o:getLastMessage()").str(), "SQLSTATE 42S02 (208): Invalid object name 'BRAK'.");
}

TEST_F(Scripted, ABatchOpensItsFirstResultWithColumns) {
  open();
  // A T-SQL batch: the SET and the DECLARE give results without columns first.
  script->answers.push_back({"SET NOCOUNT ON", {ResultSet{}, ResultSet{}, clients(), oneValue("X", Value(9))}});
  const std::string batch = "SET NOCOUNT ON DECLARE @N INT SELECT TOP 2 * FROM [KLIENT]";
  ev("SQLSTMTEXEC('" + batch + "', o, NIL, NIL, .F.)");
  EXPECT_EQ(ev("DBINFO(1)").str(), batch);
  EXPECT_EQ(ev("VAR2CHAR(DBSTRUCT())").str(),
            "{{\"ID\", \"I\", 19, 0}, {\"NAZWA\", \"C\", 10, 0}, {\"KWOTA\", \"N\", 11, 2}}");
  // The first two results have no columns and are passed over, so the area stands on the third,
  // the client rows.
  EXPECT_EQ(ev("VAR2CHAR({ID, NAZWA, KWOTA})").str(), "{1, \"Pierwszy  \", 1.50}");
  ev("DBSKIP()");
  EXPECT_TRUE(ev("KWOTA == NIL").logic());
  // Gives 1, the ID of the first client row, not the 9 of the result after it. The same entry
  // answers again: sending a text doesn't use it up.
  EXPECT_EQ(ev("SQLGETRESULT('" + batch + "', o, .F.)").num(), 1);
  EXPECT_EQ(texts(*script), (std::vector<std::string>{batch, batch}));
}

TEST_F(Scripted, WritesGoOutAsSqlServerTakesThem) {
  open();
  script->answers.push_back({"SELECT * FROM KLIENT", {clients()}});
  script->answers.push_back({"INSERT INTO [KLIENT]", {oneValue("ID", Value(42))}});
  ev("SQLSTMTEXEC('SELECT * FROM KLIENT', o, NIL, NIL, .F.)");
  // Locks are granted at once: nothing to wait for in a result set.
  EXPECT_EQ(ev("VAR2CHAR({DBRLOCK(), FLOCK(), DBUNLOCK()})").str(), "{.T., .T., NIL}");

  // The insert names NAZWA alone, the one field assigned before the commit; the 42 it returns
  // becomes the record's ID.
  ev("DBAPPEND()");
  ev("FIELDPUT(2, 'Łódź')"_852);
  ev("DBCOMMIT()");
  EXPECT_EQ(ev("ID").num(), 42);
  // Changes the appended record, so the UPDATE is keyed by 42, the ID the server gave, and goes
  // out ahead of the DELETE.
  ev("FIELDPUT(3, 5.25)");
  ev("DBGOTOP()");
  ev("DBDELETE()");
  ev("DBUNLOCK()");
  // No field is assigned before the area closes, so the insert has no column list and uses DEFAULT
  // VALUES.
  ev("DBAPPEND()");
  ev("DBCLOSEAREA()");

  const std::vector<std::string> want = {
      "SELECT * FROM KLIENT",
      "INSERT INTO [KLIENT] ([NAZWA]) OUTPUT INSERTED.[ID] VALUES (?)",
      "UPDATE [KLIENT] SET [KWOTA] = ? WHERE [ID] = ?",
      "DELETE FROM [KLIENT] WHERE [ID] = ?",
      "INSERT INTO [KLIENT] OUTPUT INSERTED.[ID] DEFAULT VALUES",
  };
  // Stops the test on a mismatch, since the lines below index into the sent statements.
  ASSERT_EQ(texts(*script), want);
  EXPECT_EQ(script->sent[1].params[0].str(), "Łódź"_852);
  // Parameters follow the question marks: the new value first, then the key.
  EXPECT_EQ(script->sent[2].params[0].num(), 5.25);
  EXPECT_EQ(script->sent[2].params[1].num(), 42);
  EXPECT_EQ(script->sent[3].params[0].num(), 1);
}

TEST_F(Scripted, ProcedureCallsAndTextsGoOutAsGiven) {
  open();
  script->answers.push_back({"EXEC dbo.NumerDokumentu", {ResultSet{}, oneValue("NUMER", Value(17))}});
  // The call puts EXEC in front of the text, and the value comes from the second result, as the
  // first has no columns.
  EXPECT_EQ(ev("SQLEXECSP(\"dbo.NumerDokumentu 'FV', 2024\", o, NIL, .F.)").num(), 17);
  // No entry matches and no real session stands behind, so the result is empty and the call gives
  // NIL.
  EXPECT_TRUE(ev("SQLEXECSP('dbo.Nic', o, NIL, .F.) == NIL").logic());
  // The texts arrive in ANSI 1250 and reach the connection byte for byte.
  std::string ansi = lk::text::cp852ToAnsi("UPDATE [KLIENT] SET [NAZWA] = N'Gęś'"_852);
  set("cAnsi", Value(ansi));
  ev("SQLCMD(cAnsi, o, NIL, .F.)");
  EXPECT_EQ(texts(*script), (std::vector<std::string>{"EXEC dbo.NumerDokumentu 'FV', 2024", "EXEC dbo.Nic", ansi}));
}

TEST_F(Scripted, UnscriptedTextsPassToTheRealSession) {
  open(true);
  script->answers.push_back({"SERVERPROPERTY", {oneValue("V", Value("16.0"))}});
  EXPECT_EQ(ev("SQLGETRESULT(\"SELECT SERVERPROPERTY('ProductVersion')\", o, .F.)").str(), "16.0");
  // Matches no entry, so the real driver works out the 42.
  EXPECT_EQ(ev("SQLGETRESULT('SELECT 6 * 7', o, .F.)").num(), 42);
  ev("o:beginTransaction()");
  ev("o:commitTransaction()");
  ev("o:beginTransaction()");
  ev("o:rollbackTransaction()");
  EXPECT_EQ(script->transactions, (std::vector<std::string>{"BEGIN", "COMMIT", "BEGIN", "ROLLBACK"}));
}

TEST_F(Scripted, AFailedRollbackLeavesTheTransactionOpen) {
  open();
  ev("o:beginTransaction()");
  // Fails one end of a transaction: the first rollback raises, the second goes through.
  script->failEnd = SqlError{"08S01", 10054, "Communication link failure"};
  EXPECT_NE(failure("o:rollbackTransaction()").find("Communication link failure"), std::string::npos);
  // Still open: autocommit was not turned back on, which would commit it.
  EXPECT_NE(failure("o:beginTransaction()").find("already open"), std::string::npos);
  EXPECT_TRUE(ev("o:rollbackTransaction()").logic());
  EXPECT_TRUE(ev("o:beginTransaction()").logic());
  // Both rollbacks are recorded, the failed one too, but the refused second begin never reached
  // the connection.
  EXPECT_EQ(script->transactions, (std::vector<std::string>{"BEGIN", "ROLLBACK", "ROLLBACK", "BEGIN"}));
}

TEST_F(Scripted, StatementsWithoutASessionRaise) {
  struct Case {
    const char* call;
    const char* says;
  };
  // The session is NIL, then a text; in the last case the session is an object and the statement,
  // a number, is refused.
  const Case cases[] = {
      {"SQLCMD('SELECT 1', NIL, NIL, .F.)", "NIL"},
      {"SQLSTMTEXEC('SELECT 1', 'o', NIL, NIL, .F.)", "not a DACSESSION"},
      {"SQLGETRESULT(5, DACSESSION():new(''), .F.)", "must be a text"},
  };
  for (const Case& c : cases) EXPECT_NE(failure(c.call).find(c.says), std::string::npos) << c.call;
}

}  // namespace
}  // namespace sqltest
