// Record objects: empty values, field and member access, loading and writing
// records of both engines, comparison, sums and the class methods.

#include <gtest/gtest.h>

#include "tables/tables_support.h"

namespace tablestest {
namespace {

using lk::Value;

const char* const kStructure =
    "{{'ID','N',6,0}, {'FIRMA_ID','N',4,0}, {'__IV','C',4,0}, {'IDENT','C',4,0}, {'NAZWA','C',10,0},"
    " {'KWOTA','N',10,2}, {'WST_UZYTK','C',25,0}, {'WST_DATA','D',8,0}, {'ZMI_UZYTK','C',25,0}, {'ZMI_DATA','D',8,0}}";

const char* const kRecord =
    "{ID, FIRMA_ID, RTrim(__IV), RTrim(IDENT), RTrim(NAZWA), KWOTA, RTrim(WST_UZYTK), DToS(WST_DATA), RTrim(ZMI_UZYTK),"
    " DToS(ZMI_DATA)}";

TEST_F(TablesTest, RecordObjectValuesAndNames) {
  ev("o := DbRecord():new({{'C','C',10,0}, {'N','N',12,2}, {'D','D',8,0}, {'L','L',1,0}, {'M','M',10,0}, {'I','I',4,0}})");
  EXPECT_EQ(show("{'[' + o:fieldGet('C') + ']', o:fieldGet('N'), ValType(o:fieldGet('D')), Empty(o:fieldGet('D')), "
                 "o:fieldGet('L'), o:fieldGet('M'), o:fieldGet('I'), o:getFieldNames()}"),
            "{[          ], 0.00, D, .T., .F., , NIL, {C, N, D, L, M, I}}");
  // fieldPut and members reach the same values; member names arrive upper-cased.
  EXPECT_EQ(show("(o:fieldPut('C', 'abc'), o:n := 5, o:L := .T., {o:fieldGet('C'), o:C, o:c, o:fieldGet('N'), o:l})"),
            "{abc, abc, abc, 5, .T.}");
  EXPECT_EQ(show("(o:fieldSum('N', 2.5), o:fieldSum('C', 'd'), {o:N, o:C})"), "{7.5, abcd}");
  // Names are compared exactly: a lower-case name is not a field.
  EXPECT_EQ(failure("o:fieldGet('c')"), "Invalid field name c");
  EXPECT_EQ(failure("o:NAZWA"), "Invalid field name NAZWA");
  EXPECT_EQ(failure("o:NAZWA := 1"), "Invalid field name NAZWA");
  // Under an error block that returns, fieldPut stores the name all the same;
  // fieldGet of a name never stored then meets the array bound.
  ev("b := ErrorBlock({|e| AAdd(aSeen, e:description), NIL}), aSeen := {}");
  EXPECT_EQ(show("{o:fieldPut('OBCE', 1), o:fieldGet('OBCE'), o:OBCE, o:fieldGet('INNE'), aSeen}"),
            "{NIL, 1, 1, NIL, {Invalid field name OBCE, Invalid field name OBCE, Invalid field name OBCE, "
            "Invalid field name INNE, Bound error: array access}}");
  ev("ErrorBlock(b)");
}

TEST_F(TablesTest, IsEqualAndSumBy) {
  ev("s := {{'K','C',4,0}, {'V','N',6,0}, {'ZMI_DATA','D',8,0}}");
  ev("a := DbRecord():new(s), a:K := 'ALFA', a:V := 1, a:ZMI_DATA := Date()");
  ev("b := DbRecord():new(s), b:K := 'ALFA', b:V := 1");
  struct Case {
    const char* expr;
    const char* expected;
  } cases[] = {
      {"a:isEqual(b)", ".T."},  // the audit field does not count
      {"a:isEqual(NIL)", ".F."},
      {"(b:K := 'AL', a:isEqual(b))", ".T."},  // non-exact: b's text begins a's
      {"b:isEqual(a)", ".F."},
      {"(b:V := 2, a:isEqual(b, {'K'}))", ".T."},
      {"a:isEqual(b)", ".F."},
  };
  for (const Case& c : cases) EXPECT_EQ(show(c.expr), c.expected) << c.expr;

  ev("t := {{'G','C',1,0}, {'S','N',5,0}}");
  ev("r1 := DbRecord():new(t), r1:G := 'A', r1:S := 5");
  ev("r2 := DbRecord():new(t), r2:G := 'B', r2:S := 1");
  ev("r3 := DbRecord():new(t), r3:G := 'A', r3:S := 2");
  EXPECT_EQ(show("(g := DbRecord():sumBy({r1, r2, r3}, 'S'), {Len(g), g[1] == r1, g[1]:G, g[1]:S, g[2]:G, g[2]:S})"),
            "{2, .T., A, 7, B, 1}");
  EXPECT_EQ(show("(e := {}, DbRecord():sumBy(e, 'S') == e)"), ".T.");
  // With nothing to sum, equal records fall into one group and nothing is added.
  EXPECT_EQ(show("(r3:S := 7, Len(DbRecord():sumBy({r1, r3})))"), "1");
}

class RecordObjects : public TablesTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string engine() const { return GetParam(); }
  // T with two full records, current on record 1.
  std::string table(const std::string& name = "rekordy", int rows = 2) {
    std::string t = makeTable(name, kStructure, engine());
    use(t, "T", engine());
    for (int i = 1; i <= rows; ++i)
      ev("DbAppend(), FIELD->ID := " + std::to_string(10 + i) +
         ", FIELD->FIRMA_ID := 3, FIELD->__IV := 'iv', FIELD->IDENT := 'ID" + std::to_string(i) +
         "', FIELD->NAZWA := 'REKORD" + std::to_string(i) + "', FIELD->KWOTA := " + std::to_string(i) +
         ".5, FIELD->WST_UZYTK := 'AUTOR', FIELD->WST_DATA := SToD('20200102'), FIELD->ZMI_UZYTK := 'ZMIENIL',"
         " FIELD->ZMI_DATA := SToD('20210304'), DbUnlock()");
    ev("DbGoTop()");
    return t;
  }
};

TEST_P(RecordObjects, GetLeavesOutServiceColumnsAndPutWritesTheRest) {
  table();
  ev("o := DbRecord():new(), o:get()");
  // ID, FIRMA_ID and "__IV" stay unset; IDENT is an ordinary field.
  EXPECT_EQ(show("{Len(o:aFields), o:ID, o:FIRMA_ID, '[' + o:__IV + ']', o:IDENT, RTrim(o:NAZWA), o:KWOTA, RecNo()}"),
            "{7, 0, 0, [    ], ID1 , REKORD1, 1.50, 1}");
  // put over record 2 writes every field of the structure but those three, the audit fields included.
  ev("DbGoto(2), o:NAZWA := 'ZMIENIONY'");
  EXPECT_EQ(show("o:put()"), ".T.");
  EXPECT_EQ(show(kRecord), "{12, 3, iv, ID1, ZMIENIONY, 1.50, AUTOR, 20200102, ZMIENIL, 20210304}");

  // An object that set one field blanks every other one.
  ev("n := DbRecord():new(), n:NAZWA := 'SAM', DbGoto(1), n:put(.F.)");
  EXPECT_EQ(show(kRecord), "{11, 3, iv, , SAM, 0.00, ,         , ,         }");
  // The record was committed and released.
  use(dir.file("rekordy"), "T2", engine());
  EXPECT_EQ(show("T2->(DbRLock(1))"), ".T.");
}

TEST_P(RecordObjects, AppendAndTheClassMethods) {
  table();
  EXPECT_EQ(show("(r := DbRecord():getRecords(), {Len(r), Eof(), r[1]:aStruct == r[2]:aStruct, r[2]:NAZWA})"),
            "{2, .T., .T., REKORD2   }");
  std::string copy = makeTable("kopia", kStructure, engine());
  use(copy, "K", engine());
  EXPECT_EQ(show("{DbRecord():getRecords(), Eof()}"), "{{}, .T.}");
  EXPECT_EQ(show("DbRecord():appendRecords(r)"), "NIL");
  // The objects' values replace RECAPPEND's stamps; the service columns stay blank.
  EXPECT_EQ(show("(DbGoto(2), " + std::string(kRecord) + ")"),
            "{0, 0, , ID2, REKORD2, 2.50, AUTOR, 20200102, ZMIENIL, 20210304}");
  EXPECT_EQ(show("{LastRec(), r[1]:append(), LastRec(), RTrim(NAZWA)}"), "{2, .T., 3, REKORD1}");
  use(copy, "K2", engine());
  EXPECT_EQ(show("K2->(DbRLock(3))"), ".T.");
}

TEST_P(RecordObjects, PutGivesUpWhenTheLockOrTheAppendIsRefused) {
  std::string t = table();
  use(t, "T2", engine());
  ev("DbRLock(1), DbSelectArea('T'), DbGoto(1), o := DbRecord():new(), o:NAZWA := 'NIE'");
  gui->answer(lk::gui::kIdCancel);
  EXPECT_EQ(show("{o:put(), RTrim(NAZWA)}"), "{.F., REKORD1}");
  ev("T2->(DbUnlock())");

  lk::memvar::setPublic("lNiepowodzenie", Value(false));
  use(t, "R", engine(), true);
  ev("DbGoto(1)");
  EXPECT_EQ(show("(b := ErrorBlock({|e| NIL}), x := o:append(), ErrorBlock(b), {x, LastRec(), RTrim(NAZWA)})"),
            "{.F., 2, REKORD1}");
}

INSTANTIATE_TEST_SUITE_P(Engines, RecordObjects, ::testing::ValuesIn(kEngines));

}  // namespace
}  // namespace tablestest
