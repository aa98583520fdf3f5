// Named queries on a scripted session that answers like SQL Server: the
// attempts and reconnections of a failing query, transactions, identities and
// stored procedures.

#include "queries/queries_support.h"

#include <deque>
#include <memory>

#include "host/app/progress.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/gui/scripted.h"
#include "host/object/object.h"
#include "host/sql/sql.h"
#include "sql/odbc_env.h"

namespace xqltest {
namespace {

using lk::sql::ColumnDesc;
using lk::sql::ResultSet;
using lk::sql::SqlError;

// What the scripted server does and what it saw, shared by its connections.
struct Server {
  // Shared by pointer, so a connection made after a failure continues with the same answers and
  // adds to the same list of sent statements.
  std::shared_ptr<lk::sql::ScriptedConnection::Script> script = std::make_shared<lk::sql::ScriptedConnection::Script>();
  // One outcome is taken per connect, so {false, true} refuses the first and accepts the second.
  std::deque<bool> accepts;  // the next connects' outcomes; accepted when empty
  int connects = 0;
  int disconnects = 0;
  // Counts down across connections: a reconnection does not reset it, so 2 means two failed
  // attempts and a third that succeeds.
  int failuresLeft = 0;  // statements holding "KLIENT" that fail before one succeeds
};

// A scripted connection that counts its end and fails the first statements on KLIENT.
class Counted final : public lk::sql::Connection {
 public:
  explicit Counted(Server& s) : server_(s) { inner_.script = s.script; }
  bool connected() const override { return inner_.connected(); }
  std::string dbms() const override { return inner_.dbms(); }
  // A statement chosen to fail is recorded before the throw, because the inner connection does not
  // see it. Without that, the list of sent statements would miss the failed attempts.
  std::vector<ResultSet> run(const std::string& sql, const std::vector<Value>& params) override {
    if (sql.find("KLIENT") != std::string::npos && server_.failuresLeft > 0) {
      --server_.failuresLeft;
      server_.script->sent.push_back({sql, params});
      throw SqlError{"08S01", 10054, "connection reset"};
    }
    return inner_.run(sql, params);
  }
  void setAutocommit(bool on) override { inner_.setAutocommit(on); }
  void endTransaction(bool commit) override { inner_.endTransaction(commit); }
  void disconnect() override {
    ++server_.disconnects;
    inner_.disconnect();
  }

