// The Transact-SQL the manager writes: column, table, index, database, login
// and function texts as golden texts, the catalogue lookup of an index through
// XQL, and the table script files written from a dictionary file.

#include <filesystem>

#include "sqlserver/catalogue_support.h"

namespace sqltest {
namespace {

namespace fs = std::filesystem;

// Each table stands for one case: KLIENT has the column types and three kinds of index entry,
// KLIENTG is a single table, ROCZNA names ROK itself, ZID names ID itself, and MALE spells its
// column in mixed case. CENNIK is left out, which the script file test relies on.
const char* const kDictionary = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<xdl>
  <table name="KLIENT">
    <structure>
      <column type="C" length="40">NAZWA</column>
      <column type="N" length="12" precision="2">SALDO</column>
      <column type="M" length="10">UWAGI</column>
      <column type="D" length="8">DATA</column>
      <column type="L" length="1">AKTYWNY</column>
    </structure>
    <index order="1"><dbf>NAZWA</dbf><sql>[NAZWA]</sql></index>
    <index order="2">SALDO</index>
    <index order="3"><dbf>DTOS(DATA)</dbf><sql createIndex="false">[DATA], [ID]</sql></index>
  </table>
  <table name="KLIENTG" isSingleTable="true"><structure><column type="C" length="5">KOD</column></structure></table>
  <table name="TOWAR"><structure><column type="C" length="5">KOD</column></structure></table>
  <table name="ROCZNA"><structure><column type="N" length="4">ROK</column><column type="C" length="3">X</column></structure></table>
  <table name="ZID"><structure><column type="I" length="19">ID</column><column type="C" length="2">A</column></structure></table>
  <table name="MALE"><structure><column type="C" length="10">Nazwa</column></structure></table>
</xdl>
)xml";

// Lines joined, each ended with CR LF.
std::string crlf(std::initializer_list<std::string> lines) {
  // The last line gets its CR LF too, so a text that must go on without a line end, such as
  // "CONSTRAINT [PK_KLIENT] ", is joined outside this function.
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// Starts after the constraint name, so the CREATE and ALTER scripts can both put their own
// "CONSTRAINT [PK_...] " before it. It ends with CR LF, and the two spaces after PAD_INDEX are
// part of the compared text.
const std::string kPk =
    crlf({"PRIMARY KEY CLUSTERED ([ID] ASC)",
          "WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS = ON, "
          "ALLOW_PAGE_LOCKS = ON)"});
// Begins with a space and has no line end, because it follows the closing bracket of the column
// list directly.
const std::string kIndexOptions =
    " WITH (PAD_INDEX = OFF, STATISTICS_NORECOMPUTE = OFF, SORT_IN_TEMPDB = OFF, DROP_EXISTING = OFF, ONLINE = OFF, "
    "ALLOW_ROW_LOCKS = ON, ALLOW_PAGE_LOCKS = ON) ON [PRIMARY]";

// The columns come in already bracketed, as the catalogue gives them. The table name is not
// escaped here, so the tests with special characters write out their expected text in full.
std::string createIndex(const std::string& t, int n, const std::string& columns) {
  return "CREATE NONCLUSTERED INDEX [IX_" + t + "_" + std::to_string(n) + "] ON [dbo].[" + t + "] (" + columns + ")" +
         kIndexOptions;
}
// The index name appears twice in different forms, as a text literal in the lookup and as a
// bracketed identifier in the DROP. For plain names both read the same.
std::string dropIndex(const std::string& t, int n) {
  std::string ix = "IX_" + t + "_" + std::to_string(n);
  return "IF EXISTS(SELECT * FROM sys.indexes WHERE name='" + ix + "') BEGIN DROP INDEX [" + ix + "] ON [dbo].[" + t +
         "] END";
}

// Uses kPk while it is being initialised, so it must stay below it: constants of one source file
// are initialised in the order they are written.
const std::string kKlientCreate =
    crlf({"CREATE TABLE [dbo].[KLIENT](", "[ID] [BIGINT] NOT NULL IDENTITY(1,1),", "[FIRMA_ID] [NUMERIC](10,0) NULL,",
          "[ROK] [NUMERIC](4,0) NULL,", "[NAZWA] [NCHAR](40) COLLATE Polish_CI_AS NULL,", "[SALDO] [NUMERIC](12,2) NULL,",
          "[UWAGI] [NTEXT] NULL,", "[DATA] [DATETIME] NULL,", "[AKTYWNY] [BIT] NULL,"}) +
    "CONSTRAINT [PK_KLIENT] " + kPk +
    crlf({") ON [PRIMARY]", "GO", "ALTER TABLE [dbo].[KLIENT] ADD CONSTRAINT [DF_KLIENT_FIRMA_ID] DEFAULT 0 FOR FIRMA_ID",
          "GO"});

// KLIENT as the ODBC engine reports it when it has every target column: in
// another order, NCHAR as W, NTEXT as Q, NUMERIC(12,2) one longer.
const char* const kKlientLive =
    "{{'ZMI_DATA', 'D', 8, 0}, {'NAZWA', 'W', 40, 0}, {'ID', 'I', 19, 0}, {'UWAGI', 'Q', 1073741823, 0},"
    " {'SALDO', 'N', 13, 2}, {'FIRMA_ID', 'N', 10, 0}, {'ROK', 'N', 4, 0}, {'AKTYWNY', 'L', 1, 0},"
    " {'DATA', 'D', 8, 0}, {'WST_UZYTK', 'C', 25, 0}, {'WST_DATA', 'D', 8, 0}, {'ZMI_UZYTK', 'W', 25, 0}}";

// Most of the script texts are produced without any session, so the fixture only loads the
// dictionary. Tests that look up indexes call manager() themselves and then catalogue() to say
// what the server finds.
class Ddl : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    dictionary(kDictionary);
  }
  // The catalogue answers as SQL Server does: the assignment batch gives a
  // result without columns, then the final SELECT one row: the given indexes
  // with their columns (padded as CHAR(255) comes), every other one missing (NULL).
  void catalogue(const std::vector<std::pair<std::string, std::string>>& indexes) {
    // The key holds the closing apostrophe of the index name, so the answer for IX_KLIENT_2 does
    // not fit a lookup of IX_KLIENT_20.
    for (const auto& [name, columns] : indexes) {
      // Pads to the 255 characters of the CAST, so "[NAZWA]" gets 248 spaces. A list longer than
      // 255 would make the unsigned subtraction wrap round to a huge count.
      std::string padded = columns + std::string(255 - columns.size(), ' ');
      script->answers.push_back(
          {"'" + name + "' SELECT", {lk::sql::ResultSet{}, oneValue("IX_DEF", lk::sql::kSqlChar, Value(padded))}});
    }
    // The alias in this key occurs in the lookups of the listed indexes as well, so the general
    // answer is added after the particular ones.
    script->answers.push_back({"AS IX_DEF", {lk::sql::ResultSet{}, oneValue("IX_DEF", lk::sql::kSqlChar, Value())}});
  }
  std::vector<std::string> catalogueTexts() const {
    std::vector<std::string> out;
    // Recognises a lookup by the alias of its final SELECT and keeps the order of sending, so
    // front() and back() are the first and last index asked for.
    for (const std::string& s : sent())
      if (s.find("AS IX_DEF") != std::string::npos) out.push_back(s);
    return out;
  }
  // A result that is not a text becomes a visible marker, so a NIL cannot pass where an empty
  // script is expected.
  static std::string text(const std::string& expr) { return std::string(ev(expr).strOr("<not a text>")); }
  std::string tables() const { return definitions() + "/Sql/dbo/Tables"; }
};

