// Reading the dictionary file into an engine, and the company's price and
// quantity decimals that tagged columns take.

#include <optional>
#include <unordered_map>

#include "dictionary/model.h"
#include "host/app/xml.h"
#include "host/date/date.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/memvar/memvar.h"
#include "host/number/number.h"
#include "host/text/text.h"
#include "host/value/compare.h"

namespace lk::dictionary {
namespace {

using namespace lk::literals;
using app::xml::Node;

// Turns the XML dictionary into table records on an engine. The load first indexes the table
// elements by name, then builds each table in a fixed order: columns, data, indexes. Data records
// need the finished structure, because a field's type decides how its text is converted. State for
// one load sits in a Reading, which also remembers the decimals that impp looks up in the
// company's yearly data. That lookup works through the host's current work area and puts the
// caller's area back at the end.
Value numberOf(std::string_view s) { return Value(number::val(s)); }

// Empty text counts as blank too, which sends readIndexes on to the child elements.
bool blankText(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

// Everything one Load needs across its tables.
struct Reading {
  std::vector<Node> tables;
  // The first table element of each upper-case name, for `extends`.
  std::unordered_map<std::string, size_t> byName;
  std::optional<std::pair<double, double>> decimals;  // IMPP, asked at the first tagged column
};

// The table's column elements: its own, then those of the table it extends,
// and so on up the chain. A chain that comes back on itself is refused.
void collectColumns(Reading& r, const Node& table, std::vector<size_t>& chain, std::vector<Node>& out,
                    const std::string& tableName) {
  std::vector<Node> own = table.select("/structure/column");
  out.insert(out.end(), own.begin(), own.end());
  std::string extends = table.selectValue("/structure/@extends");
  if (isEmpty(Value(extends))) return;
  auto it = r.byName.find(text::upper(extends));
  // An extends that names no table in the dictionary ends the chain quietly, with the columns
  // gathered so far.
  if (it == r.byName.end()) return;
  // The chain holds the positions of the tables already visited, the starting one included. If
  // table 0 extends 1 and 1 extends 0, the chain is 0, 1 when 0 is found again, and the recursion
  // stops there.
  for (size_t seen : chain)
    if (seen == it->second) {
      raiseText(std::string("Cykliczne dziedziczenie struktury (extends) w definicji tabeli "_852) + tableName);
      return;
    }
  chain.push_back(it->second);
  collectColumns(r, r.tables[it->second], chain, out, tableName);
}

// Gives one {name, value} pair per match, in the order of the structure and not of the XML. Names
// are compared exactly, case included. A column the structure lacks is dropped, and a field the
// record lacks gets no pair.
Value record(const Node& element, const Value& structure) {
  std::vector<std::pair<std::string, std::string>> columns;
  for (const Node& c : element.select("/column")) columns.emplace_back(c.attribute("name"), c.value());
  std::vector<Value> rows;
  if (structure.isArray())
    for (const Value& field : structure.arr()->items) {
      if (!field.isArray() || field.arr()->size() < 2) continue;
      const Value& name = field.arr()->items[0];
      const Value& type = field.arr()->items[1];
      if (!name.isChar()) continue;
      for (const auto& [column, text] : columns)
        if (column == name.str())
          rows.push_back(Value::array({name, convertValue(type.isChar() ? type.str() : std::string(), text)}));
    }
  return Value::array(std::move(rows));
}

void readColumns(Reading& r, size_t at, const Value& table, const std::string& name) {
  std::vector<Node> columns;
  std::vector<size_t> chain{at};
  collectColumns(r, r.tables[at], chain, columns, name);
  std::vector<Value> structure, descriptions;
  structure.reserve(columns.size());
  descriptions.reserve(columns.size());
  for (const Node& c : columns) {
    std::string field = c.value();
    std::string type = c.attribute("type");
    double length = 0, decimals = 0;
    // These three types have a fixed length and no decimals, so their length and precision
    // attributes are not read. For C the length is read but a precision is ignored.
    if (type == "M") length = 10;
    else if (type == "L") length = 1;
    else if (type == "D") length = 8;
    else {
      length = number::val(c.attribute("length")).v;
      if (type != "C") decimals = number::val(c.attribute("precision")).v;
    }
    std::string tag = c.attribute("tag");
    if (tag == "quantity" || tag == "price") {
      // impp may open company files, so it is asked at most once per load, and not at all when no
      // column is tagged.
      if (!r.decimals) {
        Value d = impp();
        r.decimals = {d.arr()->items[0].num(), d.arr()->items[1].num()};
      }
      double wanted = tag == "quantity" ? r.decimals->first : r.decimals->second;
      // The length grows by as much as the decimals, which keeps the digits before the point. With
      // length 12, precision 4 and 6 wanted decimals, the column becomes 14 long with 6 decimals.
      // At 4 or fewer the dictionary's own size stands.
      if (wanted > 4) {
        length += wanted - decimals;
        decimals = wanted;
      }
    }
    structure.push_back(Value::array({Value(field), Value(type), Value(length), Value(decimals)}));
    descriptions.push_back(Value::array({Value(field), Value(c.attribute("description"))}));
  }
  // Both lists come from the same loop, so row n of one describes row n of the other.
  setTableMember(table, kStruct, Value::array(std::move(structure)));
  setTableMember(table, kStructDescription, Value::array(std::move(descriptions)));
}

void readData(const Node& element, const Value& table) {
  std::string provider = element.selectValue("/data/@provider");
  // A table with a provider takes nothing else from its data element: DataLoad stays false and
  // Data stays empty.
  if (!isEmpty(Value(provider))) {
    setTableMember(table, kDataProvider, Value(provider));
    return;
  }
  setTableMember(table, kDataLoad, Value(element.selectValue("/data/@load") == "true"));
  // Read back from the table, so readColumns must have run before; without a structure every
  // record would come out empty.
  Value structure = tableMember(table, kStruct);
  std::vector<Value> records;
  for (const Node& r : element.select("/data/record")) records.push_back(record(r, structure));
  setTableMember(table, kData, Value::array(std::move(records)));
}

void readIndexes(const Node& element, const Value& table) {
  // Refers to the table's own array, so the pushes below need no write back.
  Value indexes = tableMember(table, kIndexes);
  for (const Node& i : element.select("/index")) {
    Value index = newIndex();
    // Stored as a number because getIndex matches a numeric order only against a value of the same
    // kind.
    setIndexMember(index, kOrder, numberOf(i.attribute("order")));
    std::string key = i.value();
    if (!blankText(key)) {
      setIndexMember(index, kKey, Value(key));
    } else {
      // The children say it: a key for DBF files, a column list for SQL Server.
      for (const Node& child : i.children()) {
        std::string name = child.name();
        if (name == "dbf") {
          setIndexMember(index, kKey, Value(child.value()));
        } else if (name == "sql") {
          setIndexMember(index, kOrderBy, Value(child.value()));
          setIndexMember(index, kSqlCreateIndex,
                         Value(!looseEquals(Value(child.attribute("createIndex")), Value("false"))));
        }
      }
    }
    if (indexes.isArray()) indexes.arr()->items.push_back(index);
  }
}

}  // namespace

Value convertValue(const std::string& type, const std::string& text) {
  if (type == "N") return numberOf(text);
  if (type == "D") return Value(date::stod(text));
  // Only the exact text .T. is true; anything else, empty text included, is false.
  if (type == "L") return Value(text == ".T.");
  return Value(text);  // C and M, and a type the runtime does not know: the text as written
}

void load(Engine& e, const std::string& path) {
  // Done before any table is read, because impp asks this manager whether the company table lives
  // in SQL.
  if (std::optional<Value> manager = memvar::get("oSqlManager"); !manager || !manager->isObject()) {
    // The SQL Server manager comes into being here once its class exists.
    if (isFunction("SQLMANAGER")) memvar::setPublic("oSqlManager", macro::evaluate("SQLMANAGER():new()"));
  }
  app::xml::Document doc;
  Reading r;
  // Replaced before the file is opened, so a failed load leaves an empty list and not the tables
  // of an earlier one.
  e.aTable = Value::array();
  if (!doc.load(path)) {
    // A missing file gives an engine without tables; one that cannot be read is an error.
    if (!doc.missing())
      raiseText(std::string("Nie można odczytać pliku słownika danych: "_852) + doc.error());
    return;
  }
  r.tables = doc.select("/xdl/table");
  // emplace does not overwrite, so the first of two equal names wins. The map has to be complete
  // before the next loop, as a table may extend one that stands later in the file.
  for (size_t i = 0; i < r.tables.size(); ++i)
    r.byName.emplace(text::upper(r.tables[i].attribute("name")), i);

  for (size_t i = 0; i < r.tables.size(); ++i) {
    const Node& element = r.tables[i];
    Value table = newTable();
    // Upper-cased because findTable compares against an upper-case name, and the single and server
    // lists are matched exactly.
    std::string name = text::upper(element.attribute("name"));
    setTableMember(table, kName, Value(name));
    setTableMember(table, kDescription, Value(element.attribute("description")));
    setTableMember(table, kType, Value(element.attribute("type")));
    bool single = element.attribute("isSingleTable") == "true";
    bool server = element.attribute("isServerTable") == "true";
    setTableMember(table, kIsSingleTable, Value(single));
    setTableMember(table, kIsServerTable, Value(server));
    readColumns(r, i, table, name);
    readData(element, table);
    Value structure = tableMember(table, kStruct);
    // When the error block returns, the table is still added, with its empty structure.
    if (!structure.isArray() || structure.arr()->items.empty())
      raiseText(std::string("Nie odnaleziono struktury pliku "_852) + name);
    readIndexes(element, table);
    e.aTable.arr()->items.push_back(table);
    if (single) e.aSingleTables.arr()->items.push_back(Value(name));
    if (server) e.aServerTables.arr()->items.push_back(Value(name));
  }
}

// The decimals for quantities and prices from the company record of the
// newest year that has one; {4, 4} when none does or the company is not 0.
Value impp() {
  double quantity = 4, price = 4;
  Value app = hostVariable("oApp");
  Value company = app.isObject() ? send(app, "firma_id") : Value();
  if (!(company.isNum() && company.num() == 0)) return Value::array({Value(quantity), Value(price)});
  Value current = callFunction("SELECT");
  std::string root = hostText("KatalogKorzenia");
  // Starts one year ahead, so a company record already made for the coming year is taken first.
  int newest = date::year(date::today()) + 1;
  for (int y = newest; y >= 1990; --y) {
    std::string year = std::to_string(y);
    bool found = false;
    // Stays NIL until an area has been opened. A failure before that point therefore closes
    // nothing, and the caller's own area is left alone.
    Value opened;
    guarded(
        [&]() -> Value {
          std::string folder = root + "\\" + year + "\\";
          if (!callFunction("FILE", {Value(folder), Value("D")}).logicOr(false)) return {};
          if (!callFunction("FEXISTS", {Value(folder + "Firma.???")}).logicOr(false)) return {};
          Value manager = sqlManager();
          if (manager.isObject() && send(manager, "isSQLTable", {Value("FIRMA")}).logicOr(false))
            send(manager, "executeReader", {Value("SELECT * FROM FIRMA WHERE ROK=" + year)});
          else
            callFunction("DBUSEAREA", {Value(true), Value("DBFNTX"), Value(folder + "Firma"), Value(), Value(true)});
          // The rows or the table are the current area now.
          opened = callFunction("SELECT");
          // Position 0 means the field is absent, and the default stays. Otherwise 3 is added and
          // 4 is the floor: a stored 1 gives 4, a stored 3 gives 6. Prices add 2 instead.
          if (Value at = callFunction("FIELDPOS", {Value("ILOSC_IMPP")}); at.numOr(0) != 0)
            quantity = std::max(quantity, callFunction("FIELDGET", {at}).numOr(0) + 3);
          if (Value at = callFunction("FIELDPOS", {Value("CENA_IMPP")}); at.numOr(0) != 0)
            price = std::max(price, callFunction("FIELDGET", {at}).numOr(0) + 2);
          // Set even when neither field exists: a year that opened without an error ends the
          // search, with 4 and 4 if need be.
          found = true;
          return {};
        },
        [&](Value error) -> Value {
          // The error is reported but not passed on; found is still false, so the loop goes on to
          // the year before.
          send(macro::evaluate("Diagnostyka()"), "raportujBlad", {error});
          return {};
        });
    // The year's area is closed on every path, the one that failed included.
    if (!opened.isNil())
      guarded(
          [&]() -> Value {
            callFunction("DBSELECTAREA", {opened});
            return callFunction("DBCLOSEAREA");
          },
          [](Value) -> Value { return {}; });
    if (found) break;
  }
  // Opening and closing the yearly areas moved the selection, so the caller's area is selected
  // again.
  callFunction("DBSELECTAREA", {current});
  return Value::array({Value(quantity), Value(price)});
}

}  // namespace lk::dictionary
