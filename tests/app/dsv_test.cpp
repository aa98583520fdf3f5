// DsvFile: the delimited-text reader behind the initial table data.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/app/app.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/support.h"
#include "host/text/text.h"
#include "os/os_support.h"

using lk::Value;
namespace app = lk::app;

namespace {

using Row = std::vector<std::string>;

// Plain copy of what a reader reports, so a whole file can be compared in two checks.
struct Table {
  Row header;
  std::vector<Row> rows;
};

class DsvTest : public lktest::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // DsvFile must be defined before the first expression that creates one.
    app::registerApp();
  }

  // A new DsvFile with its members set, left in the memory variable oDsv.
  Value reader(bool settings = false, const char* separator = ";", const char* encoding = "UTF-8") {
    // All three members are set explicitly, so a test does not depend on the class's own defaults.
    // They have to be in place before load, which reads by them.
    Value o = lktest::eval("DsvFile():new()");
    lk::assignMember(o, "settings", settings);
    lk::assignMember(o, "separator", separator);
    lk::assignMember(o, "encoding", encoding);
    lk::memvar::setPublic("oDsv", o);
    return o;
  }

  // Writes the bytes to a file and gives its name (code page 852, in the memory variable cDsv).
  std::string file(const std::string& bytes, const std::string& name = "dane.csv") {
    // The bytes go to disk unconverted; only the path is turned into code page 852. A second call
    // with the same name replaces the earlier content.
    lktest::writeText(dir / name, bytes);
    std::string path = lk::text::utf8ToCp852(dir / name);
    lk::memvar::setPublic("cDsv", path);
    return path;
  }

  // Everything the object reports, as UTF-8.
  static Table read(const Value& o) {
    // Rows and columns count from 1. The header is read across the full column count, so
    // "A\n1;2\n" gives two columns and the header {"A", ""}.
    Table t;
    auto utf8 = [](const Value& v) { return lk::text::cp852ToUtf8(v.str()); };
    long cols = long(lk::send(o, "colCount").num());
    long rows = long(lk::send(o, "rowCount").num());
    for (long c = 1; c <= cols; ++c) t.header.push_back(utf8(lk::send(o, "getColumn", {Value(c)})));
    for (long r = 1; r <= rows; ++r) {
      Row row;
      for (long c = 1; c <= cols; ++c) row.push_back(utf8(lk::send(o, "getData", {Value(r), Value(c)})));
      t.rows.push_back(row);
    }
    return t;
  }

  Table load(const std::string& bytes, bool settings = false, const char* separator = ";",
             const char* encoding = "UTF-8") {
    Value o = reader(settings, separator, encoding);
    // EXPECT rather than ASSERT: a fatal check returns without a value, which a function returning
    // a Table does not allow.
    EXPECT_TRUE(lk::send(o, "load", {Value(file(bytes))}).logicOr(false));
    return read(o);
  }

  lktest::TempFolder dir;
};