TEST_F(Ddl, ColumnDefinitionsByTypeLetter) {
  // The noIdentity text is put in as the method's third argument: .T. takes IDENTITY off the ID
  // column, while NIL and .F. leave it on.
  struct Case {
    const char* row;
    const char* noIdentity;
    const char* expected;
  };
  // The less plain rows: a length of 10.4 is written as 10, a trailing space in a name is kept,
  // and a closing bracket inside a name is doubled. The letters 'W' and lower-case 'c' are not
  // known types here and give an empty text, not an error.
  const Case cases[] = {
      {"{'ID', 'I', 19, 0}", "NIL", "[ID] [BIGINT] NOT NULL IDENTITY(1,1)"},
      {"{'ID', 'I', 19, 0}", ".T.", "[ID] [BIGINT] NOT NULL"},
      {"{'WST_UZYTK', 'C', 25, 0}", "NIL", "[WST_UZYTK] [NCHAR](25) COLLATE Polish_CI_AS NULL"},
      {"{'UWAGI', 'M', 10, 0}", ".T.", "[UWAGI] [NTEXT] NULL"},
      {"{'AKTYWNY', 'L', 1, 0}", "NIL", "[AKTYWNY] [BIT] NULL"},
      {"{'SALDO', 'N', 12, 2}", "NIL", "[SALDO] [NUMERIC](12,2) NULL"},
      {"{'FIRMA_ID', 'N', 10, 0}", ".F.", "[FIRMA_ID] [NUMERIC](10,0) NULL"},
      {"{'DATA', 'D', 8, 0}", "NIL", "[DATA] [DATETIME] NULL"},
      {"{'NAZWA ', 'C', 10.4, 0}", "NIL", "[NAZWA ] [NCHAR](10) COLLATE Polish_CI_AS NULL"},
      {"{'A]B', 'C', 3, 0}", "NIL", "[A]]B] [NCHAR](3) COLLATE Polish_CI_AS NULL"},
      {"{'X', 'W', 5, 0}", "NIL", ""},
      {"{'X', 'c', 5, 0}", "NIL", ""},
  };
  // The table name 'T' leaves no trace in the result, and the instance call further down passes
  // NIL in its place.
  for (const Case& c : cases)
    EXPECT_EQ(text(std::string("SqlManager():columnSQL('T', ") + c.row + ", " + c.noIdentity + ")"), c.expected)
        << c.row;
  // A class method answers an instance too.
  EXPECT_EQ(text("SqlManager():new(''):columnSQL(NIL, {'L', 'L', 1, 0})"), "[L] [BIT] NULL");
  // Checks the constant by itself first, since the longer expected scripts are built from it.
  EXPECT_EQ(text("SqlManager():generatePKConstraintSQL()"), kPk);
}

