// Paged queries: the texts BuildQuery makes from a reader's SELECT text, and
// real pages, counts and positions on the SQLite driver, which takes the
// manager's page and count texts as they are.

#include "sqlserver/catalogue_support.h"

namespace sqltest {
namespace {

class Paging : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    manager("paging.db");
    ev("oM:executeNonQuery('CREATE TABLE TOWAR (ID INTEGER PRIMARY KEY, FIRMA_ID INTEGER, NAZWA VARCHAR(20))')");
    ev("oM:executeNonQuery(\"WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 120) "
       "INSERT INTO TOWAR (ID, NAZWA) SELECT I, 'T' || I FROM N\")");
    ev("M->nCount := 0");
  }
  void TearDown() override {
    for (const char* v : {"nCount", "nOld", "nNew"}) lk::memvar::releasePublic(v);
    CatalogueTest::TearDown();
  }
  // Opens a reader on the text and notes its area in nOld.
  void reader(const std::string& sql) { ev("(oM:executeReader(\"" + sql + "\"), M->nOld := Select())"); }
  size_t countsSent() const {
    size_t n = 0;
    for (const std::string& s : sent()) n += s.find("COUNT(*) AS [COUNT]") != std::string::npos;
    return n;
  }
  static std::string info() { return ev("DbInfo(1)").str(); }
};

std::string pageText(const std::string& base, const std::string& order, int first, int last) {
  return "SELECT TBL.* FROM (SELECT ROW_NUMBER() OVER(/*$ORDERBY*/" + order + "/*^ORDERBY*/) AS NUMBER, SRC.* FROM "
         "(/*$SELECT*/" + base + "/*^SELECT*/) SRC ) AS TBL WHERE NUMBER BETWEEN " + std::to_string(first) + " AND " +
         std::to_string(last) + " " + order;
}
std::string countText(const std::string& base) { return "SELECT COUNT(*) AS [COUNT] FROM (" + base + ") SRC"; }

TEST_F(Paging, BuildQueryTakesTheReadersTextApart) {
  // Any text on KLIENT opens an empty result, whose DbInfo(1) is the text as sent.
  script->answers.push_back({"FROM KLIENT", {lk::sql::ResultSet{}}});
  const std::string klient = "SELECT * FROM KLIENT WHERE ROK=2024 ORDER BY NAZWA_SKR";
  const std::string page2 = pageText("SELECT * FROM KLIENT WHERE ROK=2024", "ORDER BY NAZWA_SKR", 51, 100);
  struct Case {
    std::string base;
    const char* args;  // condition, order, page, size
    std::string data, count;
  };
  const Case cases[] = {
      {klient, "NIL, NIL, 2, 50", page2, countText("SELECT * FROM KLIENT WHERE ROK=2024")},
      {klient, "'', NIL, 2, 50", pageText("SELECT * FROM KLIENT", "ORDER BY NAZWA_SKR", 51, 100),
       countText("SELECT * FROM KLIENT")},
      {klient, "'A=1', '', NIL, NIL", "SELECT * FROM KLIENT WHERE A=1 ORDER BY NAZWA_SKR", ""},
      {klient, "'  ', 'ORDER BY KOD', 0, 0", "SELECT * FROM KLIENT ORDER BY KOD", ""},
      // No order anywhere: by ID, in the window and at the end.
      {"SELECT * FROM KLIENT", "NIL, NIL, 1, 10", pageText("SELECT * FROM KLIENT", "ORDER BY ID", 1, 10),
       countText("SELECT * FROM KLIENT")},
      // A size without a page: TOP for "SELECT * ", a column list left alone.
      {"SELECT * FROM KLIENT WHERE ROK=2024", "NIL, NIL, 0, 25", "SELECT TOP 25 * FROM KLIENT WHERE ROK=2024", ""},
      {"SELECT ID, NAZWA FROM KLIENT", "NIL, 'ORDER BY NAZWA', NIL, 25", "SELECT ID, NAZWA FROM KLIENT ORDER BY NAZWA", ""},
      {"SELECT * FROM KLIENT", "NIL, NIL, 3, NIL", "SELECT * FROM KLIENT", ""},
      // A page read back: the base from the SELECT tag, the order from the ORDERBY tag, no nesting.
      {page2, "NIL, NIL, 3, 50", pageText("SELECT * FROM KLIENT WHERE ROK=2024", "ORDER BY NAZWA_SKR", 101, 150),
       countText("SELECT * FROM KLIENT WHERE ROK=2024")},
      {page2, "'A=2', 'ORDER BY KOD', 1, 5", pageText("SELECT * FROM KLIENT WHERE A=2", "ORDER BY KOD", 1, 5),
       countText("SELECT * FROM KLIENT WHERE A=2")},
      // The TOP region goes, with its AND or its WHERE.
      {"SELECT * FROM KLIENT WHERE ROK=2024 AND /*$TOP*/ID<100/*^TOP*/", "NIL, NIL, NIL, NIL",
       "SELECT * FROM KLIENT WHERE ROK=2024", ""},
      {"SELECT * FROM KLIENT WHERE /*$TOP*/ID<100/*^TOP*/", "NIL, 'ORDER BY KOD', NIL, NIL",
       "SELECT * FROM KLIENT ORDER BY KOD", ""},
  };
  for (const Case& c : cases) {
    ev("oM:executeReader(\"" + c.base + "\")");
    ASSERT_EQ(info(), c.base);
    Value pair = ev(std::string("oM:BuildQuery(") + c.args + ")");
    ASSERT_TRUE(pair.isArray()) << c.base;
    EXPECT_EQ(pair.arr()->items.at(0).str(), c.data) << c.base << " / " << c.args;
    EXPECT_EQ(pair.arr()->items.at(1).str(), c.count) << c.base << " / " << c.args;
    ev("oM:closeReader()");
  }
}

