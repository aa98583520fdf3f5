// Tags written as SQL comments, and the routing of a table to SQL Server or DBF.

#include "sqlserver/sqlserver.h"
#include "sqlserver/sqlserver_support.h"

namespace sqltest {
namespace {

namespace tags = lk::sqlserver::tags;

struct TagCase {
  const char* text;
  const char* name;
  const char* cut;
  const char* removed;
  const char* appended;  // with the addition "+X"
};

TEST(Tags, MarkersAndRegions) {
  EXPECT_EQ(tags::tag("ORDER BY ID", "ORDERBY"), "/*$ORDERBY*/ORDER BY ID/*^ORDERBY*/");
  EXPECT_EQ(tags::beginMarker("TOP").size(), 8u);
  const TagCase cases[] = {
      {"/*$ORDERBY*/ORDER BY ID/*^ORDERBY*/", "ORDERBY", "ORDER BY ID", "", "/*$ORDERBY*/ORDER BY ID+X/*^ORDERBY*/"},
      // The content comes back trimmed; a text without the tag keeps its own blanks.
      {"A /*$T*/  x  /*^T*/ B", "T", "x", "A B", "A /*$T*/  x  +X/*^T*/ B"},
      {"  no tag  ", "T", "  no tag  ", "  no tag  ", "  no tag  "},
      // The name compares with its case.
      {"/*$top*/x/*^top*/", "TOP", "/*$top*/x/*^top*/", "/*$top*/x/*^top*/", "/*$top*/x/*^top*/"},
      // Blanks on both sides: one stays. On one side only: it stays.
      {"A /*$T*/x/*^T*/ B", "T", "x", "A B", "A /*$T*/x+X/*^T*/ B"},
      {"A/*$T*/x/*^T*/ B", "T", "x", "A B", "A/*$T*/x+X/*^T*/ B"},
      {"A /*$T*/x/*^T*/B", "T", "x", "A B", "A /*$T*/x+X/*^T*/B"},
      // A condition dropped from the end takes its WHERE or its AND along.
      {"SELECT * FROM K WHERE /*$S*/A=1/*^S*/", "S", "A=1", "SELECT * FROM K", "SELECT * FROM K WHERE /*$S*/A=1+X/*^S*/"},
      {"SELECT * FROM K WHERE B=2 AND /*$S*/A=1/*^S*/", "S", "A=1", "SELECT * FROM K WHERE B=2",
       "SELECT * FROM K WHERE B=2 AND /*$S*/A=1+X/*^S*/"},
      // Only at the very end: WHERE directly followed by AND stays.
      {"SELECT * FROM K WHERE /*$S*/A=1/*^S*/ AND B=2", "S", "A=1", "SELECT * FROM K WHERE AND B=2",
       "SELECT * FROM K WHERE /*$S*/A=1+X/*^S*/ AND B=2"},
      // Cleaned without the tag too, in upper case only.
      {"SELECT * FROM K WHERE A=1 AND", "S", "SELECT * FROM K WHERE A=1 AND", "SELECT * FROM K WHERE A=1",
       "SELECT * FROM K WHERE A=1 AND"},
      {"SELECT * FROM K WHERE A=1 and", "S", "SELECT * FROM K WHERE A=1 and", "SELECT * FROM K WHERE A=1 and",
       "SELECT * FROM K WHERE A=1 and"},
      // Tags of two names nest.
      {"/*$A*/1 /*$B*/2/*^B*/ 3/*^A*/", "B", "2", "/*$A*/1 3/*^A*/", "/*$A*/1 /*$B*/2+X/*^B*/ 3/*^A*/"},
      // A begin marker with no end marker after it holds no region: nothing is cut, dropped or extended.
      {"A /*$T*/x", "T", "A /*$T*/x", "A /*$T*/x", "A /*$T*/x"},
      {"/*^T*/A /*$T*/x", "T", "/*^T*/A /*$T*/x", "/*^T*/A /*$T*/x", "/*^T*/A /*$T*/x"},
      // An end marker before the begin marker is not its end; the one after it is.
      {"/*^T*/A /*$T*/x/*^T*/ B", "T", "x", "/*^T*/A B", "/*^T*/A /*$T*/x+X/*^T*/ B"},
  };
  for (const TagCase& c : cases) {
    EXPECT_EQ(tags::cut(c.text, c.name), c.cut) << c.text;
    EXPECT_EQ(tags::remove(c.text, c.name), c.removed) << c.text;
    EXPECT_EQ(tags::append(c.text, c.name, "+X"), c.appended) << c.text;
  }
  EXPECT_TRUE(tags::isTag("x /*$T*/", "T"));  // the begin marker alone says there is one
  EXPECT_FALSE(tags::isTag("/*$t*/x/*^t*/", "T"));
}

class Methods : public SqlTest {};

TEST_F(Methods, TagMethodsAnswerByMessageAndRefuseOtherValues) {
  manager();
  EXPECT_EQ(show("oM:CutTag(oM:Tag(' a ', 'SELECT'), 'SELECT')"), "a");
  EXPECT_EQ(show("{oM:BeginTag('X'), oM:EndTag('X'), oM:IsTag('/*$X*/', 'X')}"), "{/*$X*/, /*^X*/, .T.}");
  EXPECT_EQ(show("oM:AppendToTag('/*$W*/A/*^W*/', 'W', ' AND B')"), "/*$W*/A AND B/*^W*/");
  EXPECT_EQ(show("oM:removeTag('SELECT 1 WHERE /*$W*/A/*^W*/', 'W')"), "SELECT 1");
  for (const char* bad : {"oM:CutTag(5, 'T')", "oM:IsTag('x', NIL)", "oM:AppendToTag('x', 'T', {})", "oM:Tag()"})
    EXPECT_NE(failure(bad), "") << bad;
}

struct RouteCase {
  const char* setup;  // members set before the question
  const char* question;
  bool answer;
};

TEST_F(Methods, RoutingOfTablesAndQueryTexts) {
  const RouteCase cases[] = {
      {"", "oM:isSQLTable('KLIENT')", false},
      {"", "oM:isSQLTable('select * from klient')", true},
      {"", "oM:isSQLTable('Select')", true},
      {"", "oM:isSQLTable(' SELECT * FROM KLIENT')", false},
      {"oM:cDriver := 'SQL Server', oM:aTable := AClone(SqlManager():allTables)", "oM:isSQLTable('klient')", true},
      {"oM:cDriver := 'SQL Server', oM:aTable := AClone(SqlManager():allTables)", "oM:isSQLTable('INWENT')", false},
      {"oM:cDriver := 'SQL Server', oM:aTable := {'*'}", "oM:isSQLTable('INWENT')", true},
      // Whole names: a listed KLIENTG does not route KLIENT, nor KLIENT a longer name.
      {"oM:cDriver := 'SQL Server', oM:aTable := {'KLIENTG'}", "oM:isSQLTable('KLIENT')", false},
      {"oM:cDriver := 'SQL Server', oM:aTable := {'KLIENT'}", "oM:isSQLTable('KLIENTG')", false},
      {"oM:cDriver := 'SQL Server', oM:aTable := {}", "oM:isSQLTable('KLIENT')", false},
      {"oM:aTable := {'KLIENT'}", "oM:isSQLTable('KLIENT')", false},  // no driver
      {"oM:forceDBF := .T.", "oM:isSQLTable('SELECT 1')", false},
      {"oM:forceDBF := .T.", "oM:isSQLTable('SELECT 1', .F.)", true},
      {"oM:forceSQL := .T.", "oM:isSQLTable('KLIENT')", true},
      {"oM:forceSQL := .T., oM:forceDBF := .T.", "oM:isSQLTable('KLIENT')", true},
      {"oM:forceSQL := .T.", "oM:isSQLTable('KLIENT', .F.)", false},
      {"", "oM:isSQLTable()", false},  // no name, no work area in use
  };
  for (const RouteCase& c : cases) {
    manager("SqlManager():new('')");
    if (*c.setup) ev(std::string("(") + c.setup + ")");
    EXPECT_EQ(ev(c.question).logicOr(!c.answer), c.answer) << c.setup << " / " << c.question;
  }
  EXPECT_NE(failure("oM:isSQLTable(5)"), "");
}

TEST_F(Methods, RoutingWithoutANameAsksTheCurrentWorkArea) {
  ev("DbCreate(" + q(dir_ / "KLIENT") + ", {{'KOD', 'C', 5, 0}})");
  ev("DbUseArea(.T., 'DBFNTX', " + q(dir_ / "KLIENT") + ")");
  manager("SqlManager():new('SQL Server', NIL, NIL, NIL, NIL, {'KLIENT'})");
  // The data file's path is never a table name.
  EXPECT_FALSE(ev("oM:isSQLTable('')").logicOr(true));
  ev("oM:aTable := {'*'}");
  EXPECT_TRUE(ev("oM:isSQLTable('  ')").logicOr(false));
}

TEST_F(Methods, TheDictionaryMakesARealManagerThatRoutesNoTableWithoutSettings) {
  lk::memvar::setPublic("oSqlManager", Value());
  ev("XdlEngine():Initialize()");
  EXPECT_EQ(show("{oSqlManager:className(), XDLISSQLTABLE('KLIENT'), XDLISSQLTABLE('SELECT 1')}"),
            "{SqlManager, .F., .T.}");
}

}  // namespace
}  // namespace sqltest