 private:
  Server& server_;
  lk::sql::ScriptedConnection inner_;
};

// Rows are numbered from 1, so rows(2) gives (1, K1) and (2, K2).
ResultSet rows(int n) {
  ResultSet r;
  r.columns = {ColumnDesc{"ID", lk::sql::kSqlInteger, 10, 0, "KLIENT", "ID"},
               ColumnDesc{"KOD", lk::sql::kSqlVarChar, 10, 0, "KLIENT", "KOD"}};
  for (int i = 1; i <= n; ++i) r.rows.push_back({Value(i), Value("K" + std::to_string(i))});
  return r;
}

// Puts the scripted server behind the SQL manager by replacing the process-wide connector, status
// line sink and GUI. The former connector and GUI are kept for TearDown to restore. Tests set
// failuresLeft and accepts, run a query, then compare the counters, boxes and sent texts.
class Retry : public QueryTest {
 protected:
  static void SetUpTestSuite() { sqltest::odbcFolder(); }
  void SetUp() override {
    QueryTest::SetUp();
    previous_ =
        lk::sql::setConnector([this](const std::string&, std::string& failure) -> std::unique_ptr<lk::sql::Connection> {
          // Refused connects are counted too. A refusal is a null connection with its reason in
          // failure, and that text later shows up in the question box.
          ++server_.connects;
          bool accept = server_.accepts.empty() || server_.accepts.front();
          if (!server_.accepts.empty()) server_.accepts.pop_front();
          if (!accept) {
            failure = "serwer nie odpowiada";
            return nullptr;
          }
          return std::make_unique<Counted>(server_);
        });
    // The value 55 is what XQLRECNO(.T.) is expected to return; it lies outside the row numbers 1
    // and 2, so the two cannot be confused.
    server_.script->answers.push_back(
        {"@@IDENTITY", {ResultSet{{ColumnDesc{"", lk::sql::kSqlInteger, 10, 0, "", ""}}, {{Value(55)}}}}});
    server_.script->answers.push_back({"KLIENT", {rows(2)}});
    // The reconnection notice is recognised by its text on the status line, so windows_ counts
    // notices, not connects: one notice may cover a refused connect and its repeat.
    lk::app::setStatusLineSink([this](std::string_view s) {
      if (s.find("Trwa łączenie z serwerem SQL") != std::string_view::npos) ++windows_;
    });
    gui_ = std::make_shared<lk::gui::ScriptedGui>();
    previousGui_ = lk::gui::setGui(gui_);
    ev("M->oSqlManager := SqlManager():new('" + std::string(sqltest::kSqliteDriver) +
       "', 'SRV', 'baza', '', '', {'*'})");
    EXPECT_EQ(show("oSqlManager:connect(.T.)"), "NIL");
    // The first connect belongs to the setup; zeroing the count leaves the tests with
    // reconnections alone.
    server_.connects = 0;
  }
  void TearDown() override {
    // Disconnecting comes first, while the scripted connection and the server_ it refers to still
    // exist. The connector and the sink capture this fixture, so they must be replaced before it
    // is destroyed.
    lk::api::evaluate("oSqlManager:disconnect()");
    lk::api::evaluate("oApp:firma_id := 0");
    lk::sql::setConnector(previous_);
    lk::app::setStatusLineSink({});
    lk::gui::setGui(previousGui_);
    QueryTest::TearDown();
  }
  void interactive() { lk::memvar::releasePublic("lNiepowodzenie"); }
  // What was sent: the texts, in order.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    // Statements go out in the ANSI code page; the two conversions bring them to UTF-8 so that
    // they compare with literals such as 'Łódź'.
    for (const auto& s : server_.script->sent) out.push_back(lk::text::cp852ToUtf8(lk::text::ansiToCp852(s.sql)));
    return out;
  }
  std::vector<std::string> boxes() const {
    std::vector<std::string> out;
    for (const lk::gui::Box& b : gui_->boxes()) out.push_back(lk::text::cp852ToUtf8(b.title + ": " + b.text));
    return out;
  }

