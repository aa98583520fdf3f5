// The manager over real ODBC drivers: Debian's SQLite driver registered under
// a SQL Server driver name (the fallback choice, statements, the company
// filter, a reader and its close), and FreeTDS refused on a closed port.

#include <gtest/gtest.h>

#include <filesystem>

#include "host/app/app.h"
#include "host/app/settings.h"
#include "host/memvar/memvar.h"
#include "rdd/rdd_support.h"
#include "sql/odbc_env.h"

namespace {

using rddtest::ev;
using rddtest::show;

// Each test gets a fresh host in its own temporary folder and keeps its manager in the public
// variable oM, because the expressions run through ev() find it there by name. TearDown undoes
// this in reverse: the company number goes back to 0, oM is disconnected and released, and only
// then is the folder setting cleared and the base fixture ended.
class ManagerOnADriver : public rddtest::TableTest {
 protected:
  static void SetUpTestSuite() { sqltest::odbcFolder(); }
  void SetUp() override {
    TableTest::SetUp();
    lk::app::HostSetup h;
    h.programFolder = dir_.path();
    h.year = 2026;
    lk::app::initHost(h);
    lk::app::setSettingsFolder(dir_ / "Ustawienia");
    ev("M->lNiepowodzenie := .F.");
  }
  void TearDown() override {
    ev("oApp:firma_id := 0");
    // A test can fail before it creates oM, so its existence is checked before anything is sent to
    // it.
    if (lk::memvar::exists("oM")) {
      ev("oM:disconnect()");
      lk::memvar::releasePublic("oM");
    }
    lk::app::setSettingsFolder("");
    TableTest::TearDown();
  }
  lk::app::Recording hooks_;
};

TEST_F(ManagerOnADriver, TheFallbackDriverServesStatementsForTheCompany) {
  std::string db = sqltest::odbcFolder() + "/manager.db";
  // A file left by an earlier run would make CREATE TABLE fail; removing a file that does not
  // exist is no error.
  std::filesystem::remove(db);
  // The configured driver is not installed: the first installed one of the fallback list is kept in cDriver.
  ev("M->oM := SqlManager():new('SQL Server Native Client 10.0', '(local)', '" + db + "', '', '', {'KLIENT'})");
  // connect(.T.) returns NIL on success and the error text on failure, which the FreeTDS test
  // below reads.
  EXPECT_EQ(show("oM:connect(.T.)"), "NIL");
  EXPECT_EQ(show("{oM:isConnected(), oM:cDriver}"), "{.T., ODBC Driver 17 for SQL Server}");
  ev("oM:executeNonQuery('CREATE TABLE KLIENT (ID INTEGER PRIMARY KEY, FIRMA_ID INTEGER, NAZWA VARCHAR(40))')");
  // The key numbers the rows 1 to 3, so company 7 owns rows 1 and 3: two of the three.
  for (const char* row : {"7, 'Łódź'", "8, 'Kraków'", "7, 'Gdańsk'"})
    ev(std::string("oM:executeNonQuery(\"INSERT INTO KLIENT (FIRMA_ID, NAZWA) VALUES (") + row + ")\")");
  ev("oApp:firma_id := 7");
  EXPECT_EQ(show("oM:executeScalar('SELECT COUNT(*) FROM KLIENT')"), "2");
  // The array is evaluated left to right: first row, skip, second row, skip, end of table. Row 2
  // of company 8 must not appear between them.
  EXPECT_EQ(show("(oM:executeReader('SELECT * FROM KLIENT ORDER BY ID'), {ALLTRIM(FIELD->NAZWA),"
                 " (DbSkip(), ALLTRIM(FIELD->NAZWA)), (DbSkip(), Eof())})"),
            "{Łódź, Gdańsk, .T.}");
  EXPECT_EQ(show("{DbInfo(7), Used()}"), "{ODBCDBE, .T.}");
  EXPECT_EQ(show("(oM:closeReader(), Used())"), ".F.");
  // Without a company every row comes.
  ev("oApp:firma_id := 0");
  EXPECT_EQ(show("oM:executeScalar('SELECT COUNT(*) FROM KLIENT')"), "3");
}

TEST_F(ManagerOnADriver, FreeTdsRefusedOnAClosedPortShowsOnlyTheMaskedText) {
  // The password contains a semicolon, the separator of ODBC connection strings.
  ev("M->oM := SqlManager():new('" + std::string(sqltest::kTdsDriver) +
     "', '127.0.0.1,1', 'baza', 'jan', 'tajne;haslo', {'*'})");
  std::string text = show("oM:connect(.T.)");
  EXPECT_NE(text.find("Wystąpił błąd w trakcie łączenia do bazy danych SQL baza@127.0.0.1,1"), std::string::npos)
      << text;
  EXPECT_NE(text.find("PWD=***"), std::string::npos) << text;
  EXPECT_NE(text.find("FreeTDS"), std::string::npos) << text;
  EXPECT_EQ(text.find("tajne"), std::string::npos) << text;
  EXPECT_EQ(show("oM:isConnected()"), ".F.");
  // Traces are in code page 852, but the searched word is plain ASCII and can be compared before
  // conversion.
  for (const std::string& line : hooks_.traces())
    EXPECT_EQ(line.find("tajne"), std::string::npos) << lk::text::cp852ToUtf8(line);
}

TEST_F(ManagerOnADriver, TransactionsEndAndASessionLostInsideOneCommitsNothing) {
  std::string db = sqltest::odbcFolder() + "/transactions.db";
  std::filesystem::remove(db);
  ev("M->oM := SqlManager():new('ODBC Driver 17 for SQL Server', '(local)', '" + db + "', '', '', {'JM'})");
  ev("oM:executeNonQuery('CREATE TABLE JM (ID INTEGER PRIMARY KEY, KOD VARCHAR(5))')");
  ev("oM:beginTransaction()");
  ev("oM:executeNonQuery(\"INSERT INTO JM (KOD) VALUES ('kg')\")");
  ev("oM:rollbackTransaction()");
  EXPECT_EQ(show("{oM:inTransaction(), oM:executeScalar('SELECT COUNT(*) FROM JM')}"), "{.F., 0}");
  ev("oM:beginTransaction()");
  ev("oM:executeNonQuery(\"INSERT INTO JM (KOD) VALUES ('szt')\")");
  EXPECT_EQ(show("oM:inTransaction()"), ".T.");
  ev("oM:commitTransaction()");
  EXPECT_EQ(show("{oM:inTransaction(), oM:executeScalar('SELECT COUNT(*) FROM JM')}"), "{.F., 1}");
  // The session drops inside a transaction: the next statement and the commit are refused.
  ev("oM:beginTransaction()");
  ev("oM:executeNonQuery(\"INSERT INTO JM (KOD) VALUES ('m')\")");
  // The session is closed behind the manager's back, so the manager still counts the transaction
  // as open.
  ev("oM:oSession:disconnect()");
  EXPECT_NE(rddtest::failure("oM:executeNonQuery(\"INSERT INTO JM (KOD) VALUES ('l')\")").find("w trakcie transakcji"),
            std::string::npos);
  EXPECT_NE(rddtest::failure("oM:commitTransaction()").find("w trakcie transakcji"), std::string::npos);
  // The refusals reach the caller as errors; the host is not asked to quit.
  EXPECT_TRUE(hooks_.quits().empty());
  // Rolling back is still accepted and makes the manager usable again. Only 'szt' counts: 'm' was
  // lost with the session and 'l' was refused.
  ev("oM:rollbackTransaction()");
  EXPECT_EQ(show("{oM:inTransaction(), oM:executeScalar('SELECT COUNT(*) FROM JM')}"), "{.F., 1}");
}

}  // namespace
