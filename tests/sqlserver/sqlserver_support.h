#pragma once
// The fixture of the manager's tests: a program and settings folder of the
// test's own, the host set up over it (not interactive, so a critical error is
// raised and the quit recorded), the hooks recorded, and a scripted client
// library in place of DACSESSION, ODBCMANAGER, SQLSTMTEXEC, SQLGETRESULT,
// SQLCMD and SQLEXECSP, recording what it receives.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/app/app.h"
#include "host/app/settings.h"
#include "host/functions/functions.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/text/text.h"
#include "rdd/rdd_support.h"

namespace sqltest {

using lk::Value;
using lktest::readText;
using lktest::writeText;
using rddtest::ev;
using rddtest::failure;
using rddtest::show;

// One call of a statement function: its name, its SQL text (as received, in
// ANSI), whether the session argument was an object, and the rest shown.
struct Call {
  std::string function;
  std::string sql;
  bool sessionObject = false;
  std::string rest;
};

// What the scripted client library answers and what it was asked.
struct Client {
  std::vector<std::string> drivers{"ODBC Driver 17 for SQL Server"};
  bool connects = true;                // a new session connects
  std::string lastMessage;             // its getLastMessage when it does not
  Value scalar = Value(42);            // SQLGETRESULT's answer
  Value spResult = Value("sp-result"); // SQLEXECSP's answer
  std::string readerTable;             // a DBF table SQLSTMTEXEC opens as its rows (POSIX path)

  int driverLists = 0;
  std::vector<std::string> sessionTexts;             // DACSESSION():new's texts
  std::vector<std::string> sessionCalls;             // messages sessions received, "#n:message(args)"
  std::vector<Call> calls;
  std::vector<Value> sessions;                       // every session made, in order
};

Client& client();

// Drops the connection of the session made n-th (0 first), as a lost network would.
void loseSession(size_t n);

class SqlTest : public rddtest::TableTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The settings folder and the settings file in it (POSIX paths).
  std::string settingsFolder() const { return dir_ / "Ustawienia"; }
  std::string settingsFile() const { return settingsFolder() + "/SqlDb.xml"; }
  std::string keyFile() const { return settingsFolder() + "/SqlDb.key"; }
  void settings(const std::string& xml) { writeText(settingsFile(), xml); }

  // A manager made by the expression (UTF-8) and kept in the public oM.
  void manager(const std::string& expr = "SqlManager():new()") { ev("M->oM := " + expr); }
  // A configured manager with a driver and the full table list, not connected.
  void configured(const std::string& password = "") {
    manager("SqlManager():new('ODBC Driver 17 for SQL Server', 'SRV\\INST', 'baza', 'user', '" + password +
            "', SqlManager():allTables)");
  }
  // Every trace line, as UTF-8, and whether any of them holds the text.
  std::vector<std::string> traces() const;
  bool traced(const std::string& utf8) const;
  bool anyTraceHolds(const std::string& utf8) const;
  std::vector<int> quits() const { return hooks_.quits(); }

  lk::app::Recording hooks_;

 private:
  std::map<std::string, lk::NativeFn> replaced_;
};

}  // namespace sqltest
