#pragma once
// The runtime's tables: work areas per thread and the database engines by name.
//
// registerRdd() defines the engines DBFNTX (dBase III/Clipper .dbf data with
// .dbt memos, NTX orders) and FOXCDX (Visual FoxPro tables as .fox with FPT
// memos as .fot, CDX orders), installs the field scope through which
// compiled expressions read and assign fields (NAME, FIELD->NAME,
// alias->NAME, alias->(expr)), and registers the table functions:
//
//   areas     SELECT DBSELECTAREA USED ALIAS DBCLOSEAREA DBCLOSEALL DBUSEAREA
//   engines   DBESETDEFAULT DBELIST DBCREATE
//   structure DBSTRUCT FCOUNT FIELDPOS FIELDNAME FIELD FIELDGET FIELDPUT
//   movement  RECNO LASTREC RECCOUNT DBGOTO DBGOTOP DBGOBOTTOM DBSKIP EOF BOF
//             FOUND DBLOCATE DBSETFILTER DBCLEARFILTER DBFILTER
//   records   DBAPPEND DBDELETE DBRECALL DELETED DBPACK DBZAP DBCOMMIT DBIMPORT
//   locks     DBRLOCK DBRUNLOCK DBUNLOCK FLOCK
//   info      DBINFO DBREGISTERCLIENT DBDEREGISTERCLIENT
//   orders    ORDLISTADD ORDLISTCLEAR ORDCREATE ORDSETFOCUS DBSETORDER
//             ORDNUMBER ORDKEY ORDKEYNO ORDBAGEXT DBSEEK
//
// Work areas belong to the thread that opened them and are numbered from 1;
// each thread has its own selection and its own default engine ("DBFNTX"
// until DBESETDEFAULT changes it). File names are Windows-form texts in code
// page 852 (see area/windows_path.h). Failures are raised through the error
// block; when the block returns, the function returns its neutral result.
// With no table in the current area the asking functions answer neutrally
// (RECNO 0, EOF and BOF .T., FIELDGET NIL, DBSTRUCT {}, ...) and the acting
// ones (DBGOTOP, DBSKIP, DBAPPEND, ...) raise "Work area not in use".
//
// DBUSEAREA([lNewArea], [cEngine], cFile, [cAlias], [lShared], [lReadOnly])
// opens shared unless lShared is .F. (NIL: exclusive only under SET
// EXCLUSIVE ON). Without an alias the area takes the file's base name, with
// "_" and the area number added when another area already has it, so one
// table can be open in several areas. DBINFO answers 1 (the data file as the
// caller named it, with its extension), 2 (alias), 5 (the data file's name
// without folder), 7 (engine) and 1002 (NIL: no SQL area).
//
// The order functions work on the area's order component: DBFNTX keeps one
// .ntx file per order, FOXCDX the tags of .cdx bags (orders/orders.h says
// what they do). DBSEEK(key, [lSoft], [order], [lLast]) seeks in the
// controlling order, or first makes the order given by number or name the
// controlling one; a logical third argument is taken as lLast.
//
// A work area in use is closed before its thread ends; clients registered on
// it (DBREGISTERCLIENT) are sent notify(1049600, 1) just before it closes,
// while it is still current and answers DBINFO; they may deregister then.
// A close they ask for is the one under way; reopening the area is refused.
//
// While a block an area runs is under way (its filter, a locate condition,
// an order's key, DBIMPORT's FOR and WHILE), the functions that would
// close, reopen, move, write, pack, zap or reorder that area raise "Work
// area ... is in use" (WorkArea::busy); other areas take any of these.
//
// Further engines (a SQL result set, ...) plug in with registerEngine, and
// order components with setOrderFactory.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/rdd/area/work_area.h"
#include "host/rdd/dbf/probe.h"
#include "host/value/value.h"

namespace lk::rdd {

void registerRdd();

// --- Engines.
struct OpenRequest {
  std::string name;  // file name as the caller gave it (code page 852)
  bool shared = true;
  bool readOnly = false;
};

struct CreateRequest {
  std::string name;
  Value structure;  // {name, type, length, decimals} rows
};

struct Engine {
  std::string name;  // six letters: data component + order component, e.g. "DBFNTX"
  std::string dataExt, memoExt, orderExt;  // lower case, without the dot
  std::function<std::unique_ptr<WorkArea>(const OpenRequest&)> open;
  std::function<void(const CreateRequest&)> create;
};

// Adds an engine, or replaces the one of that name.
void registerEngine(Engine engine);
// The engine of that name (case-insensitive), or nullptr.
const Engine* findEngine(std::string_view name);
std::vector<std::string> engineNames();
// Gives the DBF engine of that name an order component (used by the order
// folders); areas opened afterwards get it.
void setOrderFactory(std::string_view engineName, OrderFactory factory);

// The calling thread's default engine.
std::string defaultEngine();
void setDefaultEngine(std::string name);

// The data file name of a table name: the engine's data extension added when
// the last path component has none.
std::string withDataExtension(const std::string& name, const Engine& engine);

// The data file of a table name (the engine's data extension added when it
// has none) looked at from outside any work area (dbf/probe.h). An engine
// without DBF data, or an unknown one, finds nothing.
TableProbe probeTable(std::string_view engine, const std::string& name);

// --- The calling thread's work areas.
int currentAreaNumber();
// The area in use at the current number, or nullptr.
WorkArea* currentArea();
WorkArea* areaAt(int number);
// The number of the area with this alias (any case), if any.
std::optional<int> areaOfAlias(std::string_view alias);
// Selects a number (1 to 65535), in use or not; gives the previous one.
int selectArea(int number);
// The lowest number not in use.
int freeAreaNumber();
// Puts an opened area at the current number under an alias (NIL: from the
// file name) and gives its number. The current number must be free.
int addArea(std::unique_ptr<WorkArea> area, const Value& alias);
// Notifies the area's clients and closes it; the selection stays.
void closeArea(int number);
void closeAllAreas();

}  // namespace lk::rdd