  Server server_;
  int windows_ = 0;
  lk::sql::Connector previous_;
  std::shared_ptr<lk::gui::ScriptedGui> gui_;
  std::shared_ptr<lk::gui::Gui> previousGui_;
};

// The text expected from the named query Klienci once 'Łódź' is filled in.
const char* const kQuery = "SELECT * FROM KLIENT WHERE MIASTO = 'Łódź' ORDER BY ID";

TEST_F(Retry, EachFailureDisconnectsAndReconnectsUntilTheThirdAttempt) {
  // Two failures and one success give three identical statements but two disconnects and two
  // reconnections.
  server_.failuresLeft = 2;
  EXPECT_EQ(show("XQL('Klienci', 'Łódź')"), ".T.");
  EXPECT_EQ(open(), 1u);
  EXPECT_EQ(sent(), (std::vector<std::string>{kQuery, kQuery, kQuery}));
  EXPECT_EQ(server_.disconnects, 2);
  EXPECT_EQ(server_.connects, 2);
  EXPECT_EQ(windows_, 2);
  EXPECT_TRUE(boxes().empty());
  ev("XQLCLOSE()");
  // The third failure reaches the caller; no reconnection follows it.
  server_.failuresLeft = 3;
  server_.disconnects = server_.connects = windows_ = 0;
  EXPECT_EQ(failure("XQL('Klienci', 'Łódź')"), "SQLSTATE 08S01 (10054): connection reset");
  EXPECT_EQ(open(), 0u);
  EXPECT_EQ(server_.disconnects, 2);
  EXPECT_EQ(windows_, 2);
  // A block that returns: the reconnection after the third failure still runs, and the answer is .F.
  server_.failuresLeft = 3;
  server_.disconnects = server_.connects = windows_ = 0;
  // The block returns instead of leaving the query, so control comes back to the engine after the
  // third failure. The result is held in x while the former block is put back.
  EXPECT_EQ(show("(M->bOld := ErrorBlock({|e| NIL}), M->x := XQL('Klienci', 'Łódź'), ErrorBlock(bOld), x)"), ".F.");
  EXPECT_EQ(open(), 0u);
  EXPECT_EQ(server_.disconnects, 3);
  EXPECT_EQ(server_.connects, 3);
  EXPECT_EQ(windows_, 3);
}

TEST_F(Retry, AFailedReconnectionAsksAndTheSecondEndsTheApplication) {
  interactive();
  server_.failuresLeft = 1;
  // The first reconnection is refused and the repeat after Yes is accepted. Both fall under one
  // notice, hence windows_ is 1.
  server_.accepts = {false, true};
  gui_->answer(lk::gui::kIdYes);
  EXPECT_EQ(show("XQL('Klienci', 'Łódź')"), ".T.");
  std::vector<std::string> shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Pytanie: Wystąpił błąd w trakcie łączenia do bazy danych SQL baza@SRV", 0), 0u) << shown[0];
  EXPECT_NE(shown[0].find("serwer nie odpowiada"), std::string::npos);
  const std::string ask = "prawidłowe.. Czy chcesz spróbować ponownie?";
  EXPECT_EQ(shown[0].substr(shown[0].size() - ask.size()), ask);
  EXPECT_EQ(windows_, 1);
  EXPECT_TRUE(hooks_.quits().empty());
  ev("XQLCLOSE()");
  // No: the application is asked to stop.
  gui_->clear();
  server_.failuresLeft = 1;
  server_.accepts = {false, true};
  gui_->answer(lk::gui::kIdNo);
  // The quit request is recorded by the hooks and does not end the process, so the run continues,
  // takes the second, accepted connect and still returns .T.
  EXPECT_EQ(show("XQL('Klienci', 'Łódź')"), ".T.");
  shown = boxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1], "Błąd krytyczny: Zatrzymano działanie programu");
  EXPECT_EQ(hooks_.quits(), std::vector<int>{1});
  ev("XQLCLOSE()");
  // The second failed reconnection is the critical error.
  gui_->clear();
  // Drops the quit recorded by the previous step; otherwise the last check would find two.
  hooks_.clear();
  server_.failuresLeft = 2;
  // Two failed statements use two outcomes each. The first refusal asks, the second goes to the
  // critical error without asking again.
  server_.accepts = {false, true, false, true};
  EXPECT_EQ(show("XQL('Klienci', 'Łódź')"), ".T.");
  shown = boxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].rfind("Pytanie: ", 0), 0u);
  EXPECT_EQ(shown[1], "Błąd krytyczny: Nie można było się ponownie połączyć z serwerem SQL");
  EXPECT_EQ(hooks_.quits(), std::vector<int>{1});
  ev("XQLCLOSE()");
}

TEST_F(Retry, InsideATransactionTheFailureGoesStraightToTheCaller) {
  // A new session would not carry the open transaction, so the engine must neither disconnect nor
  // repeat: one statement is sent, and the transaction stays open for the caller to roll back.
  ev("oSqlManager:beginTransaction()");
  server_.failuresLeft = 1;
  EXPECT_EQ(failure("XQL('Klienci', 'Łódź')"), "SQLSTATE 08S01 (10054): connection reset");
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(server_.disconnects, 0);
  EXPECT_EQ(windows_, 0);
  EXPECT_EQ(show("{oSqlManager:inTransaction(), oSqlManager:isConnected()}"), "{.T., .T.}");
  ev("oSqlManager:rollbackTransaction()");
  // The same connection serves the next query after the rollback; 2 is the row count of rows(2).
  EXPECT_EQ(show("XQLCOUNT('Klienci', 'Łódź')"), "2");
}

TEST_F(Retry, APlaceholderErrorStopsBeforeAnythingIsSent) {
  // {1} has no value, hence type U. Filling fails before the server is involved, and the zero
  // counters show that such an error is not retried.
  EXPECT_EQ(failure("XQL('#SELECT * FROM KLIENT WHERE KOD = {1}')"),
            "Nieobsługiwany typ parametru (U) XQL w wyrażeniu SELECT * FROM KLIENT WHERE KOD = {1}");
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(server_.disconnects, 0);
  EXPECT_EQ(windows_, 0);
  EXPECT_EQ(open(), 0u);
}

