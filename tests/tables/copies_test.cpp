// The record copy family over one fixture of both engines: what each copy
// takes, its own rules, the position map from DBF and from a SQL result, and
// the work area selected afterwards.

#include <gtest/gtest.h>

#include "tables/tables_support.h"

namespace tablestest {
namespace {

using lk::Value;

const char* const kStructure =
    "{{'ID','N',6,0}, {'IDENT','C',6,0}, {'FIRMA_ID','N',4,0}, {'__IV','C',4,0}, {'ROK','N',4,0},"
    " {'NAZWA','C',10,0}, {'KWOTA','N',10,2}, {'WST_UZYTK','C',25,0}, {'WST_DATA','D',8,0},"
    " {'ZMI_UZYTK','C',25,0}, {'ZMI_DATA','D',8,0}}";

// The fields of the current record, blanks trimmed.
const char* const kRecord =
    "{ID, RTrim(IDENT), FIRMA_ID, RTrim(__IV), ROK, RTrim(NAZWA), KWOTA, RTrim(WST_UZYTK), DToS(WST_DATA),"
    " RTrim(ZMI_UZYTK), DToS(ZMI_DATA)}";

class Copies : public TablesTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string engine() const { return GetParam(); }
  // S holds one full record; D has one record of its own; O is a third table,
  // current at the start, as a caller's own area would be.
  void SetUp() override {
    TablesTest::SetUp();
    std::string s = makeTable("zrodlo", kStructure, engine());
    std::string d = makeTable("cel", kStructure, engine());
    std::string o = makeTable("inna", "{{'X','C',1,0}}", engine());
    use(s, "S", engine());
    ev("DbAppend(), FIELD->ID := 11, FIELD->IDENT := 'ID-1', FIELD->FIRMA_ID := 3, FIELD->__IV := 'abcd',"
       " FIELD->ROK := 2014, FIELD->NAZWA := 'ALFA', FIELD->KWOTA := 12.5, FIELD->WST_UZYTK := 'AUTOR',"
       " FIELD->WST_DATA := SToD('20200102'), FIELD->ZMI_UZYTK := 'ZMIENIL', FIELD->ZMI_DATA := SToD('20210304'),"
       " DbUnlock()");
    use(d, "D", engine());
    ev("DbAppend(), FIELD->ID := 99, FIELD->NAZWA := 'STARY', DbUnlock()");
    use(o, "O", engine());
  }
  std::string lastOfD() { return show("D->(DbGoBottom(), " + std::string(kRecord) + ")"); }
};

TEST_P(Copies, WhatEachCopyTakes) {
  struct Case {
    const char* name;
    const char* call;  // evaluated with O current
    const char* selectedAfter;
    std::string record;  // D's last record afterwards
  } cases[] = {
      // ID, FIRMA_ID and "__" fields stay out; the source's audit fields replace the stamps.
      {"COPYRECORD", "COPYRECORD('S', 'D')", "O", "{0, ID-1, 0, , 2014, ALFA, 12.50, AUTOR, 20200102, ZMIENIL, 20210304}"},
      {"COPYRECORDFAST", "S->(COPYRECORDFAST('D', DbStruct()), Alias())", "O",
       "{0, ID-1, 0, , 2014, ALFA, 12.50, AUTOR, 20200102, ZMIENIL, 20210304}"},
      {"COPYRECORDFAST with positions", "S->(COPYRECORDFAST('D', DBSTRUCTEX()), Alias())", "O",
       "{0, ID-1, 0, , 2014, ALFA, 12.50, AUTOR, 20200102, ZMIENIL, 20210304}"},
      // The map takes "__" fields too.
      {"position map", "S->(COPYRECORDULTRAFAST('D', PREPAREFORCOPYRECORDULTRAFAST('S', 'D')), Alias())", "O",
       "{0, ID-1, 0, abcd, 2014, ALFA, 12.50, AUTOR, 20200102, ZMIENIL, 20210304}"},
      // Over D's current (last) record: everything, the lock's stamp overwritten by the source's.
      {"UPDATERECORD", "D->(DbGoBottom()), UPDATERECORD('S', 'D')", "O",
       "{11, ID-1, 3, abcd, 2014, ALFA, 12.50, AUTOR, 20200102, ZMIENIL, 20210304}"},
  };
  for (const Case& c : cases) {
    ev("DbSelectArea('O')");
    long before = long(ev("D->(LastRec())").num());
    ev(c.call);
    EXPECT_EQ(show("Alias()"), c.selectedAfter) << c.name;
    EXPECT_EQ(lastOfD(), c.record) << c.name;
    long added = long(ev("D->(LastRec())").num()) - before;
    EXPECT_EQ(added, std::string(c.name) == "UPDATERECORD" ? 0 : 1) << c.name;
  }
  // The source inside COPYRECORDFAST and the map is the current area, and it stays selected.
  ev("DbSelectArea('S')");
  EXPECT_EQ(show("{COPYRECORDFAST('D', DbStruct()), Alias(), COPYRECORDULTRAFAST('D', {}), Alias()}"),
            "{.T., S, .T., S}");
}

TEST_P(Copies, StampsAndLocksOfEachCopy) {
  use(dir.file("cel"), "D2", engine());
  const std::string name = "{{'NAZWA','C',10,0}}";
  // COPYRECORD appends through RECAPPEND (stamps) and releases the record.
  ev("DbSelectArea('O'), COPYRECORD('S', 'D', " + name + ")");
  EXPECT_EQ(show("D->(DbGoBottom(), {RTrim(NAZWA), RTrim(WST_UZYTK), WST_DATA == Date(), D2->(DbRLock(D->(RecNo())))})"),
            "{ALFA, JAN, .T., .T.}");
  ev("D2->(DbUnlock())");
  // The fast copies stamp nothing and leave the new record locked.
  ev("S->(COPYRECORDFAST('D', " + name + "))");
  EXPECT_EQ(show("D->(DbGoBottom(), {RTrim(NAZWA), Empty(WST_UZYTK), D2->(DbRLock(D->(RecNo())))})"), "{ALFA, .T., .F.}");
  ev("S->(COPYRECORDULTRAFAST('D', AWHERE(PREPAREFORCOPYRECORDULTRAFAST('S', 'D'), {|r| r[1] == 'NAZWA'})))");
  EXPECT_EQ(show("D->(DbGoBottom(), {RTrim(NAZWA), Empty(WST_UZYTK), D2->(DbRLock(D->(RecNo())))})"), "{ALFA, .T., .F.}");
}

TEST_P(Copies, CopyRecordSkipListIsExact) {
  ev("COPYRECORD('S', 'D', NIL, {'NAZWA', 'kwota'})");
  EXPECT_EQ(show("D->(DbGoBottom(), {NAZWA, KWOTA})"), "{          , 12.50}");
}

TEST_P(Copies, CopyRecordFastYearReplaceAndEmptyRules) {
  std::string bez = makeTable("bezroku", "{{'NAZWA','C',10,0}, {'KWOTA','N',10,2}}", engine());
  use(bez, "B", engine());
  ev("DbAppend(), FIELD->NAZWA := 'BETA', DbUnlock()");
  struct Case {
    const char* source;
    const char* values;
    const char* replace;
    const char* copyEmpty;
    const char* expected;  // {ROK, KWOTA, NAZWA} of D's new record
  } cases[] = {
      {"B", "{{'ROK', 2015}}", "NIL", "NIL", "{2015, 0.00, BETA}"},
      {"S", "{{'ROK', 2015}}", "NIL", "NIL", "{2014, 12.50, ALFA}"},
      {"B", "{{'ROK', 2015}}", ".F.", "NIL", "{2015, 0.00, BETA}"},
      {"S", "{{'ROK', 2015}}", ".F.", "NIL", "{2015, 12.50, ALFA}"},
      // B's KWOTA is 0: left out with copy-empty off, so the given value stays.
      {"B", "{{'KWOTA', 9}}", "NIL", ".F.", "{0, 9.00, BETA}"},
      {"B", "{{'KWOTA', 9}}", "NIL", "NIL", "{0, 0.00, BETA}"},
  };
  for (const Case& c : cases) {
    std::string call = std::string(c.source) + "->(COPYRECORDFAST('D', DbStruct(), " + c.values + ", .T., " + c.replace +
                       ", " + c.copyEmpty + "))";
    ev(call);
    EXPECT_EQ(show("D->(DbGoBottom(), {ROK, KWOTA, RTrim(NAZWA)})"), c.expected) << call;
  }
  // The caller's values array grows in place by a row per copied field.
  EXPECT_EQ(show("(a := {{'ROK', 2015}}, B->(COPYRECORDFAST('D', DbStruct(), a)), a)"),
            "{{ROK, 2015}, {NAZWA, BETA      }, {KWOTA, 0.00}}");
}

TEST_P(Copies, CopyRecordFastTracesFieldsTheSourceLacks) {
  ev("S->(COPYRECORDFAST('D', {{'BRAK','C',5,0}, {'NAZWA','C',10,0}, {'ID','N',6,0}}))");
  EXPECT_EQ(traces(), (std::vector<std::string>{"Nie można przekopiować BRAK"}));
  EXPECT_EQ(show("D->(DbGoBottom(), {RTrim(NAZWA), ID})"), "{ALFA, 0}");
}

TEST_P(Copies, PositionMaps) {
  EXPECT_EQ(show("S->(DBSTRUCTEX())[2]"), "{IDENT, C, 6, 0, 2, 0}");
  // Between the DBF tables: every field but ID and FIRMA_ID, at its position in D.
  EXPECT_EQ(show("(m := PREPAREFORCOPYRECORDULTRAFAST('S', 'D'), {Len(m), m[1][1], m[1][5], m[1][6], Alias()})"),
            "{9, IDENT, 2, 2, O}");
  // Tables without a common field give an empty map, and the copy appends a blank record.
  EXPECT_EQ(show("Len(PREPAREFORCOPYRECORDULTRAFAST('S', 'O'))"), "0");
  EXPECT_EQ(show("S->(COPYRECORDULTRAFAST('O', {})), O->(LastRec())"), "1");
}

TEST_P(Copies, FromASqlResultByPositionMap) {
  auto r = defineSqlResult("SELECT * FROM CENNIK", {{"ID", 'I', 4, 0},
                                                    {"FIRMA_ID", 'N', 4, 0},
                                                    {"__IV", 'C', 4, 0},
                                                    {"EXTRA", 'C', 3, 0},
                                                    {"NAZWA", 'C', 10, 0},
                                                    {"ROK", 'N', 4, 0}});
  r->rows = {{Value(1), Value(5), Value("iv1 "), Value("x"), Value("PIERWSZY "), Value(2023)},
             {Value(2), Value(5), Value("iv2 "), Value("y"), Value("DRUGI     "), Value(2024)}};
  ev("DbUseArea(.T., 'SQLMEM', 'SELECT * FROM CENNIK', 'Q')");
  // ID and FIRMA_ID stay out, EXTRA has no place in D, "__IV" goes.
  ev("DbSelectArea('Q'), DbGoTop(), m := PREPAREFORCOPYRECORDULTRAFAST('Q', 'D')");
  EXPECT_EQ(show("{Len(m), m[1][1], m[1][5], m[1][6], m[2][1], m[3][1]}"), "{3, __IV, 3, 4, NAZWA, ROK}");
  while (!ev("Eof()").logic()) ev("COPYRECORDULTRAFAST('D', m), DbSkip()");
  EXPECT_EQ(show("D->(DbGoto(2), {ID, FIRMA_ID, RTrim(__IV), RTrim(NAZWA), ROK})"), "{0, 0, iv1, PIERWSZY, 2023}");
  EXPECT_EQ(show("D->(DbGoto(3), {RTrim(NAZWA), ROK, LastRec()})"), "{DRUGI, 2024, 3}");
}

TEST_P(Copies, IntoASqlResultWithCopyRecord) {
  auto r = defineSqlResult("SELECT * FROM TOWAR", {{"ID", 'I', 4, 0},
                                                   {"FIRMA_ID", 'N', 4, 0},
                                                   {"NAZWA", 'C', 10, 0},
                                                   {"ROK", 'N', 4, 0},
                                                   {"WST_UZYTK", 'C', 25, 0},
                                                   {"WST_DATA", 'D', 8, 0}});
  r->defaults = {Value(), Value(7)};
  ev("DbUseArea(.T., 'SQLMEM', 'SELECT * FROM TOWAR', 'T'), DbSelectArea('O')");
  // RECAPPEND fills the year and the company; the source's ROK and stamps then replace the year and stamps.
  EXPECT_EQ(show("{COPYRECORD('S', 'T'), Alias(), T->(ID), T->FIRMA_ID, RTrim(T->NAZWA), T->ROK, RTrim(T->WST_UZYTK)}"),
            "{.T., O, 0, 0, ALFA, 2014, AUTOR}");
}

TEST_P(Copies, UpdateRecordCancelledAndMissingFields) {
  std::string d = dir.file("cel");
  use(d, "D2", engine());
  ev("DbRLock(1), DbSelectArea('O'), D->(DbGoto(1))");
  gui->answer(lk::gui::kIdCancel);
  EXPECT_EQ(show("{UPDATERECORD('S', 'D'), Alias(), D->ID, RTrim(D->NAZWA), Empty(D->ZMI_UZYTK)}"),
            "{.F., O, 99, STARY, .T.}");
  EXPECT_EQ(boxes().size(), 1u);
  ev("D2->(DbUnlock())");

  // A source field that the destination lacks: an error, nothing written or locked, O selected.
  std::string w = makeTable("waski", "{{'ID','N',6,0}, {'ZMI_UZYTK','C',25,0}, {'ZMI_DATA','D',8,0}}", engine());
  use(w, "W", engine());
  ev("DbAppend(), FIELD->ID := 5, DbUnlock(), DbSelectArea('O')");
  EXPECT_NE(failure("UPDATERECORD('S', 'W')"), "");
  EXPECT_EQ(show("{Alias(), W->ID, Empty(W->ZMI_UZYTK), W->(DbRLock(1))}"), "{O, 5, .T., .T.}");
}

TEST_P(Copies, UnknownWorkAreas) {
  long before = long(ev("D->(LastRec())").num());
  struct Case {
    const char* call;
    const char* error;
    const char* returned;  // when the error block returns
  } cases[] = {
      {"COPYRECORD('NIEMA', 'D')", "Alias does not exist: NIEMA", ".F."},
      {"COPYRECORD('S', 200)", "Work area not in use", ".F."},
      {"S->(COPYRECORDFAST('NIEMA', DbStruct()))", "Alias does not exist: NIEMA", ".F."},
      {"PREPAREFORCOPYRECORDULTRAFAST('S', 'NIEMA')", "Alias does not exist: NIEMA", "{}"},
      {"S->(COPYRECORDULTRAFAST(200, {}))", "Work area not in use", ".F."},
      {"UPDATERECORD(200, 'D')", "Work area not in use", ".F."},
  };
  for (const Case& c : cases) {
    ev("DbSelectArea('O')");
    EXPECT_EQ(failure(c.call), c.error) << c.call;
    EXPECT_EQ(show("Alias()"), "O") << c.call;
    // With an error block that returns, the copy gives up.
    EXPECT_EQ(show(std::string("(b := ErrorBlock({|e| NIL}), r := ") + c.call + ", ErrorBlock(b), r)"), c.returned)
        << c.call;
  }
  EXPECT_EQ(long(ev("D->(LastRec())").num()), before);
}

TEST_P(Copies, CopyRecordStopsWhenTheAppendFails) {
  // Not interactive, into a read-only area: no box, the retries, the error, and .F.
  lk::memvar::setPublic("lNiepowodzenie", Value(false));
  use(dir.file("cel"), "R", engine(), true);
  ev("DbGoto(1), DbSelectArea('O')");
  EXPECT_EQ(show("(b := ErrorBlock({|e| NIL}), r := COPYRECORD('S', 'R'), ErrorBlock(b), r)"), ".F.");
  EXPECT_EQ(show("{Alias(), R->(LastRec()), R->(RecNo()), R->ID, RTrim(R->NAZWA)}"), "{O, 1, 1, 99, STARY}");
  EXPECT_EQ(waits.size(), 10u);
  EXPECT_TRUE(boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Engines, Copies, ::testing::ValuesIn(kEngines));

}  // namespace
}  // namespace tablestest
