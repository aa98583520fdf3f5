// The questions asked of one table's definition. Each walks the lists from
// the start: callers change the arrays the engine hands out, so nothing is
// indexed or cached.

#include <array>

#include "dictionary/model.h"
#include "host/builtins/builtins.h"
#include "host/error/error.h"
#include "host/macro/macro.h"
#include "host/memvar/memvar.h"
#include "host/text/text.h"
#include "host/value/compare.h"
#include "host/value/raise.h"
#include "tables/naming.h"

namespace lk::dictionary {
namespace {

using namespace lk::literals;

// The table name without path and data-file extension, upper-cased; nullopt
// when the argument is no text (the naming function has raised).
std::optional<std::string> reduced(const Value& name) {
  std::vector<Value> args{name};
  Value r = tables::DBTABLENAME(Args(args));
  if (!r.isChar()) return std::nullopt;
  return r.str();
}

// Whether the text, upper-cased, equals an upper-case text. Every table
// open asks this of the whole list, so the case table is local.
bool upperEquals(std::string_view text, std::string_view upper) {
  static const auto table = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 256; ++c) t[size_t(c)] = text::upper(char(c));
    return t;
  }();
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (table[static_cast<unsigned char>(text[i])] != upper[i]) return false;
  return true;
}

Value findTable(Engine& e, std::string_view upperName) {
  if (!e.aTable.isArray()) return {};
  for (const Value& t : e.aTable.arr()->items) {
    if (const Value* own = ownTableMember(t, kName)) {
      if (own->isChar() && upperEquals(own->str(), upperName)) return t;
      continue;
    }
    Value name = tableMember(t, kName);
    if (name.isChar() && upperEquals(name.str(), upperName)) return t;
  }
  return {};
}

// The engine's number of tables, as the missing-table message counts them.
std::string tableCount(Engine& e) { return std::to_string(e.aTable.isArray() ? e.aTable.arr()->size() : 0); }

std::string given(const Value& v) { return v.isChar() ? v.str() : var2char(v); }

Value missingColumn(const Value& table, const Value& column) {
  return raiseText(std::string("Nie odnaleziono kolumny \""_852) + given(column) + "\" w tabeli \"" + given(table) +
                   "\"");
}

// The row of an array of rows whose first element, upper-cased, equals the column name upper-cased.
const Value* rowFor(const Value& rows, const Value& column) {
  if (!rows.isArray() || !column.isChar()) return nullptr;
  std::string wanted = text::upper(column.str());
  for (const Value& row : rows.arr()->items)
    if (row.isArray() && !row.arr()->items.empty() && row.arr()->items[0].isChar() &&
        upperEquals(row.arr()->items[0].str(), wanted))
      return &row;
  return nullptr;
}

bool inList(const Value& list, const std::string& name) {
  if (!list.isArray()) return false;
  // Exact: KLIENT is not on a list that holds KLIENTG.
  for (const Value& v : list.arr()->items)
    if (v.isChar() && v.str() == name) return true;
  return false;
}

bool onList(Engine& e, const Value& table, bool single) {
  Value name = table.isObject() ? tableMember(table, kName) : table;
  std::optional<std::string> r = reduced(name);
  if (!r) return false;
  if (std::optional<Value> host = memvar::get("aPlikToTabela")) return inList(*host, *r);
  return inList(single ? e.aSingleTables : e.aServerTables, *r);
}

}  // namespace

Value sqlManager() {
  std::optional<Value> m = memvar::get("oSqlManager");
  return m && m->isObject() ? *m : Value();
}

bool managerSaysSql(const Value& table) {
  Value m = sqlManager();
  return m.isObject() && send(m, "isSQLTable", {table}).logicOr(false);
}

Value getTable(Engine& e, const Value& name, bool quiet) {
  std::optional<std::string> r = reduced(name);
  if (!r) return {};
  Value t = findTable(e, *r);
  if (!t.isNil() || quiet) return t;
  raiseText(std::string("Definicja tabeli \""_852) + *r + std::string("\" nie została odnaleziona w "_852) +
            tableCount(e) + " definicjach");
  return {};
}

Value getData(Engine& e, const Value& name) {
  Value t = getTable(e, name, true);
  if (t.isNil()) return Value::array();
  loadData(e, t);
  return tableMember(t, kData);
}

Value getTableType(Engine& e, const Value& name) {
  std::optional<std::string> r = reduced(name);
  if (!r) return Value("");
  Value t = findTable(e, *r);
  return t.isNil() ? Value("") : tableMember(t, kType);
}

bool existsTable(Engine& e, const Value& name) {
  std::optional<std::string> r = reduced(name);
  return r && !findTable(e, *r).isNil();
}

Value getIndex(Engine& e, const Value& name, const Value& order) {
  if (!name.isChar()) return raiseArg("XDLENGINE:GETINDEX", "the table name must be a text", {name, order});
  // Upper-cased only: a path or a name with an extension finds no table.
  Value t = findTable(e, text::upper(name.str()));
  if (t.isNil()) return order.isChar() ? order : Value();
  if (!order.isNum() && !order.isChar()) return raiseText(std::string("Nieobsługiwany typ indeksu"_852));
  Value indexes = tableMember(t, kIndexes);
  Value index;
  if (indexes.isArray())
    for (const Value& i : indexes.arr()->items) {
      Value v = indexMember(i, order.isNum() ? kOrder : kKey);
      if (v.kind() == order.kind() && exactEquals(v, order)) {
        index = i;
        break;
      }
    }
  if (index.isNil()) return {};
  Value result("");
  if (managerSaysSql(name)) result = indexMember(index, kOrderBy);
  if (isEmpty(result)) {
    Value key = indexMember(index, kKey);
    // An index the dictionary gives only an SQL column list has no key to bracket.
    if (!key.isChar() || key.str().empty()) return {};
    result = Value("[" + key.str() + "]");
  }
  return result;
}

Value getLength(Engine& e, const Value& name, const Value& column) {
  Value t = getTable(e, name, false);
  if (t.isNil()) return {};
  if (const Value* row = rowFor(tableMember(t, kStruct), column); row && row->arr()->size() > 2)
    return row->arr()->items[2];
  return missingColumn(name, column);
}

Value getDescription(Engine& e, const Value& name, const Value& column) {
  Value t = getTable(e, name, false);
  if (t.isNil()) return {};
  if (isEmpty(column) && (column.isNil() || column.isChar())) return tableMember(t, kDescription);
  const Value* row = rowFor(tableMember(t, kStructDescription), column);
  if (!row) return missingColumn(name, column);
  Value description = row->arr()->size() > 1 ? row->arr()->items[1] : Value("");
  if (isEmpty(description)) return column;
  if (description.isChar() && description.str()[0] == '&') {
    // A description that begins with "&" is an expression; when it fails, its text stands.
    std::string expression = description.str().substr(1);
    return guarded([&]() -> Value { return macro::evaluate(expression); },
                   [&](Value) -> Value { return Value(expression); });
  }
  return description;
}

bool isSingleTable(Engine& e, const Value& table) { return onList(e, table, true); }
bool isServerTable(Engine& e, const Value& table) { return onList(e, table, false); }

}  // namespace lk::dictionary
