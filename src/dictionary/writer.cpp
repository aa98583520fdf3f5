// Writing an engine's tables back in the dictionary file's format, through
// the host's XML classes. The table list is left sorted by name and the text
// values of the initial records trimmed.

#include <algorithm>

#include "dictionary/model.h"
#include "host/macro/macro.h"
#include "host/object/object.h"
#include "host/text/text.h"
#include "host/value/compare.h"
#include "host/value/raise.h"

namespace lk::dictionary {
namespace {

// Turns the engine's tables into an XML tree and has the document object write it to a path. save
// checks its input, sorts the table list, then passes each table to one Writer, whose methods go
// down through structure, data and indexes. Elements are made with their parent as an argument,
// but attach is what adds them as children, once their attributes and contents are in place.
// Sorting and trimming change the live engine before the final write, so they remain even if that
// write fails.
Value pair(const char* name, Value v) { return Value::array({Value(name), std::move(v)}); }

struct Writer {
  Value elementClass = macro::evaluate("XmlObject()");

  Value element(const Value& parent, const char* name, std::optional<Value> text = std::nullopt) {
    std::vector<Value> args{parent, Value(name)};
    if (text) args.push_back(*text);
    return send(elementClass, "new", args);
  }
  static void attributes(const Value& e, std::vector<Value> list) {
    if (!list.empty()) send(e, "setAtributes", {Value::array(std::move(list))});
  }
  static void attach(const Value& parent, const Value& child) { send(parent, "addChild", {child}); }

  // A row holds name, type, length and decimals in that order; missing trailing items become empty
  // text or 0. The row {"PRICE", "N", 10, 2} gets length 10 and precision 2, while {"QTY", "N", 6,
  // 0} gets only length 6.
  void column(const Value& structure, const Value& row) {
    const auto& r = row.arr()->items;
    Value type = r.size() > 1 ? r[1] : Value("");
    Value length = r.size() > 2 ? r[2] : Value(0), decimals = r.size() > 3 ? r[3] : Value(0);
    Value c = element(structure, "column", r.empty() ? Value("") : r[0]);
    std::vector<Value> list{pair("type", type)};
    std::string t = type.isChar() ? type.str() : std::string();
    // These types carry no sizes, so the empty branch leaves type alone in the list. A type not
    // named in either test, or one that is not text, ends in the last branch with both sizes.
    if (t == "M" || t == "L" || t == "D") {
    } else if (t == "C" || (t == "N" && decimals.numOr(0) == 0)) {
      list.push_back(pair("length", length));
    } else {
      list.push_back(pair("length", length));
      list.push_back(pair("precision", decimals));
    }
    attributes(c, std::move(list));
    attach(structure, c);
  }

  void data(const Value& tableElement, const Value& table) {
    Value records = tableMember(table, kData);
    Value provider = tableMember(table, kDataProvider);
    bool hasRecords = records.isArray() && !records.arr()->items.empty();
    if (!hasRecords && isEmpty(provider)) return;
    Value d = element(tableElement, "data");
    if (!isEmpty(provider)) attributes(d, {pair("provider", provider)});
    if (tableMember(table, kDataLoad).logicOr(false)) attributes(d, {pair("load", Value("true"))});
    if (hasRecords)
      for (const Value& record : records.arr()->items) {
        Value r = element(d, "record");
        if (record.isArray())
          for (Value& row : record.arr()->items) {
            // A field is a name and value pair; shorter or non-array rows are skipped, while a
            // record that is not an array still yields an empty record element.
            if (!row.isArray() || row.arr()->size() < 2) continue;
            Value& value = row.arr()->items[1];
            // Trimmed in the record too, as it is written.
            if (value.isChar()) value = Value(text::trim(value.str()));
            Value c = element(r, "column", value);
            attributes(c, {pair("name", row.arr()->items[0])});
            attach(r, c);
          }
        attach(d, r);
      }
    attach(tableElement, d);
  }

  // With an empty order-by, the key is the index element's own text; otherwise key and order-by
  // become separate dbf and sql children.
  void index(const Value& tableElement, const Value& i) {
    Value order = indexMember(i, kOrder), key = indexMember(i, kKey), orderBy = indexMember(i, kOrderBy);
    if (isEmpty(orderBy)) {
      Value e = element(tableElement, "index", key.isNil() ? Value("") : key);
      attributes(e, {pair("order", order)});
      attach(tableElement, e);
      return;
    }
    Value e = element(tableElement, "index");
    attributes(e, {pair("order", order)});
    Value dbf = element(e, "dbf", key.isNil() ? Value("") : key);
    attach(e, dbf);
    Value sql = element(e, "sql", orderBy);
    // Written only when the flag is false; the fallback of true keeps the attribute out when no
    // flag is given.
    if (!indexMember(i, kSqlCreateIndex).logicOr(true)) attributes(sql, {pair("createIndex", Value("false"))});
    attach(e, sql);
    attach(tableElement, e);
  }

  void table(const Value& xdl, const Value& t) {
    std::vector<Value> list{pair("name", tableMember(t, kName)), pair("description", tableMember(t, kDescription))};
    if (Value type = tableMember(t, kType); !isEmpty(type)) list.push_back(pair("type", type));
    if (tableMember(t, kIsSingleTable).logicOr(false)) list.push_back(pair("isSingleTable", Value("true")));
    Value e = element(xdl, "table");
    attributes(e, std::move(list));
    Value structure = element(e, "structure");
    if (Value s = tableMember(t, kStruct); s.isArray())
      for (const Value& row : s.arr()->items)
        if (row.isArray()) column(structure, row);
    attach(e, structure);
    data(e, t);
    if (Value indexes = tableMember(t, kIndexes); indexes.isArray())
      for (const Value& i : indexes.arr()->items) index(e, i);
    attach(xdl, e);
  }
};

}  // namespace

void save(Engine& engine, const Value& path) {
  if (!path.isChar() || isEmpty(path)) {
    raiseArg("XDLENGINE:SAVE", "expects the path of the file to write", {path});
    return;
  }
  auto& tables = engine.aTable.arr()->items;
  // All names are checked before the sort, so a refused save leaves the list in its old order and
  // creates no XML objects.
  for (const Value& t : tables)
    if (!tableMember(t, kName).isChar()) {
      raiseArg("XDLENGINE:SAVE", "a table without a name text cannot be sorted", {t});
      return;
    }
  // Names that compare equal, or give no comparison result, keep their relative order.
  std::stable_sort(tables.begin(), tables.end(), [](const Value& x, const Value& y) {
    return compareValues(tableMember(x, kName), tableMember(y, kName)).value_or(0) < 0;
  });
  Value doc = macro::evaluate("XmlDocument():new()");
  Value root = send(doc, "getRootElement");
  Writer w;
  Value xdl = w.element(Value(), "xdl");
  for (const Value& t : tables) w.table(xdl, t);
  Writer::attach(root, xdl);
  assignMember(doc, "indent", Value(true));
  send(doc, "save", {Value(), path});
}

}  // namespace lk::dictionary
