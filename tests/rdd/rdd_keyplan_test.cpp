// Key plans: keys of the plain shape built straight from the stored record
// give what the general evaluator gives, record by record, over edge values
// (blank and malformed dates, code page 852 letters, trailing blanks,
// deleted records, odd numbers), both engines; everything else is left to
// the general evaluator; orders built and kept by plan hold what orders of
// the general evaluator hold.

#include <gtest/gtest.h>

#include <cstring>

#include "host/builtins/exports.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/memvar/memvar.h"
#include "host/rdd/area/work_area.h"
#include "host/rdd/keys/key_plan.h"
#include "rdd_support.h"

using lk::Value;
using lk::rdd::WorkArea;
using rddtest::ev;
using rddtest::show;

namespace {

class KeyPlanTest : public rddtest::TableTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    // A memory variable named as a field loses to the field; one named as
    // no field is what the name reads.
    lk::memvar::setPublic("KOD", Value("memvar"));
    lk::memvar::setPublic("NOFIELD", Value("nofield"));
  }
  void TearDown() override {
    lk::memvar::releasePublic("KOD");
    lk::memvar::releasePublic("NOFIELD");
    TableTest::TearDown();
  }

  // Stored bytes no program of ours writes, put into the file behind the
  // engine's back: {record, field, bytes}.
  struct Raw {
    int rec;
    const char* field;
    std::string bytes;
  };

  // The table KLIENT with the edge records, open exclusively.
  void makeTable() {
    path_ = dir_.file("klient");
    std::string engine = GetParam();
    ev("DbCreate(" + q(path_) + ", {{'KOD','C',10,0}, {'NAZWA','C',40,0}, {'DATA','D',8,0}, {'CENA','N',12,2}," +
       " {'ID','I',4,0}, {'UWAGI','M',10,0}}, " + q(engine) + ")");
    ev("DbUseArea(.T., " + q(engine) + ", " + q(path_) + ", 'KLIENT', .F.)");
    struct Row {
      const char* kod;
      const char* nazwa;
      const char* data;
      const char* cena;
      int id;
    };
    const Row rows[] = {
        {"A0001", "kowalski jan", "20240131", "12.5", 1},
        {"b0002  ", "Zażółć gęślą jaźń", "20240229", "-3.75", -7},
        {"", "", "", "0", 0},
        {"ĄĘŚ", "ąęśćżźńłó ĄĘŚĆŻŹŃŁÓ", "19991231", "99999999.99", 2147483647},
        {"x", "trailing   ", "20000229", "0.01", 5},
        {"y y", "MiXeD cAsE 123", "00010101", "1000000", 6},
        {"z", "b", "99991231", "-0.01", 7},
        {"w", "c", "20240101", "1", 8},
        {"v", "d", "20240101", "2", 9},
        {"u", "e", "20240101", "3", 10},
        {"t", "f", "20240101", "4", 11},
        {"s", "g", "20240101", "5", 12},
    };
    for (const Row& r : rows)
      ev(std::string("(DbAppend(), FIELD->KOD := '") + r.kod + "', FIELD->NAZWA := '" + r.nazwa +
         "', FIELD->DATA := SToD('" + r.data + "'), FIELD->CENA := " + r.cena + ", FIELD->ID := " +
         std::to_string(r.id) + ", FIELD->UWAGI := 'memo " + r.kod + "')");
    ev("DbGoto(2), DbDelete(), DbGoto(7), DbDelete()");
    const Raw raws[] = {
        {7, "DATA", "20230229"}, {8, "DATA", "00000000"}, {9, "DATA", "2024013A"},
        {10, "DATA", "99991232"}, {11, "DATA", std::string(8, '\0')}, {12, "DATA", "2024 1 3"},
        {11, "CENA", "        1,5 "}, {12, "CENA", "  +5        "}, {10, "NAZWA", std::string("a\0b\xff", 4)},
    };
    WorkArea& a = *lk::rdd::currentArea();
    std::vector<size_t> offsets;
    for (const Raw& r : raws) {
      uint32_t offset = 0, len = 0;
      int pos = a.fieldPos(r.field);
      if (!a.storedField(pos, offset, len)) {
        // An N field is no stored text to readers: it lies after the flag and the fields before it.
        offset = 1;
        for (int i = 1; i < pos; ++i) offset += uint32_t(a.fields()[size_t(i - 1)].len);
      }
      offsets.push_back(offset);
    }
    ev("DbCloseArea()");
    std::string file = path_ + (engine == "FOXCDX" ? ".fox" : ".dbf");
    std::vector<uint8_t> bytes = rddtest::readBytes(file);
    size_t header = bytes[8] | size_t(bytes[9]) << 8, recLen = bytes[10] | size_t(bytes[11]) << 8;
    for (size_t i = 0; i < std::size(raws); ++i)
      std::memcpy(&bytes[header + size_t(raws[i].rec - 1) * recLen + offsets[i]], raws[i].bytes.data(),
                  raws[i].bytes.size());
    rddtest::writeBytes(file, bytes);
    ev("DbUseArea(.T., " + q(engine) + ", " + q(path_) + ", 'KLIENT', .F.)");
  }

  std::string path_;
};

