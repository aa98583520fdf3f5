// SQL tables through OTWORZZBIOR with the SQLite driver registered under a
// SQL Server driver name, NORMALIZEFILENAME and PODMIEN.

#include <filesystem>

#include "host/rdd/rdd.h"
#include "sql/odbc_env.h"
#include "tables/open_support.h"

namespace tablestest {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh SQLite database behind the runtime's oSqlManager, on top of the ordinary
// OpenTest folder. FIRMA has one row for each of two years, KLIENT a single row.
class OpenSqlTest : public OpenTest {
 protected:
  // Runs once, before the first test of the suite.
  static void SetUpTestSuite() { sqltest::odbcFolder(); }
  void SetUp() override {
    OpenTest::SetUp();
    std::string db = sqltest::odbcFolder() + "/open.db";
    // The folder outlives a single test, so a database left by an earlier one must go, or CREATE
    // TABLE would meet existing tables.
    fs::remove(db);
    ev("M->oSqlManager := SqlManager():new('" + std::string(sqltest::kSqliteDriver) + "', '(local)', '" + db +
       "', '', '', {'FIRMA', 'KLIENT'})");
    ev("oSqlManager:executeNonQuery('CREATE TABLE FIRMA (ID INTEGER PRIMARY KEY, FIRMA_ID INTEGER, ROK INTEGER, NAZWA VARCHAR(20))')");
    // The years tell the two opens of FIRMA apart: by name the test expects 'nowa' (2024), by the
    // SELECT on 2023 'stara'.
    ev("oSqlManager:executeNonQuery(\"INSERT INTO FIRMA (FIRMA_ID, ROK, NAZWA) VALUES (0, 2023, 'stara'), (0, 2024, 'nowa')\")");
    ev("oSqlManager:executeNonQuery('CREATE TABLE KLIENT (ID INTEGER PRIMARY KEY, FIRMA_ID INTEGER, KOD VARCHAR(10))')");
    ev("oSqlManager:executeNonQuery(\"INSERT INTO KLIENT (FIRMA_ID, KOD) VALUES (0, 'K1')\")");
  }
  // Disconnects before the base fixture tears down, the reverse of the order in SetUp.
  void TearDown() override {
    ev("oSqlManager:disconnect()");
    OpenTest::TearDown();
  }
};

TEST_F(OpenSqlTest, ServerTablesAreRegisteredResultSetsNeverPooled) {
  struct Case {
    const char* open;
    const char* row;
    const char* name;  // NORMALIZEFILENAME() on the area
  };
  const Case cases[] = {
      {"OTWORZZBIOR('firma', 10)", "ALLTRIM(FIELD->NAZWA)", "firma"},
      {"OTWORZZBIOR('SELECT * FROM FIRMA WHERE ROK=2023 ORDER BY ID')", "ALLTRIM(FIELD->NAZWA)", "firma"},
      {"OTWORZZBIOR('KLIENT')", "ALLTRIM(FIELD->KOD)", "klient"},
  };
  // Runs parallel to cases: rows[i] is the first row's text expected after cases[i].open, so a new
  // case needs an entry in both.
  const char* rows[] = {"nowa", "stara", "K1"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].open);
    EXPECT_GT(ev(cases[i].open).num(), 0);
    // RecNo() is a position in the result set, not the ID column: 'nowa' was inserted second, yet
    // it is expected as record 1.
    EXPECT_EQ(show("{DbInfo(7), ISSQL(), RecNo(), " + std::string(cases[i].row) + "}"),
              std::string("{ODBCDBE, .T., 1, ") + rows[i] + "}");
    EXPECT_EQ(show("PulaZbiorow():OtwartyWPuli()"), ".F.");
    EXPECT_EQ(registered(), 1);
    // Without an argument the name comes from the current area, so this must run before the close
    // below. The area opened by a SELECT text also answers with its bare table name.
    EXPECT_EQ(show("NORMALIZEFILENAME()"), cases[i].name);
    // The same call with .T. that appendJob uses to keep a table in the pool must here really
    // close the area and empty the list of open files.
    ev("ZAMKNIJZBIOR(.T.)");
    EXPECT_EQ(show("{Used(), Len(oOtwartePliki:aPliki)}"), "{.F., 0}");
  }
  EXPECT_EQ(poolSize(), 0);
  // Opening a server table must leave no DBF or index file behind in the year folder.
  EXPECT_FALSE(fs::exists(yearFile("FIRMA.dbf")));
  EXPECT_EQ(fs::is_empty(dir.file("Dane/2024")), true);
  EXPECT_EQ(lazyTraces(), std::vector<std::string>{});
}

