/*
 * Turns a table name or SELECT text into an open, current work area, and ends such areas again. An
 * open resolves the name to a file path or query text, asks the pool for an idle area, falls back
 * to repeated attempts or the SQL manager, then registers the area and runs the index phase. The
 * pool, the registry and the SQL manager live in public memory variables, so they outlast a call
 * and are made before an open uses them. Registration, pooling and closing act on the current work
 * area, so the selection must be right before each of those steps.
 */
#include "tables/open.h"

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/files.h"
#include "core/numbers.h"
#include "core/tempfiles.h"
#include "desktop/messages.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/rdd/rdd.h"
#include "host/text/text.h"
#include "host/value/compare.h"
#include "host/macro/operators.h"
#include "tables/areas.h"
#include "tables/naming.h"
#include "tables/open_steps.h"
#include "tables/pool.h"
#include "tables/support.h"

namespace lk::tables {

using namespace lk::literals;

namespace {

const RuntimeFn kCreateDir("CREATEDIR"), kFExists("FEXISTS"), kDbeSetDefault("DBESETDEFAULT"), kSet("SET"),
    kDbRegisterClient("DBREGISTERCLIENT"), kDbCloseArea("DBCLOSEAREA"), kConvToAnsiCp("CONVTOANSICP"),
    kRenameFile("RENAMEFILE");

// The failure count is tested for repair before it is raised, so 1 means the second failure. A
// quiet open also waits after its last failure: 4 x 250 hundredths, at least ten seconds before it
// gives up.
constexpr int kAttempts = 4, kRepairAfter = 1, kQuietWait = 250;

Value dictionary(const char* name, std::vector<Value> args) { return callFunction(name, std::move(args)); }
// A variable that does not exist reads as NIL, so callers can test the type without asking first
// whether it was declared.
Value memvarOr(const char* name) { return memvar::get(name).value_or(Value()); }
std::string folder(const char* name) { return textOf(memvarOr(name)); }

// A name the file system reads from its root: a drive or a share in the
// Windows form, or a POSIX path.
bool absolute(const std::string& name) {
  // A colon counts wherever it stands, not just after a drive letter.
  return name.find(':') != std::string::npos || name.starts_with("\\\\") || name.starts_with("/");
}

bool upperIs(const Value& v, const char* name) { return v.isChar() && text::upper(v.str()) == name; }

// The pool, the registry of open areas and the SQL manager, made on first use.
void ensureShared() {
  memvar::declarePublic("oPulaZbiorow");
  memvar::declarePublic("oOtwartePliki");
  // An object already in place is kept: replacing it would lose track of the areas that earlier
  // calls pooled or registered.
  if (memvarOr("oPulaZbiorow").valtype() != 'O')
    memvar::setPublic("oPulaZbiorow", send(classObject("PulaZbiorow"), "new"));
  if (memvarOr("oOtwartePliki").valtype() != 'O')
    memvar::setPublic("oOtwartePliki", send(classObject("OtwartePliki"), "new"));
  if (memvarOr("oSqlManager").valtype() != 'O') memvar::setPublic("oSqlManager", macro::evaluate("SqlManager():new()"));
}

Value pool() { return memvarOr("oPulaZbiorow"); }

bool tempTablesAllowed(bool shared, bool tempAllowed) {
  // Without the host's Siec function there are no temporary tables. With it, an explicit .F. is
  // what refuses them; an answer that is not logical counts as consent.
  if (shared || !tempAllowed || !isFunction("Siec")) return false;
  Value allowed = send(macro::evaluate("Siec()"), "zezwalajNaPlikiTymczasowe");
  return !(allowed.isLogic() && !allowed.logic());
}

// A temporary table of the definition; its name, without extension.
std::string makeTemporary(const Value& definition) {
  // If the data file does not appear and the system temporary folder is not in use, that option is
  // switched on, and stays on, and the table is created once more under a new name. The second
  // result is not checked here; the caller's test for the data file does that for tables outside
  // SQL.
  std::string name = textOf(core::GETTEMPFILENAME({}));
  dictionary("XDLCREATE", {Value(name), definition});
  std::string data = name + "." + dbComponentDataExt(textOf(kDbeSetDefault()));
  if (!fileExists(data) &&
      !macro::evaluate("Opcje:uzywajSystemowegoKataloguPlikowTymczasowych").logicOr(false)) {
    trace(std::string("Nie odnalazł pliku katalogu tymczasowego "_852) + data);
    macro::evaluate("Opcje:uzywajSystemowegoKataloguPlikowTymczasowych := .T.");
    std::vector<Value> refresh{Value(true)};
    core::GETTEMPFOLDER(Args(refresh));
    name = textOf(core::GETTEMPFILENAME({}));
    dictionary("XDLCREATE", {Value(name), definition});
  }
  return name;
}

// Hands a failure that was not retried to the caller: raised when reporting.
Value quietOrRaised(const Value& error, bool report, int entryArea) {
  // The entry area is selected before the error is raised, because raising may not come back here.
  // If it does, the caller still gets -1.
  rdd::selectArea(entryArea);
  if (report) {
    std::vector<Value> v{error};
    core::RAISEERROR(Args(v));
  }
  return Value(-1);
}

// The attempts of a DBF open. True when the table is open in the current area.
bool openWithRetries(const std::string& table, const std::string& engine, const std::string& dataFile,
                     const std::string& memoFile, bool shared, bool report, bool pooled, bool temporary,
                     double nIndexes, int entryArea, Value& result) {
  Value lastError;
  // With reports on and every attempt failing, the count runs 0, 1, 2, 3: flags are cleared each
  // time, the repair runs at 1, and at 3 the increment gives 4, which ends the loop with the
  // report.
  for (int failures = 0;;) {
    bool opened = false;
    int area = 0;
    guarded(
        [&] {
          dictionary("XDLOPEN", {Value(table), Value(engine), Value(shared), Value(true)});
          // Noted straight after the open, so that a failure in the registration or pooling below
          // still tells the clean-up which area to close. The opened flag is set last for the same
          // reason.
          area = rdd::currentAreaNumber();
          if (temporary) kDbRegisterClient({send(classObject("KontrolerPlikowTymczasowych"), "new")});
          if (pooled) send(pool(), "DodajDoPuli", {Value(dataFile), Value(nIndexes)});
          opened = true;
          return Value();
        },
        [&](Value e) {
          lastError = std::move(e);
          return Value();
        });
    if (opened) return true;
    // An attempt that failed after its open leaves no area behind for the next one to pile on.
    if (area && rdd::areaAt(area)) {
      rdd::selectArea(area);
      // The pool is told while the area is still current; closing first would leave it nothing to
      // identify the entry by.
      send(pool(), "Zamknij", {Value(false)});
      kDbCloseArea();
      rdd::selectArea(entryArea);
    }
    // Another key will not come by waiting, and the files are sound: nothing to repair.
    if (isKeyError(lastError)) {
      result = quietOrRaised(lastError, report, entryArea);
      return false;
    }
    removeReadOnly(dataFile);
    removeReadOnly(memoFile);
    if (!report) kSleep({Value(kQuietWait)});
    if (failures == kRepairAfter) repairTable(table, engine);
    if (++failures < kAttempts) continue;
    if (isFunction("Diagnostyka")) send(macro::evaluate("Diagnostyka()"), "raportujBlad", {lastError});
    if (report) {
      // The macro below is compiled from text and cannot see a C++ local, so the error is passed
      // through a public variable.
      memvar::setPublic("xError", lastError);
      macro::evaluate("ErrorLog( xError, 0 )");
      criticalOpenError(dataFile, true);
    }
    // A critical error that returned leaves the call as a quiet failure does.
    rdd::selectArea(entryArea);
    result = Value(-1);
    return false;
  }
}

}  // namespace

// The steps depend on their order: special names first, then defaults, then the path, since the
// folder rules need the bare name and the pool needs the finished file name. The fifth argument,
// a[4], is not read.
Value OTWORZZBIOR(Args a) {
  LK_FRAME("OTWORZZBIOR");
  const int entryArea = rdd::currentAreaNumber();
  ensureShared();
  Value cTable = a[0], nIndexes = a[1], lReport = a[2], lShared = a[3], lPool = a[5], lTemp = a[6];

  if (upperIs(cTable, "FIRMA")) {
    cTable = Value("FIRMA");
    if (dictionary("XDLISSQLTABLE", {cTable}).logicOr(false))
      cTable = Value("SELECT * FROM FIRMA WHERE ROK=" + core::strTrim(memvarOr("RokKsiegowy")));
    else
      cTable = Value(folder("KatalogDanych") + "FIRMA");
    nIndexes = Value(0);
  }
  if (upperIs(cTable, "INWENT")) nIndexes = Value(0);
  Value type = dictionary("XDLTABLETYPE", {cTable});
  // This overrides even an explicit .T. from the caller, and must precede the default for a
  // missing argument.
  if (exactEquals(type, Value("R"))) lShared = Value(false);
  if (nIndexes.isNil()) nIndexes = Value(50);
  if (lReport.isNil()) lReport = Value(true);
  if (lShared.isNil()) lShared = Value(true);
  if (lPool.isNil()) lPool = Value(true);
  if (lTemp.isNil()) lTemp = Value(true);
  const bool report = lReport.logicOr(false), shared = lShared.logicOr(false);
  // Zero, or a value that is not a number, rules out both pooling and the index phase. A negative
  // count is different: the area can still be pooled, but existing index files are not opened.
  const double indexes = nIndexes.isNum() ? nIndexes.num() : 0;
  bool pooled = lPool.logicOr(false);

  std::string table = dbFileName(textOf(cTable));
  const bool sql = dictionary("XDLISSQLTABLE", {Value(table)}).logicOr(false);
  // Kept before folders are added to the name, because the query built further down needs the bare
  // table name or the SELECT text.
  const std::string sqlText = table;
  if (sql) pooled = false;
  if (indexes == 0) pooled = false;
  // An idle exclusive area would lock every other user out, and a shared
  // one must not serve an exclusive request.
  if (!shared) pooled = false;

  if (dictionary("XDLISSINGLETABLE", {Value(table)}).logicOr(false) && !ops::eqLoose(Value(table), Value("UZYTK")) &&
      !ops::eqLoose(type, Value("R")) && !absolute(table)) {
    kCreateDir({Value(folder("KatalogKorzenia") + "\\Tabele")});
    table = folder("KatalogKorzenia") + "\\Tabele\\" + table;
  }
  // Worked out after the single-table step: a name that became absolute there, such as
  // "C:\Program\Tabele\X", must not get the data folder in front as well.
  const std::string prefix = absolute(table) ? std::string() : folder("KatalogDanych");

  const bool temporary = tempTablesAllowed(shared, lTemp.logicOr(false));
  Value definition;
  if (temporary) {
    pooled = false;
    // The definition is looked up under the real name, which the next line replaces with the
    // temporary one. The index phase needs it later.
    definition = dictionary("XDLTABLE", {Value(table)});
    table = makeTemporary(definition);
  } else {
    table = prefix + table;
  }
  // Joining folders can double a separator: "C:\Dane\\KONTO" becomes "C:\Dane\KONTO". Share names
  // are left out, as their leading pair of backslashes would be cut to one.
  if ((table.size() > 2 && table[1] == ':') || table.starts_with("/"))
    table = replaceAll(replaceAll(table, "\\\\", "\\"), "//", "/");

  std::string engine = textOf(kDbeSetDefault());
  if (exactEquals(callFunction("DBTABLENAME", {Value(table)}), Value("KONTROLA"))) engine = "DBFNTX";
  const std::string dataFile = table + "." + dbComponentDataExt(engine);
  const std::string memoFile = table + "." + dbComponentMemoExt(engine);

  // Tested ahead of the pool and the attempts, so a quiet request for a missing file returns at
  // once instead of going through four waits.
  if (!sql && !fileExists(dataFile)) {
    if (!report) return Value(-1);
    std::vector<Value> v{Value(std::string("Program nie odnalazł pliku \""_852) + dataFile + "\"")};
    core::RAISEERROR(Args(v));
  }
  // A pooled area skips everything below, including registration, index files and the move to the
  // first record.
  if (pooled && send(pool(), "OtworzZPuli", {Value(dataFile), Value(indexes)}).logicOr(false))
    return Value(rdd::currentAreaNumber());

  if (sql) {
    // The first six letters are compared without regard to case, so a full query passes unchanged,
    // while a bare name such as KONTO becomes "SELECT * FROM KONTO".
    Value text(upperIs(Value(sqlText.substr(0, 6)), "SELECT") ? sqlText : "SELECT * FROM " + sqlText);
    send(memvarOr("oSqlManager"), "executeReader", {text});
  } else {
    Value result;
    if (!openWithRetries(table, engine, dataFile, memoFile, shared, report, pooled, temporary, indexes, entryArea,
                         result))
      return result;
  }

  // The variable's existence is tested first, so the macro is not evaluated against an unknown
  // name.
  if (!memvar::exists("Opcje") || !macro::evaluate("Opcje:OptymalizacjaRushmore").logicOr(false))
    for (int setting : {48, 50, 49}) kSet({Value(setting), Value("OFF")});

  if (isFunction("Diagnostyka")) macro::evaluate("Diagnostyka():zarejestrujWorkSpace()");
  if (isFunction("ProstaPrzegladarka")) macro::evaluate("ProstaPrzegladarka():zarejestrujWorkSpace()");
  send(memvarOr("oOtwartePliki"), "ZarejestrujWorkSpace");

  if (indexes != 0 && !sql) {
    OpenCall call{entryArea, table, engine, indexes, report, temporary, definition};
    // On failure the index phase has already closed the table and selected the entry area, so
    // nothing is left to undo here.
    if (!openIndexPhase(call)) return Value(-1);
  }
  // Comes after the orders are opened, so that the first record is the first in the order in
  // force.
  kDbGoTop();
  return Value(rdd::currentAreaNumber());
}

Value ZAMKNIJZBIOR(Args a) {
  LK_FRAME("ZAMKNIJZBIOR");
  bool pooled = a[0].logicOr(false);
  if (pooled) {
    if (send(classObject("KontrolerPlikowTymczasowych"), "toPlikTymczasowy").logicOr(false)) pooled = false;
    else if (isEmpty(kDbInfo({Value(5)}))) pooled = false;
    else if (call(ISSQL).logicOr(false)) pooled = false;
  }
  Value thePool = memvarOr("oPulaZbiorow");
  // The pool is told on both paths: .F. makes it let go of the area. It also has the last word,
  // since an area it does not accept is closed below.
  if (thePool.valtype() != 'O' || !send(thePool, "Zamknij", {Value(pooled)}).logicOr(false)) pooled = false;
  if (pooled) {
    // An idle area holds no lock and no unwritten change: the next user may be another process.
    kDbCommit();
    // Unlocking before the commit would let another process lock a record whose changes are not
    // yet written.
    kDbUnlock();
    return {};
  }
  Value registry = memvarOr("oOtwartePliki");
  // An area kept idle has returned above and so stays registered. One that is closing is removed
  // while still current.
  if (registry.valtype() == 'O') send(registry, "WyrejestrujWorkSpace");
  kDbCloseArea();
  return {};
}

Value NORMALIZEFILENAME(Args a) {
  LK_FRAME("NORMALIZEFILENAME");
  Value name = a[0];
  if (name.isNil()) name = kDbInfo({Value(1)});
  if (name.isNil()) name = Value("");
  if (!name.isChar()) return argError("NORMALIZEFILENAME", a, "expects a name or nothing");
  std::string s = name.str();
  // The test is case-sensitive: a query starting with "select " is treated as a path and merely
  // lower-cased.
  if (s.size() > 7 && s.starts_with("SELECT ")) {
    ensureShared();
    Value manager = memvarOr("oSqlManager");
    auto tagged = [&](const char* message, const char* tag) {
      s = textOf(send(manager, message, {Value(s), Value(tag)}));
    };
    tagged("removeTag", "TOP");
    if (send(manager, "isTag", {Value(s), Value("SELECT")}).logicOr(false)) tagged("cutTag", "SELECT");
    for (const char* cut : {" ORDER BY", " WHERE "})
      if (size_t at = s.find(cut); at != std::string::npos) s.resize(at);
    // Six is the length of " FROM ", so "* FROM FIRMA" leaves "FIRMA".
    if (size_t at = s.find(" FROM "); at != std::string::npos) s.erase(0, at + 6);
    tagged("removeTag", "SCAN");
  }
  return Value(text::lower(s));
}

// --- Helpers shared with the phases.

bool fileExists(const std::string& name) { return kFExists({Value(name)}).logicOr(false); }

void deleteFile(const std::string& name) {
  // Callers pass names in the program's own code page; the conversion belongs here, next to the
  // call, and must not be repeated by them. fileExists passes its name on unconverted.
  std::vector<Value> v{kConvToAnsiCp({Value(name)})};
  core::DELETEFILE(Args(v));
}

bool copyFile(const std::string& from, const std::string& to) {
  std::vector<Value> v{kConvToAnsiCp({Value(from)}), kConvToAnsiCp({Value(to)}), Value(true)};
  // The result matters to the lazy index build, which gives up on a failed copy before any index
  // file is moved.
  return core::COPYFILE(Args(v)).logicOr(false);
}

void removeReadOnly(const std::string& name) {
  std::vector<Value> v{kConvToAnsiCp({Value(name)})};
  core::REMOVEREADONLYFLAG(Args(v));
}

void renameFile(const std::string& from, const std::string& to) {
  std::vector<Value> v{kConvToAnsiCp({Value(from)}), kConvToAnsiCp({Value(to)})};
  core::RENAMEFILE(Args(v));
}

void trace(const std::string& text, bool end) {
  Value diagnostics = macro::evaluate("Diagnostyka()");
  // The second argument is sent just for a closing line, so the host sees a single argument
  // otherwise.
  if (end) send(diagnostics, "trace", {Value(text), Value(true)});
  else send(diagnostics, "trace", {Value(text)});
}

// The long advice follows a table that failed all its attempts, the short one an index file that
// would not open. The call may return, so callers restore the entry area afterwards.
void criticalOpenError(const std::string& file, bool full) {
  std::string text = std::string("Błąd w trakcie otwierania pliku: "_852) + file;
  if (full)
    text += "\r\n" + std::string(
            "Spróbuj otworzyć plik ponownie. Sprawdź czy program antywirusowy nie blokuje dostępu do pliku dla "
            "aplikacji. Sprawdź czy masz prawa dostępu do pliku. Jeżeli kilkakrotnie nie będzie można otworzyć "
            "pliku oznaczać to może że jest on uszkodzony."_852);
  else
    text += "\r\n\r\n" + std::string(
            "Spróbuj otworzyć plik ponownie. Sprawdź czy program antywirusowy nie blokuje dostępu do pliku dla "
            "aplikacji."_852);
  std::vector<Value> v{Value(text)};
  desktop::BLADKRYTYCZNY(Args(v));
}

}  // namespace lk::tables