TEST_F(Paging, RequeryReadsAPageCountsAndReplacesTheOldArea) {
  reader("SELECT * FROM TOWAR");
  ev("M->nNew := oM:requery(NIL, NIL, NIL, 2, 50, @nCount)");
  EXPECT_EQ(show("{nCount, nNew == Select(), nNew != nOld, RecCount(), FIELD->ID, DbFilter(),"
                 " (DbGoBottom(), FIELD->ID)}"),
            "{120, .T., .T., 50, 51, , 100}");
  EXPECT_EQ(show("(DbSelectArea(nOld), Used())"), ".F.");
  // The host's diagnostics and browser registered the new area last.
  std::vector<std::string> registered;
  for (const lk::app::HostEvent& e : hooks_.events())
    if (e.hook.find("zarejestrujWorkSpace") != std::string::npos) registered.push_back(e.hook + " " + e.text);
  ASSERT_GE(registered.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(registered.end() - 2, registered.end()),
            (std::vector<std::string>{"Diagnostyka:zarejestrujWorkSpace zarejestrujWorkSpace(" + show("nNew") + ")",
                                      "ProstaPrzegladarka:zarejestrujWorkSpace " + show("nNew")}));
  // The page's own text pages again, without nesting.
  ev("DbSelectArea(nNew)");
  ev("M->nNew := oM:requery(NIL, NIL, .F., 3, 50, @nCount)");
  EXPECT_EQ(show("{nCount, RecCount(), FIELD->ID}"), "{120, 20, 101}");
  EXPECT_EQ(info(), pageText("SELECT * FROM TOWAR", "ORDER BY ID", 101, 150));
}

TEST_F(Paging, RequeryCarriesTheFilterAndQueryLeavesItsResultOpen) {
  reader("SELECT * FROM TOWAR");
  ev("DbSetFilter('FIELD->ID > 60')");
  ev("M->nNew := oM:requery(NIL, NIL, .F., 2, 50, @nCount)");
  EXPECT_EQ(show("{DbFilter(), nCount}"), "{FIELD->ID > 60, 120}");

  ev("M->nOld := Select()");
  EXPECT_EQ(show("oM:query('ID > 90')"), ".T.");
  EXPECT_EQ(show("{Select() != nOld, DbFilter(), (DbGoTop(), FIELD->ID), (DbGoBottom(), FIELD->ID)}"),
            "{.T., FIELD->ID > 60, 91, 120}");
  ev("XQLCLOSE()");
  EXPECT_EQ(show("{Select() == nOld, Used(), RecCount()}"), "{.T., .T., 50}");
}