TEST_F(OpenTest, NormalizeFileNameReducesSelectTextsToTheirTable) {
  EXPECT_EQ(show("NORMALIZEFILENAME()"), "");
  struct Case {
    const char* text;
    const char* name;
  };
  // A lower-case select is not reduced, only lower-cased. Marker comments and TOP are skipped
  // over, and of a UNION the first table counts. A path keeps its folder and extension, and
  // lower-casing covers Polish letters too.
  const Case cases[] = {
      {"SELECT * FROM KLIENT WHERE ID=5", "klient"},
      {"select * from X", "select * from x"},
      {"SELECT /*$TOP*/TOP 10/*^TOP*/ * FROM TOWAR ORDER BY INDEKS", "towar"},
      {"SELECT /*$SELECT*/* FROM ZAMOW/*^SELECT*/ UNION SELECT * FROM INNA", "zamow"},
      {"SELECT * FROM DOK /*$SCAN*/WITH (NOLOCK)/*^SCAN*/", "dok"},
      {"C:\\Dane\\KLIENT.DBF", "c:\\dane\\klient.dbf"},
      {"ZAŻÓŁĆ", "zażółć"},
  };
  for (const Case& c : cases) EXPECT_EQ(show("NORMALIZEFILENAME('" + std::string(c.text) + "')"), c.name) << c.text;
  make("KLIENT");
  ev("OTWORZZBIOR('KLIENT')");
  // On a DBF area the answer is the full path with its extension, unlike the bare name of a server
  // table.
  EXPECT_EQ(show("NORMALIZEFILENAME() == Lower(KatalogDanych) + 'klient.dbf'"), ".T.");
}

// Mended: the matches are found before any is written, so a field list that
// changes the key still reaches every one of them.
TEST_F(OpenTest, PodmienWritesEveryMatchingRecord) {
  make("KLIENT");
  ev("OTWORZZBIOR('KLIENT')");
  for (const char* kod : {"A", "B", "B", "B", "C"})
    ev(std::string("RECAPPEND(), FIELD->KOD := '") + kod + "', RECUNLOCK()");
  // Area 9 is empty and stands for the caller's area; the later Select() checks show that PODMIEN
  // returns to it.
  ev("ZAMKNIJZBIOR(.T.), DbSelectArea(9)");
  // The arguments are the table, the order number, the key expression with the value sought, and
  // the field and value pairs to write. The new key D sorts after C, so each written record leaves
  // the group of B keys.
  ev("PODMIEN('KLIENT', 1, {'ALLTRIM(UPPER(KOD))', 'B'}, {{'KOD', 'D'}, {'NAZWA', 'zmiana'}})");
  EXPECT_EQ(show("Select()"), "9");
  // Opened without indexes, the records come in the order they were appended, so the three changed
  // ones still stand between A and C.
  ev("(DbUseArea(.T., 'DBFNTX', KatalogDanych + 'KLIENT', 'K'), M->c := '', AEval(Array(LastRec()), {|| M->c += ALLTRIM(KOD) + ALLTRIM(NAZWA) + ' ', DbSkip()}))");
  EXPECT_EQ(show("RTrim(M->c)"), "A Dzmiana Dzmiana Dzmiana C");
  // A key nobody has: nothing written, the table closed, the caller's area selected.
  ev("DbCloseArea(), DbSelectArea(9)");
  ev("PODMIEN('KLIENT', 1, {'UPPER(KOD)', 'X'}, {{'KOD', 'Y'}})");
  EXPECT_EQ(show("{Select(), Used()}"), "{9, .F.}");
  EXPECT_EQ(poolSize(), 0);
  // A table that does not open: its error, and then one naming it; no area written.
  ev("PODMIEN('BRAK', 1, {'UPPER(KOD)', 'X'}, {{'KOD', 'Y'}})");
  std::vector<std::string> reported = errors();
  // Stops the test here if nothing was reported, since back() on an empty vector is undefined.
  ASSERT_FALSE(reported.empty());
  EXPECT_NE(reported.back().find("BRAK"), std::string::npos) << reported.back();
  EXPECT_EQ(show("Select()"), "9");
}

}  // namespace
}  // namespace tablestest
