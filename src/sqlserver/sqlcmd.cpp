// Statements that go through SQL Server's command-line client instead of the
// ODBC session: executeSqlCmd runs a script under the account of the user
// running the host (the client gets no login options), and EnsureGrantExecute
// makes sure the configured login may execute the database's routines and
// brings the text columns, and the database, to the manager's collation.
//
// The client is "sqlcmd" found on PATH, started with its argument vector
// {"sqlcmd", "-S", server, "-i", input, "-o", output}: no shell and no command
// file see the server name, so quotes, "&" or "$(...)" in it are only
// characters of the name. The script's file is made owner-only by
// GETUNIQUEFILENAME, since a login script carries a password, and every run
// file is removed on every way out. The run waits for the client to end (at
// most the client limit) and only then reads its whole output; a client still
// running at the limit is killed with what it started, and the run gives "".
// Script and output are UTF-8 on disk.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "host/functions/functions.h"
#include "host/object/object.h"
#include "host/os/file.h"
#include "host/os/path.h"
#include "host/os/process.h"
#include "host/text/text.h"
#include "host/value/compare.h"
#include "host/value/raise.h"
#include "sqlserver/manager.h"
#include "sqlserver/sqlserver.h"

using namespace lk::literals;

namespace lk::sqlserver {
namespace {

std::mutex gTimingMutex;
ClientTiming& timingInForce() {
  static ClientTiming t;
  return t;
}
ClientTiming timing() {
  std::lock_guard lock(gTimingMutex);
  ClientTiming t = timingInForce();
  if (!t.now) t.now = [] { return std::chrono::steady_clock::now(); };
  return t;
}


// The files of one run, removed when it ends, whatever the way out.
class RunFiles {
 public:
  RunFiles() = default;
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;
  ~RunFiles() {
    for (const std::string& p : posix_) os::removeFile(p);
  }
  // A new owner-only file's name (code page 852) and its POSIX path; nullopt
  // when none could be made.
  struct File {
    std::string name852, posix;
  };
  std::optional<File> make() {
    std::string name = textOf(callFunction("GETUNIQUEFILENAME"));
    name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
    if (name.empty()) return std::nullopt;
    auto posix = os::posixPath(name, os::CodePage::Cp852);
    if (!posix) return std::nullopt;
    posix_.push_back(*posix);
    return File{name, *posix};
  }

