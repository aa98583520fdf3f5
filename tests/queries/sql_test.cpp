// Named queries on SQL Server, served by Debian's SQLite ODBC driver
// registered under a SQL Server driver name.

#include "queries/queries_support.h"

#include "sql/odbc_env.h"

namespace xqltest {
namespace {

class Sql : public QueryTest {
 protected:
  static void SetUpTestSuite() { sqltest::odbcFolder(); }
  void SetUp() override {
    QueryTest::SetUp();
    std::string db = sqltest::odbcFolder() + "/queries.db";
    std::filesystem::remove(db);
    ev("M->oSqlManager := SqlManager():new('" + std::string(sqltest::kSqliteDriver) + "', '(local)', '" + db +
       "', '', '', {'KLIENT'})");
    ev("oSqlManager:executeNonQuery('CREATE TABLE KLIENT (ID INTEGER PRIMARY KEY, FIRMA_ID INTEGER, "
       "KOD VARCHAR(10), MIASTO VARCHAR(30))')");
    for (const char* row : {"'A1', 'Łódź'", "'B1', 'Kraków'", "'A2', 'Łódź'"})
      ev(std::string("oSqlManager:executeNonQuery(\"INSERT INTO KLIENT (FIRMA_ID, KOD, MIASTO) VALUES (7, ") + row +
         ")\")");
    // The caller's own area, current before every query.
    customers(2024, {{"X1", "Mój", 1, "20240101"}});
    ev("DbUseArea(.T., 'DBFNTX', " + q((root() / "2024" / "KLIENT").string()) + ", 'MOJE', .T.)");
    hooks_.clear();
  }
  void TearDown() override {
    lk::api::evaluate("oSqlManager:disconnect()");
    QueryTest::TearDown();
  }
  size_t registrations() const {
    size_t n = 0;
    for (const lk::app::HostEvent& e : hooks_.events())
      n += e.hook == "Diagnostyka:zarejestrujWorkSpace" || e.hook == "ProstaPrzegladarka:zarejestrujWorkSpace";
    return n;
  }
};

TEST_F(Sql, AnOpenWithRowsStaysOpenAndOneWithoutLeavesNothing) {
  // The named query runs its SQL text: the settings cover its table.
  EXPECT_EQ(show("XQL('Klienci', 'Łódź')"), ".T.");
  EXPECT_EQ(open(), 1u);
  EXPECT_EQ(registrations(), 2u);
  EXPECT_EQ(show("{DbInfo(7), CONVTOOEMCP(DbInfo(1))}"),
            "{ODBCDBE, SELECT * FROM KLIENT WHERE MIASTO = 'Łódź' ORDER BY ID}");
  EXPECT_EQ(show("{XQLNEXT(), FIELD->KOD, XQLNEXT(), FIELD->KOD, XQLNEXT()}"), "{.T., A1, .T., A2, .F.}");
  ev("M->nReader := Select(), XQLCLOSE()");
  EXPECT_EQ(show("{Alias(), (DbSelectArea(nReader), Used())}"), "{MOJE, .F.}");
  ev("DbSelectArea('MOJE')");
  hooks_.clear();
  // No rows: .F., the reader closed, the caller's area current, nothing registered.
  EXPECT_EQ(show("{XQL('Klienci', 'Gdańsk'), Alias(), (DbSelectArea(nReader), Used())}"), "{.F., MOJE, .F.}");
  EXPECT_EQ(open(), 0u);
  EXPECT_EQ(registrations(), 0u);
  // A query with a DBF form runs on SQL Server when its table lives there.
  ev("DbSelectArea('MOJE')");
  EXPECT_EQ(show("XQLCOUNT('KLIENT_KOD')"), "3");
}

TEST_F(Sql, AUseStaysOpenEmptyAndAGetGivesItsValue) {
  // The inline text is upper-cased whole.
  EXPECT_EQ(show("{XQL('#select * from klient where kod = {1}', 'z9'), DbInfo(1)}"),
            "{.T., SELECT * FROM KLIENT WHERE KOD = 'z9'}");
  EXPECT_EQ(open(), 1u);
  EXPECT_EQ(show("{XQLNEXT(), XQLNEXT(), (XQLCLOSE(), Alias())}"), "{.F., .F., MOJE}");
  EXPECT_EQ(show("{XQLEXISTS('#SELECT * FROM KLIENT WHERE ID < 0'), XQLCOUNT('#SELECT * FROM KLIENT')}"), "{.F., 3}");
  // Released: the reader is the caller's; the table context never held it.
  ASSERT_EQ(show("XQL('#SELECT * FROM KLIENT')"), ".T.");
  EXPECT_EQ(show("{(M->nReader := Select(), XQLRELEASE() == nReader), Select() == nReader, DbInfo(7)}"),
            "{.T., .T., ODBCDBE}");
  EXPECT_EQ(open(), 0u);
  ev("DbCloseArea(), DbSelectArea('MOJE')");
  struct Case {
    const char* get;
    const char* value;
  };
  const Case cases[] = {
      {"XQL('@SELECT COUNT(*) FROM KLIENT WHERE MIASTO = {1}', 'Łódź')", "2"},
      {"XQL('@SELECT COUNT(*) FROM KLIENT WHERE ID < 0')", "0"},
      {"XQL('@SELECT MAX(KOD) FROM KLIENT WHERE ID < 0')", ".T."},
      {"XQL('@SELECT KOD FROM KLIENT WHERE ID = {1}', 3)", "A2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(c.get), c.value) << c.get;
    EXPECT_EQ(show("Alias()"), "MOJE") << c.get;
  }
  EXPECT_EQ(open(), 0u);
}

TEST_F(Sql, DeleteRecordDeletesInPlaceOrThroughAFreshQueryForATaggedPage) {
  ASSERT_EQ(show("XQL('!SELECT * FROM KLIENT ORDER BY ID')"), ".T.");
  ev("XQLNEXT(), M->nReader := Select(), XQLDELETERECORD('KLIENT')");
  EXPECT_EQ(show("Select() == nReader"), ".T.");
  ev("XQLCLOSE()");
  EXPECT_EQ(show("XQL('@SELECT COUNT(*) FROM KLIENT')"), "2");
  // A page of the manager's paged queries carries the SELECT tag.
  ASSERT_EQ(show("XQL('#SELECT * FROM (/*$SELECT*/SELECT * FROM KLIENT/*^SELECT*/) P ORDER BY ID')"), ".T.");
  ev("XQLNEXT(), XQLNEXT(), M->nReader := Select()");
  EXPECT_EQ(show("FIELD->KOD"), "A2");
  hooks_.clear();
  ev("XQLDELETERECORD('KLIENT')");
  EXPECT_EQ(show("{Select() == nReader, FIELD->KOD}"), "{.T., A2}");
  bool sent = false;
  for (const std::string& t : traces()) sent |= t == "SELECT * FROM KLIENT WHERE ID=3";
  EXPECT_TRUE(sent);
  ev("XQLCLOSE()");
  EXPECT_EQ(show("XQL('@SELECT MIN(KOD) || COUNT(*) FROM KLIENT')"), "B11");
}

}  // namespace
}  // namespace xqltest