struct KeyCase {
  const char* text;
  bool plain;  // the plan takes it; otherwise the general evaluator does
};

const KeyCase kKeys[] = {
    {"KOD+DTOS(DATA)", true},
    {"UPPER(NAZWA)+DTOS(DATA)", true},
    {"kod+dtos(data)", true},
    {"FIELD->KOD+DTOS(FIELD->DATA)", true},
    {"KOD", true},
    {"DTOS(DATA)", true},
    {"UPPER(NAZWA)", true},
    {"KOD+'-'+DTOS(DATA)+\"|\"", true},
    {"STR(CENA)", true},
    {"STR(CENA,10)", true},
    {"STR(CENA,5,1)", true},
    {"STR(CENA,14,4)", true},
    {"STR(CENA,2.9,1.5)", true},
    {"STR(ID,6)", true},
    {"STR(ID,10)+DTOS(DATA)", true},
    {"KOD+STR(CENA,12,2)+UPPER(NAZWA)", true},
    {"LEFT(KOD,3)", true},
    {"LEFT(KOD,0)", true},
    {"LEFT(KOD,99)", true},
    {"LEFT(KOD,2.7)", true},
    {"SUBSTR(NAZWA,3,5)", true},
    {"SUBSTR(NAZWA,0)", true},
    {"SUBSTR(NAZWA,0,4)", true},
    {"SUBSTR(NAZWA,2)", true},
    {"SUBSTR(NAZWA,38,10)", true},
    {"SUBSTR(NAZWA,40,0)", true},
    {"SUBSTR(NAZWA,41)", true},
    // Left to the general evaluator.
    {"UPPER(LEFT(NAZWA,5))", false},
    {"SUBSTR(NAZWA,-3)", false},
    {"KLIENT->KOD", false},
    {"M->KOD", false},
    {"NOFIELD+KOD", false},
    {"UWAGI", false},
    {"UPPER(UWAGI)+KOD", false},
    {"CENA", false},
    {"DATA", false},
    {"KOD+DTOS(DATA)+STR(RECNO())", false},
};

TEST_P(KeyPlanTest, PlainKeysGiveWhatTheGeneralEvaluatorGives) {
  makeTable();
  // Exclusive, then shared (where records are read again from the file).
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    if (shared)
      ev("DbCloseArea(), DbUseArea(.T., " + q(GetParam()) + ", " + q(path_) + ", 'KLIENT', .T.)");
    WorkArea& a = *lk::rdd::currentArea();
    uint32_t n = a.recCount();
    for (const KeyCase& k : kKeys) {
      SCOPED_TRACE(k.text);
      lk::BlockRef plan = lk::macro::compileBlock(k.text);
      // The same text under IIF has no plain shape: the general evaluator's answer.
      lk::BlockRef general = lk::macro::compileBlock(std::string("IIF(.T., ") + k.text + ", NIL)");
      for (uint32_t r = 1; r <= n + 1; ++r) {
        SCOPED_TRACE("record " + std::to_string(r));
        a.goTo(r);
        std::string direct;
        bool took = lk::rdd::evalPlain(a, plan, direct);
        EXPECT_EQ(took, k.plain && r <= n);  // the ghost record goes the general way
        Value want = lk::rdd::evalInArea(a, general);
        Value got = lk::rdd::evalInArea(a, plan);
        EXPECT_EQ(got.valtype(), want.valtype());
        EXPECT_EQ(lk::var2char(got), lk::var2char(want));
        if (took) {
          EXPECT_EQ(direct, want.str());
        }
      }
    }
  }
}

// Texts the general evaluator refuses at this table stay its to refuse.
TEST_P(KeyPlanTest, KeysThatRaiseAreLeftToTheGeneralEvaluator) {
  makeTable();
  WorkArea& a = *lk::rdd::currentArea();
  a.goTo(1);
  for (const char* text : {"DTOS(KOD)", "UPPER(CENA)", "STR(NAZWA)", "KOD+DATA", "LEFT(DATA,2)", "SUBSTR(ID,1)"}) {
    SCOPED_TRACE(text);
    std::string out;
    EXPECT_FALSE(lk::rdd::evalPlain(a, lk::macro::compileBlock(text), out));
    EXPECT_NE(rddtest::failure(std::string("OrdCreate('") + dir_.file("bad") + "', 'BAD', '" + text + "')"), "");
  }
}