 private:
  std::vector<std::string> posix_;
};

// The script as it may stand in a trace: the password's literal masked, in
// both forms the login script gives it (its Unicode literal, quotes doubled).
std::string masked(const std::string& script, const std::string& password) {
  if (password.empty()) return script;
  return replaceAll(script, "N'" + literal(password) + "'", "N'***'");
}

bool writeScript(const std::string& name852, const std::string& script852) {
  Value f = send(classObject("Plik"), "new", {Value(name852)});
  if (!f.isObject()) return false;
  bool written = send(f, "zapisz", {Value(text::cp852ToUtf8(script852))}).logicOr(false);
  return send(f, "zamknij").logicOr(false) && written;
}

// Whether the client ended within the limit; killed (with its group) when not.
bool awaitClient(pid_t pid) {
  ClientTiming t = timing();
  const auto start = t.now();
  for (;;) {
    if (os::pollProcess(pid)) return true;
    if (t.now() - start >= t.limit) {
      os::terminateProcess(pid, true);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Value executeSqlCmd(Args a) {
  const char* op = "SQLMANAGER:EXECUTESQLCMD";
  if (!textArg(op, a[0], "server name")) return {};
  // The script and the password may carry a secret: neither goes into the error.
  if (!a[1].isChar()) return raiseArg(op, "expects a text for the script");
  if (!a[2].isNil() && !a[2].isChar()) return raiseArg(op, "expects a text for the password");
  const std::string& server = a[0].str();
  const std::string& script = a[1].str();
  const std::string password = std::string(a[2].strOr(""));

  RunFiles files;
  auto input = files.make();
  auto output = files.make();
  if (!input || !output) {
    raiseText(std::string("Nie można utworzyć plików tymczasowych dla programu sqlcmd"_852));
    return Value("");
  }
  if (!writeScript(input->name852, script)) return Value("");

  const std::vector<std::string> argv{"sqlcmd", "-S", text::cp852ToUtf8(server), "-i", input->posix, "-o",
                                      output->posix};
  trace("sqlcmd -S \"" + server + "\" -i \"" + text::utf8ToCp852(input->posix) + "\" -o \"" +
        text::utf8ToCp852(output->posix) + "\"");
  trace(masked(script, password));

  os::SpawnOptions options;
  options.codePage = os::CodePage::Utf8;
  options.ownGroup = true;
  os::SpawnResult started = os::spawnProcess(argv, options);
  if (!started.started) {
    trace(std::string("Nie można uruchomić programu sqlcmd"_852));
    return Value("");
  }
  if (!awaitClient(started.pid)) {
    trace(std::string("Program sqlcmd nie zakończył pracy w wyznaczonym czasie"_852));
    return Value("");
  }
  std::string out = text::utf8ToCp852(textOf(callFunction("MEMOREAD", {Value(output->name852)})));
  for (const char* prefix : {"Sqlcmd: Error: Microsoft SQL Server Native Client 10.0 : ",
                             "Sqlcmd: Error: Microsoft SQL Server Native Client 11.0 : ",
                             "Sqlcmd: Error: Microsoft SQL Server Native Client 13.0 : "})
    out = replaceAll(std::move(out), prefix, "");
  trace(out);
  return Value(std::move(out));
}

std::string trimmed(const Value& v) { return std::string(text::trim(textOf(v))); }
Value field(const char* name) { return callFunction("FIELDGET", {callFunction("FIELDPOS", {Value(name)})}); }

// A statement straight to the client library: no company filter, no connect.
void runOnSession(const Value& session, const std::string& statement) {
  trace(statement);
  callFunction("SQLCMD", {Value(text::cp852ToAnsi(statement)), session, Value(), Value(false)});
}

Value ensureGrantExecute(const Value& selfValue) {
  Manager& m = self(selfValue);
  const Value session = m.member(kSession);
  if (!session.isObject() || !send(session, "isConnected").logicOr(false)) return {};
  const std::string user = m.text(kUser);
  const std::string database = m.text(kDatabase);
  if (!isEmpty(Value(user))) {
    std::string count =
        "SELECT COUNT(*) FROM sys.database_permissions WHERE grantee_principal_id = (SELECT UID FROM sysusers WHERE "
        "name = '" +
        literal(user) + "') AND class_desc = 'DATABASE' AND type='EX' AND permission_name='EXECUTE' AND state = 'G'";
    Value granted = callFunction("SQLGETRESULT", {Value(text::cp852ToAnsi(count)), session, Value(false)});
    if (isEmpty(granted))
      send(selfValue, "executeSqlCmd",
           {m.member(kServer), Value("USE [" + bracketed(database) + "]; GRANT EXECUTE TO [" + bracketed(user) + "];")});
  }
  // The catalogue holds no company's rows: its texts go out unfiltered.
  Unfiltered unfiltered;
  const std::string& wanted = collation();
  Value ran = callFunction(
      "XQL", {Value("#SELECT CAST(TABLE_NAME AS NVARCHAR(128)) AS 'TABLE_NAME', CAST(COLUMN_NAME AS NVARCHAR(128)) AS "
                    "'COLUMN_NAME', CAST(DATA_TYPE AS CHAR(50)) AS 'DATA_TYPE', CHARACTER_MAXIMUM_LENGTH AS MAX_LENGTH "
                    "FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = 'dbo' AND COLLATION_NAME != '" +
                    literal(wanted) + "'")});
  if (ran.logicOr(false)) {
    while (callFunction("XQLNEXT").logicOr(false)) {
      std::string type = text::upper(trimmed(field("DATA_TYPE")));
      if (type.find("TEXT") == std::string::npos) {
        Value length = field("MAX_LENGTH");
        // -1 is the catalogue's length of the (MAX) types.
        if (length.isNum()) type += "(" + (length.num() == -1 ? std::string("MAX") : wholeText(length)) + ")";
      }
      runOnSession(session, "ALTER TABLE [dbo].[" + bracketed(trimmed(field("TABLE_NAME"))) + "] ALTER COLUMN [" +
                                bracketed(trimmed(field("COLUMN_NAME"))) + "] " + type + " COLLATE " + wanted +
                                " NULL;");
    }
    callFunction("XQLCLOSE");
  }
  if (database.find('\'') == std::string::npos) {
    ran = callFunction("XQL", {Value("#SELECT [collation_name] AS [COLLATION] FROM [sys].[databases] WHERE [name] = '" +
                                     database + "'")});
    if (ran.logicOr(false)) {
      Value current = field("COLLATION");
      callFunction("XQLCLOSE");
      // The runtime's non-exact comparison: a collation that begins with ours counts as ours.
      if (!isEmpty(current) && current.isChar() && !looseEquals(current, Value(wanted)))
        runOnSession(session, "ALTER DATABASE CURRENT COLLATE " + wanted);
    }
  }
  return {};
}

}  // namespace

void setClientTiming(ClientTiming t) {
  std::lock_guard lock(gTimingMutex);
  timingInForce() = std::move(t);
}

void defineClientRuns(ClassDef& c) {
  c.method("executeSqlCmd", [](const Value&, Args a) { return executeSqlCmd(a); })
      .method("EnsureGrantExecute", [](const Value& s, Args) { return ensureGrantExecute(s); });
}

}  // namespace lk::sqlserver
