// Provisioning a new installation on SQL Server: CreateDatabase and
// CreateLoginAndUser run their scripts through the command-line client (under
// the account of the user running the host); CreateLoginAndUser can then make
// the given tables in the new database and fill them from the program
// folder's DBF data; CreateFunction and CreateFunctions install SQL functions
// through the manager's session.
//
// - CreateDatabase refuses, before anything runs, the system databases (in any
//   letter case, and any part of "master|model|msdb|tempdb") and a name that
//   cannot name its files: blank, with a path separator, "..", or a character
//   Windows bars from file names.
// - While CreateLoginAndUser makes the tables, the new manager (connected to the
//   new database) stands in oSqlManager and receives StructureUpdate itself, so
//   the tables are made and filled there; its routing stays as configured, so
//   the copy reads the DBF sources. oSqlManager, KatalogRdzenia and KatalogDanych
//   come back on every way out.
// - A login run whose client wrote nothing (not installed, not started, past
//   its time) fails: a run of the script always writes the USE notices.
// - CreateFunction splits its text only at lines that are exactly "GO" and sends
//   no part that is blank, which SQL Server would reject as an empty batch.

#include <string>
#include <vector>

#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/text/text.h"
#include "host/value/compare.h"
#include "host/value/raise.h"
#include "sqlserver/manager.h"

using namespace lk::literals;

namespace lk::sqlserver {
namespace {


void notice(const std::string& text852) { callFunction("POWIADOMIENIE", {Value(text852)}); }

bool refusedDatabase(const std::string& name) {
  if (text::trim(name).empty()) return true;
  // Any part of the list, as the runtime's $ finds it, and each name whole in any letter case.
  if (std::string_view("master|model|msdb|tempdb").find(name) != std::string_view::npos) return true;
  const std::string upper = text::upper(name);
  for (const char* system : {"MASTER", "MODEL", "MSDB", "TEMPDB"})
    if (upper == system) return true;
  // The name names the database's files.
  if (name.find("..") != std::string::npos) return true;
  for (unsigned char c : name)
    if (c < 32 || std::string_view("\\/<>:\"|?*").find(char(c)) != std::string_view::npos) return true;
  return false;
}

Value createDatabase(const Value& selfValue, Args a) {
  const char* op = "SQLMANAGER:CREATEDATABASE";
  if (!textArg(op, a[1], "server name") || !textArg(op, a[2], "database name")) return {};
  std::optional<bool> silent = silentSwitch(op, a[4]);
  if (!silent) return {};
  const std::string& database = a[2].str();
  if (refusedDatabase(database)) {
    if (!*silent) failureBox(std::string("Niedozwolona nazwa bazy danych"_852));
    return Value(false);
  }
  const std::string folder = programFolder() + "\\Sql";
  callFunction("CREATEDIR", {Value(folder)});
  const std::string data = folder + "\\" + database + ".mdf";
  const std::string log = folder + "\\" + database + "_log.ldf";
  if (callFunction("FEXISTS", {Value(data)}).logicOr(false) || callFunction("FEXISTS", {Value(log)}).logicOr(false)) {
    if (!*silent) failureBox(std::string("Pliki bazy danych \""_852) + database + std::string("\" już istnieją"_852));
    return Value(false);
  }
  const std::string name = literal(database);
  std::string script = textOf(send(selfValue, "generateCreateDatabaseSQL", {Value(database), Value(data), Value(log)}));
  script += " SET NOCOUNT ON";
  script += " IF EXISTS (SELECT * FROM master.dbo.sysdatabases WHERE '[' + name + ']' = '" + name + "' or name = '" +
            name + "') ";
  script += std::string(" SELECT 'Utworzono bazę danych' AS [Status]"_852);
  script += " ELSE";
  script += std::string(" SELECT 'Wystąpił problem w trakcie tworzenia bazy danych.' AS [Status]"_852);

  std::string out = textOf(send(selfValue, "executeSqlCmd", {a[1], Value(script)}));
  if (out.empty()) out = std::string("Wystąpił niespodziewany błąd w trakcie tworzenia bazy danych"_852);
  if (out.find(std::string("Utworzono bazę danych"_852)) != std::string::npos) out.clear();
  if (!out.empty()) {
    if (!*silent) {
      if (out == std::string("Wystąpił problem w trakcie tworzenia bazy danych."_852))
        out += std::string(" Upewnij się że użytkownik serwera SQL ma dostęp do utworzenia pliku \""_852) + data +
               std::string("\". Jeżeli nie potrafisz naprawić problemu, skonsultuj się z producentem "
                           "oprogramowania w celu jego rozwiązania."_852);
      failureBox(out);
    }
    return Value(false);
  }
  if (!*silent) notice(std::string("Utworzono bazę danych"_852));
  return Value(true);
}

// The client's notices for the login script's USE statements, each with its
// line end (CR LF as the Windows client ends lines, LF as the Linux one does).
std::string withoutContextNotices(std::string out, const std::string& database) {
  for (const std::string& notice : {std::string("Changed database context to 'master'."),
                                    "Changed database context to '" + database + "'."})
    for (const char* end : {"\r\n", "\n"}) out = replaceAll(std::move(out), notice + end, "");
  return out;
}

// What the table step changes: the folders and oSqlManager, put back on every
// way out; and the new manager, disconnected on every way out.
class TableStep {
 public:
  TableStep()
      : core_(memvar::get("KatalogRdzenia").value_or(Value())),
        data_(memvar::get("KatalogDanych").value_or(Value())),
        manager_(memvar::get("oSqlManager").value_or(Value())) {
    const std::string program = programFolder();
    memvar::assign("KatalogRdzenia", Value(program + "\\Rdzen\\Varto\\"));
    memvar::assign("KatalogDanych", Value(program + "\\Dane\\"));
  }
  TableStep(const TableStep&) = delete;
  TableStep& operator=(const TableStep&) = delete;
  ~TableStep() {
    if (fresh_.isObject()) guarded([&] { return send(fresh_, "disconnect"); }, [](Value) { return Value(); });
    memvar::assign("oSqlManager", manager_);
    memvar::assign("KatalogRdzenia", core_);
    memvar::assign("KatalogDanych", data_);
  }
  const Value& kept() const { return manager_; }
  void fresh(Value m) { fresh_ = std::move(m); }

