// A table's initial records from its initial-data file, read once per engine:
// the XML form when it exists, else the semicolon-separated text.

#include "dictionary/model.h"
#include "host/app/xml.h"
#include "host/functions/functions.h"
#include "host/object/object.h"
#include "host/text/text.h"
#include "host/value/compare.h"

namespace lk::dictionary {
namespace {

using namespace lk::literals;

// One column of the table: the name goes unchanged into the records, and the type tells
// convertValue how to read the text.
struct Field {
  Value name;
  std::string type;
};

std::vector<Field> fieldsOf(const Value& structure) {
  std::vector<Field> fields;
  if (!structure.isArray()) return fields;
  for (const Value& row : structure.arr()->items) {
    // A row without a text name and a second element is skipped, and its column then appears in no
    // record.
    if (!row.isArray() || row.arr()->size() < 2 || !row.arr()->items[0].isChar()) continue;
    const Value& type = row.arr()->items[1];
    fields.push_back({row.arr()->items[0], type.isChar() ? type.str() : std::string()});
  }
  return fields;
}

// One record from the (name, text) cells of a row of the file, in the order of the structure.
Value recordOf(const std::vector<Field>& fields, const std::vector<std::pair<std::string, std::string>>& cells) {
  // The pairs follow the order of the fields, whatever the order of the cells. A cell without a
  // matching field is dropped, a field without a cell is left out, and a name that occurs twice
  // gives two pairs. Names must match exactly, including case.
  std::vector<Value> rows;
  for (const Field& f : fields)
    for (const auto& [name, text] : cells)
      if (name == f.name.str()) rows.push_back(Value::array({f.name, convertValue(f.type, text)}));
  return Value::array(std::move(rows));
}

bool fileExists(const std::string& path) { return callFunction("FILE", {Value(path)}).logicOr(false); }

void readXml(const std::string& path, const std::vector<Field>& fields, std::vector<Value>& data) {
  app::xml::Document doc;
  // The file is loaded before the existing records are looked at, so an unreadable file is
  // reported even when its rows would not be used.
  if (!doc.load(path)) {
    raiseText(std::string("Nie można odczytać pliku danych początkowych: "_852) + doc.error());
    return;
  }
  // Records written in the dictionary itself take precedence over the file.
  if (!data.empty()) return;
  for (const app::xml::Node& record : doc.select("/data/record")) {
    std::vector<std::pair<std::string, std::string>> cells;
    for (const app::xml::Node& c : record.select("/column")) cells.emplace_back(c.attribute("name"), c.value());
    data.push_back(recordOf(fields, cells));
  }
}

// Appends to the records already present, where readXml leaves them alone. The first pass collects
// the column names, the second pairs them with the cells of each row.
void readCsv(const std::string& path, const std::vector<Field>& fields, std::vector<Value>& data) {
  Value file = send(classObject("DsvFile"), "new");
  // The format is set before the load, which reads the file.
  assignMember(file, "settings", Value(false));
  assignMember(file, "separator", Value(";"));
  assignMember(file, "encoding", Value("UTF-8"));
  send(file, "load", {Value(path)});
  long long rows = send(file, "rowCount").intOr(0), columns = send(file, "colCount").intOr(0);
  std::vector<std::string> headers;
  for (long long c = 1; c <= columns; ++c) {
    Value h = send(file, "getColumn", {Value(c)});
    headers.push_back(h.isChar() ? h.str() : std::string());
  }
  for (long long r = 1; r <= rows; ++r) {
    std::vector<std::pair<std::string, std::string>> cells;
    for (long long c = 1; c <= columns; ++c) {
      Value v = send(file, "getData", {Value(r), Value(c)});
      // Rows and columns of the file object count from 1, the headers vector from 0. A cell that
      // is no text is passed on as an empty text.
      cells.emplace_back(headers[size_t(c - 1)], v.isChar() ? v.str() : std::string());
    }
    data.push_back(recordOf(fields, cells));
  }
}

}  // namespace

void loadData(Engine&, const Value& table) {
  // The flag means that loading is still due; a missing or false flag ends the call here.
  if (!tableMember(table, kDataLoad).logicOr(false)) return;
  Value name = tableMember(table, kName);
  std::string path = hostText("KatalogProgramu") + "\\Rdzen\\Varto\\Baza danych\\Dane\\" +
                     (name.isChar() ? name.str() : std::string());
  Value data = tableMember(table, kData);
  if (!data.isArray()) {
    data = Value::array();
    // The new array is put into the table before it is filled, so the rows added below belong to
    // the table.
    setTableMember(table, kData, data);
  }
  std::vector<Field> fields = fieldsOf(tableMember(table, kStruct));
  // Into the same array object: callers that hold it see the rows.
  std::vector<Value>& rows = data.arr()->items;
  // The text form is tried only when no XML file exists, not when the XML file cannot be read.
  if (fileExists(path + ".xml")) readXml(path + ".xml", fields, rows);
  else if (fileExists(path + ".csv")) readCsv(path + ".csv", fields, rows);
  // Cleared even when neither file exists, so the search is not repeated. An exception on the way
  // leaves the flag set, and the next call tries again.
  setTableMember(table, kDataLoad, Value(false));
}

}  // namespace lk::dictionary
