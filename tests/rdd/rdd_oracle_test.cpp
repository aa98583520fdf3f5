// An independent reader: Debian's python3-dbf reads the tables both engines
// write (fields, values, memos, deleted flags), and the engines read what it
// writes. It knows FoxPro tables only as .dbf/.fpt and the I type only in
// FoxPro tables, so FOXCDX files are copied to those names and dBase tables
// leave I out.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "rdd_support.h"

using lk::Value;
using rddtest::ev;

namespace {

// The sample table, the same as the oracle script's.
struct Row {
  const char* name;
  double amount;
  // Written as YYYYMMDD, the form STOD takes and DTOS gives back.
  const char* date;
  bool active;
  // A null pointer stands for kLongMemo, while an empty string is a memo without text.
  const char* memo;
  // Used only for FoxPro tables; the dBase variant has no ID field.
  int id;
  bool deleted;
};
// Between them the rows cover Polish letters, a line break inside a memo, a negative and a zero
// amount, a leap day, a deleted record, an empty memo and a long one.
const Row kRows[] = {
    {"Zażółć gęślą jaźń", 1234.56, "20240131", true, "Pierwsza linia\r\nDruga: ąęłńóśźż", -7, false},
    {"Bez notatki", -0.5, "19991231", false, "", 0, true},
    {"Trzeci", 0, "20000229", true, nullptr, 2147483646, false},
};
// At 700 bytes it does not fit in one 512-byte dBase III memo block, so a reader has to go on into
// the next.
const std::string kLongMemo(700, 'x');

// Texts are compared as hex so that line breaks, bars and code page bytes cannot upset the line
// format. The unsigned char matters: a byte above 0x7F would otherwise give a negative index.
std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {d[c >> 4], d[c & 15]};
  return out;
}

// Character fields come back padded to their width; the sample names are not padded.
std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Gives amounts one spelling on both sides, for example -0.5 with two decimals as "-0.50".
std::string fixed(double v, int dec) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", dec, v);
  return buf;
}

// The oracle's output for a command, failing the test when it cannot run.
std::string oracle(const std::string& args) {
  // Error output is merged into the result so that a failing script's message appears in the test
  // failure, and Python's warnings are silenced so that they do not turn up among the compared
  // lines.
  std::string cmd = "/usr/bin/python3 -W ignore " LK_ORACLE_SCRIPT " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "cannot start /usr/bin/python3";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  if (status != 0) ADD_FAILURE() << "the oracle failed (is python3-dbf installed? scripts/setup installs it):\n" << out;
  return out;
}

// A final newline adds no empty entry, and a last line without one still counts: "a\nb\n" and
// "a\nb" both give two lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The canonical form of the current area, as the engines read it.
std::vector<std::string> canonicalOfArea() {
  std::vector<std::string> out;
  Value st = ev("DbStruct()");
  // The first line describes the fields as name:type:length:decimals. One line per record follows,
  // starting with * for a deleted record or - for a live one, then the values, all separated by
  // bars.
  std::string s = "S";
  for (const Value& f : st.arr()->items) {
    const auto& e = f.arr()->items;
    s += "|" + e[0].str() + ":" + e[1].str() + ":" + std::to_string(int(e[2].num())) + ":" + std::to_string(int(e[3].num()));
  }
  out.push_back(s);
  ev("DbGoTop()");
  while (!ev("Eof()").logic()) {
    std::string line = ev("Deleted()").logic() ? "*" : "-";
    for (size_t i = 0; i < st.arr()->size(); ++i) {
      const auto& e = st.arr()->items[i].arr()->items;
      // FIELDGET numbers fields from 1, the array from 0.
      Value v = lk::api::call("FIELDGET", {Value(int(i + 1))}).value;
      char t = e[1].str()[0];
      std::string c;
      if (t == 'C') c = hex(rtrim(v.str()));
      // Memos have no fixed width, so unlike C fields they are compared untrimmed.
      if (t == 'M') c = hex(v.str());
      if (t == 'N') c = fixed(v.num(), int(e[3].num()));
      if (t == 'I') c = std::to_string(long(v.num()));
      // An empty date is written as nothing, since DTOS would give blanks.
      if (t == 'D') c = v.date().empty() ? "" : lk::var2char(lk::api::call("DTOS", {v}).value);
      if (t == 'L') c = v.logic() ? "T" : "F";
      line += "|" + c;
    }
    out.push_back(line);
    ev("DbSkip()");
  }
  return out;
}

// The canonical form of the sample table.
std::vector<std::string> canonicalOfSample(bool withId) {
  std::vector<std::string> out;
  // The memo width differs by format: a FoxPro table stores a 4-byte block number, a dBase one ten
  // digits. The DbCreate call in the test asks for 10 in both cases.
  out.push_back(std::string("S|NAZWA:C:20:0|KWOTA:N:12:2|DATA:D:8:0|AKTYWNY:L:1:0|UWAGI:M:") + (withId ? "4" : "10") +
                ":0" + (withId ? "|ID:I:4:0" : ""));
  for (const Row& r : kRows) {
    // The sample is UTF-8 in the source, but the tables hold CP852, so the expected hex is taken
    // after conversion.
    std::string memo = r.memo ? lk::text::utf8ToCp852(r.memo) : kLongMemo;
    std::string line = std::string(r.deleted ? "*" : "-") + "|" + hex(lk::text::utf8ToCp852(r.name)) + "|" +
                       fixed(r.amount, 2) + "|" + r.date + "|" + (r.active ? "T" : "F") + "|" + hex(memo);
    if (withId) line += "|" + std::to_string(r.id);
    out.push_back(line);
  }
  return out;
}

