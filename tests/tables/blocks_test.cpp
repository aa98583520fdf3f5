// Browse-column display blocks on a real table: each type on a record, past
// the last record and before the first; the N2 picture; the option of UN; the
// counterparty short-name block; bad field texts.

#include <gtest/gtest.h>

#include "host/memvar/memvar.h"
#include "tables/tables_support.h"

namespace tablestest {
namespace {

const char* const kStructure =
    "{{'TEKST','C',10,0}, {'OPIS','M',10,0}, {'DATA','D',8,0}, {'FLAGA','L',1,0}, {'KWOTA','N',12,3},"
    " {'ILE','N',5,0}}";

class Blocks : public TablesTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string engine() const { return GetParam(); }
  void TearDown() override {
    for (const char* v : {"cKontrahentBrak", "cKontrahentIncydentalny", "bBlok"}) lk::memvar::releasePublic(v);
    TablesTest::TearDown();
  }
  // Record 1 filled, record 2 with zeros, blanks and an empty date, record 3 negative.
  void table() {
    use(makeTable("pozycje", kStructure, engine()), "P", engine());
    ev("DbAppend(), FIELD->TEKST := '  abc', FIELD->OPIS := ' opis ', FIELD->DATA := SToD('20240315'),"
       " FIELD->FLAGA := .T., FIELD->KWOTA := 1234.5, FIELD->ILE := 7");
    ev("DbAppend(), DbAppend(), FIELD->KWOTA := -5, FIELD->ILE := -5, DbUnlock()");
  }
  // The block's cell on record 1, 2 and 3, past the last and before the first.
  std::string cells(const std::string& args) {
    ev("M->bBlok := BLOKPOLA(" + args + ")");
    return show("{(DbGoto(1), Eval(bBlok)), (DbGoto(2), Eval(bBlok)), (DbGoto(3), Eval(bBlok)),"
                " (DbGoBottom(), DbSkip(), Eval(bBlok)), (DbGoTop(), DbSkip(-1), Eval(bBlok))}");
  }
};

TEST_P(Blocks, EveryTypeOnARecordAndPastEitherEnd) {
  table();
  struct {
    const char* args;
    const char* want;  // records 1, 2, 3, past the last, before the first (record 1)
  } cases[] = {
      {"'TEKST', 'C'", "{abc, , , , abc}"},
      {"'OPIS', 'M'", "{opis, , , , opis}"},
      {"'TEKST', 'C2'", "{  abc, , , ,   abc}"},
      {"'DATA', 'D'", "{15.03.2024, NIL, NIL, NIL, NIL}"},
      {"'FLAGA', 'L'", "{Tak, Nie, Nie, Nie, Nie}"},
      {"'KWOTA', 'N'", "{1234.500, 0.000, -5.000, NIL, NIL}"},
      {"'KWOTA'", "{1234.500, 0.000, -5.000, NIL, NIL}"},
      {"'ILE', 'I'", "{7, 0, -5, NIL, NIL}"},
      {"'KWOTA', 'N2', 12, 3", "{    1234.500,        0.000,       -5.000, NIL, NIL}"},
      {"'KWOTA', 'Z', 4, 0", "{      1234.50,          0.00,         -5.00, NIL, NIL}"},
      {"'KWOTA', 'UN'", "{1234.500, 0.000, -5.000, NIL, NIL}"},
      {"'KWOTA', 'UN2'", "{1234.500, , -5.000, NIL, NIL}"},
      {"'KWOTA', 'NN'", "{1234.500, 0.000, , NIL, NIL}"},
      // Codes are exact: lower case matches no row.
      {"'TEKST', 'c'", "{, , , , }"},
      {"'KWOTA', 'X'", "{, , , , }"},
      // The field text goes in unchanged: any expression works.
      {"'ILE * 2', 'N'", "{14, 0, -10, NIL, NIL}"},
      {"'P->TEKST + \"!\"', 'C'", "{abc     !, !, !, !, abc     !}"},
  };
  for (const auto& c : cases) EXPECT_EQ(cells(c.args), c.want) << c.args;
  // UN follows the option as it is at the call.
  ev("Opcje:UkryjWartoscZero := .T.");
  EXPECT_EQ(cells("'KWOTA', 'UN'"), "{1234.500, , -5.000, NIL, NIL}");
  ev("M->bBlok := BLOKPOLA('KWOTA', 'N'), Opcje:UkryjWartoscZero := .F.");
  EXPECT_EQ(show("(DbGoto(2), Eval(bBlok))"), "0.000");
  ev("M->bBlok := BLOKPOLA('KWOTA', 'UN'), Opcje:UkryjWartoscZero := .T.");
  EXPECT_EQ(show("(DbGoto(2), Eval(bBlok))"), "0.000");
}

TEST_P(Blocks, TheN2PictureIsAsWideAsTheLength) {
  table();
  struct {
    const char* args;
    const char* want;  // record 1 (1234.5) and record 3 (-5)
  } cases[] = {
      {"'KWOTA', 'N2'", "{   1234.50,      -5.00}"},  // 10 and 2: seven nines, a point, two
      {"'KWOTA', 'N2', 12, 3", "{    1234.500,       -5.000}"},
      {"'KWOTA', 'N2', 10, 0", "{      1235,         -5}"},
      {"'KWOTA', 'N2', 5, 0", "{ 1235,    -5}"},
      {"'KWOTA', 'N2', 6, 1", "{1234.5,   -5.0}"},
      {"'ILE', 'N2', 3, 0", "{  7,  -5}"},
  };
  for (const auto& c : cases) {
    ev("M->bBlok := BLOKPOLA(" + std::string(c.args) + ")");
    EXPECT_EQ(show("{(DbGoto(1), Eval(bBlok)), (DbGoto(3), Eval(bBlok))}"), c.want) << c.args;
  }
}

TEST_P(Blocks, TheCounterpartyShortName) {
  use(makeTable("kontrah", "{{'NAZWA_SKR','C',15,0}, {'NAZWA_PEL','C',30,0}}", engine()), "K", engine());
  ev("DbAppend(), FIELD->NAZWA_SKR := 'BRAK', FIELD->NAZWA_PEL := ' Nikt '");
  ev("DbAppend(), FIELD->NAZWA_SKR := 'INCYDENTALNY', FIELD->NAZWA_PEL := '  Jan Kowalski  '");
  ev("DbAppend(), FIELD->NAZWA_SKR := ' ACME', FIELD->NAZWA_PEL := 'ACME Sp. z o.o.'");
  ev("DbAppend(), FIELD->NAZWA_SKR := 'BRAKI', DbUnlock()");
  const std::string rows = "{(DbGoto(1), Eval(bBlok)), (DbGoto(2), Eval(bBlok)), (DbGoto(3), Eval(bBlok)),"
                           " (DbGoto(4), Eval(bBlok)), (DbGoBottom(), DbSkip(), Eval(bBlok))}";
  const std::string plain = "{BRAK, INCYDENTALNY, ACME, BRAKI, }";
  // Without one of the two variables: the plain trimmed short name.
  ev("M->bBlok := BLOKPOLA('NAZWA_SKR', 'C')");
  EXPECT_EQ(show(rows), plain);
  lk::memvar::setPublic("cKontrahentBrak", lk::Value("BRAK"));
  ev("M->bBlok := BLOKPOLA('NAZWA_SKR', 'C')");
  EXPECT_EQ(show(rows), plain);
  // With both: the padded field matches the shorter names; BRAKI is not BRAK.
  // The type code and the rest are not looked at.
  lk::memvar::setPublic("cKontrahentIncydentalny", lk::Value("INCYDENTALNY"));
  ev("M->bBlok := BLOKPOLA('NAZWA_SKR', 5, 'x', {})");
  EXPECT_EQ(show(rows), "{, Jan Kowalski, ACME, BRAKI, }");
  // The variables are read when the block runs.
  ev("M->cKontrahentBrak := 'BRAKI'");
  EXPECT_EQ(show(rows), "{BRAK, Jan Kowalski, ACME, , }");
  lk::memvar::releasePublic("cKontrahentBrak");
  EXPECT_NE(failure("(DbGoto(1), Eval(bBlok))").find("cKontrahentBrak"), std::string::npos);
  // Without NAZWA_PEL in the area current at the call: the plain block.
  lk::memvar::setPublic("cKontrahentBrak", lk::Value("BRAK"));
  use(makeTable("inna", "{{'NAZWA_SKR','C',15,0}}", engine()), "I", engine());
  ev("M->bBlok := BLOKPOLA('NAZWA_SKR'), DbSelectArea('K')");
  EXPECT_EQ(show(rows), plain);
  // The name is compared exactly.
  ev("M->bBlok := BLOKPOLA('nazwa_skr', 'C')");
  EXPECT_EQ(show(rows), "{BRAK, INCYDENTALNY, ACME, BRAKI, }");
}

TEST_P(Blocks, BadFieldTexts) {
  table();
  // A text that does not compile: the compiler's error during the call.
  EXPECT_NE(failure("BLOKPOLA('KWOTA +', 'N')").find("Syntax error"), std::string::npos);
  EXPECT_NE(failure("BLOKPOLA('TEKST)', 'C')").find("Syntax error"), std::string::npos);
  // A field the area lacks: the runtime's error when the block runs.
  ev("M->bBlok := BLOKPOLA('BRAK_POLA', 'C')");
  EXPECT_NE(failure("Eval(bBlok)"), "");
  EXPECT_NE(failure("BLOKPOLA(5)").find("Argument error"), std::string::npos);
  EXPECT_NE(failure("BLOKPOLA('KWOTA', 'N2', '10')").find("Argument error"), std::string::npos);
  // Without Opcje, UN cannot be built.
  lk::memvar::releasePublic("Opcje");
  EXPECT_NE(failure("BLOKPOLA('KWOTA', 'UN')"), "");
  EXPECT_EQ(show("(DbGoto(1), Eval(BLOKPOLA('KWOTA', 'UN2')))"), "1234.500");
}

INSTANTIATE_TEST_SUITE_P(Engines, Blocks, ::testing::ValuesIn(kEngines));

}  // namespace
}  // namespace tablestest
