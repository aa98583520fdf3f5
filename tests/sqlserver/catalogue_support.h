#pragma once
// The fixture of the tests that run the manager's generated and paged texts:
// a program folder with a dictionary file, a manager over the real ODBC layer
// whose session is a scripted connection in front of Debian's SQLite driver
// (texts holding a scripted fragment get SQL Server's answers, the rest runs on
// SQLite). The manager is also oSqlManager, so the named-query engine runs the
// manager's inline commands through it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/app/app.h"
#include "host/app/settings.h"
#include "host/functions/functions.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/sql/sql.h"
#include "host/text/text.h"
#include "host/value/compare.h"
#include "rdd/rdd_support.h"
#include "sql/odbc_env.h"

namespace sqltest {

using lk::Value;
using rddtest::ev;
using rddtest::failure;
using rddtest::show;

class CatalogueTest : public rddtest::TableTest {
 protected:
  static void SetUpTestSuite() { odbcFolder(); }
  void SetUp() override {
    TableTest::SetUp();
    lk::app::HostSetup h;
    h.programFolder = dir_.path();
    h.year = 2026;
    lk::app::initHost(h);
    lk::app::setSettingsFolder(dir_ / "Ustawienia");
    ev("M->lNiepowodzenie := .F.");
    previous_ = lk::sql::setConnector([this](const std::string& conn, std::string& fail) {
      auto s = std::make_unique<lk::sql::ScriptedConnection>(lk::sql::connectOdbc(conn, fail));
      // One script for every connection of the test, so a reconnect keeps its answers.
      if (script) s->script = script;
      else script = s->script;
      return s;
    });
  }
  void TearDown() override {
    ev("oApp:firma_id := 0");
    if (lk::memvar::exists("oM")) {
      ev("oM:disconnect()");
      lk::memvar::releasePublic("oM");
    }
    lk::memvar::setPublic("oSqlManager", Value());
    lk::sql::setConnector(previous_);
    lk::app::setSettingsFolder("");
    TableTest::TearDown();
  }

  // A connected manager on a fresh database file, in M->oM and oSqlManager.
  void manager(const std::string& file = "catalogue.db") {
    std::string db = odbcFolder() + "/" + file;
    std::filesystem::remove(db);
    ev("M->oM := SqlManager():new('ODBC Driver 17 for SQL Server', '(local)', '" + db + "', '', '', {'*'})");
    ev("M->oSqlManager := oM");
    ASSERT_EQ(show("oM:connect(.T.)"), "NIL");
  }
  std::string definitions() const { return dir_ / "Rdzen/Varto/Baza danych"; }
  // Writes the dictionary file and has the shared engine read it again.
  void dictionary(const std::string& xml) {
    lktest::writeText(definitions() + "/Xdl.xml", xml);
    ev("XdlEngine():Initialize()");
  }
  // The texts the session was handed, in order.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    if (script)
      for (const auto& s : script->sent) out.push_back(s.sql);
    return out;
  }
  // A one-column, one-row answer as SQL Server gives it.
  static lk::sql::ResultSet oneValue(const char* column, int type, Value v) {
    lk::sql::ResultSet rs;
    rs.columns = {{column, type, 255, 0}};
    rs.rows = {{std::move(v)}};
    return rs;
  }

  std::shared_ptr<lk::sql::ScriptedConnection::Script> script;
  lk::app::Recording hooks_;

 private:
  lk::sql::Connector previous_;
};

}  // namespace sqltest