struct EngineCase {
  // The engine name goes to the database calls; fox decides the file extensions, the ID field and
  // the dialect the script writes.
  const char* engine;
  bool fox;
};
const EngineCase kEngines[] = {{"DBFNTX", false}, {"FOXCDX", true}};

class OracleTest : public rddtest::TableTest, public ::testing::WithParamInterface<EngineCase> {
 protected:
  // Calls the API with values instead of building expression text, so memos with line breaks need
  // no quoting. A failed assertion leaves only this helper; the calling test goes on.
  void put(const char* field, Value v) {
    int pos = int(lk::api::call("FIELDPOS", {Value(field)}).value.num());
    lk::api::Outcome o = lk::api::call("FIELDPUT", {Value(pos), v});
    ASSERT_TRUE(o.ok) << field << ": " << o.message;
  }
};

TEST_P(OracleTest, TheOracleReadsWhatTheEngineWrites) {
  bool fox = GetParam().fox;
  std::string t = dir_.file("probka");
  ev("DbCreate(" + q(t) + ", {{'NAZWA','C',20,0}, {'KWOTA','N',12,2}, {'DATA','D',8,0}, {'AKTYWNY','L',1,0}, "
     "{'UWAGI','M',10,0}" + (fox ? ", {'ID','I',4,0}" : "") + "}, '" + GetParam().engine + "')");
  ev("DbUseArea(.T., '" + std::string(GetParam().engine) + "', " + q(t) + ", NIL, .F.)");
  for (const Row& r : kRows) {
    ev("DbAppend()");
    put("NAZWA", Value(lk::text::utf8ToCp852(r.name)));
    put("KWOTA", Value::number(r.amount, 2));
    put("DATA", lk::api::call("STOD", {Value(r.date)}).value);
    put("AKTYWNY", Value(r.active));
    put("UWAGI", Value(r.memo ? lk::text::utf8ToCp852(r.memo) : kLongMemo));
    if (fox) put("ID", Value(r.id));
    if (r.deleted) ev("DbDelete()");
  }
  // Closed before the files are copied, so that the script reads the finished table.
  ev("DbCloseArea()");

  std::string copy = dir_.file("oracle.dbf");
  std::filesystem::copy_file(t + (fox ? ".fox" : ".dbf"), copy);
  // The memo file must take the same base name as the table copy, because the reader finds it by
  // that name.
  std::filesystem::copy_file(t + (fox ? ".fot" : ".dbt"), dir_.file(fox ? "oracle.fpt" : "oracle.dbt"));
  EXPECT_EQ(lines(oracle("read " + copy)), canonicalOfSample(fox));
}

TEST_P(OracleTest, TheEngineReadsWhatTheOracleWrites) {
  bool fox = GetParam().fox;
  std::string written = dir_.file("python.dbf");
  oracle("write " + written + (fox ? " vfp" : " db3"));
  std::vector<std::string> expected = lines(oracle("read " + written));
  // Checks the script against the sample first, so that a difference found later can be put down
  // to the engine's reading.
  EXPECT_EQ(expected, canonicalOfSample(fox)) << "the oracle does not read its own table as the sample";

  // The dBase engine gets the full name with .dbf. FOXCDX gets a bare name and finds the .fox and
  // .fot copies itself.
  std::string name = written;
  if (fox) {
    std::filesystem::copy_file(written, dir_.file("python2.fox"));
    std::filesystem::copy_file(dir_.file("python.fpt"), dir_.file("python2.fot"));
    name = dir_.file("python2");
  }
  ev("DbUseArea(.T., '" + std::string(GetParam().engine) + "', " + q(name) + ", NIL, .F.)");
  EXPECT_EQ(canonicalOfArea(), expected);

  // A table the oracle wrote takes further records and stays readable to it.
  ev("DbAppend(), FIELD->NAZWA := 'Dopisany', FIELD->UWAGI := 'nowa notatka', FIELD->AKTYWNY := .F.");
  ev("DbCloseArea()");
  // The engine appended to the renamed copies, so they are copied back under .dbf and .fpt. The
  // names are new because copy_file fails on an existing target.
  if (fox) {
    std::filesystem::copy_file(dir_.file("python2.fox"), dir_.file("again.dbf"));
    std::filesystem::copy_file(dir_.file("python2.fot"), dir_.file("again.fpt"));
    written = dir_.file("again.dbf");
  }
  std::vector<std::string> after = lines(oracle("read " + written));
  ASSERT_EQ(after.size(), expected.size() + 1);
  // Two characters for "-|" and sixteen hex digits for the eight letters of the name.
  EXPECT_EQ(after.back().substr(0, 2 + 16), "-|" + hex("Dopisany"));
  EXPECT_NE(after.back().find(hex("nowa notatka")), std::string::npos) << after.back();
}

INSTANTIATE_TEST_SUITE_P(BothEngines, OracleTest, ::testing::ValuesIn(kEngines),
                         [](const auto& p) { return std::string(p.param.engine); });

}  // namespace
