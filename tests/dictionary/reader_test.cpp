// Reading the dictionary file: the type table, flags, inheritance, inline
// records, indexes, tag widening, and the errors of a bad file.

#include "dictionary/dictionary_support.h"

namespace {

using namespace dicttest;

// Loads one dictionary full of borderline definitions and compares the resulting table objects,
// rendered as text, with what the reader should make of them. Tests on ReaderTest share that file.
// Tests on DictionaryTest write their own XML, which lets them cover broken files, a failed first
// build and the question about decimals. Where an error is expected, the file is written first and
// Initialize() is called separately, so the message can be caught.
const char* const kDictionary = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<xdl>
  <table name="klient" description="Klienci firmy" type="R" isSingleTable="true">
    <structure>
      <column type="C" length="40" precision="2" description="Nazwa klienta">NAZWA</column>
      <column type="N" length="12" precision="2">SALDO</column>
      <column type="M" length="50">UWAGI</column>
      <column type="L" length="7">AKTYWNY</column>
      <column type="D" length="3">DATA</column>
      <column type="c" length="5" precision="1">KOD</column>
      <column type="X" length="4" precision="2">OBCE</column>
    </structure>
    <data>
      <record><column name="SALDO">12.50</column><column name="NAZWA">Żółw  </column><column name="nazwa">x</column></record>
      <record><column name="AKTYWNY">.T.</column><column name="DATA">20240131</column><column name="OBCE">abc</column></record>
      <record><column name="AKTYWNY">T</column><column name="DATA"></column><column name="KOD">q</column><column name="KOD">r</column></record>
      <record><column name="AKTYWNY">.t.</column></record>
    </data>
    <index order="1">NAZWA</index>
    <index order="2"><dbf>KOD</dbf><sql createIndex="false">[KOD], [DATA]</sql></index>
    <index order="3">SALDO<sql>[SALDO]</sql></index>
    <index><sql createIndex="False">[OBCE]</sql></index>
  </table>
  <table name="KLIENTG" isSingleTable="TRUE" isServerTable="true">
    <structure extends="Klient"><column type="C" length="3">GRUPA</column></structure>
    <data provider="MojeDane()" load="true"><record><column name="GRUPA">A</column></record></data>
  </table>
  <table name="POCHODNA" isServerTable="1"><structure extends="baza"/><data load="TRUE"/></table>
  <table name="BAZA" isSingleTable="1"><structure><column type="C" length="2">A</column></structure></table>
  <table name="BAZA"><structure><column type="C" length="9">B</column></structure></table>
  <table name="SIEROTA"><structure extends="NIEMA"><column type="N" length="3">X</column></structure></table>
</xdl>
)xml";

class ReaderTest : public DictionaryTest {
 protected:
  // The shared file is read before each test, so a change made to a table object in one test does
  // not reach the next.
  void SetUp() override {
    DictionaryTest::SetUp();
    dictionary(kDictionary);
  }
};

// Names are stored in upper case, and a repeated name stays in the list as a second table. Flags
// are compared exactly: "TRUE" and "1" leave a table unmarked.
TEST_F(ReaderTest, TablesInFileOrderWithTheirAttributes) {
  EXPECT_EQ(val("(M->cNames := '', AEval(XDLTABLES(), {|t| M->cNames += t:Name + ' '}), M->cNames)"),
            "KLIENT KLIENTG POCHODNA BAZA BAZA SIEROTA ");
  EXPECT_EQ(val("{XDLTABLE('KLIENT'):Description, XDLTABLE('KLIENT'):Type, XDLTABLE('KLIENTG'):Type}"),
            "{Klienci firmy, R, }");
  // Flags only for the exact text "true", in both the tables and the name lists.
  EXPECT_EQ(val("{XDLISSINGLETABLE('KLIENT'), XDLISSINGLETABLE('KLIENTG'), XDLISSINGLETABLE('BAZA'),"
                " XDLTABLE('KLIENTG'):IsServerTable, XDLTABLE('POCHODNA'):IsServerTable,"
                " XdlEngine():oInstance:IsServerTable('klientg'), XdlEngine():oInstance:IsServerTable('POCHODNA')}"),
            "{.T., .F., .F., .T., .F., .T., .F.}");
}

