// The class XqlEngine: its class initialiser, the query file and the lookup by
// name, and the open results (walk, close, release, record identities).

#include <mutex>

#include "core/core.h"
#include "host/builtins/builtins.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/text/text.h"
#include "host/value/compare.h"
#include "queries/internal.h"

using namespace lk::literals;

namespace lk::queries {
namespace {

// A missing child and a value that is not text both give an empty string, so load() needs no
// separate checks for its optional parts.
std::string childText(const Value& element, const char* name) {
  Value child = send(element, "getChild", {Value(name)});
  if (!child.isObject()) return {};
  Value v = send(child, "getValue");
  return v.isChar() ? v.str() : std::string();
}

// Runs as the class initialiser and also through the InitClass message. It sets up the manager,
// the table context and the shared state, and reads the query file last. An SQL manager object
// that the host has already placed in the variable is kept.
void initClass(ClassDef& c) {
  std::optional<Value> sql = memvar::get("oSqlManager");
  if (!sql || !sql->isObject()) memvar::assign("oSqlManager", macro::evaluate("SqlManager():new()"));
  *c.findClassVar("OKONTEKSTZBIORU") = macro::evaluate("KontekstZbioru()");
  EngineState& s = state();
  s.autoPack = Value(false);
  s.queries.clear();
  s.open.clear();
  load();
}

// The ends of the named-query stack that nothing may reach when it is empty.
bool nothingOpen(const char* operation) {
  if (!state().open.empty()) return false;
  // The result is true even if raise() comes back, so callers must return at once: the code after
  // their check takes the last element of the stack, which does not exist here.
  ErrorInfo e;
  e.genCode = kErrArg;
  e.operation = operation;
  e.description = std::string("Brak otwartego wyniku zapytania XQL"_852);
  raise(std::move(e));
  return true;
}

// The array form given to the host is {method, name, sql, recipe}. A stored query has the recipe
// {file, order, partition, key}, which ProcessDBF accepts; an inline command has only three
// elements there, and ProcessDBF refuses it.
Value rowValue(const QueryRow& r) {
  Value recipe = r.inlineCommand
                     ? Value::array({Value(""), Value(0), Value("")})
                     : Value::array({Value(r.dbf.file), Value(r.dbf.order), r.dbf.partition, r.dbf.key});
  return Value::array({Value(r.method), Value(r.name), Value(r.sql), recipe});
}

// Only describes the class and attaches the initialiser; ensureEngine() is what asks for it to
// run. The method bodies are thin and hand over to the functions of this namespace.
ClassDef& buildClass() {
  ClassDef& c = defineClass("XqlEngine");
  c.classVar("oKontekstZbioru")
      .onInitClass(initClass)
      .method("INIT", [](const Value& self, Args) { return self; })
      .classMethod("InitClass", [](const Value&, Args) -> Value {
        // Goes through engineClass() because this body runs later, when the static reference there
        // is already set.
        initClass(engineClass());
        return {};
      })
      .classMethod("Load", [](const Value&, Args) -> Value {
        load();
        return {};
      })
      .classMethod("Find", [](const Value&, Args a) -> Value {
        std::optional<QueryRow> r = find(a[0]);
        return r ? rowValue(*r) : Value();
      })
      .classMethod("Process", [](const Value&, Args a) { return process(a); })
      .classMethod("ProcessSQL", [](const Value&, Args a) -> Value {
        if (!a[0].isChar() || !a[1].isChar())
          return raiseArg("XQLENGINE:PROCESSSQL", "expects a method and an SQL text");
        return processSql(a[0].str(), a[1].str(), a.from(2));
      })
      .classMethod("ProcessDBF", [](const Value&, Args a) -> Value {
        const Value& r = a[1];
        // The order of the checks matters: the size is tested before the first element is read,
        // and that element must be text before str() is used on it.
        if (!a[0].isChar() || !r.isArray() || r.arr()->size() < 4 || !r.arr()->items[0].isChar())
          return raiseArg("XQLENGINE:PROCESSDBF", "expects a method and a DBF recipe {file, order, partition, key}");
        const auto& items = r.arr()->items;
        Recipe recipe{items[0].str(), items[1].numOr(0), items[2], items[3]};
        return processDbf(a[0].str(), recipe, a.from(2));
      })
      .classMethod("NextResult", [](const Value&, Args) { return nextResult(); })
      .classMethod("Close", [](const Value&, Args) { return closeResult(); })
      .classMethod("Parse", [](const Value&, Args a) { return parseMethod(a); })
      .classMethod("GetSQLQuery", [](const Value&, Args a) { return getSqlQuery(a); })
      .classMethod("Release", [](const Value&, Args) { return releaseResult(); })
      .classMethod("AutoPack", [](const Value&, Args a) -> Value {
        // Stored as given, whatever its type; closeResult packs only when it is a logical true.
        state().autoPack = a[0];
        return {};
      })
      .classMethod("Exec", [](const Value&, Args a) { return exec(a[0]); })
      .classMethod("RecNo", [](const Value&, Args a) { return recNo(a[0]); })
      .classMethod("DbGoTo", [](const Value&, Args a) { return dbGoTo(a[0]); });
  return c;
}

}  // namespace

// The class is built on the first call and the same definition is returned afterwards.
ClassDef& engineClass() {
  static ClassDef& c = buildClass();
  return c;
}

// One state for the whole process: the loaded queries, the stack of open results and the packing
// switch.
EngineState& state() {
  static EngineState s;
  return s;
}

// Code that calls find() directly, without a message to the class, needs this first, because the
// class initialiser is what loads the queries.
void ensureEngine() { engineClass().ensureInitialised(); }

Value context() {
  ensureEngine();
  return *engineClass().findClassVar("OKONTEKSTZBIORU");
}

// The variable is read on each call, so a manager that the host replaces is used from the next
// call on.
Value manager() {
  std::optional<Value> m = memvar::get("oSqlManager");
  return m ? *m : memvar::noVariable("oSqlManager");
}

long long currentArea() { return callFunction("SELECT").intOr(0); }

void selectArea(long long n) { callFunction("DBSELECTAREA", {Value(n)}); }

void raiseError(Value textOrError) { core::call(core::RAISEERROR, std::move(textOrError)); }

// The text must already be in code page 852, as the literals with the _852 suffix are.
void trace(const std::string& text852) { send(macro::evaluate("Diagnostyka()"), "trace", {Value(text852)}); }

size_t openResults() { return state().open.size(); }

// ---- store ----------------------------------------------------------------

void load() {
  EngineState& s = state();
  // Emptied before the file is read, so a failed load leaves no queries from an earlier one.
  s.queries.clear();
  Value doc = send(macro::evaluate("XMLDocument()"), "new");
  std::optional<Value> folder = memvar::get("KatalogProgramu");
  std::string path =
      (folder && folder->isChar() ? folder->str() : std::string()) + "\\Rdzen\\Varto\\Baza Danych\\Xql.xml";
  Value loaded = send(doc, "load", {Value(path)});
  // Only a logical false counts as a failure; any other answer goes on to the select, which must
  // then give an array.
  if (loaded.isLogic() && !loaded.logic()) {
    // Every name then ends in the unknown-command error; the trace says why.
    Value why = respondsTo(doc, "lastError") ? send(doc, "lastError") : Value();
    std::string reason = why.isChar() && !why.str().empty() ? ": " + why.str() : std::string();
    trace(std::string("Nie wczytano zapytań XQL z pliku "_852) + path + reason);
    return;
  }
  Value elements = send(doc, "select", {Value("/xql/query")});
  if (!elements.isArray()) return;
  for (const Value& el : elements.arr()->items) {
    if (!el.isObject()) continue;
    QueryRow row;
    Value method = send(el, "getAtribute", {Value("method")});
    row.method = method.isChar() ? method.str() : std::string();
    // Stored in upper case because find() raises the wanted name to upper case before comparing.
    row.name = text::upper(childText(el, "xql"));
    row.sql = childText(el, "sql");
    Value dbf = send(el, "getChild", {Value("dbf")});
    if (dbf.isObject()) {
      Value file = send(dbf, "getChild", {Value("file")});
      if (file.isObject()) {
        Value v = send(file, "getValue");
        row.dbf.file = v.isChar() ? v.str() : std::string();
        Value order = send(file, "getAtribute", {Value("order")});
        // The attribute is text, so VAL turns it into a number: "2" becomes 2, and a missing
        // attribute gives 0.
        row.dbf.order = order.isChar() ? callFunction("VAL", {order}).numOr(0) : 0;
        Value partition = send(file, "getAtribute", {Value("partition")});
        // An absent or empty partition leaves the field unset, and processDbf then uses the file
        // path without a year folder.
        if (partition.isChar() && !partition.str().empty()) row.dbf.partition = partition;
      }
      Value key = send(dbf, "getChild", {Value("key")});
      if (key.isObject()) {
        Value v = send(key, "getValue");
        row.dbf.key = Value(v.isChar() ? v.str() : std::string());
      }
    } else {
      // Without a dbf element the file stays empty too, which is what sends the query to SQL in
      // process().
      row.dbf.key = Value("");
    }
    s.queries.push_back(std::move(row));
  }
}

// The result is a copy of the row, so the caller can keep using it even if load() empties the
// store meanwhile. With two queries of the same name the first in the file wins.
std::optional<QueryRow> find(const Value& name) {
  if (!name.isChar()) return std::nullopt;
  std::string upper = text::upper(name.str());
  if (!upper.empty()) {
    // The first character picks the method of an inline command: "@select 1" becomes a GET with
    // the SQL text "SELECT 1". The command is taken from the upper-cased text, and the stored
    // queries are not searched.
    const char* method = upper[0] == '!' ? "OPEN" : upper[0] == '@' ? "GET" : upper[0] == '#' ? "USE" : nullptr;
    if (method) {
      QueryRow row;
      row.method = method;
      row.name = row.sql = upper.substr(1);
      row.dbf.key = Value("");
      row.inlineCommand = true;
      return row;
    }
  }
  for (const QueryRow& r : state().queries)
    if (r.name == upper) return r;
  return std::nullopt;
}

void raiseUnknown(const Value& name) {
  raiseError(Value("Nieznane polecenie XQL '" + var2char(name) + "'"));
}

// ---- results --------------------------------------------------------------

void push(OpenResult r) { state().open.push_back(std::move(r)); }

Value nextResult() {
  if (nothingOpen("XQLENGINE:NEXTRESULT")) return Value(false);
  OpenResult& r = state().open.back();
  // Copied out of the entry because the evaluations below may push further results, which can move
  // the vector's elements and leave the reference dangling.
  Value key = r.next;
  selectArea(r.area);
  // The first call stays on the record where the opening left the table; later calls skip one
  // forward. So a loop of "while next" sees the first record too.
  if (!r.first) {
    callFunction("DBSKIP", {Value(1)});
  } else if (callFunction("RECCOUNT").numOr(0) <= 0) {
    return Value(false);
  }
  // An answer that is not logical counts as the end, so that a walk cannot run on without a known
  // position.
  if (callFunction("EOF").logicOr(true)) return Value(false);
  // Only results with a seek key are limited to matching records. The expression of the active
  // index is evaluated on the current record, and the first one that differs from the key ends the
  // walk; with no index expression the check is left out.
  if (!isEmpty(key) && (key.isChar() || key.isNum())) {
    Value keyText = callFunction("ORDKEY");
    if (keyText.isChar() && !text::trim(keyText.str()).empty()) {
      Value current = macro::evaluate(keyText.str());
      if (key.isChar()) {
        if (!current.isChar()) return Value(false);
        // A character key may be just the beginning of the index value, so the value is cut to the
        // key's length: for key "AB" the value "ABC01" is cut to "AB" and the record belongs to
        // the result.
        std::string head = current.str().substr(0, std::min(current.str().size(), key.str().size()));
        if (!looseEquals(Value(head), key)) return Value(false);
      } else if (!current.isNum() || current.num() != key.num()) {
        return Value(false);
      }
    }
  }
  // The walk may have pushed more results meanwhile; this one is still its own.
  state().open.back().first = false;
  return Value(true);
}

Value closeResult() {
  if (nothingOpen("XQLENGINE:CLOSE")) return {};
  // Taken off the stack before anything can fail, so an error during packing or closing does not
  // leave a half-closed entry behind.
  OpenResult r = std::move(state().open.back());
  state().open.pop_back();
  selectArea(r.area);
  Value firstError;
  bool failed = false;
  // Shared by the guarded steps below: the first error is kept for the end and later ones are
  // dropped, so the close runs even when the packing fails.
  auto keep = [&](Value e) {
    if (!failed) firstError = std::move(e);
    failed = true;
    return Value();
  };
  if (state().autoPack.isLogic() && state().autoPack.logic())
    guarded([] { return callFunction("DBPACK"); }, keep);
  bool closed = true;
  guarded(
      [&] {
        // An SQL reader is an ordinary work area and is closed as one; a DBF table was opened by
        // the table context and has to be closed by it.
        if (r.closer == OpenResult::Closer::Reader) return callFunction("DBCLOSEAREA");
        return send(context(), "zamknij");
      },
      [&](Value e) {
        closed = false;
        return keep(std::move(e));
      });
  if (!closed) {
    // The result is closed all the same, whatever its own close left.
    selectArea(r.area);
    guarded([] { return callFunction("DBCLOSEAREA"); }, [](Value) { return Value(); });
  }
  // The caller's area comes back before the error is raised, so the error handler finds the
  // caller's table current.
  selectArea(r.previous);
  if (failed) raiseError(firstError);
  return {};
}

// Takes the result off the stack but leaves its table open and current, and returns the area
// number. From then on Close and NextResult no longer reach it, and the caller must close it.
Value releaseResult() {
  if (nothingOpen("XQLENGINE:RELEASE")) return {};
  OpenResult r = std::move(state().open.back());
  state().open.pop_back();
  selectArea(r.area);
  Value ctx = context();
  Value mine = send(ctx, "toKontekst", {Value(r.area)});
  // The context gives up the area only if it answers that the area is its own. The area is
  // selected again afterwards, since the return value is read from the current one.
  if (mine.isLogic() && mine.logic()) {
    send(ctx, "zwolnij", {Value(r.area)});
    selectArea(r.area);
  }
  return Value(currentArea());
}

Value recNo(const Value& appended) {
  long long id = callFunction("FIELDPOS", {Value("ID")}).intOr(0);
  // A table with no ID field is identified by its record number; the others by the value of ID.
  if (id == 0) return callFunction("RECNO");
  // For a record just appended the ID is asked from the server. The query may change the current
  // area, so it is put back.
  if (appended.isLogic() && appended.logic()) {
    long long previous = currentArea();
    Value v = send(manager(), "executeScalar", {Value("SELECT @@IDENTITY")});
    selectArea(previous);
    return v;
  }
  return callFunction("FIELDGET", {Value(id)});
}

Value dbGoTo(const Value& wanted) {
  long long id = callFunction("FIELDPOS", {Value("ID")}).intOr(0);
  if (id == 0) return callFunction("DBGOTO", {wanted});
  // The block captures the field position and the wanted value by copy, so it does not depend on
  // this function's variables while DBLOCATE runs it for the records.
  Value block(
      makeBlock([id, wanted](Args) { return Value(exactEquals(callFunction("FIELDGET", {Value(id)}), wanted)); }));
  callFunction("DBLOCATE", {block});
  // A miss is only written to the trace; the caller gets the same empty return value as on success
  // and must check the position itself.
  if (!callFunction("FOUND").logicOr(false))
    trace(std::string("Nie odnaleziono poszukiwanego rekordu. Możliwy błąd programistyczny"_852));
  return {};
}

}  // namespace lk::queries