TEST_F(Paging, RequeryKeepsThePositionById) {
  reader("SELECT * FROM TOWAR");
  ev("DbGoTo(30)");
  ev("oM:requery(NIL, NIL, NIL, 1, 50, @nCount)");
  EXPECT_EQ(show("FIELD->ID"), "30");
  // The current ID deleted in the meantime: the one that followed it.
  ev("oM:executeNonQuery('DELETE FROM TOWAR WHERE ID = 30')");
  ev("oM:requery(NIL, NIL, NIL, 1, 50, @nCount)");
  EXPECT_EQ(show("{FIELD->ID, nCount}"), "{31, 119}");
  // Both gone: the first record.
  ev("oM:executeNonQuery('DELETE FROM TOWAR WHERE ID IN (31, 32)')");
  ev("oM:requery(NIL, NIL, NIL, 1, 50, @nCount)");
  EXPECT_EQ(show("{FIELD->ID, RecNo(), nCount}"), "{1, 1, 117}");
  // goToId straight: a deleted first ID lands on the second.
  ev("oM:goToId({30, 45})");
  EXPECT_EQ(show("FIELD->ID"), "45");
  ev("oM:goToId({})");
  EXPECT_EQ(show("FIELD->ID"), "45");
  // On the last row the second ID is what the end of the table gives, and the pointer stays.
  Value atEnd = ev("(DbGoBottom(), DbSkip(), FIELD->ID)");
  EXPECT_EQ(show("{(DbGoBottom(), M->aPos := oM:getCurrentId(), RecNo()), aPos[1], Eof()}"), "{50, 53, .F.}");
  EXPECT_TRUE(lk::exactEquals(ev("aPos[2]"), atEnd) || (ev("aPos[2]").isNil() && atEnd.isNil()));
  lk::memvar::releasePublic("aPos");
}

TEST_F(Paging, ATopTagOrAResultWithoutIdKeepsNoPosition) {
  reader("SELECT * FROM TOWAR WHERE /*$TOP*/ID <= 100/*^TOP*/");
  ev("DbGoTo(40)");
  ev("oM:requery(NIL, NIL, NIL, 1, 50, @nCount)");
  EXPECT_EQ(show("{FIELD->ID, nCount}"), "{1, 120}");
  reader("SELECT NAZWA FROM TOWAR");
  ev("DbGoTo(5)");
  size_t counted = countsSent();
  // No page: no count text, so the last count is reported.
  ev("M->nCount := 0");
  ev("oM:requery(NIL, 'ORDER BY NAZWA DESC', NIL, NIL, NIL, @nCount)");
  EXPECT_EQ(show("{RecNo(), ALLTRIM(FIELD->NAZWA), nCount, RecCount()}"), "{1, T99, 120, 120}");
  EXPECT_EQ(countsSent(), counted);
}

TEST_F(Paging, CountsAsTheSwitchesSay) {
  reader("SELECT * FROM TOWAR");
  ev("M->nCount := -1");
  ev("oM:requery(NIL, NIL, NIL, 1, 50, @nCount)");
  EXPECT_EQ(show("nCount"), "-1");
  EXPECT_EQ(countsSent(), 0u);
  ev("M->nCount := 0");
  ev("oM:requery(NIL, NIL, NIL, 1, 50, @nCount)");
  EXPECT_EQ(show("nCount"), "120");
  // Ignoring: the last count, also when the table changed.
  ev("oM:executeNonQuery('DELETE FROM TOWAR WHERE ID > 100')");
  ev("oM:ignoreCountOnRequery := .T.");
  ev("M->nCount := 0");
  ev("oM:requery(NIL, NIL, NIL, 1, 50, @nCount)");
  EXPECT_EQ(show("nCount"), "120");
  EXPECT_EQ(countsSent(), 1u);
  // Only counting: the old area stays current and open.
  ev("(oM:ignoreCountOnRequery := .F., oM:onlyGetCountOnRequery := .T.)");
  ev("M->nOld := Select()");
  EXPECT_EQ(show("{oM:requery(NIL, NIL, NIL, 1, 50, @nCount) == nOld, Select() == nOld, Used(), nCount}"),
            "{.T., .T., .T., 100}");
}

TEST_F(Paging, BadArgumentsAreClearErrors) {
  reader("SELECT * FROM TOWAR");
  struct Case {
    const char* call;
    const char* says;
  };
  const Case cases[] = {
      {"oM:BuildQuery(5)", "condition"},
      {"oM:query(NIL, {})", "order clause"},
      {"oM:requery(NIL, NIL, NIL, '2', 50)", "page"},
      {"oM:requery(NIL, NIL, 1)", "keeping the position"},
      {"oM:requery(NIL, NIL, NIL, 1, 50, 'x')", "count"},
      {"oM:goToId(7)", "pair"},
  };
  for (const Case& c : cases) {
    std::string error = failure(c.call);
    EXPECT_NE(error.find(c.says), std::string::npos) << c.call << ": " << error;
  }
  EXPECT_EQ(show("{Select() == nOld, Used()}"), "{.T., .T.}");
}

}  // namespace
}  // namespace sqltest