// M, L and D take fixed sizes whatever the file says: 10, 1 and 8. C keeps its length and loses
// its decimals, so 40 with precision 2 becomes 40, 0. N keeps both. The lower-case "c" and the
// unknown X are not in the type table and pass through unchanged.
TEST_F(ReaderTest, ColumnsFollowTheTypeTable) {
  EXPECT_EQ(val("XDLTABLE('KLIENT'):Struct"),
            "{{NAZWA, C, 40, 0}, {SALDO, N, 12, 2}, {UWAGI, M, 10, 0}, {AKTYWNY, L, 1, 0}, {DATA, D, 8, 0}, "
            "{KOD, c, 5, 1}, {OBCE, X, 4, 2}}");
  EXPECT_EQ(val("XDLTABLE('KLIENT'):StructDescription[1]"), "{NAZWA, Nazwa klienta}");
  // A column without a description still has its pair, with an empty text.
  EXPECT_EQ(val("XDLTABLE('KLIENT'):StructDescription[2]"), "{SALDO, }");
}

// The child's own column comes first, then the 7 of KLIENT, which makes 8. The parent's name is
// matched without regard to case.
TEST_F(ReaderTest, ExtendsAppendsTheFirstParentsColumnsBeforeOrAfterIt) {
  EXPECT_EQ(val("Len(XDLTABLE('KLIENTG'):Struct)"), "8");
  EXPECT_EQ(val("{XDLTABLE('KLIENTG'):Struct[1], XDLTABLE('KLIENTG'):Struct[2]}"),
            "{{GRUPA, C, 3, 0}, {NAZWA, C, 40, 0}}");
  // The parent stands after the child, and of two tables BAZA the first gives its columns.
  EXPECT_EQ(val("XDLTABLE('POCHODNA'):Struct"), "{{A, C, 2, 0}}");
  // Only columns are inherited.
  EXPECT_EQ(val("{Len(XDLTABLE('KLIENTG'):Indexes), XDLTABLE('KLIENTG'):Description}"), "{0, }");
  // An extends naming no table adds nothing.
  EXPECT_EQ(val("XDLTABLE('SIEROTA'):Struct"), "{{X, N, 3, 0}}");
}

// Rows come in the order of the structure, not of the file: NAZWA stands before SALDO although the
// record lists it second. Trailing spaces of a text are kept, and a column name in the wrong case
// is dropped.
TEST_F(ReaderTest, InlineRecordsFollowTheStructureAndConvertByType) {
  EXPECT_EQ(val("XDLTABLE('KLIENT'):Data[1]"), "{{NAZWA, Żółw  }, {SALDO, 12.50}}");
  // A record holds rows for the columns it names, 3 here, and not for the whole structure.
  EXPECT_EQ(val("{XDLTABLE('KLIENT'):Data[2][1], XDLTABLE('KLIENT'):Data[2][3], Len(XDLTABLE('KLIENT'):Data[2])}"),
            "{{AKTYWNY, .T.}, {OBCE, abc}, 3}");
  // The text is converted to a real date, which DToS turns back into the same eight digits.
  EXPECT_EQ(val("DToS(XDLTABLE('KLIENT'):Data[2][2][2])"), "20240131");
  // The text "T" is not ".T.", so it gives false. An empty date stays a value of type D that
  // counts as empty.
  EXPECT_EQ(val("{XDLTABLE('KLIENT'):Data[3][1][2], Empty(XDLTABLE('KLIENT'):Data[3][2][2]), "
                "ValType(XDLTABLE('KLIENT'):Data[3][2][2])}"),
            "{.F., .T., D}");
  // A repeated column gives a repeated row.
  EXPECT_EQ(val("{XDLTABLE('KLIENT'):Data[3][3], XDLTABLE('KLIENT'):Data[3][4]}"), "{{KOD, q}, {KOD, r}}");
  // The lower-case ".t." is false as well; the comparison is exact.
  EXPECT_EQ(val("XDLTABLE('KLIENT'):Data[4]"), "{{AKTYWNY, .F.}}");
  EXPECT_EQ(val("XDLTABLE('KLIENT'):DataLoad"), ".F.");
}