// Cases pair an input with the exact cells it must give. In "\"q\" x" the quotes close early and
// the rest is appended, giving "q x", whereas the quote in "a\"b" does not start the cell and
// stays an ordinary character.
TEST_F(DsvTest, ReadsHeadersAndCells) {
  struct Case {
    const char* what;
    std::string bytes;
    Row header;
    std::vector<Row> rows;
  } cases[] = {
      {"LF lines", "KOD;NAZWA\n1;Jeden\n2;Dwa\n", {"KOD", "NAZWA"}, {{"1", "Jeden"}, {"2", "Dwa"}}},
      {"CR LF lines, no final line break", "KOD;NAZWA\r\n1;Jeden\r\n2;Dwa", {"KOD", "NAZWA"}, {{"1", "Jeden"}, {"2", "Dwa"}}},
      {"byte order mark", "\xEF\xBB\xBFKOD;NAZWA\r\n1;x\r\n", {"KOD", "NAZWA"}, {{"1", "x"}}},
      {"quoted cells with doubled quotes and a separator",
       "A;B\n\"x;y\";\"mówi \"\"tak\"\"\"\n", {"A", "B"}, {{"x;y", "mówi \"tak\""}}},
      {"line breaks inside quotes are kept",
       "A;B\r\n\"raz\r\ndwa\";z\r\n\"trzy\ncztery\";\r\n", {"A", "B"}, {{"raz\r\ndwa", "z"}, {"trzy\ncztery", ""}}},
      {"missing cells read empty", "A;B;C\n1\n;2\n", {"A", "B", "C"}, {{"1", "", ""}, {"", "2", ""}}},
      {"a row longer than the header", "A\n1;2\n", {"A", ""}, {{"1", "2"}}},
      {"blank lines are no rows, empty quoted cells are", "A\n\n1\n\"\"\n\n", {"A"}, {{"1"}, {""}}},
      {"blanks kept, a quote inside a cell is plain",
       " A ;B\n 1 ;a\"b\n\"q\" x;\n", {" A ", "B"}, {{" 1 ", "a\"b"}, {"q x", ""}}},
      {"Polish letters", "NAZWA;Ł\nzażółć gęślą jaźń;Ż\n", {"NAZWA", "Ł"}, {{"zażółć gęślą jaźń", "Ż"}}},
      {"header only", "A;B\n", {"A", "B"}, {}},
      {"empty file", "", {}, {}},
  };
  for (const Case& c : cases) {
    Table t = load(c.bytes);
    EXPECT_EQ(t.header, c.header) << c.what;
    EXPECT_EQ(t.rows, c.rows) << c.what;
  }
}

TEST_F(DsvTest, SeparatorEncodingAndSettingsMembers) {
  // Other separators.
  Table t = load("A,B\n\"1,5\",2\n", false, ",");
  // The comma inside quotes is content: "1,5" stays one cell.
  EXPECT_EQ(t.header, (Row{"A", "B"}));
  EXPECT_EQ(t.rows, (std::vector<Row>{{"1,5", "2"}}));
  t = load("A\tB;C\n1\t2\n", false, "\t");
  // With a tab as separator the semicolon loses its meaning, so "B;C" is a single heading.
  EXPECT_EQ(t.header, (Row{"A", "B;C"}));
  EXPECT_EQ(t.rows, (std::vector<Row>{{"1", "2"}}));

  // settings .T.: no header line, every line is data.
  t = load("A;B\n1;2\n", true);
  // The columns are still counted from the data, which leaves two headings, both empty.
  EXPECT_EQ(t.header, (Row{"", ""}));
  EXPECT_EQ(t.rows, (std::vector<Row>{{"A", "B"}, {"1", "2"}}));

  // "Łódź;świt" in each encoding; ź and ś sit at different bytes in 1250 and ISO-8859-2.
  struct {
    const char* encoding;
    std::string bytes;
  } encodings[] = {
      {"windows-1250", "N;M\n\xA3\xF3\x64\x9F;\x9Cwit\n"},
      {"ISO-8859-2", "N;M\n\xA3\xF3\x64\xBC;\xB6wit\n"},
      {"852", "N;M\n" + lk::text::utf8ToCp852("Łódź;świt") + "\n"},
      {"utf-8", "N;M\nŁódź;świt\n"},
  };
  // Decoding with the wrong table would show: ź is byte 9F in windows-1250 but BC in ISO-8859-2.
  // The lower-case "utf-8" also proves that the letter case of the name does not matter.
  for (const auto& e : encodings) {
    t = load(e.bytes, false, ";", e.encoding);
    EXPECT_EQ(t.rows, (std::vector<Row>{{"Łódź", "świt"}})) << e.encoding;
  }
}

