/*
 * Derives engine components, table names and index file names from text, and finds and opens the
 * index files on disk. An engine name splits into a data half and an order half, which choose the
 * extensions; a blank name stands for the engine of the open table or the default one. indexName
 * is the centre: it may move the file into a temporary subfolder, then adds the order number and
 * the extension, and both the search for existing indexes and the exported functions use it. The
 * upper-case functions check their argument first and otherwise delegate to the helpers shared
 * with the C++ interface.
 */
#include "tables/naming.h"

#include <string>
#include <vector>

#include "core/files.h"
#include "core/numbers.h"
#include "core/tempfiles.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/error/error.h"
#include "host/macro/macro.h"
#include "host/macro/operators.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/rdd/rdd.h"
#include "host/text/text.h"
#include "host/value/compare.h"
#include "tables/support.h"

namespace lk::tables {

namespace {

const RuntimeFn kUsed("USED"), kDbeSetDefault("DBESETDEFAULT"), kDbeList("DBELIST"), kOrdBagExt("ORDBAGEXT"),
    kOrdListAdd("ORDLISTADD"), kFExists("FEXISTS"), kCreateDir("CREATEDIR"), kConvToAnsiCp("CONVTOANSICP");


// A failed attempt waits 250 hundredths, the last one included, so giving up on an index takes at
// least ten seconds.
constexpr int kMaxNumberedIndexes = 50, kOpenAttempts = 4, kOpenRetryWait = 250;

// The argument check every naming function makes: a text, or NIL where a
// default applies. A failure raises through the error block; `result` then
// holds the block's answer.
bool textArg(const char* function, Args a, bool nilAllowed, Value& result) {
  if (a[0].isChar() || (nilAllowed && a[0].isNil())) return true;
  result = argError(function, a, nilAllowed ? "expects a name or nothing" : "expects a name");
  return false;
}

std::string engineInForce() {
  // An open table's own engine goes before the default; the default also serves when DBINFO gives
  // no text.
  if (kUsed().logicOr(false)) {
    Value e = kDbInfo({Value(7)});
    if (e.isChar()) return e.str();
  }
  Value d = kDbeSetDefault();
  return d.isChar() ? d.str() : std::string();
}

// A name of blanks only counts as none, as EMPTY() sees it.
std::string engineOf(std::string_view name) {
  return name.find_first_not_of(' ') == std::string_view::npos ? engineInForce() : std::string(name);
}

// Takes three letters and adds "DBE": "FOXCDX" gives "FOXDBE" from 0 and "CDXDBE" from 3. The size
// test keeps substr from throwing on a short name; "DBF" from 3 gives just "DBE".
std::string part(const std::string& engine, size_t from) {
  return (from < engine.size() ? engine.substr(from, 3) : std::string()) + "DBE";
}
std::string dataComponent(std::string_view engine) { return part(engineOf(engine), 0); }
std::string orderComponent(std::string_view engine) { return part(engineOf(engine), 3); }
// Anything other than exactly "CDXDBE" counts as ntx, a shortened or unknown component too.
std::string orderExtOf(const std::string& component) { return component == "CDXDBE" ? "cdx" : "ntx"; }

// ORDBAGEXT() of the engine in force, or ".ext" of a named engine.
std::string bagExt(std::string_view engine) {
  if (engine.empty()) {
    Value e = kOrdBagExt();
    return e.isChar() ? e.str() : std::string();
  }
  // A registered engine states its own extension; for an unregistered one it is worked out from
  // the name, so "DBFCDX" gives ".cdx".
  if (const rdd::Engine* e = rdd::findEngine(engine)) return "." + e->orderExt;
  return "." + orderExtOf(orderComponent(engine));
}


// Separators and drive colons as "_", then "__" as "_" in one pass.
std::string flatten(std::string s) {
  // "C:\Dane\X" turns into "C__Dane_X" and then "C_Dane_X". Three underscores in a row come out as
  // two, as the result is not scanned again.
  for (const char* c : {"\\", "/", ":"}) s = replaceAll(std::move(s), c, "_");
  return replaceAll(std::move(s), "__", "_");
}

// Only a true option counts; a host without Opcje gets the runtime's error.
bool indexSubfolderOption() {
  return macro::evaluate("Opcje:uzywajSystemowegoKataloguPlikowTymczasowychDlaIndeksow").logicOr(false);
}

std::string systemTempFolder() { return textOf(core::GETSYSTEMTEMPFOLDER({})); }

bool exists(const std::string& name, const char* attributes = nullptr) {
  return (attributes ? kFExists({Value(name), Value(attributes)}) : kFExists({Value(name)})).logicOr(false);
}
void ensureFolder(const std::string& folder) {
  // The "D" attribute asks for a folder; a plain test looks for a file.
  if (!exists(folder, "D")) kCreateDir({Value(folder)});
}

// Gives the folder for relocated index files and creates it on the way, or "" when the option is
// off. The program folder becomes one flat name, so installations in different folders normally
// keep their indexes apart.
std::string indexSubfolder() {
  if (!indexSubfolderOption()) return "";
  std::string flat = flatten(textOf(macro::evaluate("KatalogProgramu")));
  while (!flat.empty() && flat.back() == '_') flat.pop_back();
  std::string base = systemTempFolder() + "Varto_";
  // Parents are created before children, one level at a time, as CREATEDIR makes only the last
  // folder of a path.
  ensureFolder(base + flat);
  // The memvar may not exist yet; a missing or empty one leads to the common data folder instead
  // of one for that value.
  Value firma = memvar::exists("gFirma") ? memvar::get("gFirma").value_or(Value()) : Value();
  Value extended(flat);
  if (!isEmpty(firma)) {
    ensureFolder(base + flat + "\\Quelmo");
    extended = ops::add(Value(flat + "\\Quelmo\\"), firma);
  } else {
    extended = Value(flat + "\\Dane\\");
  }
  std::string folder = base + textOf(extended);
  ensureFolder(folder);
  return folder;
}

// The name the index file of `table` has: the numbered file of `order`, or
// (order NIL, or under CDX) the plain file or the bag.
std::string indexName(std::string name, const Value& order, std::string_view engine) {
  std::string component = orderComponent(engine);
  // Relocation applies only with the option on, outside CDX, and to names not already under the
  // system temporary folder, which would otherwise be moved a second time.
  if (indexSubfolderOption() && ops::notEqual(Value(component), Value("CDXDBE")) &&
      !name.starts_with(systemTempFolder())) {
    std::string root = textOf(macro::evaluate("KatalogKorzenia"));
    // Only the comparison ignores case; what is left keeps its spelling. With the root "C:\Dane\",
    // "C:\Dane\F1\KONTR" leaves "F1\KONTR", which flattens to "F1_KONTR".
    if (text::upper(name).starts_with(text::upper(root))) name.erase(0, root.size());
    std::string flat = flatten(std::move(name));
    while (!flat.empty() && flat.front() == '_') flat.erase(0, 1);
    // Asking for a name can thus create folders on disk, even if no index is ever written.
    name = indexSubfolder() + "\\" + flat;
  }
  // A CDX bag holds all the orders in one file, so the order number is dropped.
  if (component == "CDXDBE") return name + bagExt(engine);
  // Order 2 of "KONTR" under NTX gives "KONTR2.ntx"; an order that is not a number is ignored.
  if (order.isNum()) return name + core::strTrim(order) + bagExt(engine);
  return name + bagExt(engine);
}

std::vector<std::string> indexes(const std::string& table, std::string_view engine) {
  std::string plain = indexName(table, Value(), engine);
  // An existing plain file wins, and numbered files beside it are not looked for.
  if (exists(plain)) return {plain};
  std::vector<std::string> found;
  if (orderComponent(engine) == "CDXDBE") return found;
  for (int order = 1; order <= kMaxNumberedIndexes; ++order) {
    std::string name = indexName(table, Value(order), engine);
    // Numbering has to be continuous: with files 1, 2 and 4 present, only 1 and 2 are found.
    if (!exists(name)) break;
    found.push_back(std::move(name));
  }
  return found;
}

// Strips table and memo extensions until none is left, so "KONTR.DBF.DBT" ends as "KONTR". Other
// extensions stay, as they may belong to the name.
std::string fileName(std::string name) {
  for (;;) {
    std::vector<Value> v{Value(name)};
    std::string ext = textOf(core::EXTENSION(Args(v)));
    if (ext != "DBF" && ext != "DBT" && ext != "FOX" && ext != "FOT" && ext != "*") break;
    name.erase(name.size() - ext.size() - 1);
  }
  // A network name begins with two backslashes that must survive, so such a name is left entirely
  // as it is; elsewhere doubled backslashes become single.
  if (!name.empty() && !name.starts_with("\\\\")) name = replaceAll(std::move(name), "\\\\", "\\");
  return name;
}

bool openIndex(const Value& name) {
  Value error;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    // Both handlers return an empty Value, so this flag is what tells success from a caught error.
    bool added = false;
    guarded(
        [&] {
          kOrdListAdd({name});
          added = true;
          return Value();
        },
        [&](Value e) {
          error = std::move(e);
          return Value();
        });
    if (added) return true;
    // A read-only index file is one possible cause of the failure, so the flag is cleared before
    // the next try. The name is converted to the ANSI code page for that call, while ORDLISTADD
    // gets it unconverted.
    std::vector<Value> ansi{kConvToAnsiCp({name})};
    core::REMOVEREADONLYFLAG(Args(ansi));
    kSleep({Value(kOpenRetryWait)});
  }
  // Only the last error is reported, and only after all attempts; the caller learns of the failure
  // from .F. and sees no raised error.
  if (isFunction("Diagnostyka")) send(macro::evaluate("Diagnostyka()"), "raportujBlad", {error});
  return false;
}

}  // namespace