TEST_F(Ddl, CreateScriptsPutTheServiceColumnsFirst) {
  // NUMERIC keeps its precision from the dictionary, while memo, date and logical columns lose
  // their dictionary lengths, because NTEXT, DATETIME and BIT take none.
  EXPECT_EQ(text("SqlManager():generateCreateTableSQL('KLIENT')"), kKlientCreate);
  struct Case {
    const char* table;
    std::vector<std::string> columns;  // the column lines, in order
  };
  const Case cases[] = {
      // A single table gets no ROK; one with its own ROK gets no second one.
      {"KLIENTG", {"[ID] [BIGINT] NOT NULL IDENTITY(1,1),", "[FIRMA_ID] [NUMERIC](10,0) NULL,",
                   "[KOD] [NCHAR](5) COLLATE Polish_CI_AS NULL,"}},
      {"ROCZNA", {"[ID] [BIGINT] NOT NULL IDENTITY(1,1),", "[FIRMA_ID] [NUMERIC](10,0) NULL,",
                  "[ROK] [NUMERIC](4,0) NULL,", "[X] [NCHAR](3) COLLATE Polish_CI_AS NULL,"}},
      // A structure that names ID itself gets a second row of that name.
      {"ZID", {"[ID] [BIGINT] NOT NULL IDENTITY(1,1),", "[FIRMA_ID] [NUMERIC](10,0) NULL,", "[ROK] [NUMERIC](4,0) NULL,",
               "[ID] [BIGINT] NOT NULL IDENTITY(1,1),", "[A] [NCHAR](2) COLLATE Polish_CI_AS NULL,"}},
  };
  // The frame around the column lines is the same for each table, so only those lines are listed
  // in the cases and the rest is built from the name.
  for (const Case& c : cases) {
    std::string t = c.table;
    std::string expected = "CREATE TABLE [dbo].[" + t + "](\r\n";
    // Every column line ends with a comma, the last one included, because the primary key
    // constraint follows it in the same list.
    for (const std::string& l : c.columns) expected += l + "\r\n";
    expected += "CONSTRAINT [PK_" + t + "] " + kPk +
                crlf({") ON [PRIMARY]", "GO",
                      "ALTER TABLE [dbo].[" + t + "] ADD CONSTRAINT [DF_" + t + "_FIRMA_ID] DEFAULT 0 FOR FIRMA_ID",
                      "GO"});
    EXPECT_EQ(text("SqlManager():generateCreateTableSQL('" + t + "')"), expected) << t;
  }
}

