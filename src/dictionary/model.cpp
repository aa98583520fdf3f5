// The record classes XdlTable and XdlIndex, and the engine's class-wide state.

#include "dictionary/model.h"

#include "core/errors.h"
#include "host/memvar/memvar.h"
#include "host/value/raise.h"

namespace lk::dictionary {
namespace {

// Builds the runtime classes for table and index records, once each, and gives the other files
// access to their members. A record's slots are numbered by the TableSlot and IndexSlot enums, so
// the names have to be declared here in the same order. The accessors go straight to a slot when
// the object is of one of these classes and otherwise ask or assign by name. The class-wide
// encryption settings are copied in and out under a mutex, and small helpers raise errors and
// fetch host variables.
Value audit(const char* name, const char* type, int length) {
  return Value::array({Value(name), Value(type), Value(length), Value(0)});
}

// A deep copy of a structure array: rows are arrays of their own.
Value copyStruct(const Value& structure) {
  // Copying goes one level into each row, so GetStruct can append its audit fields without growing
  // the table's own Struct. Anything but an array gives an empty list, and a row that is not an
  // array is passed on as it is.
  std::vector<Value> rows;
  if (structure.isArray()) {
    for (const Value& row : structure.arr()->items)
      rows.push_back(row.isArray() ? Value::array(row.arr()->items) : row);
  }
  return Value::array(std::move(rows));
}

ClassDef& buildTableClass() {
  ClassDef& c = definePrivateClass("XdlEngine", "XdlTable");
  for (const char* name : {"Name", "Description", "Type", "Indexes", "Struct", "StructDescription", "Data",
                           "DataProvider", "DataLoad", "IsSingleTable", "IsServerTable"})
    c.var(name);
  c.method("init", [](const Value& self, Args) -> Value {
     Object& o = *self.object();
     o.ivars[kName] = Value("");
     o.ivars[kDescription] = Value("");
     o.ivars[kType] = Value("");
     o.ivars[kIndexes] = Value::array();
     o.ivars[kStruct] = Value::array();
     o.ivars[kStructDescription] = Value::array();
     o.ivars[kData] = Value::array();
     o.ivars[kDataProvider] = Value("");
     o.ivars[kDataLoad] = Value(false);
     o.ivars[kIsSingleTable] = Value(false);
     o.ivars[kIsServerTable] = Value(false);
     return {};
   })
      .method("AddIndex", [](const Value& self, Args a) -> Value {
        // The local Value refers to the same array as the slot, so the push below reaches the
        // table itself.
        Value indexes = self.object()->ivars[kIndexes];
        if (!indexes.isArray()) return raiseArg("ADDINDEX", "Indexes is not an array", {indexes});
        indexes.arr()->items.push_back(a[0]);
        return {};
      })
      // The engine name is accepted and changes nothing: every engine gets the same audit fields.
      .method("GetStruct", [](const Value& self, Args) -> Value {
        Value s = copyStruct(self.object()->ivars[kStruct]);
        auto& rows = s.arr()->items;
        rows.push_back(audit("WST_UZYTK", "C", 25));
        rows.push_back(audit("WST_DATA", "D", 8));
        rows.push_back(audit("ZMI_UZYTK", "C", 25));
        rows.push_back(audit("ZMI_DATA", "D", 8));
        return s;
      });
  return c;
}

ClassDef& buildIndexClass() {
  ClassDef& c = definePrivateClass("XdlEngine", "XdlIndex");
  for (const char* name : {"Order", "Key", "OrderBy", "SqlCreateIndex"}) c.var(name);
  c.method("init", [](const Value& self, Args) -> Value {
     Object& o = *self.object();
     o.ivars[kOrder] = Value();
     o.ivars[kKey] = Value();
     o.ivars[kOrderBy] = Value();
     o.ivars[kSqlCreateIndex] = Value(true);
     return {};
   }).method("getIndexKey", [](const Value& self, Args) -> Value { return self.object()->ivars[kKey]; });
  return c;
}

// The class is compared by address. A foreign object may lay out its slots differently, so it is
// asked by name and not by slot number.
Value memberOf(const Value& o, ClassDef& ours, size_t slot, const char* name) {
  if (!o.isObject()) return {};
  Object& obj = *o.object();
  if (&obj.classDef() == &ours) return obj.ivars[slot];
  return send(o, name);
}

// A non-object is ignored silently, the counterpart of the NIL that memberOf gives for one.
void setMemberOf(const Value& o, ClassDef& ours, size_t slot, const char* name, Value v) {
  if (!o.isObject()) return;
  Object& obj = *o.object();
  if (&obj.classDef() == &ours) obj.ivars[slot] = std::move(v);
  else assignMember(o, name, std::move(v));
}

// Indexed by TableSlot: a name out of step with the enum would send foreign objects the wrong
// message.
const char* const kTableNames[] = {"Name", "Description", "Type", "Indexes", "Struct", "StructDescription",
                                   "Data", "DataProvider", "DataLoad", "IsSingleTable", "IsServerTable"};
const char* const kIndexNames[] = {"Order", "Key", "OrderBy", "SqlCreateIndex"};

std::mutex gEncryptionMutex;
Encryption gEncryption;

}  // namespace

// The static builds the class at the first call only, so its address stays the same and can serve
// as the identity test in memberOf.
ClassDef& tableClass() {
  static ClassDef& c = buildTableClass();
  return c;
}

ClassDef& indexClass() {
  static ClassDef& c = buildIndexClass();
  return c;
}

Value newTable() { return tableClass().create(Args()); }
Value newIndex() { return indexClass().create(Args()); }

Value tableMember(const Value& t, TableSlot s) { return memberOf(t, tableClass(), s, kTableNames[s]); }
Value indexMember(const Value& i, IndexSlot s) { return memberOf(i, indexClass(), s, kIndexNames[s]); }
// The pointer leads into the object's own slot, so it must not outlive the object. findTable
// compares names through it without copying each one.
const Value* ownTableMember(const Value& t, TableSlot s) {
  static ClassDef* const ours = &tableClass();
  if (!t.isObject()) return nullptr;
  Object& obj = *t.object();
  return &obj.classDef() == ours ? &obj.ivars[s] : nullptr;
}

void setTableMember(const Value& t, TableSlot s, Value v) {
  setMemberOf(t, tableClass(), s, kTableNames[s], std::move(v));
}
void setIndexMember(const Value& i, IndexSlot s, Value v) {
  setMemberOf(i, indexClass(), s, kIndexNames[s], std::move(v));
}

// Returns a copy, so the switch and the key a caller sees belong to one setting even if another
// thread changes them right after.
Encryption encryption() {
  std::lock_guard lock(gEncryptionMutex);
  return gEncryption;
}

void setEncryption(Encryption e) {
  std::lock_guard lock(gEncryptionMutex);
  gEncryption = std::move(e);
}

// Control comes back when the error block returns, so each caller has to decide for itself how to
// go on after the call.
Value raiseText(std::string text852) {
  std::vector<Value> args{Value(std::move(text852))};
  core::RAISEERROR(Args(args));
  return {};
}

Value hostVariable(std::string_view name) {
  std::optional<Value> v = memvar::get(name);
  return v ? *v : memvar::noVariable(name);
}

std::string hostText(std::string_view name) {
  Value v = hostVariable(name);
  return v.isChar() ? v.str() : std::string();
}

}  // namespace lk::dictionary