std::string dbComponentDataExt(std::string_view engine) { return dataComponent(engine) == "FOXDBE" ? "fox" : "dbf"; }
std::string dbComponentMemoExt(std::string_view engine) { return dataComponent(engine) == "FOXDBE" ? "fot" : "dbt"; }
std::string dbFileName(std::string_view name) { return fileName(std::string(name)); }
std::string dbTableIndexName(std::string_view table, int order, std::string_view engine) {
  // Zero or a negative order means the plain name, as NIL does for DBTABLEINDEXNAME.
  return indexName(std::string(table), order > 0 ? Value(order) : Value(), engine);
}
std::vector<std::string> dbTableIndexes(std::string_view table, std::string_view engine) {
  return indexes(std::string(table), engine);
}

Value ISDBE(Args a) {
  LK_FRAME("ISDBE");
  Value engines = kDbeList();
  for (const Value& row : rowsOf(engines))
    if (exactEquals(elem(row, 0), a[0])) return Value(true);
  return Value(false);
}

Value DBENGINE(Args a) {
  LK_FRAME("DBENGINE");
  Value r;
  if (!textArg("DBENGINE", a, true, r)) return r;
  // A name that is not blank comes back unchanged, without a check that such an engine exists;
  // ISDBE answers that.
  return Value(engineOf(textOf(a[0])));
}