// A function the host registers over a built-in is what the key calls, and
// the built-in registered again brings the plan back.
TEST_P(KeyPlanTest, FunctionsRegisteredAgainAreCalled) {
  makeTable();
  WorkArea& a = *lk::rdd::currentArea();
  a.goTo(1);
  lk::BlockRef key = lk::macro::compileBlock("KOD+DTOS(DATA)");
  std::string out;
  ASSERT_TRUE(lk::rdd::evalPlain(a, key, out));
  lk::registerFunction("DTOS", [](lk::Args) { return Value("host"); });
  EXPECT_FALSE(lk::rdd::evalPlain(a, key, out));
  EXPECT_EQ(lk::rdd::evalInArea(a, key).str(), "A0001     host");
  lk::registerFunction("DTOS", lk::builtins::DTOS);
  EXPECT_TRUE(lk::rdd::evalPlain(a, key, out));
  EXPECT_EQ(out, "A0001     20240131");
}

// One block over two tables: in the one without the field the name reads
// the memory variable, and the plan stays with the table that has it.
TEST_P(KeyPlanTest, ABlockOverATableWithoutTheFieldReadsTheMemoryVariable) {
  makeTable();
  WorkArea& klient = *lk::rdd::currentArea();
  std::string other = dir_.file("inna");
  ev("DbCreate(" + q(other) + ", {{'DATA','D',8,0}}, " + q(GetParam()) + ")");
  ev("DbUseArea(.T., " + q(GetParam()) + ", " + q(other) + ", 'INNA', .F.)");
  ev("(DbAppend(), FIELD->DATA := SToD('20240502'))");
  WorkArea& inna = *lk::rdd::currentArea();
  lk::BlockRef key = lk::macro::compileBlock("KOD+DTOS(DATA)");
  klient.goTo(1);
  std::string out;
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(lk::rdd::evalPlain(inna, key, out));
    EXPECT_EQ(lk::rdd::evalInArea(inna, key).str(), "memvar20240502");
    ASSERT_TRUE(lk::rdd::evalPlain(klient, key, out));
    EXPECT_EQ(out, "A0001     20240131");
  }
}

// Orders built and kept by plan hold the records in the order, and find the
// keys, that orders of the same key through the general evaluator do.
TEST_P(KeyPlanTest, OrdersByPlanMatchOrdersOfTheGeneralEvaluator) {
  makeTable();
  std::string ext = std::string(GetParam()) == "FOXCDX" ? ".cdx" : ".ntx";
  const char* keys[] = {"UPPER(NAZWA)+DTOS(DATA)", "STR(CENA,12,2)+KOD", "DTOS(DATA)+LEFT(KOD,3)"};
  auto walk = [&](int order) {
    ev("OrdSetFocus(" + std::to_string(order) + ")");
    std::string out;
    for (ev("DbGoTop()"); !ev("Eof()").logic(); ev("DbSkip()")) out += show("RecNo()") + " ";
    return out;
  };
  int k = 0;
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    std::string a = dir_.file("plan" + std::to_string(k)) + ext, b = dir_.file("gen" + std::to_string(k)) + ext;
    ++k;
    ev("OrdListClear()");
    ev("OrdCreate(" + q(a) + ", 'PLAN', '" + key + "')");
    ev("OrdCreate(" + q(b) + ", 'GEN', 'IIF(.T., " + std::string(key) + ", NIL)')");
    ev("OrdListClear(), OrdListAdd(" + q(a) + "), OrdListAdd(" + q(b) + ")");
    EXPECT_EQ(walk(1), walk(2));
    // Kept up to date by plan too: appends and changes.
    ev("(DbAppend(), FIELD->KOD := 'n1', FIELD->NAZWA := 'Ńowy', FIELD->DATA := SToD('20240115'), FIELD->CENA := 7)");
    ev("(DbGoto(3), FIELD->NAZWA := 'zmieniony', FIELD->DATA := SToD('20200202'), DbCommit())");
    EXPECT_EQ(walk(1), walk(2));
    ev("OrdSetFocus(1), DbGoto(4)");
    std::string sought = show(key);
    ev("DbGoTop(), DbSeek(" + q(sought) + ")");
    EXPECT_TRUE(ev("Found()").logic());
    EXPECT_EQ(show("RecNo()"), "4");
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, KeyPlanTest, ::testing::Values("DBFNTX", "FOXCDX"));

}  // namespace