TEST_F(Retry, AnUnknownMethodIsAFailedAttempt) {
  EXPECT_EQ(failure("XQL('ZLA_METODA')"), "Nieznana metoda XQL");
  EXPECT_TRUE(sent().empty());
  // The unknown method goes through the usual three attempts: two disconnects between them, then
  // the error reaches the caller, although no statement was sent.
  EXPECT_EQ(server_.disconnects, 2);
  EXPECT_EQ(windows_, 2);
}

TEST_F(Retry, AFailedAttemptClosesWhatItOpenedBeforeTheNext) {
  // The browser's registration fails once, after the result was pushed.
  int calls = 0;
  lk::defineClass("PrzegladarkaRazZawodzi").classMethod("zarejestrujWorkSpace", [&calls](const Value&, lk::Args) {
    // Raising on the first call alone makes attempt one fail late, with its result already open,
    // and lets attempt two pass.
    if (++calls == 1) lk::raiseArg("ZAREJESTRUJWORKSPACE", "not now");
    return Value();
  });
  const lk::FunctionEntry* entry = lk::findFunction("ProstaPrzegladarka");
  // The real function is kept and put back after the query, since the registration is global and
  // would affect later tests.
  lk::NativeFn was = entry->fn();
  lk::registerFunction("ProstaPrzegladarka", [](lk::Args) { return lk::classObject("PrzegladarkaRazZawodzi"); }, true);
  EXPECT_EQ(show("XQL('Klienci', 'Łódź')"), ".T.");
  lk::registerFunction("ProstaPrzegladarka", was, true);
  EXPECT_EQ(open(), 1u);
  EXPECT_EQ(calls, 2);
  // Counts the used work areas among 1 to 4. A result left behind by the failed attempt would make
  // it 2.
  EXPECT_EQ(show("(M->n := 0, AEval({1, 2, 3, 4}, {|a| IIF((DbSelectArea(a), Used()), n++, NIL)}), n)"), "1");
}

TEST_F(Retry, TheIdentityQueryGoesOutAsWrittenAndStoredProceduresReport) {
  // With a company number set, the engine adds the FIRMA_ID condition to the query; TearDown sets
  // the number back to 0.
  ev("oApp:firma_id := 7");
  ASSERT_EQ(show("XQL('#SELECT * FROM KLIENT')"), ".T.");
  EXPECT_EQ(sent().back(), "SELECT * FROM KLIENT WHERE FIRMA_ID=7");
  ev("XQLNEXT(), M->nReader := Select()");
  // Reading the identity runs a second statement, so the check also compares the selected area
  // with nReader: the caller's area must stay selected.
  EXPECT_EQ(show("{XQLRECNO(), XQLRECNO(.T.), Select() == nReader}"), "{1, 55, .T.}");
  EXPECT_EQ(sent().back(), "SELECT @@IDENTITY");
  EXPECT_EQ(show("(XQLDBGOTO(2), FIELD->KOD)"), "K2");
  ev("XQLCLOSE()");
  // The text has no placeholder, so the extra argument leaves no trace in the statement sent.
  EXPECT_EQ(show("XQLEXEC('Przelicz 1', 'ignored')"), ".T.");
  EXPECT_EQ(sent().back(), "EXEC Przelicz 1");
  server_.script->errors.push_back({"Zepsuta", SqlError{"42000", 2812, "nie ma procedury"}});
  EXPECT_EQ(failure("XQLEXEC('Zepsuta')"), "SQLSTATE 42000 (2812): nie ma procedury");
  // With a block that returns, a failed procedure answers .F. as a query does, but the disconnect
  // count stays 0 over both failures: procedures are not retried on a new connection.
  EXPECT_EQ(show("(M->bOld := ErrorBlock({|e| NIL}), M->x := XQLEXEC('Zepsuta'), ErrorBlock(bOld), x)"), ".F.");
  EXPECT_EQ(server_.disconnects, 0);
}

}  // namespace
}  // namespace xqltest
