#pragma once
// SQL sessions over unixODBC, and result sets as work areas of the engine ODBCDBE.
//
// registerSql() defines the session class and the statement functions:
//
//   DACSESSION():new(cConn)   a session, also when the connect failed. cConn
//                             is a connection text in ANSI 1250 that may begin
//                             with "DBE=ODBCDBE;" (that key is not the driver's
//                             and is left out of what the driver sees).
//     :isConnected()          .T. while connected
//     :getLastMessage()       the last failure's text ("" when none), code page 852
//     :setProperty(n, v)      kept with the session; .T.
//     :disconnect()           writes what readers hold pending, then ends the session
//     :beginTransaction()     autocommit off; raises when a transaction is open
//     :commitTransaction()    commits, autocommit back on; .T.
//     :rollbackTransaction()  rolls back, autocommit back on; .T.
//                             (a failed end raises and leaves the transaction open)
//   ODBCMANAGER():new():getDrivers()   {{name, attributes}, ...} of the installed drivers
//   SQLSTMTEXEC(cSql, oSession, NIL, NIL, .F.)  runs a query and opens its rows as a
//                             new work area, the current one afterwards; .T.
//   SQLGETRESULT(cSql, oSession, .F.)   the first value of the first result with
//                             columns, NIL when it has no row
//   SQLCMD(cSql, oSession, NIL, .F.)    runs a statement, draining every result; .T.
//   SQLEXECSP(cCall, oSession, NIL, .F.) runs "EXEC " + cCall and gives the first
//                             value of its first result with columns (NIL when none):
//                             a procedure's answer is what it selects, as
//                             SQLGETRESULT gives it
//
// Statement texts arrive in ANSI 1250; field values are code page 852 inside the
// runtime. A driver with wide-character calls (FreeTDS) is spoken to in UTF-16;
// one without (SQLite's, which unixODBC would cut to bytes) in UTF-8.
//
// A failure of the server, or a NIL or unconnected session, is raised through
// the error block: subSystem "ODBC", genCode 23 (a failed read) for the
// driver's failures, 21 for an unconnected session, 1 for a wrong argument;
// subCode the driver's native code,
// description "SQLSTATE <state> (<native>): <driver message>", operation the
// function's name (for a reader's write-back, the statement refused: what it
// held is not sent again).
//
// A reader's work area holds all its rows once the statement has run (SQL
// Server allows one active result per connection). DBINFO 1 and 1002 answer
// the text as sent, 5 "", 7 "ODBCDBE". DBSTRUCT names are upper case; types
// map as fieldOf() says; NULL reads NIL. Appends, changes and deletes go out on
// the area's session when the record is committed, left, unlocked or closed,
// and before any other statement runs on that session: an append as an INSERT
// without ID of the fields given (the area learns the new ID; the fields not
// given read NIL, as the server's NULL), a change as an UPDATE by ID, a
// delete as a DELETE by ID. The target table is the one base table of every
// column; a result without one, or a change or delete without an ID, is
// refused. Record and file locks always succeed: a result set has none.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/rdd/area/work_area.h"
#include "host/value/value.h"

