// Initial data from the initial-data files: XML over CSV, with and without
// inline records, read once per engine.

#include "dictionary/dictionary_support.h"

#include <filesystem>

namespace {

using namespace dicttest;

// A table whose data is loaded from its file, with or without inline records.
std::string table(const char* name, bool inlineRecord) {
  // Loading from a file is always on here; a table without it has to be written out by hand, as
  // BEZLOAD is.
  std::string t = std::string("<table name='") + name +
                  "'><structure><column type='C' length='20'>NAZWA</column>"
                  "<column type='N' length='8' precision='2'>CENA</column><column type='L'>AKT</column>"
                  "<column type='D'>DATA</column></structure><data load='true'>";
  // Only NAZWA is given, so an inline row is recognized by its single pair and the text "wpisany".
  if (inlineRecord) t += "<record><column name='NAZWA'>wpisany</column></record>";
  return t + "</data></table>";
}

// Gives each table another mix of sources: OBA has both files, OBAWPIS both files and an inline
// record, CSVWPIS a CSV file and an inline record, ZADEN nothing, and BEZLOAD both files but no
// load attribute.
class DataTest : public DictionaryTest {
 protected:
  void SetUp() override {
    DictionaryTest::SetUp();
    dictionary("<xdl>" + table("OBA", false) + table("OBAWPIS", true) + table("CSVWPIS", true) + table("CSV", false) +
               table("ZADEN", false) +
               "<table name='BEZLOAD'><structure><column type='C' length='5'>NAZWA</column></structure>"
               "<data><record><column name='NAZWA'>x</column></record></data></table></xdl>");
    // CENA stands before NAZWA on purpose, since the loaded row must follow the order of the
    // structure. The empty second record must stay as an empty row.
    const char* xml =
        "<?xml version='1.0'?><data><record><column name='CENA'>1.5</column><column name='NAZWA'>z pliku</column>"
        "</record><record/></data>";
    const char* csv = "NAZWA;CENA\r\nz csv;2\r\n";
    // The files are written after the engine has read the dictionary, so they can only be picked
    // up later, when a table's data is asked for.
    for (const char* name : {"OBA", "OBAWPIS", "BEZLOAD"}) initialData(std::string(name) + ".xml", xml);
    for (const char* name : {"OBA", "OBAWPIS", "CSVWPIS", "BEZLOAD"}) initialData(std::string(name) + ".csv", csv);
  }
};

TEST_F(DataTest, XmlIsReadBeforeCsvAndInlineRecordsDecide) {
  struct {
    const char* table;
    const char* data;
  } cases[] = {
      {"OBA", "{{{NAZWA, z pliku}, {CENA, 1.5}}, {}}"},            // both files: the XML one alone
      {"OBAWPIS", "{{{NAZWA, wpisany}}}"},                          // inline records: the XML file is not read
      {"CSVWPIS", "{{{NAZWA, wpisany}}, {{NAZWA, z csv}, {CENA, 2}}}"},  // inline, then the CSV rows
      {"ZADEN", "{}"},
      {"BEZLOAD", "{{{NAZWA, x}}}"},                                // no load: no file is read
  };
  for (const auto& c : cases) {
    std::string q = std::string("'") + c.table + "'";
    EXPECT_EQ(val("XDLDATA(" + q + ")"), c.data) << c.table;
    // Asked after XDLDATA, when the load is done. The flag is down even for ZADEN, which had no
    // file to load.
    EXPECT_EQ(val("XDLTABLE(" + q + "):DataLoad"), ".F.") << c.table;
  }
}

TEST_F(DataTest, TheFileIsReadOncePerEngine) {
  EXPECT_EQ(val("Len(XDLDATA('OBA'))"), "2");
  // With the XML file gone, a second reading would find the one-row CSV file; the length of 2
  // shows that the first result was kept.
  std::filesystem::remove(definitions() + "/Dane/OBA.xml");
  EXPECT_EQ(val("Len(XDLDATA('OBA'))"), "2");
  // The same array object each time.
  EXPECT_EQ(val("XDLDATA('OBA') == XDLDATA('OBA')"), ".T.");
  // A new engine reads again (and now finds only the CSV file).
  ev("XdlEngine():Initialize()");
  EXPECT_EQ(val("XDLDATA('OBA')"), "{{{NAZWA, z csv}, {CENA, 2}}}");
}

TEST_F(DictionaryTest, CsvWithBomQuotesPolishLettersAndTypes) {
  dictionary("<xdl><table name='JM'><structure><column type='C' length='30'>NAZWA</column>"
             "<column type='N' length='8' precision='2'>CENA</column><column type='L'>AKT</column>"
             "<column type='D'>DATA</column><column type='C' length='5'>KOD</column></structure>"
             "<data load='true'/></table></xdl>");
  // Columns in another order than the structure; a header in other letter case fills nothing.
  initialData("JM.csv",
              "\xEF\xBB\xBF" "DATA;kod;AKT;NAZWA;CENA\r\n"
              "20240131;x;.T.;\"Zażółć; \"\"gęślą\"\"\";12.5\r\n"
              "2024-01-31;y;T;\"dwie\nlinie\";abc\n"
              ";;.t.;;\n");
  // Three rows, although the text has a line break inside the quotes of the second one and mixes
  // both kinds of line ends.
  EXPECT_EQ(val("Len(XDLDATA('JM'))"), "3");
  // Pairs come in structure order, not file order, and a doubled quote becomes one. DATA is the
  // fourth pair because KOD, whose header is in small letters, is left out.
  EXPECT_EQ(val("{XDLDATA('JM')[1][1], XDLDATA('JM')[1][2], XDLDATA('JM')[1][3], DToS(XDLDATA('JM')[1][4][2])}"),
            "{{NAZWA, Zażółć; \"gęślą\"}, {CENA, 12.5}, {AKT, .T.}, 20240131}");
  // Unreadable values become empty ones of the column's type and raise no error: abc gives 0, T
  // gives .F. and a date with hyphens an empty date.
  EXPECT_EQ(val("{XDLDATA('JM')[2][1][2], XDLDATA('JM')[2][2][2], XDLDATA('JM')[2][3][2], Empty(XDLDATA('JM')[2][4][2])}"),
            "{dwie\nlinie, 0, .F., .T.}");
  // Empty cells still make pairs, so the row has 4 of them. A logical in small letters, .t., reads
  // as .F.
  EXPECT_EQ(val("{XDLDATA('JM')[3][1][2], XDLDATA('JM')[3][3][2], Len(XDLDATA('JM')[3])}"), "{, .F., 4}");
}

TEST_F(DictionaryTest, MalformedInitialDataIsAClearError) {
  dictionary("<xdl><table name='A'><structure><column type='C' length='5'>X</column></structure>"
             "<data load='true'/></table><table name='B'><structure><column type='C' length='5'>X</column>"
             "</structure><data load='true'/></table></xdl>");
  initialData("A.xml", "<data><record>");
  initialData("B.csv", "X\r\n\"bez końca\r\n");
  // The message must name the broken file, so that a user can find it among many.
  EXPECT_NE(failure("XDLDATA('A')").find("A.xml"), std::string::npos);
  EXPECT_NE(failure("XDLDATA('B')"), "");
}

TEST_F(DictionaryTest, InitialDataComesFromTheDefaultEditionUnderAnotherOne) {
  writeText(dir_ / "Rdzen/INNA/Baza danych/Xdl.xml",
            "<xdl><table name='JM'><structure><column type='C' length='5'>X</column></structure>"
            "<data load='true'/></table></xdl>");
  initialData("JM.csv", "X\nz varto\n");
  writeText(dir_ / "Rdzen/INNA/Baza danych/Dane/JM.csv", "X\nz innej\n");
  // The default edition's dictionary is empty, so the definition of JM can come only from INNA,
  // while the rows must come from the default edition's folder.
  dictionary("<xdl/>");
  // The block stores its result in a memory variable, which is read after XDLWITH has returned.
  EXPECT_EQ(val("(XDLWITH('INNA', {|| M->x := XDLDATA('JM')}), x)"), "{{{X, z varto}}}");
}

}  // namespace
