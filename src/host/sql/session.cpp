// The session class, the driver list and the statement functions.

#include <functional>
#include <mutex>
#include <optional>

#include "host/error/error.h"
#include "host/object/object.h"
#include "host/rdd/area/rdd_error.h"
#include "host/rdd/rdd.h"
#include "host/sql/internal.h"
#include "host/text/text.h"

namespace lk::sql {

namespace {

Connector& connector() {
  // Built on first use and returned by reference, so setConnector() can swap the maker that later
  // DACSESSION objects connect with.
  static Connector c = connectOdbc;
  return c;
}

// The session sits behind a shared_ptr, so whoever takes a copy of the pointer keeps it alive
// after the runtime object is gone.
class SessionObject final : public Object {
 public:
  explicit SessionObject(ClassDef* c) : Object(c), state(std::make_shared<Session>()) {}
  std::shared_ptr<Session> state;
};

Session& stateOf(const Value& self) { return *nativeOf<SessionObject>(self)->state; }

// Raises an error that is the runtime's own (no driver behind it).
Value raiseOwn(std::string operation, std::string description, int genCode = kErrArg) {
  ErrorInfo e;
  e.genCode = genCode;
  e.subSystem = "ODBC";
  e.operation = std::move(operation);
  e.description = std::move(description);
  e.canDefault = true;
  return raise(std::move(e));
}

// The session argument of a statement function; null after raising when it
// is no connected session.
std::shared_ptr<Session> sessionArg(const char* fn, const Value& v) {
  // Null for NIL as well as for a value of another class; the two cases differ only in the text
  // raised.
  SessionObject* s = nativeOf<SessionObject>(v);
  if (!s) {
    raiseOwn(fn, v.isNil() ? "no session: the session argument is NIL" : "the session argument is not a DACSESSION");
    return nullptr;
  }
  if (!s->state->connected()) {
    raiseOwn(fn, "the session is not connected", kErrOpen);
    return nullptr;
  }
  return s->state;
}

// Runs a statement for a function; an empty list after raising on failure.
std::optional<std::vector<ResultSet>> runFor(const char* fn, Args a, const std::string& prefix = {}) {
  // Checked before the session, so a call with both arguments wrong reports the statement.
  if (!a[0].isChar()) {
    raiseOwn(fn, "the statement must be a text");
    return std::nullopt;
  }
  std::shared_ptr<Session> s = sessionArg(fn, a[1]);
  if (!s) return std::nullopt;
  try {
    // The prefix goes directly in front of the caller's text: "EXEC " and "p 1" are sent as "EXEC
    // p 1".
    return s->execute(prefix + a[0].str());
  } catch (const SqlError& e) {
    // Stored before raising, so that code run by the error block can already read it through
    // getLastMessage.
    s->lastMessage = e.text();
    raiseSql(e, fn);
    return std::nullopt;
  }
}

// Skips results without columns, such as those of an INSERT ahead of a SELECT. The pointer leads
// into rs and is valid only while that list lives.
const ResultSet* firstWithColumns(const std::vector<ResultSet>& rs) {
  for (const ResultSet& r : rs)
    if (!r.columns.empty()) return &r;
  return nullptr;
}

// Only the first result with columns counts: if it has no rows the answer is NIL, even when a
// later result has some.
Value firstValue(const std::vector<ResultSet>& rs) {
  const ResultSet* r = firstWithColumns(rs);
  return r && !r->rows.empty() && !r->rows[0].empty() ? r->rows[0][0] : Value();
}

Value SQLSTMTEXEC(Args a) {
  auto rs = runFor("SQLSTMTEXEC", a);
  if (!rs) return Value(false);
  // Needs no check here, because runFor() gives a list only after sessionArg() has accepted this
  // argument.
  std::shared_ptr<Session> s = nativeOf<SessionObject>(a[1])->state;
  const ResultSet* r = firstWithColumns(*rs);
  // Moves the rows out instead of copying them; the cast is sound because rs is a non-const local.
  // With no result that has columns, an empty set is passed on.
  ResultSet chosen = r ? std::move(*const_cast<ResultSet*>(r)) : ResultSet{};
  try {
    // A free area is selected first, so the result does not open in the area the caller was using.
    rdd::selectArea(rdd::freeAreaNumber());
    openResultArea(s, a[0].str(), std::move(chosen));
  } catch (const rdd::RddError& e) {
    rdd::raiseRdd(e, "SQLSTMTEXEC", "ODBC");
    return Value(false);
  }
  return Value(true);
}

Value SQLGETRESULT(Args a) {
  auto rs = runFor("SQLGETRESULT", a);
  return rs ? firstValue(*rs) : Value();
}

Value SQLCMD(Args a) {
  auto rs = runFor("SQLCMD", a);
  // Tests whether the statement ran, not what it returned: an empty list of results still gives
  // true.
  return Value(bool(rs));
}

Value SQLEXECSP(Args a) {
  auto rs = runFor("SQLEXECSP", a, "EXEC ");
  return rs ? firstValue(*rs) : Value();
}

// A transaction step; raises the driver's failure.
Value transaction(const Value& self, const char* op, const std::function<void(Session&)>& step) {
  // Shared frame of begin, commit and rollback: it checks the connection, runs the step and turns
  // an SqlError into a raised error. The false is returned only if raiseSql() comes back.
  Session& s = stateOf(self);
  if (!s.connected()) return raiseOwn(op, "the session is not connected", kErrOpen);
  try {
    step(s);
    return Value(true);
  } catch (const SqlError& e) {
    s.lastMessage = e.text();
    raiseSql(e, op);
    return Value(false);
  }
}

// Ends the open transaction and puts autocommit back on. A failed end leaves
// the transaction open: turning autocommit on would commit what a failed
// rollback still holds.
void endTransaction(Session& s, bool commit) {
  // Pending reader writes go out first so that they belong to the transaction being ended: a
  // commit keeps them, a rollback undoes them. If the flush throws, nothing has been ended yet.
  s.flushReaders();
  s.conn->endTransaction(commit);
  // Reached only when the end succeeded. With no transaction begun here, the call still goes to
  // the connection but autocommit is left as it is.
  if (s.inTransaction) {
    s.inTransaction = false;
    s.conn->setAutocommit(true);
  }
}

void defineSessionClass() {
  defineClass("DACSESSION")
      .native<SessionObject>()
      .method("init",
              [](const Value& self, Args a) -> Value {
                Session& s = stateOf(self);
                std::string failure;
                // An argument that is not text counts as an empty connection text.
                std::string conn = a[0].isChar() ? a[0].str() : std::string();
                s.conn = connector()(conn, failure);
                // A failed connect raises nothing; the caller finds out through isConnected and
                // getLastMessage. The fixed text covers a maker that left no reason.
                if (!s.connected()) s.lastMessage = failure.empty() ? "the connection failed" : failure;
                return self;
              })
      .method("isConnected", [](const Value& self, Args) -> Value { return Value(stateOf(self).connected()); })
      .method("getLastMessage", [](const Value& self, Args) -> Value { return Value(stateOf(self).lastMessage); })
      .method("setProperty",
              [](const Value& self, Args a) -> Value {
                if (!a[0].isNum()) return raiseOwn("DACSESSION:SETPROPERTY", "the property must be a number");
                // The number loses its fraction as it becomes the key, so 5.7 sets property 5;
                // setting a key again replaces its value.
                stateOf(self).properties[(long long)a[0].num()] = a[1];
                return Value(true);
              })
      .method("disconnect",
              [](const Value& self, Args) -> Value {
                Session& s = stateOf(self);
                // Disconnecting twice, or after a failed connect, is harmless and answers true.
                if (!s.connected()) return Value(true);
                // Must come before the disconnect, since the pending writes need the live
                // connection.
                s.flushReaders();
                s.inTransaction = false;
                s.conn->disconnect();
                return Value(true);
              })
      .method("beginTransaction",
              [](const Value& self, Args) -> Value {
                const char* op = "DACSESSION:BEGINTRANSACTION";
                // Refused before anything is sent, as transactions do not nest on a session.
                if (stateOf(self).inTransaction) return raiseOwn(op, "a transaction is already open on this session");
                return transaction(self, op, [](Session& s) {
                  // Flushed while autocommit is still on, so changes made before the transaction
                  // are not undone by its rollback.
                  s.flushReaders();
                  s.conn->setAutocommit(false);
                  // Set last: if switching autocommit off throws, the session does not count as
                  // being in a transaction.
                  s.inTransaction = true;
                });
              })
      .method("commitTransaction",
              [](const Value& self, Args) -> Value {
                return transaction(self, "DACSESSION:COMMITTRANSACTION", [](Session& s) { endTransaction(s, true); });
              })
      .method("rollbackTransaction", [](const Value& self, Args) -> Value {
        return transaction(self, "DACSESSION:ROLLBACKTRANSACTION", [](Session& s) { endTransaction(s, false); });
      });

  defineClass("ODBCMANAGER").method("getDrivers", [](const Value&, Args) -> Value {
    std::vector<Value> rows;
    for (const auto& d : installedDrivers()) rows.push_back(Value::array({Value(d[0]), Value(d[1])}));
    return Value::array(std::move(rows));
  });
}

}  // namespace

Connector setConnector(Connector c) {
  Connector previous = std::move(connector());
  // An empty Connector restores connectOdbc. Sessions that already exist keep the connection they
  // have.
  connector() = c ? std::move(c) : Connector(connectOdbc);
  return previous;
}

Value raiseSql(const SqlError& e, std::string operation) {
  ErrorInfo info;
  info.genCode = kErrRead;
  info.subSystem = "ODBC";
  // The driver's native code travels as the subCode, while the SQLSTATE is found only inside the
  // description.
  info.subCode = e.native;
  info.description = e.text();
  info.operation = std::move(operation);
  info.canDefault = true;
  return raise(std::move(info));
}

void registerSql() {
  static std::once_flag once;
  // Repeated calls, also from several threads, register everything just once.
  std::call_once(once, [] {
    defineSessionClass();
    registerOdbcEngine();
    static const Export table[] = {
        {"SQLSTMTEXEC", SQLSTMTEXEC},
        {"SQLGETRESULT", SQLGETRESULT},
        {"SQLCMD", SQLCMD},
        {"SQLEXECSP", SQLEXECSP},
    };
    registerFunctions(table);
  });
}

}  // namespace lk::sql
