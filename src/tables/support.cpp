/*
 * Supplies the table functions with runtime calls by name, tolerant array access, area selection
 * and field access. Runtime errors take one of two ways: tryAppend catches them and returns the
 * error object, while the others let them reach the caller's error block. Since that block may
 * return, callers must still check the result they get.
 */
#include "tables/support.h"

#include <vector>

#include "core/errors.h"
#include "host/error/error.h"
#include "host/macro/macro.h"
#include "host/rdd/rdd.h"
#include "host/value/raise.h"

namespace lk::tables {

// The entry found is cached for later calls. Threads racing on the first call look up the same
// name and store their result; release and acquire make the entry's contents visible along with
// the pointer.
Value RuntimeFn::operator()(std::initializer_list<Value> args) const {
  std::vector<Value> v(args);
  const FunctionEntry* e = entry_.load(std::memory_order_acquire);
  if (!e) {
    e = findFunction(name_);
    // A failed lookup is not cached, so a function that is defined later will be found.
    if (!e) return callFunction(name_, Args(v));
    entry_.store(e, std::memory_order_release);
  }
  return invoke(*e, Args(v));
}

const RuntimeFn kConfirmBox("CONFIRMBOX"), kDbAppend("DBAPPEND"), kDbCommit("DBCOMMIT"), kDbDelete("DBDELETE"),
    kDbGoBottom("DBGOBOTTOM"), kDbGoto("DBGOTO"), kDbInfo("DBINFO"), kDbRLock("DBRLOCK"), kDbRUnlock("DBRUNLOCK"),
    kDbStruct("DBSTRUCT"), kDbUnlock("DBUNLOCK"), kDbGoTop("DBGOTOP"), kDbSkip("DBSKIP"), kDeleted("DELETED"),
    kEof("EOF"), kFieldGet("FIELDGET"), kFieldPos("FIELDPOS"), kFieldPut("FIELDPUT"), kFLock("FLOCK"),
    kOrdKeyNo("ORDKEYNO"), kOrdNumber("ORDNUMBER"), kRecNo("RECNO"), kSleep("SLEEP"), kDate("DATE");

std::string replaceAll(std::string s, const char* from, const char* to) {
  static const RuntimeFn strTran("STRTRAN");
  return textOf(strTran({Value(std::move(s)), Value(from), Value(to)}));
}

// The shared empty vector lets a reference be returned for non-arrays too. The reference is good
// only while the array lives and is not replaced.
const std::vector<Value>& rowsOf(const Value& v) {
  static const std::vector<Value> none;
  return v.isArray() ? v.arr()->items : none;
}

const Value& elem(const Value& row, size_t i) {
  if (!row.isArray() || i >= row.arr()->size()) return nil();
  return row.arr()->items[i];
}

namespace {
// Only blanks are trimmed. For "  id " the first kept position is 2 and the last 3, giving two
// characters, ID; an all-blank name gives an empty text.
std::string trimmedUpper(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return upperName(s.substr(b, s.find_last_not_of(' ') - b + 1));
}
}  // namespace

bool isServiceColumn(const Value& name) {
  if (!name.isChar()) return false;
  std::string n = trimmedUpper(name.str());
  return n == "ID" || n == "FIRMA_ID";
}

bool isMachineColumn(const Value& name) { return name.isChar() && name.str().starts_with("__"); }

namespace {
std::optional<int> workAreaOf(const char* function, const Value& area) {
  std::optional<int> n;
  // The range is checked before the conversion to int, and a fraction is cut off, so 2.7 means
  // area 2.
  if (area.isNum() && area.num() >= 1 && area.num() <= 65535) n = int(area.num());
  else if (area.isChar()) n = rdd::areaOfAlias(area.str());
  if (n && rdd::areaAt(*n)) return n;
  ErrorInfo e;
  // An unknown alias gets its own code; a known alias or a number without an open table gets the
  // no-table code.
  e.genCode = area.isChar() && !n ? kErrNoAlias : kErrNoTable;
  e.subSystem = "DBE";
  e.operation = function;
  e.description = area.isChar() && !n ? "Alias does not exist: " + area.str() : "Work area not in use";
  e.args = {area};
  e.canDefault = true;
  raise(std::move(e));
  // Reached when the error block returns instead of breaking out.
  return std::nullopt;
}
}  // namespace

std::optional<int> selectWorkArea(const char* function, const Value& area) {
  std::optional<int> n = workAreaOf(function, area);
  if (n) rdd::selectArea(*n);
  return n;
}

EntryArea::EntryArea() : number_(rdd::currentAreaNumber()) {}
// Selects by number alone, even if the table there has been closed meanwhile.
EntryArea::~EntryArea() { rdd::selectArea(number_); }

bool tryAppend(const Value& arg, Value& error) {
  bool appended = false;
  guarded(
      [&] {
        kDbAppend({arg});
        // Set only once DBAPPEND has returned, so an error leaves it false. On success the
        // caller's error object is not touched.
        appended = true;
        return Value();
      },
      [&](Value e) {
        error = std::move(e);
        return Value();
      });
  return appended;
}

// Raises outside the guarded call, so the caller's block sees the error and may break out from
// here.
bool appendOrRaise(const Value& arg) {
  Value error;
  if (tryAppend(arg, error)) return true;
  std::vector<Value> v{error};
  core::RAISEERROR(Args(v));
  return false;
}

// The name becomes part of macro source text, so it must be a plain field name.
Value fieldByName(const std::string& name) { return macro::evaluate("FIELD->" + name); }

// The value goes in as a block parameter, not as text, so it keeps its type and needs no quoting.
void assignFieldByName(const std::string& name, const Value& value) {
  evalBlock(macro::compileBlock("{|v| FIELD->" + name + " := v}"), {value});
}

}  // namespace lk::tables