TEST_F(Ddl, AlterScriptIsEmptyForAnUpToDateTableAndAsksNothing) {
  manager();
  // Gives KLIENT an index, so that a rebuild would have something to find; the last check shows
  // that it was not even asked for.
  catalogue({{"IX_KLIENT_1", "[NAZWA]"}});
  // The array goes into a variable and not into the call as a literal, so the test can look at
  // what the method did to it.
  ev(std::string("M->aLive := ") + kKlientLive);
  // The reported types are brought to the dictionary's before comparing: W counts as C, the Q
  // column of length 1073741823 becomes a memo of 10, and NUMERIC 13 becomes 12. Sorted by name,
  // ZMI_UZYTK is then row 12, UWAGI row 8 and SALDO row 7, which are the places read next.
  EXPECT_EQ(text("SqlManager():generateAlterTableSQL('KLIENT', aLive)"), "");
  // The caller's array, normalised and sorted in place.
  EXPECT_EQ(show("{aLive[1][1], aLive[12][2], aLive[8][3], aLive[7][3]}"), "{AKTYWNY, C, 10, 12}");
  // Names that differ only in letter case are one column: the live NAZWA is the dictionary's Nazwa.
  ev("M->aLive := {{'ID', 'I', 19, 0}, {'FIRMA_ID', 'N', 10, 0}, {'ROK', 'N', 4, 0}, {'NAZWA', 'W', 10, 0},"
     " {'WST_UZYTK', 'W', 25, 0}, {'WST_DATA', 'D', 8, 0}, {'ZMI_UZYTK', 'W', 25, 0}, {'ZMI_DATA', 'D', 8, 0}}");
  EXPECT_EQ(text("SqlManager():generateAlterTableSQL('MALE', aLive)"), "");
  // The index lookups are made only when a column differs, so tables that are up to date cost no
  // queries to the catalogue.
  EXPECT_TRUE(catalogueTexts().empty());
}

TEST_F(Ddl, AlterScriptRebuildsTheNumberedIndexesAroundTheChanges) {
  manager();
  // Numbers 20 and 21 mark the edge of the search: index 20 is found and rebuilt, index 21 lies
  // beyond it and must appear nowhere in the script.
  catalogue({{"IX_KLIENT_1", "[NAZWA]"}, {"IX_KLIENT_3", "[DATA], [ID]"}, {"IX_KLIENT_20", "[SALDO]"},
             {"IX_KLIENT_21", "[ROK]"}});
  // NAZWA shorter, AKTYWNY missing, STARA no longer in the dictionary.
  ev(std::string("M->aLive := ") + kKlientLive);
  // ADel takes out AKTYWNY, the 8th row, moves the later rows up and leaves the 12th place empty
  // without shortening the array. STARA then fills that place, so the array still has twelve full
  // rows.
  ev("(aLive[2][3] := 30, ADel(aLive, 8), aLive[12] := {'STARA', 'C', 5, 0})");
  std::string alter = "ALTER TABLE [dbo].[KLIENT] ";
  // The order matters to SQL Server, which will not drop a column that an index still uses: first
  // the indexes go, then columns are added, altered and dropped, then the indexes return. They are
  // rebuilt from the lists the catalogue gave, with the padding trimmed, so index 20 comes back
  // although the dictionary does not have it.
  EXPECT_EQ(text("SqlManager():generateAlterTableSQL('KLIENT', aLive)"),
            crlf({dropIndex("KLIENT", 1), dropIndex("KLIENT", 3), dropIndex("KLIENT", 20),
                  alter + "ADD [AKTYWNY] [BIT] NULL",
                  alter + "ALTER COLUMN [NAZWA] [NCHAR](40) COLLATE Polish_CI_AS NULL", alter + "DROP COLUMN [STARA]",
                  createIndex("KLIENT", 1, "[NAZWA]"), createIndex("KLIENT", 3, "[DATA], [ID]"),
                  createIndex("KLIENT", 20, "[SALDO]")}));
  // Taken before the second table is compared, so the count covers KLIENT alone: one lookup for
  // each number from 1 to 20.
  std::vector<std::string> asked = catalogueTexts();
  ASSERT_EQ(asked.size(), 20u);
  EXPECT_NE(asked.front().find("'IX_KLIENT_1'"), std::string::npos);
  EXPECT_NE(asked.back().find("'IX_KLIENT_20'"), std::string::npos);

  // A case-only difference keeps the dictionary's spelling and drops nothing.
  ev("M->aLive := {{'ID', 'I', 19, 0}, {'FIRMA_ID', 'N', 10, 0}, {'ROK', 'N', 4, 0}, {'NAZWA', 'W', 8, 0},"
     " {'WST_UZYTK', 'W', 25, 0}, {'WST_DATA', 'D', 8, 0}, {'ZMI_UZYTK', 'W', 25, 0}, {'ZMI_DATA', 'D', 8, 0}}");
  // The live NAZWA has length 8 and the dictionary's Nazwa 10, which gives one ALTER COLUMN and
  // neither an ADD nor a DROP. MALE has no indexes in the catalogue, so no index statements
  // surround it.
  EXPECT_EQ(text("SqlManager():generateAlterTableSQL('MALE', aLive)"),
            crlf({"ALTER TABLE [dbo].[MALE] ALTER COLUMN [Nazwa] [NCHAR](10) COLLATE Polish_CI_AS NULL"}));
}

