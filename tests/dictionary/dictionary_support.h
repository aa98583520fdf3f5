#pragma once
// The fixture of the dictionary tests: a program folder of the test's own
// with the definitions folder under it, the host set up over it, the hooks
// recorded, and a scripted SQL Server manager a test may put in oSqlManager.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/app/app.h"
#include "host/app/settings.h"
#include "host/functions/functions.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "rdd/rdd_support.h"

namespace dicttest {

using lk::Value;
using lktest::readText;
using lktest::writeText;
using rddtest::ev;
using rddtest::failure;
using rddtest::show;

// A manager that answers isSQLTable from a list and serves executeReader by
// opening a DBF table as its rows; it records what it was asked.
struct ScriptedManager {
  std::set<std::string> sqlTables;  // upper case; "*" for all
  std::string readerTable;          // the DBF file executeReader opens (POSIX path)
  std::vector<std::string> asked;   // isSQLTable's arguments
  std::vector<std::string> queries; // executeReader's texts
  std::vector<std::string> indexes; // CreateIndex's arguments, shown

  static ScriptedManager& current() {
    static ScriptedManager m;
    return m;
  }
  static std::string show_(const Value& v);
  // Puts a fresh scripted manager into oSqlManager.
  static ScriptedManager& install() {
    static bool defined = false;
    if (!defined) {
      defined = true;
      lk::defineClass("SkryptowanySqlManager")
          .method("isSQLTable",
                  [](const Value&, lk::Args a) -> Value {
                    std::string name = a[0].isChar() ? a[0].str() : std::string();
                    current().asked.push_back(name);
                    const auto& t = current().sqlTables;
                    return Value(t.count("*") > 0 || t.count(lk::text::upper(name)) > 0);
                  })
          .method("CreateIndex",
                  [](const Value&, lk::Args a) -> Value {
                    std::vector<Value> args(a.span().begin(), a.span().end());
                    current().indexes.push_back(show_(Value::array(std::move(args))));
                    return Value(false);
                  })
          .method("executeReader", [](const Value&, lk::Args a) -> Value {
            current().queries.push_back(a[0].isChar() ? a[0].str() : std::string());
            lk::callFunction("DBUSEAREA", {Value(true), Value("DBFNTX"), Value(current().readerTable)});
            return {};
          });
    }
    current() = ScriptedManager();
    lk::memvar::setPublic("oSqlManager", lk::findClass("SkryptowanySqlManager")->create(lk::Args()));
    return current();
  }
};

inline std::string ScriptedManager::show_(const Value& v) { return rddtest::render(v); }

// Until table access opens tables by name, a stand-in for OTWORZZBIOR that
// opens the file itself (exclusively when asked, without indexes) and one
// for ZAMKNIJZBIOR; the real functions, once registered, are used instead.
inline void standInTableAccess() {
  if (!lk::isFunction("OTWORZZBIOR"))
    lk::registerFunction("OTWORZZBIOR", [](lk::Args a) -> Value {
      bool shared = a[3].isNil() ? true : a[3].logicOr(true);
      lk::callFunction("DBUSEAREA", {Value(true), Value(), a[0], Value(), Value(shared)});
      return lk::callFunction("USED").logicOr(false) ? lk::callFunction("SELECT") : Value(-1.0);
    });
  if (!lk::isFunction("ZAMKNIJZBIOR"))
    lk::registerFunction("ZAMKNIJZBIOR", [](lk::Args) -> Value { return lk::callFunction("DBCLOSEAREA"); });
}

class DictionaryTest : public rddtest::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    initHostAs("");
    for (const char* v : {"aPlikToTabela", "oXdlEngine"}) lk::memvar::releasePublic(v);
  }
  // The host of the test folder in 2026; a user of "" is the one of the environment.
  void initHostAs(const std::string& user) {
    lk::app::HostSetup h;
    h.programFolder = dir_.path();
    h.year = 2026;
    h.user = user;
    lk::app::initHost(h);
  }
  void TearDown() override {
    for (const char* v : {"aPlikToTabela", "oXdlEngine"}) lk::memvar::releasePublic(v);
    lk::memvar::setPublic("oSqlManager", Value());
    TableTest::TearDown();
  }

  std::string definitions() const { return dir_ / "Rdzen/Varto/Baza danych"; }
  // Writes the default dictionary and has the shared engine read it again.
  void dictionary(const std::string& xml) {
    writeText(definitions() + "/Xdl.xml", xml);
    ev("XdlEngine():Initialize()");
  }
  void initialData(const std::string& file, const std::string& content) {
    writeText(definitions() + "/Dane/" + file, content);
  }
  // An expression's value shown as UTF-8, arrays element by element.
  static std::string val(const std::string& expr) { return show(expr); }

  lk::app::Recording hooks_;
};

}  // namespace dicttest
