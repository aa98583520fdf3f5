#pragma once
// What the files of the manager share: the native object behind an instance,
// its exported members by slot, and the work of each file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/object/object.h"
#include "host/value/value.h"

namespace lk::sqlserver {

// The exported instance variables, in their order of definition.
enum Slot : size_t {
  kServer, kDatabase, kDriver, kUser, kPassword, kPaging, kMinSeek, kTable, kSession,
  kForceSql, kForceDbf, kOnlyGetCount, kIgnoreCount, kSlots
};

// An instance. The hidden members live here, out of reach of messages.
class Manager : public Object {
 public:
  explicit Manager(ClassDef* c) : Object(c) {}
  double nLastCountOnRequery = 0;
  std::string cFile;
  // A transaction begun through this manager and not yet ended, and the
  // session it was begun on.
  bool inTransaction = false;
  Value transactionSession;

  Value& member(Slot s);
  std::string text(Slot s);  // the member's text, "" for any other value
  // The company filter on a SELECT text, with the host's current company.
  std::optional<std::string> InjectCompanyId(const std::string& sql852);
};

ClassDef& managerClass();
// The collation of every character column (a hidden class variable, set by initClass).
const std::string& collation();
// The class variable allTables: the tables kept in SQL Server when the settings name them all.
Value allTables();
Manager& self(const Value& v);

// The host's diagnostics receive one trace line.
void trace(const std::string& line852);
// RAISEERROR with a text (code page 852).
void raiseText(std::string text852);
// A member that should be a text and is something else: an argument error.
bool isTextOrNil(const Value& v);
// True for a text; otherwise raises "expects a text for the <what>" with the value.
bool textArg(const char* op, const Value& v, const char* what);
// A silent switch: NIL is false; anything but a logical raises (nullopt).
std::optional<bool> silentSwitch(const char* op, const Value& v);
// The host's program folder (KatalogProgramu), "" when it has none.
std::string programFolder();
// Every occurrence replaced, as STRTRAN does it.
std::string replaceAll(std::string s, const std::string& from, const std::string& to);

// Values put into generated Transact-SQL: inside a string literal (single
// quotes doubled) and inside square brackets (closing brackets doubled).
std::string literal(std::string_view s);
std::string bracketed(std::string_view s);
// The hint that ends a failure of a schema or function statement.
std::string permissionHint();
// NIEPOWODZENIE with the text; the error object to the host's diagnostics, when it has them.
void failureBox(const std::string& message852);
void reportToDiagnostics(const Value& error);

// ---- settings (manager.cpp) ----------------------------------------------
bool isSQLConfigured(Manager& m);
// The host's company id (oApp:firma_id); an empty value when none is set.
Value hostCompanyId();
// While one lives on this thread, the manager's own catalogue probes go out
// without the company filter: a filtered probe would find no row of a table
// that has no FIRMA_ID and take it for missing.
class Unfiltered {
 public:
  Unfiltered();
  ~Unfiltered();
  Unfiltered(const Unfiltered&) = delete;
  Unfiltered& operator=(const Unfiltered&) = delete;
};

// ---- the password at rest (password.cpp) ---------------------------------
// The stored form of a password for the settings file at that path ("" for
// an empty password); creates the key file when it is missing (createdKey).
// nullopt when it could not be sealed (the error was raised).
std::optional<std::string> protectPassword(const std::string& password, const std::string& settings852,
                                           bool& createdKey);
// The password from its stored form; a value without the protected form's
// prefix is clear text and comes back unchanged. nullopt when it could not be
// opened (the error was raised).
std::optional<std::string> revealPassword(const std::string& stored, const std::string& settings852);
// After the settings file was written: a key created for it takes its permissions.
void matchKeyPermissions(const std::string& settings852, bool createdKey);

// ---- connection (connection.cpp) -----------------------------------------
// The connection text, its password masked when `safe`; traces the masked
// text when `traced`. An unsupported driver raises.
std::string connectionString(Manager& m, bool safe, bool traced);
Value connect(Manager& m, bool silent);
Value disconnect(Manager& m);
bool isConnected(Manager& m);
bool sessionConnected(const Value& session);

// ---- statements and transactions (statements.cpp) ------------------------
enum class Statement { Reader, Scalar, NonQuery, StoredProcedure };
// Inside a transaction begun here, statements go only to the session it was
// begun on, and only while that session is connected: a lost session took the
// transaction with it, and running on without it would commit piecemeal.
bool transactionLost(Manager& m);
std::string lostTransactionText();
Value execute(Manager& m, Statement kind, const Value& sql);
Value closeReader();
Value beginTransaction(Manager& m);
Value commitTransaction(Manager& m);
Value rollbackTransaction(Manager& m);

// ---- paged queries (paging.cpp) ------------------------------------------
// The methods BuildQuery, query, requery, getCurrentId and goToId.
void definePaging(ClassDef& c);

// ---- DDL and table scripts (ddl.cpp) -------------------------------------
// A number as whole-number text without blanks (STRTRIM with 0 decimals).
std::string wholeText(const Value& n);
// The hidden generators of table, index, database, login and function text,
// and the table script files (generateStructure).
void defineDdl(ClassDef& c);

// ---- schema synchronisation (sync.cpp) -----------------------------------
// The methods StructureUpdate and CreateIndex.
void defineSync(ClassDef& c);

// ---- data copy (copy.cpp) ------------------------------------------------
// The methods updateSQL and updateDBF.
void defineCopy(ClassDef& c);

// ---- the command-line client (sqlcmd.cpp) --------------------------------
// The methods executeSqlCmd and EnsureGrantExecute.
void defineClientRuns(ClassDef& c);

// ---- provisioning (provisioning.cpp) -------------------------------------
// The methods CreateDatabase, CreateLoginAndUser, CreateFunction and CreateFunctions.
void defineProvisioning(ClassDef& c);

}  // namespace lk::sqlserver