// KLIENTG has a provider, load="true" and a record at once: the provider is kept, the load flag
// stays off and the record is not read.
TEST_F(ReaderTest, AProviderWinsOverLoadAndRecords) {
  EXPECT_EQ(val("{XDLTABLE('KLIENTG'):DataProvider, XDLTABLE('KLIENTG'):DataLoad, Len(XDLTABLE('KLIENTG'):Data)}"),
            "{MojeDane(), .F., 0}");
  // load="TRUE" does not count, as with the flags of a table.
  EXPECT_EQ(val("{XDLTABLE('POCHODNA'):DataLoad, XDLTABLE('POCHODNA'):DataProvider}"), "{.F., }");
}

// Text directly inside the index is the key, and then child elements are ignored, as in case 3. A
// missing order becomes 0, and an index without a DBF key has NIL for it. Building in SQL is on
// unless createIndex is exactly "false".
TEST_F(ReaderTest, IndexTextWinsOverChildren) {
  struct {
    int n;
    const char* shown;
  } cases[] = {
      {1, "{1, NAZWA, NIL, .T.}"},
      {2, "{2, KOD, [KOD], [DATA], .F.}"},
      {3, "{3, SALDO, NIL, .T.}"},   // text and an sql child: the child is not read
      {4, "{0, NIL, [OBCE], .T.}"},  // no order; "False" is not "false"
  };
  for (const auto& c : cases) {
    std::string i = "XDLTABLE('KLIENT'):Indexes[" + std::to_string(c.n) + "]";
    EXPECT_EQ(val("{" + i + ":Order, " + i + ":Key, " + i + ":OrderBy, " + i + ":SqlCreateIndex}"), c.shown) << c.n;
  }
  // The method gives the bare key, without the brackets that XDLINDEX puts around it.
  EXPECT_EQ(val("XDLTABLE('KLIENT'):Indexes[1]:getIndexKey()"), "NAZWA");
}

// Four fields for who inserted and changed a record, and when, follow the table's own columns.
// BAZA has one column, so the result has 5.
TEST_F(ReaderTest, GetStructIsADeepCopyWithTheAuditFields) {
  EXPECT_EQ(val("XDLTABLE('BAZA'):GetStruct()"),
            "{{A, C, 2, 0}, {WST_UZYTK, C, 25, 0}, {WST_DATA, D, 8, 0}, {ZMI_UZYTK, C, 25, 0}, {ZMI_DATA, D, 8, 0}}");
  // Changing the length in the copy to 99 leaves the 2 of the definition untouched, which needs
  // the inner arrays to be copied too.
  EXPECT_EQ(val("(M->s := XDLTABLE('BAZA'):GetStruct('FOXCDX'), s[1][3] := 99, {Len(s), XDLTABLE('BAZA'):Struct[1][3]})"),
            "{5, 2}");
}

// The classes stay out of reach by name, so ClassObject gives NIL, while an object still reports
// its class name.
TEST_F(DictionaryTest, TheRecordClassesArePrivate) {
  dictionary("<xdl><table name='T'><structure><column type='C' length='1'>A</column></structure></table></xdl>");
  // XDLTABLE and XDLINDEX by name are the queries, not the class functions.
  EXPECT_EQ(val("{XDLTABLE('T'):className(), XDLTABLE('T'):Indexes, ValType(ClassObject('XdlTable'))}"),
            "{XdlTable, {}, U}");
  // The table has no indexes, so the query answers NIL instead of creating an index object.
  EXPECT_EQ(val("XDLINDEX('T', 1)"), "NIL");
}

