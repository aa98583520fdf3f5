// A table's files from its definition and back: Create (with the table
// cipher and the initial records), ExtendStructure, Delete, DeleteIndexes.

#include "core/errors.h"
#include "core/strings.h"
#include "dictionary/model.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/object/object.h"
#include "host/text/text.h"
#include "host/value/compare.h"
#include "tables/naming.h"

namespace lk::dictionary {
namespace {

using namespace lk::literals;

// The NTX files DeleteIndexes looks for are numbered up to this.
constexpr int kMostNumberedIndexes = 100;

std::string text(const Value& v) { return v.isChar() ? v.str() : std::string(); }

Value fn(std::string_view name, std::vector<Value> args = {}) { return callFunction(name, std::move(args)); }

bool fileExists(const std::string& name) { return fn("FEXISTS", {Value(name)}).logicOr(false); }

// DELETEFILE takes an ANSI name, as the Windows call under it does.
void deleteFile(const std::string& name) { fn("DELETEFILE", {fn("CONVTOANSICP", {Value(name)})}); }

std::string defaultEngine() { return text(fn("DBESETDEFAULT")); }

void selectArea(const Value& area) { fn("DBSELECTAREA", {area}); }

// Writes the initial records into the table at `path`, which exists and is
// new. Gives the error object of a failure (the area is closed then), or NIL.
Value fillInitialData(Engine& e, const Value& definition, const std::string& path, bool& lockRefused) {
  Value failure;
  bool opened = false;
  guarded(
      [&] {
        if (!fn("XDLOPEN", {Value(path)}).logicOr(false)) {
          failure = Value(std::string("Nie mogę otworzyć utworzonej tabeli "_852) + path +
                          std::string(", by zapisać jej dane początkowe"_852));
          return Value();
        }
        opened = true;
        if (!fn("FLOCK").logicOr(false)) {
          lockRefused = true;
          return Value();
        }
        Value provider = tableMember(definition, kDataProvider);
        if (!isEmpty(provider)) macro::evaluate(text(provider));
        if (tableMember(definition, kDataLoad).logicOr(false)) loadData(e, definition);
        Value data = tableMember(definition, kData);
        if (data.isArray()) {
          for (const Value& record : data.arr()->items) {
            fn("RECAPPEND");
            if (!record.isArray()) continue;
            for (const Value& row : record.arr()->items) {
              if (!row.isArray() || row.arr()->size() < 2) continue;
              const Value& name = row.arr()->items[0];
              fn("FIELDPUT", {fn("FIELDPOS", {name}), row.arr()->items[1]});
            }
          }
        }
        fn("DBUNLOCK");
        fn("DBCLOSEAREA");
        opened = false;
        return Value();
      },
      [&](Value err) {
        failure = err.isNil() ? Value(std::string("Nie udało się zapisać danych początkowych tabeli "_852) + path) : err;
        return Value();
      });
  if (opened) {
    // The area the fill opened is the current one still: it goes with the files.
    guarded(
        [] {
          fn("DBCLOSEAREA");
          return Value();
        },
        [](Value) { return Value(); });
  }
  return failure;
}

bool hasInitialData(const Value& definition) {
  return !isEmpty(tableMember(definition, kData)) || !isEmpty(tableMember(definition, kDataProvider)) ||
         tableMember(definition, kDataLoad).logicOr(false);
}

}  // namespace

Value extendStructure(Value structure, const Value& engine) {
  std::vector<Value> args;
  if (!engine.isNil()) args.push_back(engine);
  if (!exactEquals(fn("DBCOMPONENTDATA", args), Value("FOXDBE")) || !structure.isArray()) return structure;
  for (Value& row : structure.arr()->items) {
    if (!row.isArray()) continue;
    auto& el = row.arr()->items;
    if (el.size() >= 5) el[4] = Value("");
    else el.push_back(Value(""));
  }
  return structure;
}

Value createTable(Engine& e, const Value& file, const Value& table, const Value& encryptArg, const Value& noDataArg) {
  Value before = fn("SELECT");
  bool noData = noDataArg.logicOr(false);
  // The engine that makes the file decides, not the current area's.
  std::string engine = defaultEngine();
  bool encrypt = encryptArg.isLogic()
                     ? encryptArg.logic()
                     : exactEquals(fn("DBCOMPONENTDATA", {Value(engine)}), Value("FOXDBE"));
  Value definition;
  if (table.isObject()) {
    definition = table;
  } else if (table.isChar()) {
    definition = getTable(e, table, false);
    if (!definition.isObject()) {
      selectArea(before);
      return {};
    }
  } else if (table.isArray()) {
    Value structure = table;
    if (encrypt) structure = send(cryptTable(e), "setupStruct", {structure});
    structure = extendStructure(structure, Value());
    fn("DBCREATE", {file, structure});
    selectArea(before);
    return {};
  } else {
    raiseText(std::string("Nieznany typ tabeli \"") + std::string(1, table.valtype()) + "\"");
    selectArea(before);
    return {};
  }

  std::string stem = text(fn("DBFILENAME", {file}));
  std::string path = stem + "." + text(fn("DBCOMPONENTDATAEXT", {Value(engine)}));
  if (fileExists(path)) {
    selectArea(before);
    return {};
  }
  Value structure = send(definition, "GetStruct");
  if (encrypt && requiresEncryption(Value(engine))) structure = send(cryptTable(e), "setupStruct", {structure});
  structure = extendStructure(structure, Value());
  fn("DBCREATE", {Value(path), structure});

  if (!noData && hasInitialData(definition)) {
    bool lockRefused = false;
    Value failure = fillInitialData(e, definition, path, lockRefused);
    if (lockRefused || !failure.isNil()) {
      // A table without its initial data is no table: the next Create makes it again.
      deleteFile(path);
      deleteFile(stem + "." + text(fn("DBCOMPONENTMEMOEXT", {Value(engine)})));
      selectArea(before);
      if (lockRefused) {
        fn("BLADKRYTYCZNY", {Value(std::string("Nie mogę zapisać do pliku "_852) + path)});
        return {};
      }
      core::RAISEERROR(Args(std::span<Value>(&failure, 1)));
      return {};
    }
  }
  selectArea(before);
  return {};
}

void deleteIndexes(const Value& file) {
  std::string name = text(fn("DBFILENAME", {file}));
  deleteFile(name + ".cdx");
  // Every numbered file goes, past a gap too: a stale one would be refused
  // at the next open.
  for (int n = 1; n <= kMostNumberedIndexes; ++n) {
    std::string beside = name + std::to_string(n) + ".ntx";
    if (fileExists(beside)) deleteFile(beside);
    std::string kept = tables::dbTableIndexName(name, n, "DBFNTX");
    if (text::upper(kept) != text::upper(beside) && fileExists(kept)) deleteFile(kept);
  }
}

void deleteTable(const Value& file) {
  deleteIndexes(file);
  std::string name = text(fn("DBFILENAME", {file}));
  for (const char* ext : {".dbf", ".dbt", ".fox", ".fot"}) deleteFile(name + ext);
}

}  // namespace lk::dictionary