TEST_F(Ddl, AlterScriptOfAChangedIdAndAnAddedCompanyColumn) {
  manager();
  // With an empty list each lookup is answered with NULL, which keeps index statements out of the
  // expected script.
  catalogue({});
  ev(std::string("M->aLive := ") + kKlientLive);
  // ID reported as a plain number, FIRMA_ID missing.
  ev("(aLive[3] := {'ID', 'N', 19, 0}, ADel(aLive, 6), ASize(aLive, 11))");
  std::string alter = "ALTER TABLE [dbo].[KLIENT] ";
  // SQL Server does not alter a column that belongs to a primary key, so the constraint goes first
  // and comes back last. The altered ID has no IDENTITY, which ALTER COLUMN cannot add. The
  // default for FIRMA_ID is a separate statement and must follow the ADD of its column. kPk
  // already ends with CR LF, so the final one leaves an empty line.
  EXPECT_EQ(text("SqlManager():generateAlterTableSQL('KLIENT', aLive)"),
            crlf({alter + "DROP CONSTRAINT [PK_KLIENT]", alter + "ADD [FIRMA_ID] [NUMERIC](10,0) NULL",
                  alter + "ALTER COLUMN [ID] [BIGINT] NOT NULL",
                  alter + "ADD CONSTRAINT [DF_KLIENT_FIRMA_ID] DEFAULT 0 FOR FIRMA_ID"}) +
                alter + "ADD CONSTRAINT [PK_KLIENT] " + kPk + "\r\n");
}

TEST_F(Ddl, IndexStatementsQuoteTheTableName) {
  EXPECT_EQ(text("SqlManager():generateCreateIndexSQL('KLIENT', 2, '[FIRMA_ID], [ROK]')"),
            createIndex("KLIENT", 2, "[FIRMA_ID], [ROK]"));
  EXPECT_EQ(text("SqlManager():generateDropIndexSQL('KLIENT', 12)"), dropIndex("KLIENT", 12));
  // A name with both special characters tells the two quoting rules apart. Passing it through a
  // variable avoids having to quote it in the macro text as well.
  lk::memvar::setPublic("cT", Value("O'K]"));
  // Inside brackets the closing bracket is doubled and the apostrophe stays single, in the index
  // name and the table name alike.
  EXPECT_EQ(text("SqlManager():generateCreateIndexSQL(cT, 1, '[A]')"),
            "CREATE NONCLUSTERED INDEX [IX_O'K]]_1] ON [dbo].[O'K]]] ([A])" + kIndexOptions);
  // The same index name in both forms: the literal doubles the apostrophe and leaves the bracket,
  // the identifier does the opposite.
  EXPECT_EQ(text("SqlManager():generateDropIndexSQL(cT, 1)"),
            "IF EXISTS(SELECT * FROM sys.indexes WHERE name='IX_O''K]_1') BEGIN DROP INDEX [IX_O'K]]_1] ON "
            "[dbo].[O'K]]] END");
  // Public variables outlive the expression that used them, so the name is released before another
  // test can see it.
  lk::memvar::releasePublic("cT");
}