Value DBCOMPONENTDATA(Args a) {
  LK_FRAME("DBCOMPONENTDATA");
  Value r;
  if (!textArg("DBCOMPONENTDATA", a, true, r)) return r;
  return Value(dataComponent(textOf(a[0])));
}

Value DBCOMPONENTORDER(Args a) {
  LK_FRAME("DBCOMPONENTORDER");
  Value r;
  if (!textArg("DBCOMPONENTORDER", a, true, r)) return r;
  return Value(orderComponent(textOf(a[0])));
}

Value DBCOMPONENTDATAEXT(Args a) {
  LK_FRAME("DBCOMPONENTDATAEXT");
  Value r;
  if (!textArg("DBCOMPONENTDATAEXT", a, true, r)) return r;
  return Value(dbComponentDataExt(textOf(a[0])));
}

Value DBCOMPONENTMEMOEXT(Args a) {
  LK_FRAME("DBCOMPONENTMEMOEXT");
  Value r;
  if (!textArg("DBCOMPONENTMEMOEXT", a, true, r)) return r;
  return Value(dbComponentMemoExt(textOf(a[0])));
}

Value DBCOMPONENTORDEREXT(Args a) {
  LK_FRAME("DBCOMPONENTORDEREXT");
  Value r;
  if (!textArg("DBCOMPONENTORDEREXT", a, true, r)) return r;
  // The argument is an order component such as "CDXDBE", not an engine name: "DBFCDX" would give
  // "ntx". NIL takes the component of the engine in force.
  return Value(orderExtOf(a[0].isNil() ? orderComponent({}) : a[0].str()));
}

Value DBFILENAME(Args a) {
  LK_FRAME("DBFILENAME");
  Value r;
  if (!textArg("DBFILENAME", a, false, r)) return r;
  return Value(fileName(a[0].str()));
}

Value DBTABLENAME(Args a) {
  LK_FRAME("DBTABLENAME");
  Value r;
  if (!textArg("DBTABLENAME", a, false, r)) return r;
  std::string name = fileName(a[0].str());
  // Cuts at the last separator of either kind, so "C:\Dane/KONTR" leaves "KONTR".
  for (char separator : {'\\', '/'})
    if (size_t at = name.rfind(separator); at != std::string::npos) name.erase(0, at + 1);
  return Value(text::upper(name));
}

Value DBTABLEINDEXSUBFOLDER(Args) {
  LK_FRAME("DBTABLEINDEXSUBFOLDER");
  // Creates the folder when it is missing, so the call is more than a query while the option is
  // on.
  return Value(indexSubfolder());
}

Value DBTABLEINDEXNAME(Args a) {
  LK_FRAME("DBTABLEINDEXNAME");
  Value r;
  if (!textArg("DBTABLEINDEXNAME", a, false, r)) return r;
  // The empty engine name makes both the component and the extension come from the engine in
  // force, so the result can change with the current area.
  return Value(indexName(a[0].str(), a[1], {}));
}

Value DBTABLEINDEXES(Args a) {
  LK_FRAME("DBTABLEINDEXES");
  Value r;
  if (!textArg("DBTABLEINDEXES", a, false, r)) return r;
  std::vector<Value> names;
  // The list is empty when no index file exists; that is not an error.
  for (std::string& n : indexes(a[0].str(), {})) names.emplace_back(std::move(n));
  return Value::array(std::move(names));
}

Value DBTABLEINDEXOPEN(Args a) {
  LK_FRAME("DBTABLEINDEXOPEN");
  Value r;
  if (!textArg("DBTABLEINDEXOPEN", a, false, r)) return r;
  // The order is added to the current area, so the table must be selected beforehand.
  return Value(openIndex(a[0]));
}

}  // namespace lk::tables
