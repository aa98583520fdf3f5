#pragma once
// The dictionary's objects as the files of this folder share them.
//
// XdlTable and XdlIndex are plain records whose members callers read and
// change by name, so the engine reads them from their slots every time and
// keeps no copy. Their class functions are the engine's own: XDLTABLE and
// XDLINDEX by name are the exported queries.

#include <mutex>
#include <string>
#include <vector>

#include "host/object/object.h"
#include "host/value/value.h"

namespace lk::dictionary {

// Member slots of XdlTable, in declaration order.
enum TableSlot : size_t {
  kName, kDescription, kType, kIndexes, kStruct, kStructDescription, kData, kDataProvider, kDataLoad,
  kIsSingleTable, kIsServerTable, kTableSlots
};
// Member slots of XdlIndex.
enum IndexSlot : size_t { kOrder, kKey, kOrderBy, kSqlCreateIndex, kIndexSlots };

ClassDef& tableClass();
ClassDef& indexClass();
Value newTable();
Value newIndex();
// The members of a table or an index: from the slot for ours, by message for
// any other object a caller may have put in the lists; NIL for a non-object.
Value tableMember(const Value& t, TableSlot s);
Value indexMember(const Value& i, IndexSlot s);
void setTableMember(const Value& t, TableSlot s, Value v);
// The member's own slot when the object is one of ours (no copy), else nullptr.
const Value* ownTableMember(const Value& t, TableSlot s);
void setIndexMember(const Value& i, IndexSlot s, Value v);

// The engine: its hidden members live here, out of reach of messages.
class Engine : public Object {
 public:
  explicit Engine(ClassDef* c) : Object(c) {}
  Value aTable = Value::array();
  std::string cPlik;
  Value aSingleTables = Value::array();
  Value aServerTables = Value::array();
  Value oCryptTable;
};

ClassDef& engineClass();
Engine* engineOf(const Value& v);

// The class-wide encryption switch and key text.
struct Encryption {
  bool on = false;
  std::string key;  // hexadecimal, 32 digits when set
};
Encryption encryption();
void setEncryption(Encryption e);

// The shared engine in XdlEngine():oInstance, built again when it is missing
// (a first build that failed leaves none).
Value sharedEngine();

// ---- the engine's work, by file ------------------------------------------
// reader.cpp
void load(Engine& e, const std::string& path);
// The value of a record column's text for a field of that type letter.
Value convertValue(const std::string& type, const std::string& text);
Value impp();
// queries.cpp
Value getTable(Engine& e, const Value& name, bool quiet);
Value getData(Engine& e, const Value& name);
Value getTableType(Engine& e, const Value& name);
Value getIndex(Engine& e, const Value& name, const Value& order);
Value getLength(Engine& e, const Value& name, const Value& column);
Value getDescription(Engine& e, const Value& name, const Value& column);
bool existsTable(Engine& e, const Value& name);
bool isSingleTable(Engine& e, const Value& table);
bool isServerTable(Engine& e, const Value& table);
// The SQL Server manager in oSqlManager, NIL when there is none.
Value sqlManager();
bool managerSaysSql(const Value& table);
// data.cpp
void loadData(Engine& e, const Value& table);
// writer.cpp
void save(Engine& e, const Value& path);

// cipher.cpp
// A fresh CRYPTTABLE object from the current key text, kept in oCryptTable.
Value cryptTable(Engine& e);
// Whether the current work area holds an encrypted table.
bool isEncrypted();
// Whether a new table of that engine (NIL: the current area's, else the
// default one) is to be encrypted.
bool requiresEncryption(const Value& engine = Value());
bool openTable(Engine& e, const Value& file, const Value& engine, const Value& shared, const Value& raise);

// files.cpp
// ExtendStructure: a fifth element "" in every row for the FOXDBE data
// component of the engine (NIL: the current area's, else the default one).
Value extendStructure(Value structure, const Value& engine);
Value createTable(Engine& e, const Value& file, const Value& table, const Value& encrypt, const Value& noData);
void deleteTable(const Value& file);
void deleteIndexes(const Value& file);

// indexes.cpp
Value createIndexes(Engine& e, const Value& file, const Value& table, const Value& sql, const Value& silent,
                    const Value& evenEmpty);
// The temporary folder may be offered for emptying again (for tests: a run asks once).
void resetTemporaryFolderTest();

// RAISEERROR with a message text (code page 852); gives NIL when the error block returns.
Value raiseText(std::string text852);

// A host variable by name; a missing one raises the runtime's error and gives
// what the error block gave.
Value hostVariable(std::string_view name);
// The same for a text variable ("" for any other value).
std::string hostText(std::string_view name);

}  // namespace lk::dictionary