TEST_F(Ddl, DatabaseLoginFunctionAndDropScripts) {
  // Holds an apostrophe and a closing bracket, so each place in the scripts shows whether it is
  // quoted as a literal or as an identifier.
  lk::memvar::setPublic("cDb", Value("Ba'za]"));
  struct Option {
    const char* option;
    const char* value;
  };
  // Listed in the order of the script, which the comparison depends on. Options that have no
  // separate value have an empty one.
  const Option options[] = {
      {"ANSI_NULL_DEFAULT", "OFF"}, {"ANSI_NULLS", "OFF"}, {"ANSI_PADDING", "OFF"}, {"ANSI_WARNINGS", "OFF"},
      {"ARITHABORT", "OFF"}, {"AUTO_CLOSE", "OFF"}, {"AUTO_CREATE_STATISTICS", "ON"}, {"AUTO_SHRINK", "OFF"},
      {"AUTO_UPDATE_STATISTICS", "ON"}, {"CURSOR_CLOSE_ON_COMMIT", "OFF"}, {"CURSOR_DEFAULT", "GLOBAL"},
      {"CONCAT_NULL_YIELDS_NULL", "OFF"}, {"NUMERIC_ROUNDABORT", "OFF"}, {"QUOTED_IDENTIFIER", "OFF"},
      {"RECURSIVE_TRIGGERS", "OFF"}, {"DISABLE_BROKER", ""}, {"AUTO_UPDATE_STATISTICS_ASYNC", "OFF"},
      {"DATE_CORRELATION_OPTIMIZATION", "OFF"}, {"PARAMETERIZATION", "SIMPLE"}, {"READ_COMMITTED_SNAPSHOT", "OFF"},
      {"READ_WRITE", ""}, {"RECOVERY SIMPLE", ""}, {"MULTI_USER", ""}, {"PAGE_VERIFY CHECKSUM", ""}};
  std::string expected =
      "CREATE DATABASE [Ba'za]]] ON PRIMARY ( NAME = N'Ba''za]', FILENAME = N'C:\\Sql\\Ba''za].mdf', SIZE = 150MB, "
      "FILEGROWTH = 50MB ) LOG ON ( NAME = N'Ba''za]_log', FILENAME = N'C:\\Sql\\Ba''za]_log.ldf', SIZE = 1024KB, "
      "FILEGROWTH = 10%) COLLATE Polish_CI_AS ";
  // The space before the value is written even when the value is empty, so such options end with
  // two spaces, as in "SET MULTI_USER  ALTER".
  for (const Option& o : options) expected += std::string("ALTER DATABASE [Ba'za]]] SET ") + o.option + " " + o.value + " ";
  expected += "IF NOT EXISTS (SELECT name FROM sys.filegroups WHERE is_default=1 AND name = N'PRIMARY') ALTER DATABASE "
              "[Ba'za]]] MODIFY FILEGROUP [PRIMARY] DEFAULT";
  // The file paths are put together in the macro from the raw name; the method doubles the
  // apostrophe when it places them in N'...' literals.
  EXPECT_EQ(text("SqlManager():generateCreateDatabaseSQL(cDb, 'C:\\Sql\\' + cDb + '.mdf', 'C:\\Sql\\' + cDb + "
                 "'_log.ldf')"),
            expected);
  // The whole database script is a single line without GO, unlike the table scripts.
  EXPECT_EQ(expected.find('\r'), std::string::npos);
  EXPECT_NE(expected.find("SET MULTI_USER  ALTER"), std::string::npos);
  // One space stands before the missing value and one after it, hence the two at the end.
  EXPECT_EQ(text("SqlManager():generateAlterDatabaseSQL('B', 'READ_WRITE')"), "ALTER DATABASE [B] SET READ_WRITE  ");

  lk::memvar::setPublic("cUser", Value("ja]n"));
  lk::memvar::setPublic("cPass", Value("ha'slo"));
  // The driver name picks the form of the script: exactly this name gives CREATE LOGIN and ALTER
  // ROLE. The password is a literal, so its apostrophe is doubled, while user and database names
  // are bracketed.
  EXPECT_EQ(text("SqlManager():generateCreateLoginAndUserSQL('SQL Server Native Client 11.0', cDb, cUser, cPass)"),
            crlf({"USE [master]",
                  "CREATE LOGIN [ja]]n] WITH PASSWORD=N'ha''slo', DEFAULT_DATABASE=[Ba'za]]], CHECK_EXPIRATION=OFF, "
                  "CHECK_POLICY=OFF",
                  "USE [Ba'za]]]", "CREATE USER [ja]]n] FOR LOGIN [ja]]n] WITH DEFAULT_SCHEMA=[dbo]",
                  "ALTER ROLE [db_datareader] ADD MEMBER [ja]]n]", "ALTER ROLE [db_datawriter] ADD MEMBER [ja]]n]",
                  "ALTER ROLE [db_ddladmin] ADD MEMBER [ja]]n]", "GRANT EXECUTE TO [ja]]n];"}));
  // The other form passes the names to stored procedures as literals, where the bracket stays
  // single. USE and GRANT still take identifiers, so there the same names have it doubled.
  std::string procedures =
      crlf({"USE [master]", "EXEC sp_addlogin @loginame=N'ja]n', @passwd=N'ha''slo', @defdb=N'Ba''za]'",
            "USE [Ba'za]]]", "EXEC sp_adduser @loginame=N'ja]n', @name_in_db=N'ja]n'",
            "EXEC sp_addrolemember 'db_datareader', 'ja]n'", "EXEC sp_addrolemember 'db_datawriter', 'ja]n'",
            "EXEC sp_addrolemember 'db_ddladmin', 'ja]n'", "GRANT EXECUTE TO [ja]]n];"});
  // Another driver family, a near miss in the version number and an empty name all fall back to
  // the stored procedures, so the match is on the full name and not on its beginning.
  for (const char* driver : {"ODBC Driver 17 for SQL Server", "SQL Server Native Client 11.1", ""})
    EXPECT_EQ(text(std::string("SqlManager():generateCreateLoginAndUserSQL('") + driver + "', cDb, cUser, cPass)"),
              procedures)
        << driver;

  lk::memvar::setPublic("cFn", Value("fn'X]"));
  // The GO before the source is needed because SQL Server wants CREATE FUNCTION to be the first
  // statement of its batch. The source goes in as given, with its own line break, and the third
  // argument does not show in the text.
  EXPECT_EQ(text("SqlManager():generateCreateFunctionSQL(cFn, 'CREATE FUNCTION x() ' + Chr(13) + Chr(10) + 'GO', "
                 "'varto')"),
            crlf({"IF EXISTS (SELECT 1 FROM INFORMATION_SCHEMA.ROUTINES WHERE ROUTINE_NAME = 'fn''X]' AND "
                  "ROUTINE_SCHEMA = 'dbo' AND ROUTINE_TYPE = 'FUNCTION')",
                  "EXEC ('DROP FUNCTION [dbo].[fn'X]]]')", "GO", "CREATE FUNCTION x() ", "GO"}));
  EXPECT_EQ(show("SqlManager():generateDropDatabaseSQL()"), "");
  for (const char* v : {"cDb", "cUser", "cPass", "cFn"}) lk::memvar::releasePublic(v);
}

