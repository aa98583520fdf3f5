/*
 * Puts scripted functions behind the client library's names and records what reaches them. SetUp
 * builds the host over the test's own folder, resets the shared Client and registers the scripted
 * functions; TearDown registers the replaced ones again. The scripted functions and session
 * objects meet only in the Client that client() returns: they read their answers from it when
 * called, so a test may change an answer at any time before the call and read the record
 * afterwards.
 */
#include "sqlserver/sqlserver_support.h"

#include <filesystem>

#include "host/value/compare.h"

namespace sqltest {
namespace {

const char* kOwner = "sqlserver tests";

// A scripted session: connected or not as the script says, recording every message.
class Session : public lk::Object {
 public:
  explicit Session(lk::ClassDef* c) : Object(c) {}
  size_t number = 0;
  bool connected = false;
};

// The result is dereferenced unchecked, so v must hold an object made by sessionClass().
Session& session(const Value& v) { return *lk::nativeOf<Session>(v); }

// No arguments give an empty text, which is why a bare message is recorded as
// "#0:beginTransaction()".
std::string shown(lk::Args a) {
  std::string out;
  for (size_t i = 0; i < a.count(); ++i) out += (i ? ", " : "") + rddtest::render(a[i]);
  return out;
}

void record(const Value& self, const std::string& message, lk::Args a) {
  client().sessionCalls.push_back("#" + std::to_string(session(self).number) + ":" + message + "(" + shown(a) + ")");
}

// The class is defined once, on the first call, and shared by later tests; what changes from test
// to test lives in the Client and the Session objects.
lk::ClassDef& sessionClass() {
  static lk::ClassDef& c = [&]() -> lk::ClassDef& {
    lk::ClassDef& d = lk::definePrivateClass(kOwner, "DACSESSION");
    d.native<Session>()
        .method("init",
                [](const Value& self, lk::Args a) -> Value {
                  Session& s = session(self);
                  // Taken before the push_back below, so the number equals the session's index in
                  // sessions: "#1" in the record is the session loseSession(1) drops.
                  s.number = client().sessions.size();
                  s.connected = client().connects;
                  client().sessions.push_back(self);
                  client().sessionTexts.push_back(a[0].isChar() ? a[0].str() : "?");
                  return {};
                })
        .method("isConnected", [](const Value& self, lk::Args) -> Value { return Value(session(self).connected); })
        .method("getLastMessage",
                [](const Value& self, lk::Args a) -> Value {
                  record(self, "getLastMessage", a);
                  return Value(client().lastMessage);
                });
    // Each lambda copies the pointer m, which points to a string literal and so outlives the loop.
    for (const char* m : {"setProperty", "beginTransaction", "commitTransaction", "rollbackTransaction"})
      d.method(m, [m](const Value& self, lk::Args a) -> Value {
        record(self, m, a);
        return Value(true);
      });
    d.method("disconnect", [](const Value& self, lk::Args a) -> Value {
      record(self, "disconnect", a);
      session(self).connected = false;
      return Value(true);
    });
    return d;
  }();
  return c;
}

lk::ClassDef& driverManagerClass() {
  static lk::ClassDef& c = lk::definePrivateClass(kOwner, "ODBCMANAGER").method("getDrivers", [](const Value&, lk::Args) {
    ++client().driverLists;
    std::vector<Value> rows;
    for (const std::string& d : client().drivers) rows.push_back(Value::array({Value(d), Value("opis")}));
    return Value::array(std::move(rows));
  });
  return c;
}

// Expects the SQL text in a[0] and the session in a[1]; restFrom is where the recorded rest
// starts. A text that is not a string is recorded as "?".
Value statement(const char* name, lk::Args a, size_t restFrom) {
  Call c{name, a[0].isChar() ? a[0].str() : "?", a[1].isObject(), shown(a.from(restFrom))};
  client().calls.push_back(c);
  return {};
}

}  // namespace

// One object for the whole run; SetUp assigns a fresh Client into it, so references stay good but
// old records are gone.
Client& client() {
  static Client c;
  return c;
}

// at() throws when fewer than n + 1 sessions were made.
void loseSession(size_t n) { session(client().sessions.at(n)).connected = false; }

void SqlTest::SetUp() {
  TableTest::SetUp();
  lk::app::HostSetup h;
  h.programFolder = dir_.path();
  h.year = 2026;
  lk::app::initHost(h);
  std::filesystem::create_directories(settingsFolder());
  lk::app::setSettingsFolder(settingsFolder());
  lk::memvar::setPublic("lNiepowodzenie", Value(false));
  client() = Client();
  auto replace = [this](const std::string& name, lk::NativeFn fn) {
    // The old function must be saved before registerFunction takes its name, or TearDown would
    // register the scripted one again.
    if (const lk::FunctionEntry* e = lk::findFunction(name)) replaced_[name] = e->fn();
    lk::registerFunction(name, std::move(fn));
  };
  replace("DACSESSION", [](lk::Args) { return sessionClass().classObject(); });
  replace("ODBCMANAGER", [](lk::Args) { return driverManagerClass().classObject(); });
  replace("SQLSTMTEXEC", [](lk::Args a) {
    statement("SQLSTMTEXEC", a, 2);
    // The first argument asks for a new work area, so a table the test already has open stays
    // open.
    if (!client().readerTable.empty())
      lk::callFunction("DBUSEAREA", {Value(true), Value("DBFNTX"), Value(client().readerTable)});
    // A recognisable answer: a test that expects NIL from the manager fails if this text is passed
    // on.
    return Value("ignored");
  });
  replace("SQLGETRESULT", [](lk::Args a) {
    statement("SQLGETRESULT", a, 2);
    return client().scalar;
  });
  replace("SQLCMD", [](lk::Args a) {
    statement("SQLCMD", a, 2);
    return Value("ignored");
  });
  replace("SQLEXECSP", [](lk::Args a) {
    statement("SQLEXECSP", a, 2);
    return client().spResult;
  });
}

void SqlTest::TearDown() {
  // A name that had no function before keeps the scripted one: nothing else knows it.
  for (auto& [name, fn] : replaced_) lk::registerFunction(name, fn);
  for (const char* v : {"oM", "gFirma", "lNiepowodzenie"}) lk::memvar::releasePublic(v);
  lk::memvar::setPublic("oSqlManager", Value());
  lk::app::setSettingsFolder("");
  lk::setErrorBlock(lk::initialErrorBlock());
  TableTest::TearDown();
}

// Trace lines are recorded in code page 852; converting them lets tests compare with the UTF-8
// literals of their source.
std::vector<std::string> SqlTest::traces() const {
  std::vector<std::string> out;
  for (const std::string& t : hooks_.traces()) out.push_back(lk::text::cp852ToUtf8(t));
  return out;
}

// Matches a whole line; anyTraceHolds also finds the text inside a longer one.
bool SqlTest::traced(const std::string& utf8) const {
  for (const std::string& t : traces())
    if (t == utf8) return true;
  return false;
}

bool SqlTest::anyTraceHolds(const std::string& utf8) const {
  for (const std::string& t : traces())
    if (t.find(utf8) != std::string::npos) return true;
  return false;
}

}  // namespace sqltest
