// Paged queries: the SELECT text of the current SQL reader taken apart and
// built again with another condition, order or page, run as an inline USE of
// the named-query engine (so it gets the engine's retries), and the record
// position kept across a requery by row identity.

#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/text/text.h"
#include "host/value/compare.h"
#include "host/value/raise.h"
#include "sqlserver/manager.h"
#include "sqlserver/sqlserver.h"

namespace lk::sqlserver {
namespace {

// The count text is filled only when both a page and a size are given, so an empty count tells
// requery that there is no counting statement to run.
struct PageQuery {
  std::string data, count;
};

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }
// The runtime's EMPTY for a text: no characters, or blanks only.
bool blank(std::string_view s) { return text::trim(s).empty(); }

// The SELECT text that opened the current work area, in code page 852.
std::string currentQueryText() {
  Value info = callFunction("DBINFO", {Value(1)});
  if (!info.isChar()) return "";
  return trimmed(callFunction("CONVTOOEMCP", {info}).strOr(""));
}

// NIL passes as "not given". A false result means the error has already been raised, so callers
// just return NIL.
bool checkArgs(const char* op, const Value& condition, const Value& order, const Value& page, const Value& size) {
  if (!condition.isNil() && !condition.isChar()) return raiseArg(op, "expects a text for the condition", {condition}), false;
  if (!order.isNil() && !order.isChar()) return raiseArg(op, "expects a text for the order clause", {order}), false;
  for (const Value* n : {&page, &size})
    if (!n->isNil() && !n->isNum()) return raiseArg(op, "expects numbers for the page and its size", {*n}), false;
  return true;
}

// Splits the current text into base, condition and order, then joins them again. A given order
// must carry its own ORDER BY words, and a blank one keeps the order of the current query.
PageQuery buildQuery(const Value& conditionArg, const Value& orderArg, const Value& page, const Value& size) {
  std::string order = orderArg.isChar() ? orderArg.str() : "";
  std::string base = tags::remove(currentQueryText(), "TOP");
  // The order is taken before the SELECT part is cut out, because in a paged text the ORDERBY tag
  // stands outside the SELECT tag and would be lost.
  if (tags::isTag(base, "ORDERBY") && blank(order)) order = tags::cut(base, "ORDERBY");
  if (tags::isTag(base, "SELECT")) base = tags::cut(base, "SELECT");
  // The order goes first, since the condition below is taken up to the end of the text and would
  // otherwise swallow it.
  if (size_t at = base.find(" ORDER BY"); at != std::string::npos) {
    if (blank(order)) order = trimmed(std::string_view(base).substr(at + 1));
    base = trimmed(std::string_view(base).substr(0, at));
  }
  // NIL keeps the query's condition; a text replaces it, an empty one drops it.
  std::string cond = conditionArg.isChar() ? conditionArg.str() : "";
  if (size_t at = base.find(" WHERE"); at != std::string::npos) {
    // Seven characters cover " WHERE" and the blank after it: in "SELECT * FROM T WHERE A=1" the
    // match is at 15, so the condition starts at 22 and is "A=1".
    if (conditionArg.isNil()) cond = at + 7 <= base.size() ? base.substr(at + 7) : "";
    base = trimmed(std::string_view(base).substr(0, at));
  }
  PageQuery q;
  if (!isEmpty(page) && !isEmpty(size)) {
    // ROW_NUMBER needs an ordering, so a paged query without one relies on a column named ID.
    if (blank(order)) order = "ORDER BY ID";
    if (!blank(cond)) base = trimmed(base + " WHERE " + trimmed(cond));
    q.count = "SELECT COUNT(*) AS [COUNT] FROM (" + base + ") SRC";
    // Rows are numbered from 1 and BETWEEN includes both ends: page 3 with size 20 gives 41 to 60.
    std::string first = wholeText(Value((page.num() - 1) * size.num() + 1));
    std::string last = wholeText(Value(page.num() * size.num()));
    // The tags let the next call recover the inner SELECT and its order instead of wrapping a page
    // in a page. The order is repeated at the end because numbering rows does not fix the order of
    // the outer result.
    q.data = "SELECT TBL.* FROM (SELECT ROW_NUMBER() OVER(" + tags::tag(order, "ORDERBY") + ") AS NUMBER, SRC.* FROM (" +
             tags::tag(base, "SELECT") + ") SRC ) AS TBL WHERE NUMBER BETWEEN " + first + " AND " + last + " " + order;
    return q;
  }
  // A size without a page limits only a text that starts with exactly "SELECT * ": size 50 turns
  // "SELECT * FROM T" into "SELECT TOP 50 * FROM T".
  if (!isEmpty(size) && base.compare(0, 9, "SELECT * ") == 0) base = "SELECT TOP " + wholeText(size) + " * " + base.substr(9);
  q.data = blank(cond) ? trimmed(base + " " + order) : trimmed(base + " WHERE " + trimmed(cond) + " " + order);
  return q;
}

bool ranTrue(const Value& v) { return v.isLogic() && v.logic(); }

Value xql(const std::string& sql852) { return callFunction("XQL", {Value("#" + sql852)}); }

Value fieldValue(const char* name) { return callFunction("FIELDGET", {callFunction("FIELDPOS", {Value(name)})}); }

// The runtime compiles a filter given as text; a filter without its condition would filter nothing.
void setFilter(const Value& filter) {
  if (filter.isChar() && !isEmpty(filter)) callFunction("DBSETFILTER", {filter, filter});
}

// The filter is read before the statement runs and set again only after success. Unlike requery,
// this does not restore the record position.
Value query(const Value& condition, const Value& order, const Value& page, const Value& size) {
  if (!checkArgs("SQLMANAGER:QUERY", condition, order, page, size)) return {};
  PageQuery q = buildQuery(condition, order, page, size);
  Value filter = callFunction("DBFILTER");
  Value ran = xql(q.data);
  if (ranTrue(ran)) setFilter(filter);
  return ran;
}

// The next row's ID serves as a fallback should the current row be gone after a requery. Reading
// it moves the record pointer, so the starting record is restored.
Value getCurrentId() {
  Value record = callFunction("RECNO");
  // Read as an expression, so a result without ID fails with the runtime's own error.
  Value first = macro::evaluate("FIELD->ID");
  callFunction("DBSKIP", {Value(1)});
  Value second = macro::evaluate("FIELD->ID");
  callFunction("DBGOTO", {record});
  return Value::array({first, second});
}

bool locateId(const Value& id) {
  Value condition(makeBlock([id](Args) { return Value(exactEquals(fieldValue("ID"), id)); }));
  return callFunction("DBLOCATE", {condition}).logicOr(false);
}

Value goToId(const Value& pair) {
  if (isEmpty(pair)) return {};
  if (!pair.isArray()) return raiseArg("SQLMANAGER:GOTOID", "expects the pair {ID, next ID}", {pair});
  const auto& items = pair.arr()->items;
  Value first = items.empty() ? Value() : items[0];
  Value second = items.size() < 2 ? Value() : items[1];
  // The second ID is tried only when the first is not found: with {7, 9} and row 7 gone, the
  // position becomes row 9.
  if (!locateId(first) && !locateId(second)) {
    callFunction("DBGOTOP");
    callFunction("DBGOTO", {Value(1)});
  }
  return {};
}

// Returns the new work area on success and the old one when only the count was wanted or the data
// query failed.
Value requery(Manager& m, Args a) {
  const Value &condition = a[0], &order = a[1], &keepArg = a[2], &page = a[3], &size = a[4], &countArg = a[5];
  const char* op = "SQLMANAGER:REQUERY";
  if (!checkArgs(op, condition, order, page, size)) return {};
  if (!keepArg.isNil() && !keepArg.isLogic()) return raiseArg(op, "expects a logical for keeping the position", {keepArg});
  if (!countArg.isNil() && !countArg.isNum()) return raiseArg(op, "expects a number for the count", {countArg});
  bool keep = keepArg.logicOr(true);
  Value old = callFunction("SELECT");
  if (tags::isTag(currentQueryText(), "TOP")) keep = false;
  if (keep && callFunction("FIELDPOS", {Value("ID")}).numOr(0) == 0) keep = false;
  // The position and the query text both come from the current work area, so they are read before
  // any new statement runs.
  Value position = keep ? getCurrentId() : Value();
  PageQuery q = buildQuery(condition, order, page, size);

  // A count argument of -1 skips counting and leaves the argument untouched. Otherwise it receives
  // the fresh count, or the last remembered one when no count was run.
  if (!(countArg.isNum() && countArg.num() == -1)) {
    Value count;
    if (!m.member(kIgnoreCount).logicOr(false) && !q.count.empty() && ranTrue(xql(q.count))) {
      count = fieldValue("COUNT");
      m.nLastCountOnRequery = count.numOr(0);
      callFunction("XQLCLOSE");
    } else {
      count = Value(m.nLastCountOnRequery);
    }
    a.set(5, count);
  }
  // The count query may have changed the current work area, and the filter below must come from
  // the old one.
  callFunction("DBSELECTAREA", {old});
  if (m.member(kOnlyGetCount).logicOr(false)) return old;

  Value filter = callFunction("DBFILTER");
  if (!ranTrue(xql(q.data))) return old;
  Value fresh = callFunction("XQLRELEASE");
  for (const char* hook : {"Diagnostyka", "ProstaPrzegladarka"})
    if (isFunction(hook)) macro::evaluate(std::string(hook) + "():zarejestrujWorkSpace()");
  // The old area is given up only after the new query has succeeded, so a failure leaves the
  // caller with its former result.
  callFunction("DBSELECTAREA", {old});
  callFunction("ZAMKNIJZBIOR");
  callFunction("DBSELECTAREA", {fresh});
  // The filter is set before the position is sought. When the position was not kept it is NIL, and
  // goToId does nothing.
  setFilter(filter);
  goToId(position);
  return fresh;
}

}  // namespace

void definePaging(ClassDef& c) {
  using A = Args;
  c.method("BuildQuery",
           [](const Value&, A a) -> Value {
             if (!checkArgs("SQLMANAGER:BUILDQUERY", a[0], a[1], a[2], a[3])) return {};
             PageQuery q = buildQuery(a[0], a[1], a[2], a[3]);
             // Returns both texts as {data, count} without running either.
             return Value::array({Value(q.data), Value(q.count)});
           })
      .method("query", [](const Value&, A a) { return query(a[0], a[1], a[2], a[3]); })
      .method("requery", [](const Value& s, A a) { return requery(self(s), a); })
      .method("getCurrentId", [](const Value&, A) { return getCurrentId(); })
      .method("goToId", [](const Value&, A a) { return goToId(a[0]); });
}

}  // namespace lk::sqlserver
