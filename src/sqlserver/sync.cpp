// Schema synchronisation: StructureUpdate brings one SQL table to the
// dictionary's structure (created when missing, altered when it differs, and a
// new table filled from its DBF data); CreateIndex keeps one numbered index on
// the dictionary's column list.
//
// A CREATE or ALTER script runs as one transaction, so a batch that SQL Server
// rejects half way leaves the table as it was, not with its indexes dropped and
// some columns changed.

#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/object/object.h"
#include "host/text/text.h"
#include "host/value/compare.h"
#include "sqlserver/manager.h"

using namespace lk::literals;

namespace lk::sqlserver {

std::string permissionHint() {
  return std::string(
      " Przyczyną problemu mogą być niewystarczające uprawnienia użytkownika. Sprawdź \"Opcje bazy danych SQL\" w "
      "programie oraz uprawnienia użytkownika na serwerze. W przypadku serwera Microsoft SQL Server upewnij się że "
      "użytkownik występuje w roli \"db_ddladmin\"."_852);
}

void failureBox(const std::string& message852) { callFunction("NIEPOWODZENIE", {Value(message852)}); }

void reportToDiagnostics(const Value& error) {
  if (isFunction("Diagnostyka")) send(macro::evaluate("Diagnostyka()"), "raportujBlad", {error});
}

namespace {

constexpr const char* kCrLf = "\r\n";

std::string scriptDetails() { return std::string(" Szczegóły skryptu aktualizującego strukturę tabeli:"_852); }

// The script as one batch: each "GO" line goes with the line ends on both
// sides of it, so the texts around it join.
std::string withoutGoLines(std::string script) {
  static const std::string go = "\r\nGO\r\n";
  std::string out;
  for (size_t at = 0;;) {
    size_t found = script.find(go, at);
    out.append(script, at, found == std::string::npos ? std::string::npos : found - at);
    if (found == std::string::npos) return out;
    at = found + go.size();
  }
}


void selectArea(const Value& area) { callFunction("DBSELECTAREA", {area}); }

// Runs a script on the manager's session inside a transaction of its own
// (inside the caller's when one is open). NIL when it ran; otherwise the error
// object, the transaction rolled back.
Value runScript(Manager& m, const std::string& script) {
  bool own = false;
  return guarded(
      [&]() -> Value {
        if (!m.inTransaction) {
          connect(m, false);
          beginTransaction(m);
          own = m.inTransaction;
        }
        execute(m, Statement::NonQuery, Value(script));
        if (own) commitTransaction(m);
        return Value();
      },
      [&](Value error) -> Value {
        if (own && m.inTransaction) guarded([&] { return rollbackTransaction(m); }, [](Value) { return Value(); });
        // A Break without an error object still means the script did not run.
        return error.isNil() ? Value(false) : error;
      });
}

// Whether the table answers the probe; its live structure when it does.
struct Probe {
  bool exists = false;
  bool missing = false;
  Value structure;
};

Probe probe(const std::string& table) {
  Probe p;
  Unfiltered unfiltered;
  guarded(
      [&]() -> Value {
        Value ran = callFunction("XQL", {Value("#SELECT TOP 1 * FROM [" + table + "] ORDER BY [ID]")});
        // A query that did not run opened no result: the current area is not the probe's.
        if (!ran.isLogic() || !ran.logic()) {
          p.missing = true;
          return Value();
        }
        p.exists = true;
        p.structure = callFunction("DBSTRUCT");
        callFunction("XQLCLOSE");
        return Value();
      },
      [&](Value) -> Value {
        p.missing = true;
        return Value();
      });
  return p;
}

Value structureUpdate(const Value& selfValue, const Value& tableArg, const Value& silentArg) {
  Manager& m = self(selfValue);
  if (!tableArg.isChar()) return raiseArg("SQLMANAGER:STRUCTUREUPDATE", "expects the table name", {tableArg});
  std::optional<bool> silentOrNot = silentSwitch("SQLMANAGER:STRUCTUREUPDATE", silentArg);
  if (!silentOrNot) return {};
  const bool silent = *silentOrNot;
  Value area = callFunction("SELECT");
  bool success = false;
  Probe p = probe(tableArg.str());
  const std::string table = text::upper(tableArg.str());
  if (p.missing) {
    std::string script = withoutGoLines(textOf(send(selfValue, "generateCreateTableSQL", {Value(table)})));
    Value error = runScript(m, script);
    if (error.isNil()) {
      success = true;
    } else {
      reportToDiagnostics(error);
      if (!silent)
        failureBox(std::string("Wystąpił problem w trakcie tworzenia struktury danych SQL w tabeli \""_852) + table +
                   "\"." + kCrLf + kCrLf + script + kCrLf + kCrLf + permissionHint());
    }
    if (success) send(selfValue, "updateSQL", {silentArg, Value::array({Value(table)})});
  }
  if (p.exists) {
    std::string script = withoutGoLines(textOf(send(selfValue, "generateAlterTableSQL", {Value(table), p.structure})));
    if (!script.empty()) {
      Value error = runScript(m, script);
      if (error.isNil()) {
        success = true;
      } else {
        reportToDiagnostics(error);
        if (!silent) {
          trace(script);
          failureBox(std::string("Wystąpił problem w trakcie aktualizacji struktury danych SQL w tabeli \""_852) +
                     table + "\"." + kCrLf + kCrLf + script + kCrLf + kCrLf + permissionHint() + scriptDetails() +
                     kCrLf + script);
        }
      }
    }
  }
  selectArea(area);
  return Value(success);
}

// One statement whose failure is only shown (unless silent).
void runShown(Manager& m, const std::string& sql, bool silent, const std::string& message852) {
  guarded([&] { return execute(m, Statement::NonQuery, Value(sql)); },
          [&](Value) -> Value {
            if (!silent) failureBox(message852);
            return Value();
          });
}

Value createIndex(const Value& selfValue, Args a) {
  Manager& m = self(selfValue);
  const Value &tableArg = a[0], &number = a[1], &columns = a[2];
  // Left out, the silent switch shows the boxes.
  const bool silent = a[3].logicOr(false);
  Value area = callFunction("SELECT");
  if (isEmpty(columns) || isEmpty(number) || isEmpty(tableArg)) return {};
  if (!send(selfValue, "isSQLTable", {tableArg}).logicOr(false)) return {};
  const std::string table = textOf(tableArg);
  Value current = send(selfValue, "getIndex", {tableArg, number});
  if (!isEmpty(current)) {
    if (columns.isChar() && current.isChar() && text::trim(columns.str()) == text::trim(current.str())) return {};
    runShown(m, textOf(send(selfValue, "generateDropIndexSQL", {tableArg, number})), silent,
             std::string("Wystąpił problem w trakcie usuwania indeksu SQL w tabeli \""_852) + table + "\"." +
                 permissionHint());
  }
  std::string create = textOf(send(selfValue, "generateCreateIndexSQL", {tableArg, number, columns}));
  if (!create.empty())
    runShown(m, create, silent,
             std::string("Wystąpił problem w trakcie tworzenia indeksu SQL w tabeli \""_852) + table + "\"." +
                 permissionHint() + scriptDetails() + kCrLf + create);
  selectArea(area);
  return {};
}

}  // namespace

void defineSync(ClassDef& c) {
  c.method("StructureUpdate", [](const Value& s, Args a) { return structureUpdate(s, a[0], a[1]); })
      .method("CreateIndex", [](const Value& s, Args a) { return createIndex(s, a); });
}

}  // namespace lk::sqlserver