TEST_F(DsvTest, OutOfRangeReadsEmpty) {
  Value o = reader();
  // Before any load: nothing.
  EXPECT_EQ(lk::send(o, "rowCount").num(), 0);
  // Reading before a load gives empty text instead of raising an error.
  EXPECT_EQ(lk::send(o, "getData", {Value(1), Value(1)}).str(), "");
  ASSERT_TRUE(lk::send(o, "load", {Value(file("A;B\n1;2\n"))}).logicOr(false));
  // The loaded file has one data row and two columns, so only row 1 with column 1 or 2 exists. The
  // list steps just outside each bound, then tries a negative row, a number far beyond any integer
  // type, NIL, and a digit passed as text.
  const std::vector<Value> cells[] = {
      {Value(0), Value(1)}, {Value(2), Value(1)}, {Value(1), Value(0)}, {Value(1), Value(3)},
      {Value(-1), Value(1)}, {Value(1e300), Value(1)}, {Value(), Value(1)}, {Value("1"), Value(1)},
  };
  for (const auto& args : cells) {
    Value v = lk::send(o, "getData", args);
    ASSERT_TRUE(v.isChar());
    EXPECT_EQ(v.str(), "") << lk::var2char(args[0]) << "," << lk::var2char(args[1]);
  }
  for (const Value& col : {Value(0), Value(3), Value()}) EXPECT_EQ(lk::send(o, "getColumn", {col}).str(), "");
  // Whole numbers held as floating point still address a cell.
  EXPECT_EQ(lk::send(o, "getData", {Value(1.0), Value(2.0)}).str(), "2");
}

TEST_F(DsvTest, FailuresRaiseAndLeaveTheObjectEmpty) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* separator;
    const char* encoding;
    std::string message;  // part of the error's description
  } cases[] = {
      {"quote opened on line 3 never closes", "A;B\n1;2\n\"x;\ny\n\n3;4\n", ";", "UTF-8", "line 3 of"},
      {"quote after a line break inside quotes", "A\r\n\"a\r\nb\"\r\n\"c\r\n", ";", "UTF-8", "line 4 of"},
      {"unknown encoding", "A\n1\n", ";", "EBCDIC", "encoding"},
      {"separator of two characters", "A\n1\n", ";;", "UTF-8", "separator"},
      {"quote as separator", "A\n1\n", "\"", "UTF-8", "separator"},
  };
  for (const Case& c : cases) {
    Value o = reader();
    // A good load first: a failed one must not leave its rows behind.
    ASSERT_TRUE(lk::send(o, "load", {Value(file("X\n1\n2\n", "good.csv"))}).logicOr(false));
    // The same object is reused with the case's members, so an unsupported separator or encoding
    // must surface in the next load.
    lk::assignMember(o, "separator", c.separator);
    lk::assignMember(o, "encoding", c.encoding);
    // Called for its side effect: it points cDsv at the bad file for the expression below.
    file(c.bytes);
    std::string message = lktest::failure("oDsv:load(cDsv)");
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    // Both counts must drop to 0, although the good load before had left two rows and one column.
    EXPECT_EQ(lk::send(o, "rowCount").num(), 0) << c.what;
    EXPECT_EQ(lk::send(o, "colCount").num(), 0) << c.what;
  }
  // A missing file names the file.
  reader();
  // The name is set by hand because file() would create the very file that has to be missing.
  lk::memvar::setPublic("cDsv", lk::text::utf8ToCp852(dir / "brak.csv"));
  std::string message = lktest::failure("oDsv:load(cDsv)");
  EXPECT_NE(message.find("brak.csv"), std::string::npos) << message;
}

TEST_F(DsvTest, PathGoesThroughTheBoundary) {
  // A Windows-form name with other letter case finds the file.
  file("A\n1\n", "Dane Tabeli.csv");
  Value o = reader();
  // Only the last part differs from the name on disk: a backslash in front, and "DANE tabeli.CSV"
  // for "Dane Tabeli.csv".
  std::string name = lk::text::utf8ToCp852(dir.path()) + "\\DANE tabeli.CSV";
  ASSERT_TRUE(lk::send(o, "load", {Value(name)}).logicOr(false));
  // Reading the row back shows that the intended file was opened, not merely that load reported
  // success.
  EXPECT_EQ(read(o).rows, (std::vector<Row>{{"1"}}));
}

}  // namespace