TEST_F(Ddl, IndexLookupThroughTheNamedQueryEngine) {
  manager();
  catalogue({{"IX_KLIENT_1", "[FIRMA_ID], [ROK]"}});
  // Prepared for the last step: only the lookup of index 9 meets this error.
  script->errors.push_back({"'IX_KLIENT_9'", lk::sql::SqlError{"08S01", 11, "Communication link failure"}});
  // A company is chosen so that a filter on FIRMA_ID would be added if these lookups went through
  // the usual company rule; the later search for FIRMA_ID in the text shows that it was not.
  ev("oApp:firma_id := 7");
  // Opens a reader that plays the caller's own area. The lookups must leave it open and selected.
  ev("oM:executeReader('SELECT 1 AS X')");
  Value mine = ev("Select()");
  // The answer arrives padded to 255 characters and comes back trimmed.
  EXPECT_EQ(show("SqlManager():getIndex('KLIENT', 1)"), "[FIRMA_ID], [ROK]");
  // An index that the catalogue does not know gives NIL, through the class and through an instance
  // alike.
  EXPECT_EQ(show("{SqlManager():getIndex('KLIENT', 2), EMPTY(oM:getIndex('KLIENT', 2))}"), "{NIL, .T.}");
  // Every result was closed: the caller's area is current again, and no other stays open.
  EXPECT_EQ(show("{Select() == " + lk::var2char(mine) + ", Used(), (DbSelectArea(" + lk::var2char(mine) +
                 " + 1), Used())}"),
            "{.T., .T., .F.}");
  // The check above moved to the next area to see that it is empty, so the caller's area has to be
  // selected again.
  ev("DbSelectArea(" + lk::var2char(mine) + ")");
  // The text goes out upper-cased whole, its values quoted, without the company filter.
  lk::memvar::setPublic("cT", Value("o'k"));
  ev("SqlManager():getIndex(cT, 4)");
  // The latest lookup is the one for index 4 of the table o'k.
  std::string last = catalogueTexts().back();
  EXPECT_EQ(last.rfind("DECLARE @IX_DEF VARCHAR(255) SELECT @IX_DEF = COALESCE(@IX_DEF + ', ', '') + '['+C.NAME+']' "
                       "FROM SYS.INDEXES AS I WITH (NOLOCK) INNER JOIN SYS.TABLES AS T WITH (NOLOCK) ON  I.[OBJECT_ID]",
                       0),
            0u)
      << last;
  // Upper-casing turns o'k into O'K, and the apostrophe is doubled in the table name and in the
  // index name built from it.
  EXPECT_NE(last.find("T.[NAME] = 'O''K' AND I.[NAME] = 'IX_O''K_4' SELECT CAST(@IX_DEF AS CHAR(255)) AS IX_DEF"),
            std::string::npos)
      << last;
  // Holds for this lookup because neither its table name nor its fixed text contains the word, so
  // a match could come only from the company filter.
  EXPECT_EQ(last.find("FIRMA_ID"), std::string::npos);
  // A lookup whose query gives false (the error block returned from its error) is NIL and closes nothing.
  lk::setErrorBlock(lk::makeBlock([](lk::Args) { return Value(); }));
  EXPECT_EQ(show("{SqlManager():getIndex('KLIENT', 9), Select() == " + lk::var2char(mine) + ", Used()}"),
            "{NIL, .T., .T.}");
  // Puts the normal error handling back; with the returning block still set, later errors would
  // pass without being raised.
  lk::setErrorBlock(lk::initialErrorBlock());
  lk::memvar::releasePublic("cT");
}

