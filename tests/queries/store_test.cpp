// The query file and the lookup by name.

#include "queries/queries_support.h"

namespace xqltest {
namespace {

using Store = QueryTest;

TEST_F(Store, TheFileGivesItsRowsAndNamesAreFoundExactlyInAnyCase) {
  struct Case {
    const char* name;
    const char* row;
  };
  const Case cases[] = {
      // No dbf element: the empty recipe.
      {"Klienci", "{OPEN, KLIENCI, SELECT * FROM KLIENT WHERE MIASTO = {1} ORDER BY ID, {, 0, NIL, }}"},
      {"klienci", "{OPEN, KLIENCI, SELECT * FROM KLIENT WHERE MIASTO = {1} ORDER BY ID, {, 0, NIL, }}"},
      // No key element: NIL; no partition attribute: NIL.
      {"KLIENT_KOD", "{OPEN, KLIENT_KOD, SELECT * FROM KLIENT ORDER BY KOD, {KLIENT, 1, NIL, NIL}}"},
      // An empty key stays an empty text, an empty partition is NIL.
      {"KLIENT_PUSTE", "{OPEN, KLIENT_PUSTE, SELECT * FROM KLIENT, {KLIENT, 1, NIL, }}"},
      {"KLIENT_ROK",
       "{OPEN, KLIENT_ROK, SELECT * FROM KLIENT WHERE KOD LIKE '{2}%' ORDER BY KOD, "
       "{KLIENT, 1, {1}, UPPER({2})}}"},
      // CDATA and an entity are SQL text.
      {"Mniejsze", "{GET, MNIEJSZE, SELECT COUNT(*) FROM KLIENT WHERE SALDO < {1} AND KOD <> 'x', {, 0, NIL, }}"},
      {"MniejszeEncja", "{GET, MNIEJSZEENCJA, SELECT COUNT(*) FROM KLIENT WHERE SALDO < {1}, {, 0, NIL, }}"},
      // The first of two rows with one name.
      {"podwojne", "{GET, PODWOJNE, SELECT 1, {, 0, NIL, }}"},
      // A name of the file beginning with "#" is an inline command's prefix.
      {"#Ukryte", "{USE, UKRYTE, UKRYTE, {, 0, }}"},
      {"!select * from t where a = 'x'",
       "{OPEN, SELECT * FROM T WHERE A = 'X', SELECT * FROM T WHERE A = 'X', {, 0, }}"},
      {"@select 1", "{GET, SELECT 1, SELECT 1, {, 0, }}"},
      // Exact: neither a prefix of a longer name nor a trailing blank.
      {"KLIENT", "NIL"},
      {"Klienci ", "NIL"},
      {"", "NIL"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(show(std::string("XqlEngine():Find(\"") + c.name + "\")"), c.row) << c.name;
}

TEST_F(Store, AMissingOrUnparsableFileLeavesNoQueriesAndATraceLine) {
  for (const char* xml : {"", "<xql><query method=\"GET\"><xql>A</xql>"}) {
    hooks_.clear();
    if (*xml) {
      queryFile(xml);
    } else {
      std::filesystem::remove(dir_ / "Rdzen/Varto/Baza danych/Xql.xml");
      reload();
    }
    std::vector<std::string> lines = traces();
    ASSERT_EQ(lines.size(), 1u) << xml;
    EXPECT_NE(lines[0].find("Nie wczytano zapytań XQL z pliku"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Baza Danych\\Xql.xml"), std::string::npos) << lines[0];
    EXPECT_EQ(show("XqlEngine():Find('KLIENCI')"), "NIL");
    EXPECT_EQ(failure("XQL('Klienci ')"), "Nieznane polecenie XQL 'Klienci '");
  }
}

TEST_F(Store, TheClassIsReachedThroughItsClassFunction) {
  EXPECT_EQ(show("{XQLENGINE():className(), CLASSOBJECT('XqlEngine') == XQLENGINE(), "
                 "VALTYPE(XQLENGINE():oKontekstZbioru), XQLENGINE():oKontekstZbioru:className()}"),
            "{XqlEngine, .T., O, KontekstZbioru}");
  // The class initialiser filled the shared manager.
  EXPECT_EQ(show("oSqlManager:className()"), "SqlManager");
}

}  // namespace
}  // namespace xqltest
