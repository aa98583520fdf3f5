// The exported XQL* functions: each reaches the engine through XQLENGINE(),
// as the host does; a few have logic of their own.

#include <mutex>
#include <utility>

#include "core/core.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/functions/functions.h"
#include "host/object/object.h"
#include "host/value/compare.h"
#include "host/text/text.h"
#include "queries/internal.h"
#include "queries/queries.h"

using namespace lk::literals;

namespace lk::queries {
namespace {

Value engine() { return XQLENGINE(Args()); }

// The engine is reached by message, so these functions take the same way as host code that sends
// to XQLENGINE() itself.
Value ask(const char* message, Args a) { return send(engine(), message, a); }

// Process may return nil after an error or a value of another type; only a logical true means that
// a result is open and must be closed.
bool isTrue(const Value& v) { return v.isLogic() && v.logic(); }

// The functions that walk and close what they open cannot be given a GET: it
// opens nothing, and the walk would end an outer result instead.
bool refuseGet(const char* function, const Value& name) {
  // find() reads the loaded queries, so the engine must be initialised before it. An unknown name
  // is not refused here; Process raises that error.
  ensureEngine();
  std::optional<QueryRow> row = find(name);
  if (!row || row->method != "GET") return false;
  raiseError(Value(std::string(function) + std::string(": polecenie XQL '"_852) + var2char(name) +
                   std::string("' jest zapytaniem GET, które nie otwiera wyniku"_852)));
  return true;
}

}  // namespace

Value XQLENGINE(Args) {
  LK_FRAME("XQLENGINE");
  return engineClass().classObject();
}

Value XQL(Args a) {
  LK_FRAME("XQL");
  return ask("Process", a);
}

Value XQLEXISTS(Args a) {
  LK_FRAME("XQLEXISTS");
  if (refuseGet("XQLEXISTS", a[0])) return Value(false);
  Value result = ask("Process", a);
  if (isTrue(result)) {
    // A USE answers true even with no records, so the step to the first record decides. The result
    // is closed in both cases.
    if (!isTrue(XQLNEXT(Args()))) result = Value(false);
    XQLCLOSE(Args());
  }
  return result;
}

Value XQLCOUNT(Args a) {
  LK_FRAME("XQLCOUNT");
  if (refuseGet("XQLCOUNT", a[0])) return Value(0);
  // The records are counted by walking the result to its end, so the seek key limits a DBF count
  // as it limits a walk.
  long long count = 0;
  if (isTrue(ask("Process", a))) {
    while (isTrue(XQLNEXT(Args()))) ++count;
    XQLCLOSE(Args());
  }
  return Value(count);
}

Value XQLDELETE(Args a) {
  LK_FRAME("XQLDELETE");
  ensureEngine();
  std::optional<QueryRow> row = find(a[0]);
  if (row && row->method != "OPEN") {
    // A USE yields a result whatever it finds, so the loop would never end.
    raiseError(Value(std::string("XQLDELETE: polecenie XQL '"_852) + var2char(a[0]) +
                     std::string("' nie jest zapytaniem OPEN"_852)));
    return Value(0);
  }
  long long count = 0;
  std::optional<std::pair<Value, Value>> deleted;
  // The query is run again for each record: open, delete the current record, close. The loop ends
  // when OPEN finds nothing more, so the query must stop yielding a record once it is deleted.
  while (isTrue(XQL(a))) {
    std::pair<Value, Value> record{callFunction("DBINFO", {Value(1)}), recNo(Value(false))};
    // Both halves of the identity must match the last deletion. If ID 7 has just been deleted and
    // the query opens on ID 7 of the same table again, the loop stops; the same ID with a
    // different DBINFO answer goes on.
    if (deleted && exactEquals(deleted->first, record.first) && exactEquals(deleted->second, record.second)) {
      // The query still yields what was deleted: it would do so for ever.
      XQLCLOSE(Args());
      raiseError(Value(std::string("XQLDELETE: polecenie XQL '"_852) + var2char(a[0]) +
                       std::string("' zwróciło ponownie usunięty rekord "_852) + var2char(record.second)));
      return Value(count);
    }
    callFunction("USUNREKORD");
    ++count;
    // Remembered only after the deletion, for comparison with the record that the next run opens.
    deleted = std::move(record);
    XQLCLOSE(Args());
  }
  return Value(count);
}

Value XQLDELETERECORD(Args a) {
  LK_FRAME("XQLDELETERECORD");
  ensureEngine();
  long long previous = currentArea();
  Value opened = callFunction("CONVTOOEMCP", {callFunction("DBINFO", {Value(1)})});
  // When the manager recognises the current table as a SELECT, the record is read by its ID
  // through a query of its own on the named table, deleted there, and that table closed. Otherwise
  // the current record is deleted in place.
  if (isTrue(send(manager(), "isTag", {opened.isChar() ? opened : Value(""), Value("SELECT")}))) {
    // The ID must be read before OTWORZZBIOR, while the caller's record is still current.
    Value id = callFunction("FIELDGET", {callFunction("FIELDPOS", {Value("ID")})});
    callFunction("OTWORZZBIOR", {Value("SELECT * FROM " + var2char(a[0]) + " WHERE ID=" + core::strTrim(id))});
    callFunction("USUNREKORD");
    callFunction("ZAMKNIJZBIOR");
  } else {
    callFunction("USUNREKORD");
  }
  selectArea(previous);
  return {};
}

Value XQLQUERY(Args a) {
  LK_FRAME("XQLQUERY");
  return ask("GetSQLQuery", a);
}

Value XQLEXEC(Args a) {
  LK_FRAME("XQLEXEC");
  return ask("Exec", a);
}

Value XQLNEXT(Args) {
  LK_FRAME("XQLNEXT");
  return ask("NextResult", Args());
}

Value XQLAUTOPACK(Args a) {
  LK_FRAME("XQLAUTOPACK");
  return ask("AutoPack", a);
}

Value XQLCLOSE(Args) {
  LK_FRAME("XQLCLOSE");
  return ask("Close", Args());
}

Value XQLRELEASE(Args) {
  LK_FRAME("XQLRELEASE");
  return ask("Release", Args());
}

Value XQLREOPEN(Args a) {
  LK_FRAME("XQLREOPEN");
  // Refused before anything is opened, so the current table stays as it was and its number is
  // returned.
  if (refuseGet("XQLREOPEN", a[0])) return Value(currentArea());
  long long previous = currentArea();
  if (isTrue(XQL(a))) {
    // The new result is opened and released from the stack first, and only then is the old table
    // closed. A query that opens nothing therefore leaves the old table open and current.
    long long area = XQLRELEASE(Args()).intOr(0);
    // With no table current, the new area may have taken the very number that was current.
    if (area != previous) {
      selectArea(previous);
      callFunction("ZAMKNIJZBIOR");
      selectArea(area);
    }
  }
  return Value(currentArea());
}

Value XQLPARSE(Args a) {
  LK_FRAME("XQLPARSE");
  // Parse expects the mode as its first argument, so "SQL" is put before the caller's own:
  // XQLPARSE(q, 5) sends {"SQL", q, 5}.
  std::vector<Value> args{Value("SQL")};
  for (size_t i = 0; i < a.count(); ++i) args.push_back(a[i]);
  return send(engine(), "Parse", args);
}

Value XQLRECNO(Args a) {
  LK_FRAME("XQLRECNO");
  return ask("RecNo", a);
}

Value XQLDBGOTO(Args a) {
  LK_FRAME("XQLDBGOTO");
  return ask("DbGoTo", a);
}

void registerQueries() {
  static std::once_flag once;
  // Repeated calls register nothing more, and a second thread waits until the first has finished.
  std::call_once(once, [] {
    // Defines the class before the functions that return it are registered.
    engineClass();
    static const Export entries[] = {
        {"XQLENGINE", XQLENGINE, true},
        {"XQL", XQL},
        {"XQLEXISTS", XQLEXISTS},
        {"XQLCOUNT", XQLCOUNT},
        {"XQLDELETE", XQLDELETE},
        {"XQLDELETERECORD", XQLDELETERECORD},
        {"XQLQUERY", XQLQUERY},
        {"XQLEXEC", XQLEXEC},
        {"XQLNEXT", XQLNEXT},
        {"XQLAUTOPACK", XQLAUTOPACK},
        {"XQLCLOSE", XQLCLOSE},
        {"XQLRELEASE", XQLRELEASE},
        {"XQLREOPEN", XQLREOPEN},
        {"XQLPARSE", XQLPARSE},
        {"XQLRECNO", XQLRECNO},
        {"XQLDBGOTO", XQLDBGOTO},
    };
    registerFunctions(entries);
  });
}

}  // namespace lk::queries