namespace lk::sql {

void registerSql();

// The ODBC type codes the mapping knows (the values every driver reports).
enum SqlType : int {
  kSqlChar = 1,
  kSqlNumeric = 2,
  kSqlDecimal = 3,
  kSqlInteger = 4,
  kSqlSmallInt = 5,
  kSqlFloat = 6,
  kSqlReal = 7,
  kSqlDouble = 8,
  kSqlDate = 9,
  kSqlTime = 10,
  kSqlTimestamp = 11,
  kSqlVarChar = 12,
  kSqlTypeDate = 91,
  kSqlTypeTime = 92,
  kSqlTypeTimestamp = 93,
  kSqlLongVarChar = -1,
  kSqlBinary = -2,
  kSqlVarBinary = -3,
  kSqlLongVarBinary = -4,
  kSqlBigInt = -5,
  kSqlTinyInt = -6,
  kSqlBit = -7,
  kSqlWChar = -8,
  kSqlWVarChar = -9,
  kSqlWLongVarChar = -10,
  kSqlGuid = -11,
};

// A result column as the driver describes it.
struct ColumnDesc {
  std::string name;        // as the driver gives it (code page 852)
  int type = 0;            // ODBC SQL type code (SQL_INTEGER, SQL_WVARCHAR, ...)
  uint64_t size = 0;       // column size
  int digits = 0;          // decimal digits
  std::string baseTable;   // SQL_DESC_BASE_TABLE_NAME; empty for computed columns
  std::string baseColumn;  // SQL_DESC_BASE_COLUMN_NAME; empty: the name
};

// The DBSTRUCT row of a column: BIGINT I 19; (N)CHAR/(N)VARCHAR(n) C n; long
// texts (NTEXT, TEXT, LONGVARCHAR) and unsized texts M 10; NUMERIC/DECIMAL(p,s)
// N p+1,s when s > 0, else N p; integers N of their digits; DOUBLE/FLOAT/REAL N
// of their precision (20 when it says more) with the described decimals;
// DATE/DATETIME D 8; BIT L 1; a GUID C 36; anything else C of its size.
rdd::FieldInfo fieldOf(const ColumnDesc& c);

// A failure as the driver reported it.
struct SqlError {
  std::string state;         // SQLSTATE, five characters
  int native = 0;            // the driver's native code
  std::string message;       // code page 852
  std::string text() const;  // "SQLSTATE <state> (<native>): <message>"
};

struct ResultSet {
  std::vector<ColumnDesc> columns;
  std::vector<std::vector<Value>> rows;  // values already in runtime form (fieldOf's types)
};

// What a session speaks to: a real ODBC connection, or a scripted stand-in.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual bool connected() const = 0;
  // The server's product name (SQL_DBMS_NAME), e.g. "SQLite", "Microsoft SQL Server".
  virtual std::string dbms() const = 0;
  // Runs a text (ANSI 1250) with `?` parameters (runtime values, NIL for
  // NULL); every result, those without columns included, in order. Throws SqlError.
  virtual std::vector<ResultSet> run(const std::string& ansiSql, const std::vector<Value>& params) = 0;
  virtual void setAutocommit(bool on) = 0;       // throws SqlError
  virtual void endTransaction(bool commit) = 0;  // throws SqlError
  virtual void disconnect() = 0;
};

// Connects over unixODBC; when the connect fails, the connection is not
// connected and `failure` holds the driver's message.
std::unique_ptr<Connection> connectOdbc(const std::string& ansiConnText, std::string& failure);

// How DACSESSION():new makes its connection (by default connectOdbc); gives
// the previous maker. Tests put a scripted connection in front of a real one.
using Connector = std::function<std::unique_ptr<Connection>(const std::string& ansiConnText, std::string& failure)>;
Connector setConnector(Connector c);

// A scripted stand-in for tests: records every text it is handed, answers the
// texts that contain a scripted fragment with scripted results or errors
// (first match in the order scripted), and passes the rest to the real
// connection behind it (or answers them with no result when there is none).
// Its dbms() is "Microsoft SQL Server" unless told otherwise, so that what the
// areas send is the SQL Server form.
class ScriptedConnection final : public Connection {
 public:
  explicit ScriptedConnection(std::unique_ptr<Connection> behind = nullptr) : behind_(std::move(behind)) {}
  struct Sent {
    std::string sql;
    std::vector<Value> params;
  };
  // Shared with the test that scripted it; outlives the session.
  struct Script {
    std::vector<Sent> sent;
    std::vector<std::pair<std::string, std::vector<ResultSet>>> answers;
    std::vector<std::pair<std::string, SqlError>> errors;
    std::vector<std::string> transactions;  // "BEGIN", "COMMIT", "ROLLBACK"
    std::optional<SqlError> failEnd;        // thrown (once) by the next commit or rollback
    std::string dbms = "Microsoft SQL Server";
  };
  std::shared_ptr<Script> script = std::make_shared<Script>();

  bool connected() const override { return connected_; }
  std::string dbms() const override { return script->dbms; }
  std::vector<ResultSet> run(const std::string& ansiSql, const std::vector<Value>& params) override;
  void setAutocommit(bool on) override;
  void endTransaction(bool commit) override;
  void disconnect() override;

 private:
  std::unique_ptr<Connection> behind_;
  bool connected_ = true;
};

}  // namespace lk::sql