// A table that ends up without columns is an error. An unknown parent alone is not: SIEROTA in the
// shared file has a column of its own and is accepted, while "pusta" has none.
TEST_F(DictionaryTest, MissingStructureRaisesAndAReturningBlockGoesOn) {
  const char* xml =
      "<xdl><table name='A'><structure><column type='C' length='1'>X</column></structure></table>"
      "<table name='pusta'><structure extends='NIEMA'/><index order='1'>X</index></table>"
      "<table name='C'><structure><column type='C' length='1'>Y</column></structure></table></xdl>";
  writeText(definitions() + "/Xdl.xml", xml);
  // The name in the message is in upper case, as it is stored, not as the file spells it.
  EXPECT_EQ(failure("XdlEngine():Initialize()"), "Nie odnaleziono struktury pliku PUSTA");
  // With a block that returns, the table stays with its indexes and reading goes on.
  EXPECT_EQ(val("(M->b := ErrorBlock({|e| M->cMsg := e:description}), XdlEngine():Initialize(), ErrorBlock(b),"
                " {cMsg, Len(XDLTABLES()), Len(XDLTABLE('PUSTA'):Struct), Len(XDLTABLE('PUSTA'):Indexes)})"),
            "{Nie odnaleziono struktury pliku PUSTA, 3, 0, 1}");
}

// Covers a file that breaks off, two tables that extend each other, and one that extends itself.
// In both cycles the message names A, the table whose structure was being resolved first.
TEST_F(DictionaryTest, BadFilesGiveClearErrors) {
  struct {
    const char* xml;
    const char* error;  // the start of the message
  } cases[] = {
      {"<xdl><table name='A'>", "Nie można odczytać pliku słownika danych: "},
      {"<xdl><table name='A'><structure extends='b'/></table><table name='B'><structure extends='A'/></table></xdl>",
       "Cykliczne dziedziczenie struktury (extends) w definicji tabeli A"},
      {"<xdl><table name='A'><structure extends='a'/></table></xdl>",
       "Cykliczne dziedziczenie struktury (extends) w definicji tabeli A"},
  };
  for (const auto& c : cases) {
    writeText(definitions() + "/Xdl.xml", c.xml);
    std::string error = failure("XdlEngine():Initialize()");
    // Compared by its beginning, since the reading error goes on with details that the checks
    // below look at separately.
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << c.xml << " -> " << error;
  }
  // The parse error names the file and says what is wrong in it.
  writeText(definitions() + "/Xdl.xml", "<xdl><table name='A'>");
  std::string error = failure("XdlEngine():Initialize()");
  EXPECT_NE(error.find("Xdl.xml"), std::string::npos) << error;
  EXPECT_NE(error.find("line 1"), std::string::npos) << error;
}

// A file that does not exist is no error: the engine is simply built with no tables, the same as
// from an empty <xdl/>.
TEST_F(DictionaryTest, AMissingFileOrOneWithoutTablesGivesAnEmptyEngine) {
  EXPECT_EQ(val("(XdlEngine():Initialize('/nie/ma/Xdl.xml'), Len(XDLTABLES()))"), "0");
  dictionary("<xdl/>");
  EXPECT_EQ(val("{Len(XDLTABLES()), XDLEXISTSTABLE('A')}"), "{0, .F.}");
}

TEST_F(DictionaryTest, InitTracesThePathAndKeepsItAsGiven) {
  writeText(dir_ / "Inny/XDL.xml", "<xdl/>");
  // Backslashes and a doubled separator are put in deliberately. The file must still be found,
  // while the path kept by the engine and shown in the trace stays exactly as passed.
  std::string path = dir_.path() + "\\Inny\\\\XDL.xml";
  // Drops traces from the fixture's own setup, so the first one left belongs to this init.
  hooks_.clear();
  EXPECT_EQ(val("XdlEngine():new('" + path + "'):plik"), path);
  std::vector<std::string> traces = hooks_.traces();
  // Guards the call to front(), which must not be made on an empty vector.
  ASSERT_FALSE(traces.empty());
  EXPECT_EQ(lk::text::cp852ToUtf8(traces.front()), "XdlEngine:init(\"" + path + "\")");
}

