// The runtime's table functions: a thin layer over the work-area interface.
//
// Functions that only ask (RECNO, EOF, FIELDGET, DBINFO, ...) answer a
// neutral value when no table is open in the current area; functions that
// act (DBGOTOP, DBAPPEND, DBSKIP, ...) raise "Work area not in use". Engine
// failures are raised through the error block; when it returns, the
// function gives its neutral result.

#include "host/builtins/builtins.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/rdd/area/rdd_error.h"
#include "host/rdd/internal.h"
#include "host/rdd/orders/orders.h"
#include "host/rdd/rdd.h"
#include "host/text/text.h"
#include "host/value/settings.h"

namespace lk::rdd {

namespace {

// Whatever raise gives back becomes the result of the action, since withArea returns it unchanged.
Value noTable(const char* fn) {
  ErrorInfo e;
  e.genCode = kErrNoTable;
  e.subSystem = "DBE";
  e.operation = fn;
  e.description = "Work area not in use";
  e.canDefault = true;
  return raise(std::move(e));
}

// Reports an engine name that cannot be resolved. engineFor drops the returned value, because its
// callers go by the null pointer.
Value engineError(const char* fn, std::string description) {
  ErrorInfo e;
  e.genCode = kErrArg;
  e.subSystem = "DBE";
  e.operation = fn;
  e.description = std::move(description);
  e.canDefault = true;
  return raise(std::move(e));
}

// An action on the current area: raises when no table is open there.
template <class F>
Value withArea(const char* fn, F&& f) {
  WorkArea* a = currentArea();
  if (!a) return noTable(fn);
  try {
    // Only RddError becomes a runtime error; other exceptions pass through. The value raiseRdd
    // gives back is the function's result here, whereas askArea falls back on its neutral value.
    return f(*a);
  } catch (const RddError& e) {
    return raiseRdd(e, fn, a->engineName());
  }
}

// An action that moves, writes or reshapes the current area: refused while
// a block the area runs is under way (WorkArea::busy), naming what was refused.
template <class F>
Value withIdleArea(const char* fn, const char* refused, F&& f) {
  return withArea(fn, [&](WorkArea& w) {
    // Stands inside withArea's try, so a refusal thrown as an RddError is raised like an engine
    // failure, and it comes before f has changed anything.
    w.checkIdle(refused);
    return f(w);
  });
}

// A question to the current area: `neutral` when no table is open there.
template <class F>
Value askArea(const char* fn, Value neutral, F&& f) {
  WorkArea* a = currentArea();
  if (!a) return neutral;
  try {
    return f(*a);
  } catch (const RddError& e) {
    raiseRdd(e, fn, a->engineName());
    return neutral;
  }
}

// For work not tied to an open table, such as selecting, opening, closing and creating. It needs
// no current area, so errors are raised under the general name "DBE" instead of an engine's, and
// onFailure is returned once the error block has returned.
template <class F>
Value guarded(const char* fn, Value onFailure, F&& f) {
  try {
    return f();
  } catch (const RddError& e) {
    raiseRdd(e, fn, "DBE");
    return onFailure;
  }
}

std::string trim(const std::string& s) { return std::string(text::trim(s)); }

// The engine a call names, or the thread's default for NIL or "".
const Engine* engineFor(const char* fn, const Value& name) {
  // A value that is not text counts as no name, and so does text made of blanks. The result is
  // null when the engine is unknown and the error block returned, so callers must test it before
  // use.
  std::string wanted = name.isChar() ? trim(name.str()) : std::string();
  if (wanted.empty()) wanted = defaultEngine();
  const Engine* e = findEngine(wanted);
  if (!e) engineError(fn, "Database engine " + wanted + " is not loaded");
  return e;
}

// The setting may hold a logical or a text. Any other type means not exclusive, so DBUSEAREA then
// opens shared.
bool exclusiveByDefault() {
  Value v = settings::get(settings::kExclusive);
  if (v.isLogic()) return v.logic();
  if (v.isChar()) return trim(v.str()) == "ON" || trim(v.str()) == "on";
  return false;
}

// A block result that is not logical counts as false and raises nothing.
bool truthy(const Value& v) { return v.isLogic() && v.logic(); }

// Null means that no condition was given: locate then accepts every record. Text is compiled on
// each call, so callers do this once, before their loop.
BlockRef blockArg(const Value& v) {
  if (v.isBlock()) return v.block();
  if (v.isChar() && !trim(v.str()).empty()) return macro::compileBlock(v.str());
  return nullptr;
}

// One row per field in field order: name, one-letter type, length, decimals.
Value structureOf(WorkArea& a) {
  std::vector<Value> rows;
  for (const FieldInfo& f : a.fields())
    rows.push_back(Value::array({Value(f.name), Value(std::string(1, f.type)), Value(f.len), Value(f.dec)}));
  return Value::array(std::move(rows));
}

// Arguments by position: FOR, WHILE, NEXT count, record number, REST. On success the area stays on
// the matching record. A FOR or WHILE may be a block or an expression text.
Value locate(WorkArea& a, Args args) {
  BlockRef forB = blockArg(args[0]);
  BlockRef whileB = blockArg(args[1]);
  long next = long(args[2].intOr(0));
  // The upper bound is one more than the largest 32-bit record number, so a number that is too
  // large stays recognisable. 5000000000 becomes 4294967296 and goes to record 0 below; a plain
  // cast would wrap it to 705032704, which may be a real record.
  long long record = toInteger(args[3].numOr(0), 0, 4294967296LL);
  bool rest = args[4].logicOr(false);
  // Cleared before any move or block runs, so a search that finds nothing, or is cut short by an
  // error, does not leave an earlier success behind.
  a.setFound(false);
  // A record number narrows the search to that one record: only FOR is tested, while WHILE, NEXT
  // and REST play no part.
  if (record > 0) {
    a.goTo(record > 4294967295LL ? 0 : uint32_t(record));
    bool ok = !a.eof() && (!forB || truthy(evalInArea(a, forB)));
    a.setFound(ok);
    return ok;
  }
  // Without a scope the search covers the whole table, from the top.
  if (!whileB && next <= 0 && !rest) a.goTop();
  long seen = 0;
  while (!a.eof()) {
    // WHILE comes before FOR: the first record that fails it ends the search, even if FOR would
    // have accepted that record.
    if (whileB && !truthy(evalInArea(a, whileB))) break;
    if (!forB || truthy(evalInArea(a, forB))) {
      a.setFound(true);
      return true;
    }
    // NEXT counts records looked at, not matches, and the loop ends before the skip. With NEXT 3
    // the starting record and the two after it are tested, and the area stays on the third.
    if (next > 0 && ++seen >= next) break;
    a.skip(1);
  }
  return false;
}

// Only answers and never changes the selection: the area number of an alias, 0 when the alias is
// unknown, or the current area's number when no text is given.
Value SELECT(Args a) {
  if (a[0].isChar()) {
    auto n = areaOfAlias(a[0].str());
    return n ? *n : 0;
  }
  return currentAreaNumber();
}

Value DBSELECTAREA(Args a) {
  if (a[0].isNum()) {
    // The bounds lie one step outside the accepted range 0 to 65535, so a wrong number is still
    // seen as wrong afterwards: 70000 comes out as 65536 and is refused instead of selecting area
    // 65535.
    long long n = toInteger(a[0].num(), -1, 65536, -1);
    if (n < 0 || n > 65535) return argError("DBSELECTAREA", a, "expects a work area number");
    return guarded("DBSELECTAREA", Value(), [&] {
      // Area 0 asks for a free area rather than naming one.
      selectArea(n == 0 ? freeAreaNumber() : int(n));
      return Value();
    });
  }
  if (a[0].isChar() && !trim(a[0].str()).empty()) {
    auto n = areaOfAlias(a[0].str());
    // An unknown alias is an error here, unlike in SELECT, and the selection stays as it was.
    if (!n) {
      ErrorInfo e;
      e.genCode = kErrNoAlias;
      e.subSystem = "DBE";
      e.operation = "DBSELECTAREA";
      e.description = "Alias does not exist: " + trim(a[0].str());
      e.canDefault = true;
      return raise(std::move(e));
    }
    selectArea(*n);
    return Value();
  }
  return argError("DBSELECTAREA", a, "expects a work area number or an alias");
}

Value USED(Args) { return currentArea() != nullptr; }

// A number asks about that area without selecting it; anything else asks about the current one. An
// area without a table answers "".
Value ALIAS(Args a) {
  WorkArea* w = a[0].isNum() ? areaAt(int(toInteger(a[0].num(), 0, 65536))) : currentArea();
  return w ? Value(w->alias) : Value("");
}

// Goes through guarded, not withArea, so an area without a table does not raise "Work area not in
// use" here.
Value DBCLOSEAREA(Args) {
  return guarded("DBCLOSEAREA", Value(), [] {
    closeArea(currentAreaNumber());
    return Value();
  });
}

Value DBCLOSEALL(Args) {
  return guarded("DBCLOSEALL", Value(), [] {
    closeAllAreas();
    return Value();
  });
}

// Arguments by position: new area, engine, file, alias, shared, read-only. Answers true only when
// the table was opened and added to the area.
Value DBUSEAREA(Args a) {
  if (!a[2].isChar() || trim(a[2].str()).empty()) return argError("DBUSEAREA", a, "expects a file name");
  // Settled before any area is closed or selected, so an unknown engine leaves the current table
  // open.
  const Engine* engine = engineFor("DBUSEAREA", a[1]);
  if (!engine) return false;
  return guarded("DBUSEAREA", false, [&]() -> Value {
    // Without the new-area flag the current table is closed before the other is opened, so when
    // that open fails the old table is already gone.
    if (a[0].logicOr(false))
      selectArea(freeAreaNumber());
    else if (currentArea())
      closeArea(currentAreaNumber());
    // Still open: its clients are being told that it closes.
    if (WorkArea* closing = currentArea())
      fail(kErrUnsupported, "Work area " + closing->alias + " is closing: it cannot be reopened before its clients return");
    OpenRequest r;
    r.name = trim(a[2].str());
    // Only a logical argument decides the mode; otherwise the exclusive setting does, inverted
    // because the request asks for shared.
    r.shared = a[4].isLogic() ? a[4].logic() : !exclusiveByDefault();
    r.readOnly = a[5].logicOr(false);
    addArea(engine->open(r), a[3]);
    return true;
  });
}

// Returns the default that was in force before the call. Blank text or an unknown engine changes
// nothing, and the name stored is the engine's own, not the caller's spelling.
Value DBESETDEFAULT(Args a) {
  std::string previous = defaultEngine();
  if (a[0].isChar() && !trim(a[0].str()).empty()) {
    const Engine* e = engineFor("DBESETDEFAULT", a[0]);
    if (e) setDefaultEngine(e->name);
  }
  return previous;
}

Value DBELIST(Args) {
  std::vector<Value> rows;
  for (const std::string& n : engineNames()) rows.push_back(Value::array({Value(n), Value(false)}));
  return Value::array(std::move(rows));
}

// True only when the engine has made the file; false follows an error whose block returned. The
// structure's rows are not checked here but handed to the engine as they are.
Value DBCREATE(Args a) {
  if (!a[0].isChar() || trim(a[0].str()).empty()) return argError("DBCREATE", a, "expects a file name");
  if (!a[1].isArray()) return argError("DBCREATE", a, "expects a structure array");
  const Engine* engine = engineFor("DBCREATE", a[2]);
  if (!engine) return false;
  return guarded("DBCREATE", false, [&]() -> Value {
    engine->create(CreateRequest{trim(a[0].str()), a[1]});
    return true;
  });
}

// Answers for the current table's engine, or for the default engine when no table is open. The
// engine keeps its extension without the dot, so it is added here.
Value ORDBAGEXT(Args) {
  WorkArea* w = currentArea();
  const Engine* e = findEngine(w ? w->engineName() : defaultEngine());
  return e ? Value("." + e->orderExt) : Value("");
}

Value DBSTRUCT(Args) {
  return askArea("DBSTRUCT", Value::array(), [](WorkArea& w) { return structureOf(w); });
}

Value FCOUNT(Args) {
  return askArea("FCOUNT", 0, [](WorkArea& w) -> Value { return int(w.fields().size()); });
}

// Positions count from 1, which leaves 0 free to mean no such field, no table or a name that is
// not text.
Value FIELDPOS(Args a) {
  if (!a[0].isChar()) return 0;
  return askArea("FIELDPOS", 0, [&](WorkArea& w) -> Value { return w.fieldPos(a[0].str()); });
}

// Registered as both FIELDNAME and FIELD, so an error raised under either name reports FIELDNAME.
Value fieldName(Args a) {
  return askArea("FIELDNAME", "", [&](WorkArea& w) -> Value {
    long n = long(a[0].intOr(0));
    // Checked before the index is formed: n - 1 with n = 0 would turn into a huge size_t.
    if (n < 1 || n > long(w.fields().size())) return "";
    return w.fields()[size_t(n - 1)].name;
  });
}

// The position is only bounded here; what a position without a field gives is left to getValue.
Value FIELDGET(Args a) {
  return askArea("FIELDGET", Value(), [&](WorkArea& w) { return w.getValue(int(toInteger(a[0].numOr(0), 0, 65536))); });
}

// Asks rather than acts: without a table, or with a position outside the fields, it gives NIL and
// raises nothing. That check comes before checkIdle, so a wrong position gives NIL even while the
// area is busy. On success the assigned value is returned.
Value FIELDPUT(Args a) {
  return askArea("FIELDPUT", Value(), [&](WorkArea& w) -> Value {
    long n = long(a[0].intOr(0));
    if (n < 1 || n > long(w.fields().size())) return Value();
    w.checkIdle("written");
    w.putValue(int(n), a[1]);
    return a[1];
  });
}

Value RECNO(Args) {
  return askArea("RECNO", 0, [](WorkArea& w) -> Value { return w.recNo(); });
}

// Serves LASTREC and RECCOUNT alike; errors carry the first name.
Value count(Args) {
  return askArea("LASTREC", 0, [](WorkArea& w) -> Value { return w.recCount(); });
}

Value DBGOTO(Args a) {
  if (!a[0].isNum() || a[0].num() < 0) return argError("DBGOTO", a, "expects a record number");
  return withIdleArea("DBGOTO", "moved", [&](WorkArea& w) {
    long long n = toInteger(a[0].num(), 0, 4294967296LL);
    // As in locate, a number beyond 32 bits goes to record 0 instead of wrapping round to another
    // record.
    w.goTo(n > 4294967295LL ? 0 : uint32_t(n));
    return Value();
  });
}

Value DBGOTOP(Args) {
  return withIdleArea("DBGOTOP", "moved", [](WorkArea& w) {
    w.goTop();
    return Value();
  });
}

Value DBGOBOTTOM(Args) {
  return withIdleArea("DBGOBOTTOM", "moved", [](WorkArea& w) {
    w.goBottom();
    return Value();
  });
}

// NIL moves one record on, and a negative count moves back.
Value DBSKIP(Args a) {
  if (!a[0].isNil() && !a[0].isNum()) return argError("DBSKIP", a, "expects a number of records");
  return withIdleArea("DBSKIP", "moved", [&](WorkArea& w) {
    // No table has more records than this, so a larger count moves as far.
    w.skip(a[0].isNil() ? 1 : long(toInteger(a[0].num(), -4294967296LL, 4294967296LL)));
    return Value();
  });
}

// Named apart from the C library's EOF macro.
Value atEof(Args) {
  // True without a table, so a loop that runs until the end of file stops at once.
  return askArea("EOF", true, [](WorkArea& w) -> Value { return w.eof(); });
}

Value BOF(Args) {
  return askArea("BOF", true, [](WorkArea& w) -> Value { return w.bof(); });
}

Value FOUND(Args) {
  return askArea("FOUND", false, [](WorkArea& w) -> Value { return w.found(); });
}

// The area is checked once, before the search starts. FOR and WHILE then run inside locate, which
// moves the area directly and does not ask again.
Value DBLOCATE(Args a) {
  return withIdleArea("DBLOCATE", "moved", [&](WorkArea& w) { return locate(w, a); });
}

Value DBSETFILTER(Args a) {
  if (!a[0].isBlock() && !a[0].isChar()) return argError("DBSETFILTER", a, "expects a code block or an expression text");
  return withArea("DBSETFILTER", [&](WorkArea& w) {
    // The text kept with the filter is the second argument if given, else the expression itself,
    // else the block's source.
    std::string text = a[1].isChar() ? a[1].str() : a[0].isChar() ? a[0].str() : std::string(a[0].block()->source());
    BlockRef b = blockArg(a[0]);
    // Blank text gives no block, and the filter already set then stays.
    if (b) w.setFilter(b, text);
    return Value();
  });
}

// With no table open there is no filter to clear, so this passes silently, whereas DBSETFILTER
// raises.
Value DBCLEARFILTER(Args) {
  return askArea("DBCLEARFILTER", Value(), [](WorkArea& w) {
    w.clearFilter();
    return Value();
  });
}

Value DBFILTER(Args) {
  return askArea("DBFILTER", "", [](WorkArea& w) -> Value { return w.filterText(); });
}

Value DBAPPEND(Args a) {
  return withIdleArea("DBAPPEND", "appended to", [&](WorkArea& w) {
    // Only an explicit .F. keeps the area's other record locks.
    w.append(!(a[0].isLogic() && !a[0].logic()));
    return Value();
  });
}

Value DBDELETE(Args) {
  return withIdleArea("DBDELETE", "written", [](WorkArea& w) {
    w.deleteRecord();
    return Value();
  });
}

Value DBRECALL(Args) {
  return withIdleArea("DBRECALL", "written", [](WorkArea& w) {
    w.recall();
    return Value();
  });
}

Value DELETED(Args) {
  return askArea("DELETED", false, [](WorkArea& w) -> Value { return w.deleted(); });
}

Value DBPACK(Args) {
  return withIdleArea("DBPACK", "packed", [](WorkArea& w) {
    w.pack();
    return Value();
  });
}

Value DBZAP(Args) {
  return withIdleArea("DBZAP", "zapped", [](WorkArea& w) {
    w.zap();
    return Value();
  });
}

Value DBCOMMIT(Args) {
  return askArea("DBCOMMIT", Value(), [](WorkArea& w) {
    w.commit();
    return Value();
  });
}

// Checks only the file name. importRecords gets the whole argument list and reads the other
// options from it by position.
Value DBIMPORT(Args a) {
  if (!a[0].isChar() || trim(a[0].str()).empty()) return argError("DBIMPORT", a, "expects a file name");
  return withIdleArea("DBIMPORT", "appended to", [&](WorkArea& w) { return importRecords(w, a); });
}

Value DBRLOCK(Args a) {
  return askArea("DBRLOCK", false, [&](WorkArea& w) -> Value {
    // Without a number the current record is meant.
    long long n = a[0].isNum() ? toInteger(a[0].num(), 0, 4294967296LL) : (long long)w.recNo();
    // The range test comes first, so a number outside 1 to 4294967295 gives false without a lock
    // being tried and is never cut down to another record's number.
    return n >= 1 && n <= 4294967295LL && w.lockRecord(uint32_t(n));
  });
}

// A number releases that record alone, and one out of range releases nothing. Any other argument
// releases the area's locked records one by one, without going through unlockAll as DBUNLOCK does.
Value DBRUNLOCK(Args a) {
  return askArea("DBRUNLOCK", Value(), [&](WorkArea& w) {
    if (a[0].isNum()) {
      long long n = toInteger(a[0].num(), 0, 4294967296LL);
      if (n >= 1 && n <= 4294967295LL) w.unlockRecord(uint32_t(n));
    } else {
      for (uint32_t r : w.lockedRecords()) w.unlockRecord(r);
    }
    return Value();
  });
}

Value DBUNLOCK(Args) {
  return askArea("DBUNLOCK", Value(), [](WorkArea& w) {
    w.unlockAll();
    return Value();
  });
}

Value FLOCK(Args) {
  return askArea("FLOCK", false, [](WorkArea& w) -> Value { return w.lockFile(); });
}

Value DBINFO(Args a) {
  if (!a[0].isNum()) return Value();
  return askArea("DBINFO", Value(), [&](WorkArea& w) { return w.info(int(toInteger(a[0].num(), -1, 1000000, -1))); });
}

// Clients are compared by identity, so registering the same object again answers true and adds no
// second entry. New ones go to the end, which keeps the list in order of registration.
Value DBREGISTERCLIENT(Args a) {
  if (!a[0].isObject()) return argError("DBREGISTERCLIENT", a, "expects an object");
  return askArea("DBREGISTERCLIENT", false, [&](WorkArea& w) -> Value {
    for (const Value& c : w.clients)
      if (c.sameRef(a[0])) return true;
    w.clients.push_back(a[0]);
    return true;
  });
}

Value DBDEREGISTERCLIENT(Args a) {
  return askArea("DBDEREGISTERCLIENT", false, [&](WorkArea& w) -> Value {
    for (auto it = w.clients.begin(); it != w.clients.end(); ++it)
      if (it->sameRef(a[0])) {
        // Erasing invalidates the iterator, so the loop must be left here. One removal is enough,
        // as registration keeps each object only once.
        w.clients.erase(it);
        return true;
      }
    return false;
  });
}

Value ORDLISTADD(Args a) {
  if (!a[0].isChar() || trim(a[0].str()).empty()) return argError("ORDLISTADD", a, "expects an index file name");
  return withIdleArea("ORDLISTADD", "reordered", [&](WorkArea& w) {
    w.orders().listAdd(trim(a[0].str()));
    return Value();
  });
}

// Without a table this passes silently, but a busy area is still refused. The flush comes before
// listClear so that pending changes are written while the orders are still in the list.
Value ORDLISTCLEAR(Args) {
  return askArea("ORDLISTCLEAR", Value(), [](WorkArea& w) {
    w.checkIdle("reordered");
    w.flush();
    w.orders().listClear();
    return Value();
  });
}

Value ORDCREATE(Args a) {
  if (!a[0].isChar() || !a[2].isChar()) return argError("ORDCREATE", a, "expects an index file name and a key expression");
  return withIdleArea("ORDCREATE", "reordered", [&](WorkArea& w) {
    OrderSpec s;
    s.bag = trim(a[0].str());
    s.tag = a[1].isChar() ? trim(a[1].str()) : std::string();
    s.keyText = a[2].str();
    // A block given by the caller is used as it is; otherwise the key text is compiled. The text
    // is kept in either case. This comes before the flush, so an expression that fails to compile
    // stops the call before the table or its orders are touched.
    s.key = a[3].isBlock() ? a[3].block() : macro::compileBlock(a[2].str());
    s.unique = a[4].logicOr(false);
    // Pending changes are written first, so the order is built with them in place. Afterwards the
    // area stands at the top, not on the record it was on before.
    w.flush();
    w.orders().create(s);
    w.goTop();
    return Value();
  });
}

Value ORDSETFOCUS(Args a) {
  return askArea("ORDSETFOCUS", "", [&](WorkArea& w) -> Value {
    // NIL only asks for the controlling order, so it is allowed while a block of the area runs; a
    // change of order is not.
    if (!a[0].isNil()) w.checkIdle("reordered");
    int previous = a[0].isNil() ? w.orders().focus() : w.orders().setFocus(a[0]);
    // Both calls give an order number, with 0 for none. The number is turned into the order's
    // name, or "" when there was none.
    return previous ? w.orders().orderInfo(OrderItem::Name, Value(previous)) : Value("");
  });
}

// Takes numbers only, raises when no table is open and returns NIL; ORDSETFOCUS also takes other
// values and reports the earlier order.
Value DBSETORDER(Args a) {
  if (!a[0].isNum()) return argError("DBSETORDER", a, "expects an order number");
  return withIdleArea("DBSETORDER", "reordered", [&](WorkArea& w) {
    w.orders().setFocus(a[0]);
    return Value();
  });
}

Value ORDNUMBER(Args) {
  return askArea("ORDNUMBER", 0, [](WorkArea& w) -> Value { return w.orders().focus(); });
}

Value ORDKEY(Args a) {
  return askArea("ORDKEY", "", [&](WorkArea& w) -> Value { return w.orders().orderInfo(OrderItem::Key, a[0]); });
}

Value ORDKEYNO(Args) {
  return askArea("ORDKEYNO", 0, [](WorkArea& w) -> Value {
    // 0 when no order controls the area or it stands at the end of file, where there is no record
    // whose place could be counted.
    return w.orders().focus() && !w.eof() ? w.orders().keyNo(w.recNo()) : Value(0);
  });
}

// DbSeek(key, soft, order, last). An order given by number or name becomes
// the controlling one, so that the skips after the seek walk the order it
// was found in; a logical third argument is the last-key option.
Value DBSEEK(Args a) {
  return withIdleArea("DBSEEK", "moved", [&](WorkArea& w) -> Value {
    // SET SOFTSEEK decides only when the argument is not a logical; an explicit .F. overrides it.
    bool soft = a[1].isLogic() ? a[1].logic() : truthy(settings::get(settings::kSoftSeek));
    bool last = a[2].isLogic() ? a[2].logic() : a[3].logicOr(false);
    if (a[2].isNum() || a[2].isChar()) {
      w.orders().setFocus(a[2]);
      // No focus after setFocus means that no order was selected, so the call ends with an error
      // naming the table and the order asked for, and the seek is not made.
      if (!w.orders().focus())
        fail(kErrNoOrder, "Table " + std::string(w.info(kInfoFileName).strOr()) + " has no order " +
                              (a[2].isChar() ? trim(a[2].str()) : std::to_string(a[2].intOr())) + " to seek in");
    }
    w.seek(a[0], soft, last);
    // A soft seek can stop on a record with a different key, so the answer is the found flag and
    // not whether a record was reached.
    return w.found();
  });
}

}  // namespace

// Sets up the engines, then their orders, then the field scope, and registers the functions last.
// The engines come first because each order factory is attached to one by name. FIELD and RECCOUNT
// are second names for functions already in the table.
void registerRdd() {
  defineDbfEngines();
  setOrderFactory("DBFNTX", makeNtxOrders);
  setOrderFactory("FOXCDX", makeCdxOrders);
  installFieldScope();
  static const Export table[] = {
      {"SELECT", SELECT},
      {"DBSELECTAREA", DBSELECTAREA},
      {"USED", USED},
      {"ALIAS", ALIAS},
      {"DBCLOSEAREA", DBCLOSEAREA},
      {"DBCLOSEALL", DBCLOSEALL},
      {"DBUSEAREA", DBUSEAREA},
      {"DBESETDEFAULT", DBESETDEFAULT},
      {"DBELIST", DBELIST},
      {"DBCREATE", DBCREATE},
      {"ORDBAGEXT", ORDBAGEXT},
      {"DBSTRUCT", DBSTRUCT},
      {"FCOUNT", FCOUNT},
      {"FIELDPOS", FIELDPOS},
      {"FIELDNAME", fieldName},
      {"FIELD", fieldName},
      {"FIELDGET", FIELDGET},
      {"FIELDPUT", FIELDPUT},
      {"RECNO", RECNO},
      {"LASTREC", count},
      {"RECCOUNT", count},
      {"DBGOTO", DBGOTO},
      {"DBGOTOP", DBGOTOP},
      {"DBGOBOTTOM", DBGOBOTTOM},
      {"DBSKIP", DBSKIP},
      {"EOF", atEof},
      {"BOF", BOF},
      {"FOUND", FOUND},
      {"DBLOCATE", DBLOCATE},
      {"DBSETFILTER", DBSETFILTER},
      {"DBCLEARFILTER", DBCLEARFILTER},
      {"DBFILTER", DBFILTER},
      {"DBAPPEND", DBAPPEND},
      {"DBDELETE", DBDELETE},
      {"DBRECALL", DBRECALL},
      {"DELETED", DELETED},
      {"DBPACK", DBPACK},
      {"DBZAP", DBZAP},
      {"DBCOMMIT", DBCOMMIT},
      {"DBIMPORT", DBIMPORT},
      {"DBRLOCK", DBRLOCK},
      {"DBRUNLOCK", DBRUNLOCK},
      {"DBUNLOCK", DBUNLOCK},
      {"FLOCK", FLOCK},
      {"DBINFO", DBINFO},
      {"DBREGISTERCLIENT", DBREGISTERCLIENT},
      {"DBDEREGISTERCLIENT", DBDEREGISTERCLIENT},
      {"ORDLISTADD", ORDLISTADD},
      {"ORDLISTCLEAR", ORDLISTCLEAR},
      {"ORDCREATE", ORDCREATE},
      {"ORDSETFOCUS", ORDSETFOCUS},
      {"DBSETORDER", DBSETORDER},
      {"ORDNUMBER", ORDNUMBER},
      {"ORDKEY", ORDKEY},
      {"ORDKEYNO", ORDKEYNO},
      {"DBSEEK", DBSEEK},
  };
  registerFunctions(table);
}

}  // namespace lk::rdd
