// The class SqlManager: its members, the settings file, routing and the
// registration of its class function.

#include <array>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/arrays.h"
#include "core/errors.h"
#include "desktop/facts.h"
#include "host/app/xml.h"
#include "host/callstack/callstack.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/memvar/memvar.h"
#include "host/os/os.h"
#include "host/os/path.h"
#include "host/text/text.h"
#include "host/value/compare.h"
#include "host/value/raise.h"
#include "sqlserver/filter.h"
#include "sqlserver/manager.h"
#include "sqlserver/sqlserver.h"

using namespace lk::literals;

namespace lk::sqlserver {
namespace {

// Entry i names the instance variable behind slot i: buildClass declares the variables from this
// list and Manager::member looks them up by the same index. The order must therefore follow the
// Slot values, or a slot would silently read another setting.
constexpr std::array<const char*, kSlots> kSlotNames = {
    "cServer", "cDatabase", "cDriver", "cUser", "cPassword", "lPaging", "nMinSeek", "aTable", "oSession",
    "forceSQL", "forceDBF", "onlyGetCountOnRequery", "ignoreCountOnRequery"};

// The names are in upper case because isSQLTable compares an upper-cased name with the list as it
// stands. The count has to grow with the list; a count larger than the list would leave null
// pointers for initClassVariables to turn into values.
constexpr std::array<const char*, 21> kAllTables = {
    "KLIENT", "KLIENTG", "CENNIK", "TOWAR", "OBROTYD", "OBROTYT", "ZAMOWD", "ZAMOWT", "OFERTAD", "OFERTAT", "FZAPLATY",
    "TRANS", "STVAT", "MAGAZYN", "JM", "FIRMA", "WALUTA", "KONTAB", "USTAW", "KONTA", "ZDARZEN"};

// The collation of every character column; a hidden class variable.
std::string gCollation;

// Builds a new array from the items, so that names later added to a manager's own list do not show
// up in the shared class variable. Anything but an array gives an empty array.
Value copyOf(const Value& array) {
  return array.isArray() ? Value::array(array.arr()->items) : Value::array();
}

// An answer that is not text becomes an empty path, which load takes as "nothing to read".
std::string settingsPath() {
  Value p = send(macro::evaluate("Ustawienia()"), "plik", {Value("SqlDb.xml")});
  return p.isChar() ? p.str() : std::string();
}

// A path that cannot be converted from code page 852 to a host path counts as a missing file.
bool fileExists(const std::string& path852) {
  std::optional<std::string> p = os::posixPath(path852, os::CodePage::Cp852);
  return p && os::fileMode(*p).has_value();
}

// The first SqlDb element of a settings file; a file that cannot be read or
// holds none raises (nullopt).
std::optional<app::xml::Node> settingsRoot(app::xml::Document& doc, const std::string& path) {
  // The document belongs to the caller, which goes on to select the Table elements from it after
  // the root has been returned.
  if (!doc.load(path)) {
    raiseText(std::string("Nie można odczytać pliku ustawień SQL \""_852) + path + "\": " + doc.error());
    return std::nullopt;
  }
  std::vector<app::xml::Node> roots = doc.select("/SqlDb");
  if (roots.empty()) {
    raiseText(std::string("Plik ustawień SQL \""_852) + path + std::string("\" nie zawiera elementu SqlDb"_852));
    return std::nullopt;
  }
  return roots.front();
}

// Arguments by position: driver, server, database, user, password, table names, paging, minSeek.
// Each one left nil gets a default, and a nil driver also makes the settings file the source of
// the configuration.
Value initManager(const Value& selfValue, Args a) {
  Manager& m = self(selfValue);
  const char* op = "SQLMANAGER:INIT";
  // Checked before anything is set, so a wrong argument changes nothing. The
  // password argument is never put into an error.
  for (size_t i : {0u, 1u, 2u, 3u})
    if (!isTextOrNil(a[i])) return raiseArg(op, "expects texts for the driver, server, database and user", {a[i]});
  if (!isTextOrNil(a[4])) return raiseArg(op, "expects a text for the password");
  if (!a[5].isNil() && !a[5].isArray()) return raiseArg(op, "expects an array of table names", {a[5]});
  if (!a[6].isNil() && !a[6].isLogic()) return raiseArg(op, "expects a logical for paging", {a[6]});
  if (!a[7].isNil() && !a[7].isNum()) return raiseArg(op, "expects a number for minSeek", {a[7]});
  // Only nil counts as "no driver given"; an explicit empty text keeps the arguments and does not
  // read the settings file.
  bool noDriver = a[0].isNil();
  Value server = a[1];
  // On a machine named PC1 the default is PC1\sqlexpress, from which cInstance derives
  // MSSQL$sqlexpress.
  if (server.isNil()) server = Value(std::string(desktop::NETNAME(Args()).strOr("")) + "\\sqlexpress");
  m.member(kForceSql) = Value(false);
  m.member(kForceDbf) = Value(false);
  m.member(kOnlyGetCount) = Value(false);
  m.member(kIgnoreCount) = Value(false);
  m.nLastCountOnRequery = 0;
  m.member(kServer) = server;
  m.member(kDatabase) = a[2].isNil() ? Value("varto") : a[2];
  m.member(kDriver) = noDriver ? Value("") : a[0];
  m.member(kTable) = a[5].isNil() ? Value::array() : a[5];
  m.member(kUser) = a[3].isNil() ? Value("varto") : a[3];
  m.member(kPassword) = a[4].isNil() ? Value("") : a[4];
  m.member(kPaging) = a[6].isNil() ? Value(true) : a[6];
  m.member(kMinSeek) = a[7].isNil() ? Value(0) : a[7];
  // Must come last: load overwrites the members set above, and when it finds nothing to read they
  // stay as the defaults.
  if (noDriver) send(selfValue, "load");
  return {};
}

// Fills the manager from the settings file. It quietly does nothing when KatalogRdzenia is not
// defined, when there is no file, or when gFirma already holds a non-empty value; an unreadable
// file raises through settingsRoot.
Value load(Manager& m) {
  std::string path = settingsPath();
  if (!memvar::exists("KatalogRdzenia") || path.empty() || !fileExists(path)) return {};
  if (std::optional<Value> firma = memvar::get("gFirma"); firma && !isEmpty(*firma)) return {};
  app::xml::Document doc;
  std::optional<app::xml::Node> root = settingsRoot(doc, path);
  if (!root) return {};
  // Everything is read first, so a file that fails half way changes nothing.
  std::optional<std::string> password = revealPassword(root->attribute("password"), path);
  // Up to here no member has been touched, so a password that cannot be revealed leaves the
  // previous configuration whole.
  if (!password) return {};
  std::string driver = root->attribute("driver");
  Value tables = m.member(kTable);
  if (!tables.isArray()) tables = Value::array();
  std::vector<Value> names;
  // Upper-cased on reading because isSQLTable does not change the case of listed names: an entry
  // "klient" left as it is would never match.
  for (const app::xml::Node& t : doc.select("/SqlDb/Tables/Table")) names.push_back(Value(text::upper(t.attribute("name"))));
  m.member(kDriver) = Value(driver);
  m.member(kServer) = Value(root->attribute("server"));
  m.member(kDatabase) = Value(root->attribute("database"));
  m.member(kUser) = Value(root->attribute("user"));
  m.member(kPassword) = Value(*password);
  // Only the exact text "true" switches paging on, which is the spelling save writes.
  m.member(kPaging) = Value(root->attribute("paging") == "true");
  // strtod gives 0 for a text that does not begin with a number, the same value init uses as its
  // default.
  m.member(kMinSeek) = Value(std::strtod(root->attribute("minSeek").c_str(), nullptr));
  for (Value& n : names) tables.arr()->items.push_back(std::move(n));
  // With a driver set, the full allTables list is routed whatever the file names. With a blank
  // driver the names from the file are kept, but isSQLTable then answers false for plain table
  // names anyway.
  m.member(kTable) = text::trim(driver).empty() ? tables : copyOf(allTables());
  // Remembered so that a later save without a target writes back to the file the settings came
  // from.
  m.cFile = path;
  return {};
}

// The target is chosen in this order: a non-empty argument, the file last loaded, the default
// settings path. The manager's own table list changes only once the file has been written.
Value save(const Value& selfValue, const Value& target) {
  Manager& m = self(selfValue);
  if (!isTextOrNil(target)) return raiseArg("SQLMANAGER:SAVE", "expects the target file's path", {target});
  std::string path = target.isChar() && !target.str().empty() ? target.str() : m.cFile;
  if (path.empty()) path = settingsPath();
  Value tables = m.member(kTable);
  // Without a driver no table is routed to SQL, so the file gets an empty Tables element.
  if (text::trim(m.text(kDriver)).empty() || !tables.isArray()) tables = Value::array();
  std::vector<Value> distinctArgs{tables};
  tables = core::ADISTINCT(Args(distinctArgs));
  bool createdKey = false;
  // Done before the document is built, so a password that cannot be protected ends the save with
  // the existing file untouched. createdKey carries its outcome to matchKeyPermissions below.
  std::optional<std::string> password = protectPassword(m.text(kPassword), path, createdKey);
  if (!password) return {};

  Value doc = send(macro::evaluate("XMLDocument()"), "new");
  assignMember(doc, "indent", Value(true));
  Value xmlObject = macro::evaluate("XmlObject()");
  Value root = send(xmlObject, "new", {Value(), Value("SqlDb")});
  send(send(doc, "getRootElement"), "addChild", {root});
  // Written as the words true and false because load compares the attribute with "true"; a member
  // that is not a logical is saved as false.
  bool paging = m.member(kPaging).logicOr(false);
  const std::pair<const char*, Value> attributes[] = {
      {"server", m.member(kServer)}, {"database", m.member(kDatabase)}, {"driver", m.member(kDriver)},
      {"user", m.member(kUser)},     {"password", Value(*password)},    {"paging", Value(paging ? "true" : "false")},
      {"minSeek", m.member(kMinSeek)}};
  for (const auto& [name, value] : attributes) send(root, "setAtribute", {Value(name), value});
  Value list = send(root, "addChild", {send(xmlObject, "new", {Value(), Value("Tables")})});
  for (const Value& name : tables.arr()->items) {
    Value t = send(list, "addChild", {send(xmlObject, "new", {Value(), Value("Table")})});
    send(t, "setAtribute", {Value("name"), name});
  }
  Value written = send(doc, "save", {Value(), Value(path)});
  // When the write fails, the key's permissions and the manager's table list stay as they were.
  if (!written.logicOr(false)) return {};
  matchKeyPermissions(path, createdKey);
  // From here the manager uses the list as saved: without duplicates, or empty when the driver is
  // blank.
  m.member(kTable) = tables;
  return {};
}

// Looks at the server's settings file alone, so it needs no manager instance and changes none. A
// missing file is a plain false, while an unreadable one raises first and then gives false. True
// takes both a non-blank driver and at least one Table element.
Value isSQLConfiguredOnLocalServer() {
  std::string path = programFolder() + "\\Rdzen\\Serwer\\Ustawienia\\SqlDb.xml";
  if (!fileExists(path)) return Value(false);
  app::xml::Document doc;
  std::optional<app::xml::Node> root = settingsRoot(doc, path);
  if (!root) return Value(false);
  bool driver = !text::trim(root->attribute("driver")).empty();
  return Value(driver && !doc.select("/SqlDb/Tables/Table").empty());
}

// Decides whether a name goes to SQL Server. The checks run in order of strength: the force
// switches, a SELECT text, the driver, then the table list.
Value isSQLTable(Manager& m, const Value& nameArg, const Value& honourArg) {
  if (!isTextOrNil(nameArg)) return raiseArg("SQLMANAGER:ISSQLTABLE", "expects a table name or an SQL text", {nameArg});
  // A nil second argument means the force switches are honoured; passing false skips them. When
  // both switches are on, forceSQL wins because it is tested first.
  if (honourArg.logicOr(honourArg.isNil())) {
    if (m.member(kForceSql).logicOr(false)) return Value(true);
    if (m.member(kForceDbf).logicOr(false)) return Value(false);
  }
  std::string name = nameArg.isChar() ? nameArg.str() : std::string();
  // A blank name is replaced by what DBINFO reports, converted from ANSI to code page 852 to match
  // the listed names. If that is blank too, the answer is false.
  if (text::trim(name).empty()) {
    Value info = callFunction("DBINFO", {Value(1)});
    if (!info.isChar() || text::trim(info.str()).empty()) return Value(false);
    name = text::ansiToCp852(info.str());
  }
  // Comes before the driver and list checks, so "select * from KLIENT" is true even with no driver
  // set. The name is not trimmed first, so a leading blank prevents the match.
  if (text::upper(name.substr(0, 6)) == "SELECT") return Value(true);
  if (text::trim(m.text(kDriver)).empty()) return Value(false);
  // Whole names only: a listed KLIENTG does not route KLIENT.
  std::string wanted(text::trimRight(text::upper(name)));
  Value list = m.member(kTable);
  if (!list.isArray()) return Value(false);
  // Trailing blanks are ignored on both sides, so "klient  " matches a listed KLIENT. An entry "*"
  // routes every name, and entries that are not text are skipped.
  for (const Value& t : list.arr()->items) {
    if (!t.isChar()) continue;
    std::string_view listed = text::trimRight(t.str());
    if (listed == "*" || listed == wanted) return Value(true);
  }
  return Value(false);
}

// Gives the Windows service name of the instance: PC1\SQLEXPRESS becomes MSSQL$SQLEXPRESS, and a
// server without a backslash is the default instance, MSSQLSERVER.
Value cInstance(Manager& m) {
  std::string server = m.text(kServer);
  size_t slash = server.find('\\');
  return Value(slash == std::string::npos ? std::string("MSSQLSERVER") : "MSSQL$" + server.substr(slash + 1));
}

// A tag method: its first n arguments must be texts.
template <class F>
Method tagMethod(const char* op, size_t n, F f) {
  // op is captured as a bare pointer, so it must outlive the class; the callers pass string
  // literals.
  return [op, n, f](const Value&, Args a) -> Value {
    for (size_t i = 0; i < n; ++i)
      if (!a[i].isChar()) return raiseArg(op, "expects texts", {a[i]});
    return Value(f(a));
  };
}

// Runs as the class's initialisation hook and again through the initClass method, which puts both
// the table list and the collation back to these values.
void initClassVariables(ClassDef& c) {
  std::vector<Value> names;
  for (const char* n : kAllTables) names.push_back(Value(n));
  *c.findClassVar("ALLTABLES") = Value::array(std::move(names));
  gCollation = "Polish_CI_AS";
}

// Called once, by managerClass. Code that runs while the class is being built must use c: calling
// managerClass() from here would re-enter the initialisation of its static, which C++ leaves
// undefined.
ClassDef& buildClass() {
  ClassDef& c = defineClass("SqlManager");
  c.native<Manager>().classVar("allTables");
  for (const char* name : kSlotNames) c.var(name);
  using A = Args;
  c.onInitClass(initClassVariables)
      .method("BeginTag", tagMethod("SQLMANAGER:BEGINTAG", 1, [](A a) { return tags::beginMarker(a[0].str()); }))
      .method("EndTag", tagMethod("SQLMANAGER:ENDTAG", 1, [](A a) { return tags::endMarker(a[0].str()); }))
      .method("IsTag", tagMethod("SQLMANAGER:ISTAG", 2, [](A a) { return tags::isTag(a[0].str(), a[1].str()); }))
      .method("Tag", tagMethod("SQLMANAGER:TAG", 2, [](A a) { return tags::tag(a[0].str(), a[1].str()); }))
      .method("CutTag", tagMethod("SQLMANAGER:CUTTAG", 2, [](A a) { return tags::cut(a[0].str(), a[1].str()); }))
      .method("removeTag",
              tagMethod("SQLMANAGER:REMOVETAG", 2, [](A a) { return tags::remove(a[0].str(), a[1].str()); }))
      .method("AppendToTag", tagMethod("SQLMANAGER:APPENDTOTAG", 3, [](A a) {
                return tags::append(a[0].str(), a[1].str(), a[2].str());
              }))
      .method("cInstance", [](const Value& s, A) { return cInstance(self(s)); })
      .method("init", initManager)
      .method("load", [](const Value& s, A) { return load(self(s)); })
      .method("save", [](const Value& s, A a) { return save(s, a[0]); })
      .method("connect",
              [](const Value& s, A a) -> Value {
                if (!a[0].isNil() && !a[0].isLogic()) return raiseArg("SQLMANAGER:CONNECT", "expects a logical", {a[0]});
                return connect(self(s), a[0].logicOr(false));
              })
      .method("disconnect", [](const Value& s, A) { return disconnect(self(s)); })
      .method("isConnected", [](const Value& s, A) { return Value(isConnected(self(s))); })
      .method("isSQLTable", [](const Value& s, A a) { return isSQLTable(self(s), a[0], a[1]); })
      .method("isSQLConfigured", [](const Value& s, A) { return Value(isSQLConfigured(self(s))); })
      .classMethod("isSQLConfiguredOnLocalServer", [](const Value&, A) { return isSQLConfiguredOnLocalServer(); })
      .method("executeReader", [](const Value& s, A a) { return execute(self(s), Statement::Reader, a[0]); })
      .method("executeScalar", [](const Value& s, A a) { return execute(self(s), Statement::Scalar, a[0]); })
      .method("executeNonQuery", [](const Value& s, A a) { return execute(self(s), Statement::NonQuery, a[0]); })
      .method("executeSp", [](const Value& s, A a) { return execute(self(s), Statement::StoredProcedure, a[0]); })
      .method("beginTransaction", [](const Value& s, A) { return beginTransaction(self(s)); })
      .method("commitTransaction", [](const Value& s, A) { return commitTransaction(self(s)); })
      .method("rollbackTransaction", [](const Value& s, A) { return rollbackTransaction(self(s)); })
      .method("inTransaction", [](const Value& s, A) { return Value(self(s).inTransaction); })
      .method("closeReader", [](const Value&, A) { return closeReader(); })
      .method("connectionString", [](const Value& s, A) { return Value(connectionString(self(s), false, true)); })
      .method("connectionStringSafe", [](const Value& s, A) { return Value(connectionString(self(s), true, false)); })
      .classMethod("initClass", [](const Value&, A) -> Value {
        initClassVariables(managerClass());
        return {};
      });
  // These add their methods to the same class, so they have to run before the finished definition
  // is handed out.
  definePaging(c);
  defineDdl(c);
  defineSync(c);
  defineCopy(c);
  defineClientRuns(c);
  defineProvisioning(c);
  return c;
}

}  // namespace

// Slot positions are looked up by name once, on first use, and shared by all managers afterwards.
// Each name must have been declared in buildClass, since the lookup result is dereferenced
// unchecked.
Value& Manager::member(Slot s) {
  static const std::array<size_t, kSlots> slots = [] {
    std::array<size_t, kSlots> out{};
    for (size_t i = 0; i < kSlots; ++i) out[i] = *managerClass().slot(upperName(kSlotNames[i]));
    return out;
  }();
  return ivars[slots[s]];
}

// A member that holds no text reads as empty, so callers can test for a blank driver without
// checking its type.
std::string Manager::text(Slot s) {
  const Value& v = member(s);
  return v.isChar() ? v.str() : std::string();
}

namespace {
// A counter rather than a flag, so that guards can nest, and one per thread, so that lifting the
// filter on one thread leaves it in force on the others.
thread_local int gUnfiltered = 0;
}  // namespace

// The filter comes back when the outermost guard on the thread is destroyed: with two nested
// guards the count goes 1, 2, 1, 0 and InjectCompanyId filters again only at 0.
Unfiltered::Unfiltered() { ++gUnfiltered; }
Unfiltered::~Unfiltered() { --gUnfiltered; }

// Nil stands for "no company": oApp is missing or is no object, or its firma_id is empty.
Value hostCompanyId() {
  if (!memvar::exists("oApp")) return {};
  std::optional<Value> app = memvar::get("oApp");
  if (!app || !app->isObject()) return {};
  Value id = send(*app, "firma_id");
  return isEmpty(id) ? Value() : id;
}

// Nullopt means an error was raised and the statement must not be sent; it differs from an
// unchanged text, which is returned inside a guard or without a company. With company 12, "SELECT
// * FROM KLIENT" becomes "SELECT * FROM KLIENT WHERE FIRMA_ID=12".
std::optional<std::string> Manager::InjectCompanyId(const std::string& sql852) {
  if (gUnfiltered > 0) return sql852;
  long long company = 0;
  Value id = hostCompanyId();
  // The bound of 9e15 lies below 2^53, so an accepted id is exact as a double and fits a long
  // long. NaN fails the comparison with its own truncation, and infinity fails the bound.
  if (!id.isNil()) {
    // A company id that is no whole number would let other companies' rows through: nothing goes out.
    if (!id.isNum() || id.num() != std::trunc(id.num()) || std::fabs(id.num()) > 9e15) {
      raiseArg("SQLMANAGER:INJECTCOMPANYID", "the company id (oApp:firma_id) must be a whole number", {id});
      return std::nullopt;
    }
    company = id.intOr(0);
  }
  return company == 0 ? sql852 : injectCompanyId(sql852, company);
}

Value allTables() { return *managerClass().findClassVar("ALLTABLES"); }

// The collation is empty until the class's initialisation hook has run, hence the call before it
// is returned.
const std::string& collation() {
  managerClass().ensureInitialised();
  return gCollation;
}

// Built on first use; C++ makes other threads wait until that first call has finished.
ClassDef& managerClass() {
  static ClassDef& c = buildClass();
  return c;
}

// A wrong receiver is treated as a programming error and thrown as a C++ exception, not raised
// like a bad argument.
Manager& self(const Value& v) {
  Manager* m = nativeOf<Manager>(v);
  if (!m) throw std::logic_error("SqlManager method sent to another object");
  return *m;
}

void trace(const std::string& line852) { send(macro::evaluate("Diagnostyka()"), "trace", {Value(line852)}); }

// Callers still return an empty result after it, as settingsRoot does, and do not rely on it to
// leave the function.
void raiseText(std::string text852) {
  std::vector<Value> args{Value(std::move(text852))};
  core::RAISEERROR(Args(args));
}

bool isTextOrNil(const Value& v) { return v.isNil() || v.isChar(); }

// Nil means not silent. Nullopt says the error has already been raised, so a caller must tell it
// apart from false.
std::optional<bool> silentSwitch(const char* op, const Value& v) {
  if (v.isNil()) return false;
  if (v.isLogic()) return v.logic();
  raiseArg(op, "expects a logical silent switch", {v});
  return std::nullopt;
}

std::string programFolder() { return textOf(memvar::get("KatalogProgramu").value_or(Value())); }

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  return textOf(callFunction("STRTRAN", {Value(std::move(s)), Value(from), Value(to)}));
}

// Judges the settings alone, not whether a connection is open: a non-blank driver and at least one
// listed table.
bool isSQLConfigured(Manager& m) {
  const Value& tables = m.member(kTable);
  return !text::trim(m.text(kDriver)).empty() && tables.isArray() && tables.arr()->size() > 0;
}

Value SQLMANAGER(Args) {
  LK_FRAME("SQLMANAGER");
  return managerClass().classObject();
}

// May be called repeatedly and from several threads: the class is built and SQLMANAGER registered
// once, the class first.
void registerSqlServer() {
  static std::once_flag once;
  std::call_once(once, [] {
    managerClass();
    static const Export entries[] = {{"SQLMANAGER", SQLMANAGER, true}};
    registerFunctions(entries);
  });
}

}  // namespace lk::sqlserver
