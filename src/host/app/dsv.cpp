// DsvFile: a delimited text file (CSV and the like) read whole into rows of cells.
//
//   DsvFile():new()      members, read by load:
//     settings            .F. (default): line 1 holds the column headers, the
//                         data rows follow; .T.: the file has no header line,
//                         every line is a data row and every header is ""
//     separator           the one character between cells, ";" by default
//     encoding            the file's encoding, "UTF-8" by default; also
//                         "windows-1250", "ISO-8859-2" and "852" (text.h)
//   load(path)            reads the file (a Windows-form name, code page 852), .T.
//   rowCount()            the number of data rows
//   colCount()            the number of columns: that of the header or of the
//                         longest row, whichever is larger
//   getColumn(n)          the header of column n
//   getData(row, col)     a cell's text
// Rows and columns count from 1; a row, column or cell that is not there
// (out of range, or a short row) reads "", as does everything before a load.
//
// The format: a UTF-8 byte order mark at the start is skipped; lines end in
// CR LF or LF; a line with nothing on it is no row. A cell that begins with
// a double quote is quoted: up to the closing quote it may hold separators and
// line breaks (kept as they are in the file), and a doubled quote stands for
// one; text between the closing quote and the next separator is kept too. A
// quote elsewhere in a cell is an ordinary character. Cells are not trimmed.
// Texts come back in code page 852.
//
// Failures raise through the error block, and load then gives .F. with the
// object empty: a file that cannot be read (open error), a quoted cell that
// the file ends inside (read error naming the line where the quote opened),
// an unknown encoding or a separator that is not one character (argument
// errors). A missing file is an error because the caller asked for its rows:
// an empty table would hide the mistake.

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "host/app/internal.h"
#include "host/builtins/builtins.h"
#include "host/object/object.h"
#include "host/os/os.h"
#include "host/os/path.h"
#include "host/text/text.h"
#include "host/value/raise.h"

namespace lk::app {
namespace {

using Row = std::vector<std::string>;

class DsvFile : public Object {
 public:
  explicit DsvFile(ClassDef* c) : Object(c) {}
  Row header;
  std::vector<Row> rows;
  size_t columns = 0;
};

// Splits 852 text into rows. Gives the line on which an unterminated quoted
// cell opened, or 0 when the text parsed.
size_t parse(std::string_view s, char sep, std::vector<Row>& out) {
  size_t line = 1;
  size_t i = 0;
  while (i < s.size()) {
    Row row;
    std::string cell;
    bool any = false;  // the line holds something (a cell, a separator, a quote)
    for (;;) {
      if (i < s.size() && s[i] == '"' && cell.empty()) {
        size_t opened = line;
        any = true;
        ++i;
        for (;;) {
          if (i >= s.size()) return opened;
          char c = s[i++];
          if (c == '"') {
            if (i < s.size() && s[i] == '"') {
              cell.push_back('"');
              ++i;
              continue;
            }
            break;
          }
          if (c == '\n') ++line;
          cell.push_back(c);
        }
      }
      // Unquoted text, or what follows a closing quote, up to the cell's end.
      while (i < s.size() && s[i] != sep && s[i] != '\n') {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') break;
        cell.push_back(s[i++]);
        any = true;
      }
      row.push_back(std::move(cell));
      cell.clear();
      if (i < s.size() && s[i] == sep) {
        any = true;
        ++i;
        continue;
      }
      break;
    }
    if (i < s.size() && s[i] == '\r') ++i;
    if (i < s.size() && s[i] == '\n') {
      ++i;
      ++line;
    }
    if (any) out.push_back(std::move(row));
  }
  return 0;
}

Value raiseLoad(int code, std::string description, const std::string& path852, int osCode = 0) {
  ErrorInfo e;
  e.genCode = code;
  e.subSystem = "DSVFILE";
  e.operation = "DSVFILE:LOAD";
  e.description = std::move(description);
  e.filename = path852;
  e.osCode = osCode;
  e.args = {Value(path852)};
  raise(std::move(e));
  return Value(false);
}

Value load(const Value& self, Args a) {
  DsvFile& f = *nativeOf<DsvFile>(self);
  f.header.clear();
  f.rows.clear();
  f.columns = 0;
  if (!a[0].isChar() || a[0].str().empty()) {
    argError("DSVFILE:LOAD", a, "expects the file's name");
    return Value(false);
  }
  const std::string& path852 = a[0].str();
  std::vector<Value> sep{send(self, "separator")};
  if (!sep[0].isChar() || sep[0].str().size() != 1 || sep[0].str().find_first_of("\"\r\n") == 0) {
    argError("DSVFILE:LOAD", sep, "expects the separator as one character other than a quote or a line break");
    return Value(false);
  }
  std::vector<Value> encoding{send(self, "encoding")};
  bool headerLine = !send(self, "settings").logicOr(false);

  auto posix = os::posixPath(path852, os::CodePage::Cp852);
  std::optional<std::string> bytes = posix ? os::readFile(*posix) : std::nullopt;
  if (!bytes) {
    int err = posix ? errno : ENOENT;
    return raiseLoad(kErrOpen, "Cannot read the delimited text file " + path852, path852, int(os::windowsError(err)));
  }
  std::string_view content = *bytes;
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  std::optional<std::string> text = encoding[0].isChar() ? text::toCp852(content, encoding[0].str()) : std::nullopt;
  if (!text) {
    argError("DSVFILE:LOAD", {encoding}, "expects the encoding UTF-8, windows-1250, ISO-8859-2 or 852");
    return Value(false);
  }

  std::vector<Row> rows;
  if (size_t line = parse(*text, sep[0].str()[0], rows))
    return raiseLoad(kErrRead, "Unterminated quoted cell from line " + std::to_string(line) + " of " + path852, path852);
  if (headerLine && !rows.empty()) {
    f.header = std::move(rows.front());
    rows.erase(rows.begin());
  }
  f.rows = std::move(rows);
  f.columns = f.header.size();
  for (const Row& r : f.rows) f.columns = std::max(f.columns, r.size());
  return Value(true);
}

// A one-based index argument as a zero-based position, or npos.
size_t position(const Value& v) {
  if (!v.isNum() || !(v.num() >= 1 && v.num() < 1e15)) return std::string::npos;
  return size_t(v.num()) - 1;
}

std::string cell(const Row& r, size_t col) { return col < r.size() ? r[col] : std::string(); }

}  // namespace

void defineDsv() {
  defineClass("DsvFile")
      .native<DsvFile>()
      .var("settings", false)
      .var("separator", ";")
      .var("encoding", "UTF-8")
      .method("load", load)
      .method("rowCount", [](const Value& self, Args) { return Value(nativeOf<DsvFile>(self)->rows.size()); })
      .method("colCount", [](const Value& self, Args) { return Value(nativeOf<DsvFile>(self)->columns); })
      .method("getColumn", [](const Value& self, Args a) {
        return Value(cell(nativeOf<DsvFile>(self)->header, position(a[0])));
      })
      .method("getData", [](const Value& self, Args a) {
        DsvFile& f = *nativeOf<DsvFile>(self);
        size_t row = position(a[0]);
        return Value(row < f.rows.size() ? cell(f.rows[row], position(a[1])) : std::string());
      });
}

}  // namespace lk::app