TEST_F(Ddl, TableScriptFilesFromTheDictionary) {
  // In the files each index statement is a batch of its own, closed by GO.
  std::string index1 = createIndex("KLIENT", 1, "[NAZWA]") + "\r\nGO\r\n";
  std::string index3 = createIndex("KLIENT", 3, "[DATA], [ID]") + "\r\nGO\r\n";
  // Numbered by position, the index without a column list skipped, one not created live still written.
  std::string expected = kKlientCreate + "\r\n" + index1 + index3;
  EXPECT_EQ(show("SqlManager():generateStructure('klient')"), "NIL");
  // The name was given in lower case, and the file carries it in upper case.
  std::string file = tables() + "/KLIENT.sql";
  EXPECT_EQ(lktest::readText(file), expected);
  // Old text longer than the new script shows that the file is replaced, neither appended to nor
  // overwritten only at its start.
  lktest::writeText(file, expected + "stary tekst");
  ev("SqlManager():new(''):generateStructure('KLIENT')");
  EXPECT_EQ(lktest::readText(file), expected);

  // No name: every table of allTables, up to the first the dictionary lacks (CENNIK, the third).
  fs::remove_all(definitions() + "/Sql");
  // KLIENT and KLIENTG are written before the run reaches the missing table, and the files already
  // written stay.
  std::string error = failure("SqlManager():generateStructure()");
  EXPECT_NE(error.find("CENNIK"), std::string::npos) << error;
  EXPECT_EQ(lktest::readText(file), expected);
  EXPECT_EQ(lktest::readText(tables() + "/KLIENTG.sql"),
            text("SqlManager():generateCreateTableSQL('KLIENTG')") + "\r\n");
  // TOWAR is in the dictionary, so its missing file shows that the run stopped at the error and
  // did not skip over CENNIK.
  EXPECT_FALSE(fs::exists(tables() + "/TOWAR.sql"));

  // An unknown table: the dictionary's error, and no file.
  error = failure("SqlManager():generateStructure('brak')");
  // The name appears in upper case in the message, though it was passed in lower case.
  EXPECT_NE(error.find("BRAK"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(tables() + "/BRAK.sql"));
}

TEST_F(Ddl, BadInputIsAClearError) {
  struct Case {
    const char* call;
    const char* says;
  };
  // Each call breaks one argument: a row that is no array, a row with three fields, a length given
  // as text, a missing name, a number of the wrong type. The expected piece names that argument,
  // so an error raised by something else would not pass.
  const Case cases[] = {
      {"SqlManager():columnSQL('T', 'ID')", "expects a row"},
      {"SqlManager():columnSQL('T', {'ID', 'I', 19})", "expects a row"},
      {"SqlManager():columnSQL('T', {'ID', 'I', '19', 0})", "expects a row"},
      {"SqlManager():generateAlterTableSQL('KLIENT', 'ID')", "must be an array"},
      {"SqlManager():generateAlterTableSQL('KLIENT', {{'ID', 'I', 19, 0}, {'NAZWA', 40}})", "is not {name, type"},
      {"SqlManager():generateAlterTableSQL(7, {})", "table name"},
      {"SqlManager():generateCreateTableSQL(NIL)", "table name"},
      {"SqlManager():getIndex('KLIENT', '1')", "index number"},
      {"SqlManager():generateCreateIndexSQL('KLIENT', 1, NIL)", "column list"},
      {"SqlManager():generateCreateDatabaseSQL('B', NIL, 'L')", "data file"},
      {"SqlManager():generateCreateLoginAndUserSQL('D', 'B', 'U', 5)", "password"},
      {"SqlManager():generateCreateFunctionSQL(NIL, 'S')", "function name"},
      {"SqlManager():generateStructure(5)", "table name"},
  };
  for (const Case& c : cases) {
    // The error text is kept so that a mismatch shows which message came instead.
    std::string error = failure(c.call);
    EXPECT_NE(error.find(c.says), std::string::npos) << c.call << ": " << error;
  }
  // The caller's live array is left as it was when a row is wrong.
  ev("M->aLive := {{'NAZWA', 'W', 40, 0}, 'X'}");
  // The first row is valid and would have its W changed to C, the second is not a row at all. The
  // W that remains shows that all rows are checked before the first one is changed.
  failure("SqlManager():generateAlterTableSQL('KLIENT', aLive)");
  EXPECT_EQ(show("aLive[1][2]"), "W");
}

}  // namespace
}  // namespace sqltest
