#pragma once
// The fixture of the schema and copy tests: a program folder with a
// dictionary, DBF tables on disk, and a manager whose session answers like SQL
// Server where SQLite cannot (the probe, the catalogue, the CREATE and ALTER
// scripts, TRUNCATE, the index statements) and passes everything else to a
// real SQLite database. The emulated server keeps which tables exist and the
// columns it reports for each; a CREATE script makes its table in SQLite from
// the test's own schema. The wait and progress windows are recording stand-ins.

#include <filesystem>
#include <map>

#include "host/gui/gui.h"
#include "host/gui/scripted.h"
#include "host/macro/macro.h"
#include "sqlserver/catalogue_support.h"
#include "sqlserver/server_like.h"

namespace sqltest {

// The tables of the copies: one single table, one of a company and its years,
// of the same shape.
inline const char* const kDictionary = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<xdl>
  <table name="CENNIK" isSingleTable="true">
    <structure>
      <column type="C" length="20">NAZWA</column>
      <column type="N" length="10" precision="2">KWOTA</column>
      <column type="M" length="10">UWAGI</column>
    </structure>
  </table>
  <table name="KLIENT">
    <structure>
      <column type="C" length="20">NAZWA</column>
      <column type="N" length="10" precision="2">KWOTA</column>
      <column type="M" length="10">UWAGI</column>
    </structure>
  </table>
</xdl>
)xml";

inline const char* const kStructure = "{{'NAZWA', 'C', 20, 0}, {'KWOTA', 'N', 10, 2}, {'UWAGI', 'M', 10, 0}}";

// One call a recording window received: "wait:new(text)", "progress:ustawMax(3)", ...
struct WindowCall {
  std::string window;
  std::string call;
};

class CopyTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    lk::sql::setConnector([this](const std::string& conn, std::string& fail) {
      auto s = std::make_unique<lk::sql::ScriptedConnection>(
          std::make_unique<ServerLike>(lk::sql::connectOdbc(conn, fail), server));
      if (script) s->script = script;
      else script = s->script;
      // What the areas send is SQLite's form: it runs there for real.
      script->dbms = "SQLite";
      return s;
    });
    // Failure boxes go to the scripted user interface.
    ev("M->lNiepowodzenie := .T.");
    recordWindows();
    gui_ = std::make_shared<lk::gui::ScriptedGui>();
    previousGui_ = lk::gui::setGui(gui_);
  }
  void TearDown() override {
    for (auto& [name, fn] : replaced_) lk::registerFunction(name, fn, true);
    lk::gui::setGui(previousGui_);
    ev("Siec():zezwalajNaPlikiTymczasowe := .T.");
    CatalogueTest::TearDown();
  }

  // The windows' class functions give recording classes instead.
  void recordWindows() {
    static std::vector<WindowCall>* sink = nullptr;
    sink = &windowCalls;
    auto recorder = [](const char* className, const char* window) -> lk::ClassDef& {
      lk::ClassDef& c = lk::defineClass(className);
      for (const char* m : {"ustaw", "ustawMax", "ustawOpis", "zrob", "destroy", "init"})
        c.method(m, [window, m](const Value& self, lk::Args a) -> Value {
          std::string args;
          for (size_t i = 0; i < a.count(); ++i) args += (i ? ", " : "") + lk::text::cp852ToUtf8(lk::var2char(a[i]));
          sink->push_back({window, std::string(m) + "(" + args + ")"});
          return std::string(m) == "init" ? self : Value();
        });
      return c;
    };
    static lk::ClassDef& wait = recorder("TestOknoOczekiwania", "wait");
    static lk::ClassDef& progress = recorder("TestOknoPostepu", "progress");
    replace("OKNOOCZEKIWANIA", [](lk::Args) { return wait.classObject(); });
    replace("OKNOPOSTEPU", [](lk::Args) { return progress.classObject(); });
  }
  void replace(const std::string& name, lk::NativeFn fn) {
    if (const lk::FunctionEntry* e = lk::findFunction(name); e && !replaced_.count(name)) replaced_[name] = e->fn();
    lk::registerFunction(name, std::move(fn), true);
  }
  // Windows made minus windows destroyed.
  int windowsOpen() const {
    int open = 0;
    for (const WindowCall& c : windowCalls) open += c.call.rfind("init", 0) == 0 ? 1 : c.call == "destroy()" ? -1 : 0;
    return open;
  }

  // The program folder's root data folder (POSIX) and a table file in it.
  std::string root() const { return dir_ / "Dane"; }
  std::string singleFile(const std::string& t) const { return root() + "/Tabele/" + t; }
  std::string yearFile(int year, const std::string& t) const { return root() + "/" + std::to_string(year) + "/" + t; }

  // A DBF table at a POSIX path (without extension) with the structure and records (expression texts).
  static void dbf(const std::string& path, const std::string& structure, const std::vector<std::string>& records) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ev("DbCreate(" + q(path) + ", " + structure + ")");
    ev("DbUseArea(.T., NIL, " + q(path) + ", 'NOWA', .F.)");
    for (const std::string& r : records) ev("(DbAppend(), " + r + ")");
    ev("DbCloseArea()");
  }
  // The current area's records from the top, each as the value of an expression (UTF-8).
  static std::string walk(const std::string& each) {
    std::vector<Value> out;
    lk::macro::evaluate("DbGoTop()");
    while (!lk::macro::evaluate("Eof()").logicOr(true)) {
      out.push_back(ev(each));
      lk::macro::evaluate("DbSkip()");
    }
    return rddtest::render(Value::array(std::move(out)));
  }
  // The records of a DBF table, each as the value of an expression (UTF-8).
  static std::string records(const std::string& path, const std::string& each) {
    ev("DbUseArea(.T., NIL, " + q(path) + ", 'SPR', .T., .T.)");
    std::string out = walk(each);
    ev("DbCloseArea()");
    return out;
  }
  // The rows of an SQL query on the database, through a session of its own.
  // (Its texts are not among the manager's: it speaks to SQLite directly.)
  // `file`: another database file of the ODBC folder.
  std::string rows(const std::string& sql, const std::string& each, const std::string& file = "") {
    return peek("SQLSTMTEXEC(" + q(sql) + ", oPeek, NIL, NIL, .F.)", each, file);
  }
  void sqlite(const std::string& sql) { peek("SQLCMD(" + q(sql) + ", oPeek, NIL, .F.)", ""); }
  // Runs the statement on a session of its own; with `each`, walks the reader it opened.
  std::string peek(const std::string& statement, const std::string& each, const std::string& file = "") {
    lk::sql::Connector previous = lk::sql::setConnector(
        [](const std::string& conn, std::string& fail) { return lk::sql::connectOdbc(conn, fail); });
    ev("M->nPeekArea := Select()");
    ev("M->oPeek := DACSESSION():new(" + q(sqliteConnection(file.empty() ? db_ : file)) + ")");
    ev(statement);
    std::string out;
    if (!each.empty()) {
      out = walk(each);
      ev("DbCloseArea()");
    }
    ev("oPeek:disconnect()");
    ev("DbSelectArea(nPeekArea)");
    lk::sql::setConnector(previous);
    return out;
  }
  // A connected manager over the emulated server, with every table in SQL Server.
  void copyManager() {
    db_ = "copy.db";
    manager(db_);
  }
  // The texts sent that begin with the prefix.
  std::vector<std::string> sentStarting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& s : sent())
      if (s.rfind(prefix, 0) == 0) out.push_back(s);
    return out;
  }
  // The boxes' texts, as UTF-8.
  std::vector<std::string> boxes() const {
    std::vector<std::string> out;
    for (const lk::gui::Box& b : gui_->boxes()) out.push_back(lk::text::cp852ToUtf8(b.text));
    return out;
  }
  // SQL Server's description of a column from a structure row's type letter.
  static ColumnDesc column(const char* name, char type, int len = 0, int dec = 0) {
    switch (type) {
      case 'I': return {name, lk::sql::kSqlBigInt, 19, 0};
      case 'C': return {name, lk::sql::kSqlWChar, uint64_t(len), 0};
      case 'N': return {name, lk::sql::kSqlNumeric, uint64_t(len), dec};
      case 'M': return {name, lk::sql::kSqlWLongVarChar, 1073741823, 0};
      case 'D': return {name, lk::sql::kSqlTypeTimestamp, 23, 3};
      default: return {name, lk::sql::kSqlBit, 1, 0};
    }
  }

  std::shared_ptr<Server> server = std::make_shared<Server>();
  std::vector<WindowCall> windowCalls;
  std::shared_ptr<lk::gui::ScriptedGui> gui_;

 private:
  std::string db_;
  std::shared_ptr<lk::gui::Gui> previousGui_;
  std::map<std::string, lk::NativeFn> replaced_;
};

}  // namespace sqltest
