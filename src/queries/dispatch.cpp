// Running a query: on SQL Server through the shared manager, with three
// attempts and reconnection, or on a DBF table (in a year folder) through the
// table context; and stored-procedure calls.

#include "core/core.h"
#include "host/builtins/builtins.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/value/compare.h"
#include "host/text/text.h"
#include "queries/internal.h"

using namespace lk::literals;

namespace lk::queries {
namespace {

// The host's diagnostics and browser learn of a result that stays open.
void registerWorkSpace() {
  // Each hook is looked up with ISFUNCTION before it is evaluated, and an answer that is not
  // logical counts as no, so a host without one of them can still open results.
  for (const char* hook : {"Diagnostyka", "ProstaPrzegladarka"})
    if (callFunction("ISFUNCTION", {Value(hook), Value(67)}).logicOr(false))
      macro::evaluate(std::string(hook) + "():zarejestrujWorkSpace()");
}

// A manager that does not know the message, or answers with something other than a logical value,
// counts as having no transaction, and processSql then goes on to reconnect.
bool inTransaction(const Value& mgr) {
  if (!respondsTo(mgr, "inTransaction")) return false;
  Value open = send(mgr, "inTransaction");
  return open.isLogic() && open.logic();
}

// The caller appends the year directly to this text, so the variable must end in its own
// separator: "C:\Dane\" with year 2023 and file "x.dbf" gives "C:\Dane\2023\x.dbf".
std::string rootFolder() {
  std::optional<Value> root = memvar::get("KatalogKorzenia");
  if (!root) {
    memvar::noVariable("KatalogKorzenia");
    return {};
  }
  return var2char(*root);
}

}  // namespace

Value process(Args a) {
  std::optional<QueryRow> row = find(a[0]);
  if (!row) {
    raiseUnknown(a[0]);
    return {};
  }
  // The name is dropped here; what is left are the values that parse() puts into the query text.
  Args values = a.from(1);
  // Inline commands have no DBF file, so they take the SQL way without asking the manager. A named
  // query with a file goes to SQL only when the manager answers with a logical true for that file.
  if (row->dbf.file.empty() || send(manager(), "isSQLTable", {Value(row->dbf.file)}).logicOr(false))
    return processSql(row->method, row->sql, values);
  return processDbf(row->method, row->dbf, values);
}

Value processSql(const std::string& method, const std::string& sql, Args values) {
  long long previous = currentArea();
  std::optional<std::string> filled = parse(Mode::Sql, sql, values);
  if (!filled) return {};
  Value text(std::move(*filled));
  Value mgr = manager();
  Value result;
  // The counter goes down only after a failure, further below; a successful attempt leaves through
  // the return that follows the guarded call.
  for (int attempts = 3; attempts > 0;) {
    bool pushed = false;
    long long reader = 0;
    bool failed = false;
    Value error;
    result = guarded(
        [&]() -> Value {
          if (method == "OPEN") {
            send(mgr, "executeReader", {text});
            reader = currentArea();
            // OPEN promises at least one record: an empty reader is closed at once and false
            // returned, with nothing pushed, so the caller has nothing to close.
            if (callFunction("RECCOUNT").numOr(0) > 0) {
              push({OpenResult::Closer::Reader, Value(), true, previous, reader});
              // Set only after the push, so that the cleanup removes this attempt's own entry and
              // not an outer result when a later step, such as a hook, raises.
              pushed = true;
              registerWorkSpace();
              return Value(true);
            }
            send(mgr, "closeReader");
            // Cleared only after closeReader has returned. If that call raises, the number is
            // still there and the cleanup below closes the area.
            reader = 0;
            selectArea(previous);
            return Value(false);
          }
          // Unlike OPEN, USE keeps the result open even with no records, so the caller must close
          // it in either case.
          if (method == "USE") {
            send(mgr, "executeReader", {text});
            reader = currentArea();
            push({OpenResult::Closer::Reader, Value(), true, previous, reader});
            pushed = true;
            registerWorkSpace();
            return Value(true);
          }
          if (method == "GET") {
            Value v = send(mgr, "executeScalar", {text});
            selectArea(previous);
            // An empty scalar becomes true, so the caller can tell a GET that ran from one that
            // failed and returned false.
            return v.isNil() ? Value(true) : v;
          }
          raiseError(Value("Nieznana metoda XQL"));
          return Value(false);
        },
        [&](Value e) {
          failed = true;
          error = std::move(e);
          return Value(false);
        });
    if (!failed) return result;
    // What the failed attempt left open goes before the next one.
    if (pushed) state().open.pop_back();
    // The close is guarded and its own error dropped, so that the error of the query stays the one
    // reported.
    if (reader) {
      selectArea(reader);
      guarded([] { return callFunction("DBCLOSEAREA"); }, [](Value) { return Value(); });
      selectArea(previous);
    }
    // A disconnect would drop the open transaction, and no retry can run inside it.
    if (inTransaction(mgr)) {
      raiseError(error);
      return Value(false);
    }
    if (--attempts <= 0) raiseError(error);
    // The connection may already be broken, so a failure to disconnect must not stop the
    // reconnection.
    guarded([&] { return send(mgr, "disconnect"); }, [](Value) { return Value(); });
    Value window =
        send(macro::evaluate("OknoOczekiwania()"), "new", {Value(std::string("Trwa łączenie z serwerem SQL"_852))});
    Value message = send(mgr, "connect", {Value(true)});
    send(window, "destroy");
    // connect answers with a message on failure; an empty answer means the connection is back and
    // the loop tries the query again.
    if (!isEmpty(message)) {
      // The counter is already lowered here. After the first failed attempt it is 2 and the user
      // is asked whether to go on; after the second it is 1 and a failed reconnection is critical.
      if (attempts == 1) {
        callFunction("BLADKRYTYCZNY", {Value(std::string("Nie można było się ponownie połączyć z serwerem SQL"_852))});
      } else {
        Value again =
            callFunction("PYTANIE", {Value(var2char(message) + std::string(". Czy chcesz spróbować ponownie?"_852))});
        if (!(again.isLogic() && again.logic()))
          callFunction("BLADKRYTYCZNY", {Value(std::string("Zatrzymano działanie programu"_852))});
      }
    }
  }
  return Value(false);
}

Value processDbf(const std::string& method, const Recipe& dbf, Args values) {
  long long previous = currentArea();
  Value key;
  // The key text has its parameters filled in first and is then evaluated, so the seek key gets
  // the type of the expression, character or numeric. nextResult later compares by that type.
  if (!isEmpty(dbf.key)) {
    if (!dbf.key.isChar())
      return raiseArg("XQLENGINE:PROCESSDBF", "the seek key must be an expression text", {dbf.key});
    std::optional<std::string> filled = parse(Mode::Dbf, dbf.key.str(), values);
    if (!filled) return {};
    key = macro::evaluate(*filled);
  }
  std::string path = dbf.file;
  bool everyYear = false;
  if (!isEmpty(dbf.partition)) {
    if (!dbf.partition.isChar())
      return raiseArg("XQLENGINE:PROCESSDBF", "the partition must be an expression text", {dbf.partition});
    std::optional<std::string> filled = parse(Mode::Dbf, dbf.partition.str(), values);
    if (!filled) return {};
    // Only the word itself walks the years; any other text names one year.
    if (*filled == "all") everyYear = true;
    else path = rootFolder() + var2char(macro::evaluate(*filled)) + "\\" + dbf.file;
  }
  // A DBF table knows only OPEN; GET and USE are handled by processSql alone.
  if (method != "OPEN") {
    raiseError(Value("Nieznana metoda XQL"));
    return {};
  }
  Value ctx = context();
  // Opens one table and records it. The push relies on the context leaving the new table current,
  // and stores the seek key so that nextResult can stop where the matching records end.
  auto open = [&](const std::string& file) {
    Value ok = send(ctx, "otworz", {Value(file), Value(dbf.order), key});
    if (!(ok.isLogic() && ok.logic())) return false;
    push({OpenResult::Closer::Context, key, true, previous, currentArea()});
    return true;
  };
  if (everyYear) {
    Value years = send(macro::evaluate("DaneRoczne()"), "DostepneLata");
    if (years.isArray()) {
      std::string root = rootFolder();
      // The list is copied because opening a table runs host code, which could otherwise change
      // the array during the walk. It is read from its end, so {2021, 2022, 2023} tries 2023
      // first, and the first year that opens ends the search.
      std::vector<Value> list = years.arr()->items;
      for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (open(root + core::strTrim(*it) + "\\" + dbf.file)) return Value(true);
    }
    return Value(false);
  }
  return Value(open(path));
}

// The error is only noted inside the guard and raised after it has ended. On success the area that
// was current before the procedure is selected again.
Value exec(const Value& call) {
  long long previous = currentArea();
  bool failed = false;
  Value error;
  guarded([&] { return send(manager(), "executeSp", {call}); },
          [&](Value e) {
            failed = true;
            error = std::move(e);
            return Value();
          });
  if (!failed) {
    selectArea(previous);
    return Value(true);
  }
  raiseError(error);
  return Value(false);
}

}  // namespace lk::queries