// A build that raises must not leave a half-made engine behind as the shared one. Both calls on
// the broken file therefore fail, and the third works as soon as the file is readable.
TEST_F(DictionaryTest, AFailedFirstBuildIsBuiltAgainOnTheNextCall) {
  // As on the first use in a process: no shared engine yet, and a file that cannot be read.
  ev("XdlEngine():oInstance := NIL");
  writeText(definitions() + "/Xdl.xml", "<xdl><table");
  EXPECT_NE(failure("XDLEXISTSTABLE('A')"), "");
  EXPECT_NE(failure("XDLTABLES()"), "");
  writeText(definitions() + "/Xdl.xml",
            "<xdl><table name='A'><structure><column type='C' length='1'>X</column></structure></table></xdl>");
  EXPECT_EQ(val("{XDLEXISTSTABLE('A'), ValType(XdlEngine():oInstance)}"), "{.T., O}");
}

// Building an engine leaves a trace, so an empty list after two queries shows that neither of them
// read the file again.
TEST_F(DictionaryTest, TwoCallsReadTheFileOnce) {
  dictionary("<xdl><table name='A'><structure><column type='C' length='1'>X</column></structure></table></xdl>");
  hooks_.clear();
  ev("XDLEXISTSTABLE('A')");
  ev("XDLTABLE('A')");
  EXPECT_TRUE(hooks_.traces().empty());
}

// Tagged columns take the company's decimals, asked once per read and never without tags.
TEST_F(DictionaryTest, TaggedColumnsAreWidenedWithOneQuestion) {
  // The table with the company's settings holds a 3 for quantities and a 2 for prices; the
  // scripted manager is pointed at it below.
  std::string firma = dir_ / "Dane/2026/Firma";
  std::filesystem::create_directories(dir_ / "Dane/2026");
  ev("DbCreate('" + firma + "', {{'ILOSC_IMPP', 'N', 2, 0}, {'CENA_IMPP', 'N', 2, 0}})");
  ev("(DbUseArea(.T., 'DBFNTX', '" + firma + "'), DbAppend(), FieldPut(1, 3), FieldPut(2, 2), DbCloseArea())");
  // The manager must be installed before the dictionary is read, because the decimals are asked
  // for during the reading.
  ScriptedManager& m = ScriptedManager::install();
  m.sqlTables = {"FIRMA"};
  m.readerTable = firma;
  // ILOSC goes from 4 to 6 decimals and its length grows by the same 2, from 12 to 14, so the
  // whole-number part keeps its room. DUZO goes the other way: 8 decimals become 6 and the length
  // drops from 10 to 8. The tag on TEKST has no effect, as it is not numeric.
  dictionary(
      "<xdl><table name='T'><structure>"
      "<column type='N' length='12' precision='4' tag='quantity'>ILOSC</column>"
      "<column type='N' length='12' precision='4' tag='price'>CENA</column>"
      "<column type='N' length='10' precision='8' tag='quantity'>DUZO</column>"
      "<column type='C' length='10' tag='price'>TEKST</column>"
      "</structure></table><table name='U'><structure>"
      "<column type='N' length='12' precision='4' tag='Price'>INNA</column>"
      "<column type='N' length='12' precision='4' tag='quantity'>ILOSC</column></structure></table></xdl>");
  // Quantities 3 + 3 = 6 decimals, prices 2 + 2 = 4 (no widening at 4); one query for both tables.
  EXPECT_EQ(val("XDLTABLE('T'):Struct"),
            "{{ILOSC, N, 14, 6}, {CENA, N, 12, 4}, {DUZO, N, 8, 6}, {TEKST, C, 10, 0}}");
  EXPECT_EQ(val("XDLTABLE('U'):Struct"), "{{INNA, N, 12, 4}, {ILOSC, N, 14, 6}}");
  // Table U has tagged columns too, yet the count stays at 1: the answer is kept for the rest of
  // the read.
  EXPECT_EQ(m.queries.size(), 1u);
  m.queries.clear();
  // Without tagged columns the manager is not queried, so such a dictionary can be read where the
  // settings table is not available.
  dictionary("<xdl><table name='T'><structure><column type='N' length='12' precision='4'>X</column></structure></table></xdl>");
  EXPECT_TRUE(m.queries.empty());
}

}  // namespace
