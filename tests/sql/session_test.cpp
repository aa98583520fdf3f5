// Sessions on a real driver: Debian's SQLite ODBC driver registered under a
// SQL Server driver name, run with the texts the manager sends.

#include "host/date/date.h"
#include "host/error/error.h"
#include "host/macro/macro.h"
#include "host/object/object.h"
#include "sql/sql_fixture.h"

namespace sqltest {
namespace {

using namespace lk::literals;
using lk::Value;

class Session : public SqlTest {
 protected:
  // A KLIENT table of three rows on its own database file, session in M->o.
  void makeClients(const std::string& file) {
    connect("o", file);
    ev("SQLCMD('CREATE TABLE KLIENT (ID INTEGER PRIMARY KEY, NAZWA VARCHAR(40), KWOTA NUMERIC(10,2), "
       "DATA DATE, AKTYWNY BIT, OPIS TEXT, DUZE BIGINT)', o, NIL, .F.)");
    set("cIns", Value(lk::text::cp852ToAnsi(
                    "INSERT INTO KLIENT (NAZWA, KWOTA, DATA, AKTYWNY, OPIS, DUZE) VALUES "
                    "('Zażółć gęślą jaźń', 12.34, '2024-01-05', 1, 'ŁÓDŹ ŚWIĘTA', 9007199254740993)"_852)));
    ev("SQLCMD(cIns, o, NIL, .F.)");
    ev("SQLCMD(\"INSERT INTO KLIENT (NAZWA) VALUES ('Bez danych')\", o, NIL, .F.)");
    ev("SQLCMD(\"INSERT INTO KLIENT (NAZWA, KWOTA) VALUES ('Trzeci', 3)\", o, NIL, .F.)");
  }
  // The rows a second connection sees.
  Value seen(const std::string& file, const std::string& select) {
    connect("o2", file);
    Value n = ev("SQLGETRESULT(\"" + select + "\", o2, .F.)");
    ev("o2:disconnect()");
    return n;
  }
};

TEST_F(Session, DriversAreTheInstalledOnes) {
  Value rows = ev("ODBCMANAGER():new():getDrivers()");
  ASSERT_TRUE(rows.isArray());
  std::vector<std::string> names;
  for (const Value& r : rows.arr()->items) names.push_back(r.arr()->items[0].str());
  EXPECT_EQ(names, (std::vector<std::string>{kSqliteDriver, kTdsDriver}));
}

TEST_F(Session, ConnectsAndDisconnects) {
  connect("o", "connect.db");
  EXPECT_EQ(ev("o:getLastMessage()").str(), "");
  EXPECT_TRUE(ev("o:setProperty(65556, .T.)").logic());
  EXPECT_TRUE(ev("o:setProperty(65547, .F.)").logic());
  EXPECT_EQ(ev("SQLGETRESULT('SELECT 1 + 1', o, .F.)").num(), 2);
  ev("o:disconnect()");
  EXPECT_FALSE(ev("o:isConnected()").logic());
  EXPECT_NE(failure("SQLGETRESULT('SELECT 1', o, .F.)").find("not connected"), std::string::npos);
}

TEST_F(Session, FailedConnectKeepsTheDriversMessage) {
  // Port 1 on the loopback: nothing listens there, so FreeTDS is refused at once.
  set("cBad", Value("DBE=ODBCDBE;DRIVER={" + std::string(kTdsDriver) +
                    "};SERVER=127.0.0.1,1;DATABASE=X;Regional=no;UID=u;PWD=p"));
  ev("M->p := DACSESSION():new(cBad)");
  EXPECT_FALSE(ev("p:isConnected()").logic());
  std::string msg = ev("p:getLastMessage()").str();
  EXPECT_NE(msg.find("SQLSTATE 08"), std::string::npos) << msg;
  EXPECT_NE(msg.find("FreeTDS"), std::string::npos) << msg;
  EXPECT_NE(failure("SQLCMD('SELECT 1', p, NIL, .F.)").find("not connected"), std::string::npos);

  set("cNone", Value("DBE=ODBCDBE;DRIVER={No Such Driver};SERVER=x"));
  ev("M->q := DACSESSION():new(cNone)");
  EXPECT_FALSE(ev("q:isConnected()").logic());
  EXPECT_NE(ev("q:getLastMessage()").str().find("No Such Driver"), std::string::npos);
}

TEST_F(Session, ReaderIsANewCurrentAreaOfTheResult) {
  makeClients("reader.db");
  // A table open in the current area stays open: the result takes a new one.
  const std::string dbf = odbcFolder() + "/STALA";
  ev("DBCREATE('" + dbf + "', {{'X', 'C', 1, 0}})");
  ev("DBUSEAREA(.F., 'DBFNTX', '" + dbf + "')");
  int table = lk::rdd::currentAreaNumber();
  const std::string select = "SELECT * FROM KLIENT ORDER BY ID";
  ev("SQLSTMTEXEC('" + select + "', o, NIL, NIL, .F.)");
  EXPECT_NE(lk::rdd::currentAreaNumber(), table);
  EXPECT_EQ(lk::rdd::areaAt(table)->engineName(), "DBFNTX");
  EXPECT_EQ(ev("DBINFO(1)").str(), select);
  EXPECT_EQ(ev("DBINFO(1002)").str(), select);
  EXPECT_EQ(ev("DBINFO(5)").str(), "");
  EXPECT_EQ(ev("DBINFO(7)").str(), "ODBCDBE");
  EXPECT_EQ(ev("VAR2CHAR(DBSTRUCT())").str(),
            "{{\"ID\", \"N\", 10, 0}, {\"NAZWA\", \"C\", 40, 0}, {\"KWOTA\", \"N\", 10, 0}, {\"DATA\", \"D\", 8, 0}, "
            "{\"AKTYWNY\", \"L\", 1, 0}, {\"OPIS\", \"M\", 10, 0}, {\"DUZE\", \"I\", 19, 0}}");
  EXPECT_EQ(ev("RECCOUNT()").num(), 3);
  // The Polish letters come back in code page 852, both in a text and in a memo.
  EXPECT_EQ(ev("NAZWA").str(), "Zażółć gęślą jaźń"_852);
  EXPECT_EQ(ev("OPIS").str(), "ŁÓDŹ ŚWIĘTA"_852);
  EXPECT_DOUBLE_EQ(ev("KWOTA").num(), 12.34);
  EXPECT_EQ(ev("DTOS(DATA)").str(), "20240105");
  EXPECT_TRUE(ev("AKTYWNY").logic());
  EXPECT_EQ(ev("DUZE").num(), 9007199254740992.0);  // nearest double of the BIGINT
  ev("DBSKIP()");
  EXPECT_EQ(ev("VAR2CHAR({KWOTA, DATA, AKTYWNY, OPIS, DUZE})").str(), "{NIL, NIL, NIL, NIL, NIL}");
  ev("DBSKIP(2)");
  EXPECT_TRUE(ev("EOF()").logic());
  ev("DBCLOSEAREA()");
  EXPECT_EQ(lk::rdd::currentArea(), nullptr);
  EXPECT_NE(lk::rdd::areaAt(table), nullptr);
  // A statement whose result has no rows still opens an area, with the columns.
  ev("SQLSTMTEXEC('SELECT ID, NAZWA FROM KLIENT WHERE ID < 0', o, NIL, NIL, .F.)");
  EXPECT_EQ(ev("FCOUNT()").num(), 2);
  EXPECT_TRUE(ev("EOF()").logic());
}

TEST_F(Session, MovesInAResultPassOverRowsItsFilterHides) {
  makeClients("filter.db");
  ev("SQLSTMTEXEC('SELECT ID, NAZWA FROM KLIENT ORDER BY ID', o, NIL, NIL, .F.)");
  ev("DBSETFILTER({|| FIELD->ID <> 2}, 'FIELD->ID <> 2')");
  // {top, skip, skip (past the end), skip -1, bottom, skip -1, skip -1 (before the first)}
  EXPECT_EQ(ev("VAR2CHAR({(DBGOTOP(), ID), (DBSKIP(), ID), (DBSKIP(), EOF()), (DBSKIP(-1), ID), "
               "(DBGOBOTTOM(), ID), (DBSKIP(-1), ID), (DBSKIP(-1), {ID, BOF()})})")
                .str(),
            "{1, 3, .T., 3, 3, 1, {1, .T.}}");
  // A filter that hides every row leaves top and bottom at the end.
  ev("DBSETFILTER({|| .F.}, '.F.')");
  EXPECT_EQ(ev("VAR2CHAR({(DBGOTOP(), EOF()), BOF(), (DBGOBOTTOM(), EOF())})").str(), "{.T., .T., .T.}");
  // DbGoto stands on a hidden row all the same, as on a table.
  EXPECT_EQ(ev("(DBGOTO(2), ID)").num(), 2);
}

TEST_F(Session, ThePagingTextOfTheManagerRuns) {
  makeClients("paging.db");
  ev("SQLSTMTEXEC('SELECT * FROM (SELECT ROW_NUMBER() OVER (ORDER BY [ID]) AS [RN], [ID], [NAZWA] FROM [KLIENT]) "
     "AS [P] WHERE [RN] BETWEEN 2 AND 3', o, NIL, NIL, .F.)");
  EXPECT_EQ(ev("VAR2CHAR({RECCOUNT(), RN, ID, NAZWA})").str(), "{2, 2, 2, \"Bez danych\"}");
  // The row number is no column of KLIENT: the page cannot be written back.
  EXPECT_NE(failure("FIELDPUT(3, 'x')").find("no single base table"), std::string::npos);
}

TEST_F(Session, PolishLettersInTheStatementReachTheTable) {
  makeClients("letters.db");
  set("cSel", Value(lk::text::cp852ToAnsi("SELECT ID FROM KLIENT WHERE OPIS = 'ŁÓDŹ ŚWIĘTA'"_852)));
  EXPECT_EQ(ev("SQLGETRESULT(cSel, o, .F.)").num(), 1);
}

TEST_F(Session, WritesGoOutWhenTheRecordIsCommittedLeftOrClosed) {
  makeClients("writes.db");
  ev("SQLSTMTEXEC('SELECT * FROM KLIENT ORDER BY ID', o, NIL, NIL, .F.)");
  // A change, sent when the record is committed.
  ev("FIELDPUT(FIELDPOS('NAZWA'), 'Źdźbło')"_852);
  ev("FIELDPUT(FIELDPOS('KWOTA'), 99.99)");
  ev("DBCOMMIT()");
  EXPECT_EQ(seen("writes.db", "SELECT NAZWA FROM KLIENT WHERE ID = 1").str(), "Źdźbło"_852);
  // The driver calls the column a double of no decimals: the value is not rounded to that.
  EXPECT_DOUBLE_EQ(seen("writes.db", "SELECT KWOTA FROM KLIENT WHERE ID = 1").num(), 99.99);

  // An append learns its ID, and goes out when the area leaves it.
  ev("DBAPPEND()");
  ev("FIELDPUT(FIELDPOS('NAZWA'), 'Nowy')");
  ev("FIELDPUT(FIELDPOS('DATA'), STOD('20251231'))");
  ev("FIELDPUT(FIELDPOS('AKTYWNY'), .F.)");
  EXPECT_EQ(seen("writes.db", "SELECT COUNT(*) AS [COUNT] FROM KLIENT").num(), 3);
  ev("DBGOTOP()");
  EXPECT_EQ(seen("writes.db", "SELECT COUNT(*) AS [COUNT] FROM KLIENT").num(), 4);
  ev("DBGOBOTTOM()");
  EXPECT_EQ(ev("ID").num(), 4);
  EXPECT_EQ(seen("writes.db", "SELECT DATA FROM KLIENT WHERE ID = 4").date(), lk::date::fromYmd(2025, 12, 31));

  // A delete (through the library's own record removal, which locks and unlocks).
  ev("DBGOTO(2)");
  ev("USUNREKORD()");
  EXPECT_TRUE(ev("DELETED()").logic());
  EXPECT_EQ(seen("writes.db", "SELECT COUNT(*) FROM KLIENT WHERE ID = 2").num(), 0);

  // A change left pending when the area closes.
  ev("DBGOTO(3)");
  ev("FIELDPUT(FIELDPOS('KWOTA'), 7)");
  ev("DBCLOSEAREA()");
  EXPECT_EQ(seen("writes.db", "SELECT KWOTA FROM KLIENT WHERE ID = 3").num(), 7);
}

TEST_F(Session, APendingWriteGoesOutBeforeTheSessionsNextStatement) {
  makeClients("pending.db");
  ev("SQLSTMTEXEC('SELECT ID, NAZWA FROM KLIENT', o, NIL, NIL, .F.)");
  ev("DBAPPEND()");
  ev("FIELDPUT(2, 'Przed')");
  EXPECT_EQ(ev("SQLGETRESULT(\"SELECT COUNT(*) FROM KLIENT WHERE NAZWA = 'Przed'\", o, .F.)").num(), 1);
  EXPECT_EQ(ev("ID").num(), 4);
}

TEST_F(Session, AWriteTheServerRefusesIsRaisedWithItsStatement) {
  connect("o", "refusedwrite.db");
  ev("SQLCMD('CREATE TABLE T (ID INTEGER PRIMARY KEY, KOD VARCHAR(5) NOT NULL, NAZWA VARCHAR(20))', o, NIL, .F.)");
  ev("SQLSTMTEXEC('SELECT * FROM T', o, NIL, NIL, .F.)");
  ev("DBAPPEND()");
  ev("FIELDPUT(3, 'bez kodu')");
  Value err = lk::guarded([] { return lk::macro::evaluate("DBCOMMIT()"); }, [](Value e) { return e; });
  ASSERT_TRUE(lk::isErrorObject(err));
  EXPECT_EQ(lk::send(err, "subSystem").str(), "ODBC");
  EXPECT_EQ(lk::send(err, "operation").str(), "INSERT INTO [T] ([NAZWA]) VALUES (?)");
  EXPECT_NE(lk::send(err, "description").str().find("NOT NULL"), std::string::npos);
  // What was refused is not sent again: the next append goes out alone.
  ev("DBAPPEND()");
  ev("FIELDPUT(2, 'K1')");
  ev("DBCOMMIT()");
  EXPECT_EQ(ev("SQLGETRESULT('SELECT COUNT(*) FROM T', o, .F.)").num(), 1);
}

TEST_F(Session, ChangesAreRefusedWithoutOneBaseTableOrAnId) {
  makeClients("refused.db");
  struct Case {
    const char* select;
    const char* action;
    const char* refusal;
  };
  const Case cases[] = {
      {"SELECT ID, NAZWA, KWOTA * 2 AS PODWOJNA FROM KLIENT", "FIELDPUT(2, 'x')", "no single base table"},
      {"SELECT COUNT(*) AS [COUNT] FROM KLIENT", "DBAPPEND()", "no single base table"},
      {"SELECT NAZWA FROM KLIENT", "FIELDPUT(1, 'x')", "without an ID"},
      {"SELECT NAZWA FROM KLIENT", "DBDELETE()", "without an ID"},
  };
  for (const Case& c : cases) {
    ev(std::string("SQLSTMTEXEC('") + c.select + "', o, NIL, NIL, .F.)");
    EXPECT_NE(failure(c.action).find(c.refusal), std::string::npos) << c.select << " / " << c.action;
    ev("DBCLOSEAREA()");
  }
  EXPECT_EQ(seen("refused.db", "SELECT COUNT(*) FROM KLIENT WHERE NAZWA = 'x'").num(), 0);
}

TEST_F(Session, TransactionsCommitAndRollBackForReal) {
  makeClients("tx.db");
  EXPECT_TRUE(ev("o:beginTransaction()").logic());
  EXPECT_NE(failure("o:beginTransaction()").find("already open"), std::string::npos);
  ev("SQLCMD(\"INSERT INTO KLIENT (NAZWA) VALUES ('Cofniety')\", o, NIL, .F.)");
  EXPECT_TRUE(ev("o:rollbackTransaction()").logic());
  EXPECT_EQ(seen("tx.db", "SELECT COUNT(*) FROM KLIENT").num(), 3);

  ev("o:beginTransaction()");
  // A reader's append inside the transaction is part of it.
  ev("SQLSTMTEXEC('SELECT ID, NAZWA FROM KLIENT', o, NIL, NIL, .F.)");
  ev("DBAPPEND()");
  ev("FIELDPUT(2, 'Zatwierdzony')");
  EXPECT_TRUE(ev("o:commitTransaction()").logic());
  EXPECT_EQ(seen("tx.db", "SELECT COUNT(*) FROM KLIENT").num(), 4);

  // Autocommit is back: a statement after the commit is seen at once.
  ev("SQLCMD(\"INSERT INTO KLIENT (NAZWA) VALUES ('Potem')\", o, NIL, .F.)");
  EXPECT_EQ(seen("tx.db", "SELECT COUNT(*) FROM KLIENT").num(), 5);
  // A new transaction may begin after the old one ended.
  EXPECT_TRUE(ev("o:beginTransaction()").logic());
  EXPECT_TRUE(ev("o:rollbackTransaction()").logic());
}

TEST_F(Session, ServerErrorIsRaisedAsTheDriversErrorObject) {
  connect("o", "errors.db");
  Value err =
      lk::guarded([] { return lk::macro::evaluate("SQLCMD('SELEC 1', o, NIL, .F.)"); }, [](Value e) { return e; });
  ASSERT_TRUE(lk::isErrorObject(err));
  EXPECT_EQ(lk::send(err, "subSystem").str(), "ODBC");
  EXPECT_EQ(lk::send(err, "operation").str(), "SQLCMD");
  EXPECT_EQ(lk::send(err, "subCode").num(), 1);  // SQLite's SQLITE_ERROR
  EXPECT_NE(lk::send(err, "description").str().find("SQLSTATE HY000 (1): "), std::string::npos);
  EXPECT_NE(lk::send(err, "description").str().find("syntax error"), std::string::npos);
  EXPECT_EQ(ev("o:getLastMessage()").str(), lk::send(err, "description").str());
  // The session stays usable.
  EXPECT_EQ(ev("SQLGETRESULT('SELECT 5', o, .F.)").num(), 5);
}

}  // namespace
}  // namespace sqltest
