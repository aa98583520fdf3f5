// Statements and transactions: connect first, filter a SELECT by company,
// trace in code page 852, send in ANSI through the client library's functions.

#include "host/functions/functions.h"
#include "host/text/text.h"
#include "host/value/raise.h"
#include "sqlserver/manager.h"

using namespace lk::literals;

namespace lk::sqlserver {
namespace {

const char* operationOf(Statement kind) {
  switch (kind) {
    case Statement::Reader: return "SQLMANAGER:EXECUTEREADER";
    case Statement::Scalar: return "SQLMANAGER:EXECUTESCALAR";
    case Statement::NonQuery: return "SQLMANAGER:EXECUTENONQUERY";
    case Statement::StoredProcedure: return "SQLMANAGER:EXECUTESP";
  }
  // Reached only by a value outside the four cases; the error text then names the class alone.
  return "SQLMANAGER";
}

}  // namespace

// A transaction belongs to the session object that began it. It counts as lost when the manager
// now holds a different object, or the same one no longer connected. With no transaction open the
// answer is false and the session is not asked.
bool transactionLost(Manager& m) {
  return m.inTransaction && (!m.member(kSession).sameRef(m.transactionSession) || !sessionConnected(m.transactionSession));
}

std::string lostTransactionText() {
  return std::string("Połączenie z bazą danych SQL zostało utracone w trakcie transakcji: polecenie nie "
                     "zostało wykonane, a zmiany transakcji nie zostaną zatwierdzone. Wycofaj transakcję."_852);
}

// The checks run before anything is traced or sent: a non-text argument or a lost transaction
// raises an error and the statement is dropped. Only Scalar and StoredProcedure return what the
// client library answers; the other kinds return NIL.
Value execute(Manager& m, Statement kind, const Value& sql) {
  if (!sql.isChar()) return raiseArg(operationOf(kind), "expects the SQL text", {sql});
  if (transactionLost(m)) {
    raiseText(lostTransactionText());
    return {};
  }
  // Inside a transaction the check above has just confirmed the session that began it, so connect
  // is skipped.
  if (!m.inTransaction) connect(m, false);
  Value session = m.member(kSession);
  // Procedure calls leave before InjectCompanyId, so they carry no company filter. The "EXEC "
  // prefix appears only in the trace.
  if (kind == Statement::StoredProcedure) {
    trace("EXEC " + sql.str());
    return callFunction("SQLEXECSP", {Value(text::cp852ToAnsi(sql.str())), session, Value(), Value(false)});
  }
  std::optional<std::string> filtered = m.InjectCompanyId(sql.str());
  // No text back from InjectCompanyId means the statement is neither traced nor sent.
  if (!filtered) return {};
  const std::string& text = *filtered;
  trace(text);
  Value ansi(text::cp852ToAnsi(text));
  switch (kind) {
    case Statement::Reader:
      callFunction("SQLSTMTEXEC", {ansi, session, Value(), Value(), Value(false)});
      return {};
    case Statement::Scalar:
      return callFunction("SQLGETRESULT", {ansi, session, Value(false)});
    default:
      callFunction("SQLCMD", {ansi, session, Value(), Value(false)});
      return {};
  }
}

// Closes whichever work area is current, so the reader's area must be selected when this is
// called.
Value closeReader() {
  callFunction("DBCLOSEAREA");
  return {};
}

Value beginTransaction(Manager& m) {
  trace("SQL BEGIN TRANSACTION");
  Value session = m.member(kSession);
  Value result = send(session, "beginTransaction");
  // Only an explicit .F. counts as a refusal; a NIL answer still marks the transaction as open. A
  // second begin is passed to the session but leaves the recorded one unchanged.
  if (!m.inTransaction && session.isObject() && !(result.isLogic() && !result.logic())) {
    m.inTransaction = true;
    m.transactionSession = session;
  }
  return result;
}

Value commitTransaction(Manager& m) {
  trace("SQL COMMIT TRANSACTION");
  if (transactionLost(m)) {
    // Nothing is committed; the transaction stays open until it is rolled back.
    raiseText(lostTransactionText());
    return Value(false);
  }
  Value result = send(m.member(kSession), "commitTransaction");
  // Cleared only once the send has returned. If it raises instead, the flag stays set, and
  // runScript in sync.cpp relies on that to roll back.
  m.inTransaction = false;
  m.transactionSession = Value();
  return result;
}

Value rollbackTransaction(Manager& m) {
  trace("SQL ROLLBACK TRANSACTION");
  // With no transaction recorded here, the request still goes to the current session and its
  // answer is returned.
  if (!m.inTransaction) return send(m.member(kSession), "rollbackTransaction");
  // Copied before the member is cleared below; the rollback must reach the session that began the
  // transaction, which may no longer be the manager's current one.
  Value session = m.transactionSession;
  // Ended whatever the session answers: a lost session has no transaction left to roll back.
  m.inTransaction = false;
  m.transactionSession = Value();
  if (!sessionConnected(session)) return Value(false);
  return send(session, "rollbackTransaction");
}

}  // namespace lk::sqlserver