 private:
  Value core_, data_, manager_, fresh_;
};

Value createLoginAndUser(const Value& selfValue, Args a) {
  const char* op = "SQLMANAGER:CREATELOGINANDUSER";
  if (!textArg(op, a[0], "driver name") || !textArg(op, a[1], "server name") || !textArg(op, a[2], "database name") ||
      !textArg(op, a[3], "user name"))
    return {};
  // The password itself never stands in an error.
  if (!a[4].isChar()) return raiseArg(op, "expects a text for the password");
  if (!a[5].isNil() && !a[5].isArray()) return raiseArg(op, "expects an array of table names", {a[5]});
  std::optional<bool> silent = silentSwitch(op, a[6]);
  if (!silent) return {};
  const Value &driver = a[0], &server = a[1], &database = a[2], &user = a[3], &password = a[4], &tables = a[5];

  Value script = send(selfValue, "generateCreateLoginAndUserSQL", {driver, database, user, password});
  std::string out = textOf(send(selfValue, "executeSqlCmd", {server, script, password}));
  // The script's USE statements always answer: no output at all means the client did not run.
  if (out.empty()) out = std::string("Wystąpił niespodziewany błąd w trakcie tworzenia użytkownika"_852);
  out = withoutContextNotices(std::move(out), database.str());
  if (!out.empty()) {
    if (!*silent) failureBox(out);
    return Value(false);
  }
  if (!isEmpty(tables)) {
    Value result;
    {
      TableStep step;
      if (step.kept().isObject()) send(step.kept(), "disconnect");
      Value fresh = send(classObject("SqlManager"), "new", {driver, server, database, user, password, tables});
      step.fresh(fresh);
      result = send(fresh, "connect", {Value(true)});
      if (isEmpty(result)) {
        memvar::assign("oSqlManager", fresh);
        for (const Value& table : tables.arr()->items) send(fresh, "StructureUpdate", {table, Value(true)});
      }
    }
    if (!isEmpty(result)) {
      if (!*silent) failureBox(textOf(result));
      return Value(false);
    }
  }
  if (!*silent) notice(std::string("Utworzono użytkownika"_852));
  return Value(true);
}

// The text's parts between lines that are exactly "GO" (a line ends with
// LF, CR LF included), each without that line; blank parts are left out.
std::vector<std::string> batches(const std::string& text) {
  std::vector<std::string> out;
  size_t partStart = 0;
  auto close = [&](size_t end) {
    std::string part = text.substr(partStart, end - partStart);
    if (part.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(std::move(part));
  };
  for (size_t lineStart = 0; lineStart < text.size();) {
    size_t lf = text.find('\n', lineStart);
    size_t next = lf == std::string::npos ? text.size() : lf + 1;
    std::string_view line(text.data() + lineStart, (lf == std::string::npos ? text.size() : lf) - lineStart);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "GO") {
      close(lineStart);
      partStart = next;
    }
    lineStart = next;
  }
  if (partStart < text.size()) close(text.size());
  return out;
}

Value createFunction(const Value& selfValue, Args a) {
  const char* op = "SQLMANAGER:CREATEFUNCTION";
  if (!textArg(op, a[0], "function name") || !textArg(op, a[1], "function script")) return {};
  std::optional<bool> silent = silentSwitch(op, a[2]);
  if (!silent) return {};
  Manager& m = self(selfValue);
  const std::string& name = a[0].str();
  const std::string text =
      textOf(send(selfValue, "generateCreateFunctionSQL", {a[0], a[1], m.member(kUser)}));
  trace(text);
  bool success = false;
  guarded(
      [&]() -> Value {
        for (const std::string& part : batches(text)) send(selfValue, "executeNonQuery", {Value(part)});
        success = true;
        return Value();
      },
      [&](Value error) -> Value {
        if (!*silent) {
          failureBox(std::string("Wystąpił problem w trakcie tworzenia funkcji SQL \""_852) + name + "\"." +
                     permissionHint());
          reportToDiagnostics(error);
        }
        return Value();
      });
  return Value(success);
}

Value createFunctions(const Value& selfValue, Args a) {
  std::optional<bool> silent = silentSwitch("SQLMANAGER:CREATEFUNCTIONS", a[0]);
  if (!silent) return {};
  const std::string folder = programFolder() + "\\Rdzen\\Varto\\Baza danych\\Tulmar";
  Value listing = callFunction("DIRECTORY", {Value(folder + "\\*.sql")});
  bool all = true;
  if (listing.isArray())
    for (const Value& entry : listing.arr()->items) {
      if (!entry.isArray() || entry.arr()->items.empty()) continue;
      std::string file = textOf(entry.arr()->items[0]);
      if (file.size() < 4) continue;
      std::string name = file.substr(0, file.size() - 4);
      Value body = callFunction("MEMOREAD", {Value(folder + "\\" + name + ".sql")});
      if (!send(selfValue, "CreateFunction", {Value(name), body, Value(*silent)}).logicOr(false)) all = false;
    }
  return Value(all);
}

}  // namespace

void defineProvisioning(ClassDef& c) {
  c.method("CreateDatabase", [](const Value& s, Args a) { return createDatabase(s, a); })
      .method("CreateLoginAndUser", [](const Value& s, Args a) { return createLoginAndUser(s, a); })
      .method("CreateFunction", [](const Value& s, Args a) { return createFunction(s, a); })
      .method("CreateFunctions", [](const Value& s, Args a) { return createFunctions(s, a); });
}

}  // namespace lk::sqlserver
