/*
 * Keeps a table record as an object whose values can be read, changed, compared and summed without
 * touching the work area. Values travel from the current area through get into aFields and back
 * through put, which takes the lock, writes and releases. The structure array decides which names
 * are accepted and supplies the empty value of a field not yet set. The free functions do the
 * work, while defineDbRecord binds them to the class; they reach one another mostly through send,
 * by method name.
 */
#include "tables/dbrecord.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/arrays.h"
#include "core/errors.h"
#include "core/numbers.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/macro/operators.h"
#include "host/object/object.h"
#include "host/value/compare.h"
#include "host/value/raise.h"
#include "tables/locks.h"
#include "tables/support.h"

namespace lk::tables {

namespace {

// The first row of a {name, ...} array whose name is exactly the name.
std::optional<size_t> findRow(const Value& rows, const Value& name) {
  const std::vector<Value>& items = rowsOf(rows);
  for (size_t i = 0; i < items.size(); ++i)
    if (exactEquals(elem(items[i], 0), name)) return i;
  return std::nullopt;
}

// The error block may return, and then so does this function; the callers have to cope with going
// on after an invalid name.
void invalidName(const Value& name) {
  std::vector<Value> v{ops::add(Value("Invalid field name "), name)};
  core::RAISEERROR(Args(v));
}

// Raised as an access to element 0 of the structure, the index a failed search stands for. The
// error allows substitution, so the block's answer becomes the field's value.
Value boundError(const Value& rows) {
  ErrorInfo e;
  e.genCode = kErrBound;
  e.operation = "array access";
  e.description = "Bound error: array access";
  e.args = {rows, Value(0)};
  e.canSubstitute = true;
  return raise(std::move(e));
}

// The value a field of this structure row has until one is set.
Value emptyValue(const Value& row) {
  const Value& type = elem(row, 1);
  int len = int(elem(row, 2).intOr(0)), dec = int(elem(row, 3).intOr(0));
  // A negative length is raised to 0 first, since converted to size_t it would ask for an enormous
  // string.
  if (exactEquals(type, Value("C"))) return Value(std::string(size_t(std::max(len, 0)), ' '));
  if (exactEquals(type, Value("M"))) return Value("");
  if (exactEquals(type, Value("N"))) {
    // Going through text gives the zero its decimals: length 10 with 2 decimals makes "0.00", and
    // VAL of that is a zero shown with two places.
    std::vector<Value> v{Value(0), Value(len), Value(dec)};
    std::vector<Value> text{core::STRTRIM(Args(v))};
    return callFunction("VAL", Args(text));
  }
  if (exactEquals(type, Value("L"))) return Value(false);
  if (exactEquals(type, Value("D"))) return Value(Date{});
  return Value();
}

// Whether get and put leave the field out.
bool leftOut(const Value& name) { return isServiceColumn(name) || isMachineColumn(name); }

Value fieldPut(const Value& self, const Value& name, const Value& value) {
  Value structure = send(self, "aStruct");
  // If the error block returns, execution continues and the value is stored under the unknown name
  // all the same.
  if (!findRow(structure, name)) invalidName(name);
  Value fields = send(self, "aFields");
  if (!fields.isArray()) return {};
  // A second put of a name changes its row in place, so there is one row per name and the order of
  // first setting is kept.
  if (auto i = findRow(fields, name)) fields.arr()->items[*i].arr()->items[1] = value;
  else fields.arr()->items.push_back(Value::array({name, value}));
  return {};
}

Value fieldGet(const Value& self, const Value& name) {
  Value structure = send(self, "aStruct");
  std::optional<size_t> row = findRow(structure, name);
  if (!row) invalidName(name);
  Value fields = send(self, "aFields");
  // Set values are looked at before the structure result is used again, so a value stored under an
  // unknown name can still be read once the error block has returned.
  if (auto i = findRow(fields, name)) return elem(fields.arr()->items[*i], 1);
  if (!row) return boundError(structure);
  // The empty value is computed on each read and not stored; aFields holds only what was set.
  return emptyValue(structure.arr()->items[*row]);
}

Value getFieldNames(const Value& self) {
  std::vector<Value> names;
  Value structure = send(self, "aStruct");
  for (const Value& row : rowsOf(structure)) names.push_back(elem(row, 0));
  return Value::array(std::move(names));
}

Value get(const Value& self) {
  Value structure = send(self, "aStruct");
  for (const Value& row : rowsOf(structure)) {
    const Value& name = elem(row, 0);
    if (leftOut(name)) continue;
    // The position is looked up by name in the current area, so the structure's order need not be
    // the table's.
    send(self, "fieldPut", {name, kFieldGet({kFieldPos({name})})});
  }
  return Value(true);
}

Value put(const Value& self, const Value& append) {
  // A failed append stops here, before the lock; going on would overwrite whichever record is
  // current.
  if (append.logicOr(false) && !RECAPPEND({}).logicOr(false)) return Value(false);
  // Runs after an append too, so a new record gets the change stamp besides the append stamp. Both
  // come before the loop, which lets the object's own values win.
  if (!RECLOCK({}).logicOr(false)) return Value(false);
  Value structure = send(self, "aStruct");
  for (const Value& row : rowsOf(structure)) {
    const Value& name = elem(row, 0);
    if (leftOut(name)) continue;
    Value value = send(self, "fieldGet", {name});
    // NIL comes from field types without an empty value of their own; the table's content is left
    // alone there.
    if (!value.isNil()) kFieldPut({kFieldPos({name}), value});
  }
  RECUNLOCK({});
  return Value(true);
}

Value isEqual(const Value& self, const Value& other, const Value& names) {
  // Without a list all the structure's fields are compared. An empty list compares nothing and
  // gives .T. for any other object that is not empty.
  Value list = names.isNil() ? send(self, "getFieldNames") : names;
  if (isEmpty(other)) return Value(false);
  for (const Value& name : rowsOf(list)) {
    std::vector<Value> v{name};
    if (CZYPOLESPECJALNEBAZYDANYCH(Args(v)).logicOr(false)) continue;
    // This object is the left operand, so under non-exact text comparison the result can depend on
    // which record is asked: "ABC" matches "AB", but not the reverse.
    if (ops::notEqual(send(self, "fieldGet", {name}), send(other, "fieldGet", {name}))) return Value(false);
  }
  return Value(true);
}

// Merges records that agree in every field not summed. Summing ILOSC over (A, 2), (B, 5), (A, 3)
// gives two records, (A, 5) and (B, 5), in the order the groups first appear. Each record is
// compared with the groups found so far, so the cost grows with records times groups.
Value sumBy(Args a) {
  const Value& records = a[0];
  if (!records.isArray()) return argError("DBRECORD:SUMBY", a, "expects an array of record objects");
  if (records.arr()->size() == 0) return records;
  std::vector<Value> summed;
  for (size_t i = 1; i < a.count(); ++i) summed.push_back(a[i]);
  Value sums = Value::array(summed);
  // The first record's fields define the grouping for the whole array, so the records need to
  // share a structure.
  std::vector<Value> except{send(records.arr()->items[0], "getFieldNames"), sums};
  Value grouping = core::AEXCEPT(Args(except));
  std::vector<Value> groups;
  // Iterates over a copy of the list, as the methods called inside could change the caller's
  // array.
  for (const Value& record : std::vector<Value>(records.arr()->items)) {
    // Points into groups. It is used before the next push_back, which could move the elements and
    // leave it dangling.
    const Value* group = nullptr;
    for (const Value& g : groups)
      if (send(record, "isEqual", {g, grouping}).logicOr(false)) {
        group = &g;
        break;
      }
    if (!group) {
      // The first record of a group is the accumulator itself, not a copy.
      groups.push_back(record);
      continue;
    }
    for (const Value& field : summed) send(*group, "fieldSum", {field, send(record, "fieldGet", {field})});
  }
  return Value::array(std::move(groups));
}

// Reads the current area from its top and leaves it at the end; the caller has to restore the
// record pointer if it matters.
Value getRecords() {
  std::vector<Value> records;
  kDbGoTop();
  Value structure = kDbStruct();
  // The structure is fetched once and shared by all the records made below, so changing it through
  // one object changes it for the others.
  Value cls = classObject("DbRecord");
  // An answer that is not logical counts as end of file, which keeps the loop from running
  // forever.
  while (!kEof().logicOr(true)) {
    Value record = send(cls, "new", {structure});
    send(record, "get");
    records.push_back(record);
    kDbSkip();
  }
  return Value::array(std::move(records));
}

}  // namespace

void defineDbRecord() {
  static std::once_flag once;
  // The flag makes repeated calls harmless, also from several threads at once: the later ones find
  // the class defined.
  std::call_once(once, [] {
    defineClass("DbRecord")
        .var("aFields", Value::array())
        .var("aStruct")
        .method("getFieldNames", [](const Value& self, Args) {
          LK_FRAME("DBRECORD:GETFIELDNAMES");
          return getFieldNames(self);
        })
        .method("init", [](const Value& self, Args a) {
          LK_FRAME("DBRECORD:INIT");
          // With no structure given, the object takes that of the current area, so a table must be
          // open there.
          Value structure = a[0].isNil() ? kDbStruct() : a[0];
          // Each object gets an array of its own; fieldPut changes the array in place, and a
          // shared one would mix the values of different records.
          assignMember(self, "aFields", Value::array());
          assignMember(self, "aStruct", structure);
          return Value();
        })
        .method("get", [](const Value& self, Args) {
          LK_FRAME("DBRECORD:GET");
          return get(self);
        })
        .method("put", [](const Value& self, Args a) {
          LK_FRAME("DBRECORD:PUT");
          return put(self, a[0]);
        })
        .method("append", [](const Value& self, Args) {
          LK_FRAME("DBRECORD:APPEND");
          return send(self, "put", {Value(true)});
        })
        .method("setNoIVar", [](const Value& self, Args a) {
          LK_FRAME("DBRECORD:SETNOIVAR");
          return send(self, "fieldPut", {a[0], a[1]});
        })
        .method("getNoIVar", [](const Value& self, Args a) {
          LK_FRAME("DBRECORD:GETNOIVAR");
          return send(self, "fieldGet", {a[0]});
        })
        .method("fieldPut", [](const Value& self, Args a) {
          LK_FRAME("DBRECORD:FIELDPUT");
          return fieldPut(self, a[0], a[1]);
        })
        .method("fieldGet", [](const Value& self, Args a) {
          LK_FRAME("DBRECORD:FIELDGET");
          return fieldGet(self, a[0]);
        })
        .method("fieldSum", [](const Value& self, Args a) {
          LK_FRAME("DBRECORD:FIELDSUM");
          // An unset numeric field reads as zero, so the first sum needs no initial put.
          send(self, "fieldPut", {a[0], ops::add(send(self, "fieldGet", {a[0]}), a[1])});
          return Value();
        })
        .method("isEqual", [](const Value& self, Args a) {
          LK_FRAME("DBRECORD:ISEQUAL");
          return isEqual(self, a[0], a[1]);
        })
        .classMethod("sumBy", [](const Value&, Args a) {
          LK_FRAME("DBRECORD:SUMBY");
          return sumBy(a);
        })
        .classMethod("getRecords", [](const Value&, Args) {
          LK_FRAME("DBRECORD:GETRECORDS");
          return getRecords();
        })
        .classMethod("appendRecords", [](const Value&, Args a) {
          LK_FRAME("DBRECORD:APPENDRECORDS");
          // Each record is locked, written and released by itself. The results are ignored, so a
          // record that could not be appended does not stop those after it.
          for (const Value& record : std::vector<Value>(rowsOf(a[0]))) send(record, "append");
          return Value();
        })
        .classMethod("INITCLASS", [](const Value& self, Args) { return self; });
  });
}

}  // namespace lk::tables
