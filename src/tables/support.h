#pragma once
// What the table functions share inside this folder: calls of the runtime's
// table functions by name, the selection of a work area given by number or
// alias with the entry area selected again on every way out, the append that
// hands its failure to the caller's error block, and the service-column test
// of the record copies. Not part of the folder's contract.

#include <atomic>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/functions/functions.h"
#include "host/value/value.h"

namespace lk::tables {

// A runtime function by name, looked up once; an unknown name raises as a call by name does.
class RuntimeFn {
 public:
  constexpr explicit RuntimeFn(const char* name) : name_(name) {}
  Value operator()(std::initializer_list<Value> args = {}) const;

 private:
  const char* name_;
  mutable std::atomic<const FunctionEntry*> entry_{nullptr};
};

// The runtime functions this folder calls.
extern const RuntimeFn kConfirmBox, kDbAppend, kDbCommit, kDbDelete, kDbGoBottom, kDbGoto, kDbInfo, kDbRLock,
    kDbRUnlock, kDbStruct, kDbUnlock, kDbGoTop, kDbSkip, kDeleted, kEof, kFieldGet, kFieldPos, kFieldPut, kFLock,
    kOrdKeyNo, kOrdNumber, kRecNo, kSleep, kDate;

// Calls an exported function of the library directly with these arguments.
inline Value call(Value (*fn)(Args), std::vector<Value> args = {}) { return fn(Args(args)); }

// Every occurrence of `from` replaced by `to`, in one left-to-right pass (STRTRAN).
std::string replaceAll(std::string s, const char* from, const char* to);

// The rows of an array (none for any other value), and element i (0-based) of
// a row, NIL past its end or when it is no array.
const std::vector<Value>& rowsOf(const Value& v);
const Value& elem(const Value& row, size_t i);

// ID and FIRMA_ID, the columns a SQL table numbers its rows and companies with:
// never copied into a new record. The name is compared trimmed and upper-cased,
// exactly, so IDENT or ID_KONTR are ordinary fields.
bool isServiceColumn(const Value& name);
// A name that begins with "__" (case-sensitive): a column of the table's own machinery.
bool isMachineColumn(const Value& name);

// Selects the work area a copy is given (a number or an alias) and gives its
// number. An alias nobody has, or an area with no table, raises through the
// error block and gives nullopt, the selection unchanged.
std::optional<int> selectWorkArea(const char* function, const Value& area);

// Selects again, on every way out (a Break included), the area current when it was made.
class EntryArea {
 public:
  EntryArea();
  ~EntryArea();
  EntryArea(const EntryArea&) = delete;
  EntryArea& operator=(const EntryArea&) = delete;
  int number() const { return number_; }

 private:
  int number_;
};

// DBAPPEND(arg) on the current area. A failure is handed to the caller's
// error block as the runtime raised it; when that block returns, the result is
// false and nothing was appended.
bool appendOrRaise(const Value& arg);
// The same without the raise: false and the error object in `error` on failure.
bool tryAppend(const Value& arg, Value& error);

// Reads and writes a field by name as compiled code does (FIELD->name): a name
// the current area lacks raises the runtime's error.
Value fieldByName(const std::string& name);
void assignFieldByName(const std::string& name, const Value& value);

}  // namespace lk::tables
