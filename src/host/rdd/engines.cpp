// The database engines by name, and the two DBF engines built from the
// data, memo and order components.

#include <deque>
#include <mutex>
#include <optional>

#include "host/functions/functions.h"
#include "host/rdd/area/rdd_error.h"
#include "host/rdd/area/windows_path.h"
#include "host/rdd/dbf/dbf_area.h"
#include "host/rdd/dbt/dbt.h"
#include "host/rdd/fpt/fpt.h"
#include "host/rdd/internal.h"
#include "host/rdd/rdd.h"
#include "host/text/text.h"

namespace lk::rdd {

namespace {

// Guards gEngines and gProfiles. It is not recursive, so code that holds it must not call
// findEngine, registerEngine or engineNames.
std::mutex gMutex;
// Stable addresses: areas and callers keep pointers to engines and profiles.
std::deque<Engine> gEngines;
// A deque does not move its elements when one is added at the end, as a vector might; entries must
// not be erased while pointers to them are in use.
std::deque<DbfProfile> gProfiles;

// Each thread has its own default engine; until one is set there, defaultEngine gives DBFNTX.
thread_local std::optional<std::string> tDefault;

// The memo file takes the data file's name with the extension replaced: for DBFNTX, "people" gives
// people.dbf and people.dbt, and "old.dat" keeps its extension and gives old.dbt.
TableFiles filesFor(const std::string& given, const Engine& engine) {
  TableFiles f;
  f.name = withDataExtension(std::string(text::trim(given)), engine);
  f.memoName = f.name.substr(0, extensionDot(f.name)) + "." + engine.memoExt;
  f.path = resolvePath(f.name);
  f.memoPath = resolvePath(f.memoName);
  return f;
}

void addDbfEngine(std::string name, std::string dataExt, std::string memoExt, std::string orderExt, DbfProfile profile) {
  const DbfProfile* p;
  {
    // The lock must end with this block, because registerEngine below takes the same mutex.
    std::lock_guard lock(gMutex);
    gProfiles.push_back(std::move(profile));
    p = &gProfiles.back();
  }
  Engine e;
  e.name = std::move(name);
  e.dataExt = std::move(dataExt);
  e.memoExt = std::move(memoExt);
  e.orderExt = std::move(orderExt);
  // The engine is looked up by name at each call, so its current extensions are used. The profile
  // is held by pointer, so an order factory set after registration is seen as well.
  e.open = [p, engineName = e.name](const OpenRequest& r) -> std::unique_ptr<WorkArea> {
    const Engine* self = findEngine(engineName);
    return std::make_unique<DbfArea>(*p, filesFor(r.name, *self), r.shared, r.readOnly);
  };
  e.create = [p, layout = p->layout, engineName = e.name](const CreateRequest& r) {
    const Engine* self = findEngine(engineName);
    createTable(*p, filesFor(r.name, *self), fieldsFromStructure(r.structure, layout));
  };
  registerEngine(std::move(e));
}

}  // namespace

void registerEngine(Engine engine) {
  std::lock_guard lock(gMutex);
  for (Engine& e : gEngines)
    if (e.name == engine.name) {
      // The entry is overwritten in place, so pointers that findEngine gave out earlier stay valid
      // and now show the new engine.
      e = std::move(engine);
      return;
    }
  gEngines.push_back(std::move(engine));
}

const Engine* findEngine(std::string_view name) {
  // Only the wanted name is put in upper case, so an engine must be registered under an upper-case
  // name to be found.
  std::string wanted = upperName(text::trim(name));
  std::lock_guard lock(gMutex);
  for (const Engine& e : gEngines)
    if (e.name == wanted) return &e;
  return nullptr;
}

std::vector<std::string> engineNames() {
  std::lock_guard lock(gMutex);
  std::vector<std::string> out;
  for (const Engine& e : gEngines) out.push_back(e.name);
  return out;
}

void setOrderFactory(std::string_view engineName, OrderFactory factory) {
  std::lock_guard lock(gMutex);
  // The name must match the profile's exactly, without the trimming and upper-casing of
  // findEngine; an unknown name changes nothing.
  for (DbfProfile& p : gProfiles)
    if (p.engineName == engineName) p.orders = std::move(factory);
}

std::string defaultEngine() { return tDefault ? *tDefault : std::string("DBFNTX"); }
void setDefaultEngine(std::string name) { tDefault = std::move(name); }

std::string withDataExtension(const std::string& name, const Engine& engine) {
  if (extensionDot(name) != std::string::npos) return name;
  return name + "." + engine.dataExt;
}

TableProbe probeTable(std::string_view engineName, const std::string& name) {
  // This lookup takes the mutex itself and so has to come before the lock below. An unknown
  // engine, one without a DBF profile, or a name that cannot be resolved gives an empty probe,
  // which reads as a table that does not exist.
  const Engine* engine = findEngine(engineName);
  const DbfProfile* profile = nullptr;
  {
    std::lock_guard lock(gMutex);
    for (const DbfProfile& p : gProfiles)
      if (engine && p.engineName == engine->name) profile = &p;
  }
  if (!profile) return {};
  TableFiles f;
  try {
    f = filesFor(name, *engine);
  } catch (const RddError&) {
    return {};
  }
  return probeTable(*profile, f.path, f.name);
}

void defineDbfEngines() {
  static std::once_flag once;
  // Further calls do nothing. A second run would add duplicate profiles and replace the registered
  // engines, losing any order factory from the profiles they use.
  std::call_once(once, [] {
    DbfProfile ntx;
    ntx.engineName = "DBFNTX";
    ntx.layout = Layout::DBase;
    ntx.versions = {0x03, 0x83};
    ntx.locks = LockScheme::Kind::Clipper;
    ntx.memo = &dbtFormat();
    addDbfEngine("DBFNTX", "dbf", "dbt", "ntx", std::move(ntx));

    DbfProfile cdx;
    cdx.engineName = "FOXCDX";
    cdx.layout = Layout::Fox;
    // Visual FoxPro tables, FoxPro 2 tables with memos, and FoxBASE+ tables
    // without memos all open; new tables are Visual FoxPro ones.
    cdx.versions = {0x30, 0x31, 0x32, 0xF5, 0x03};
    cdx.locks = LockScheme::Kind::Fox;
    cdx.memo = &fptFormat();
    addDbfEngine("FOXCDX", "fox", "fot", "cdx", std::move(cdx));
  });
}

}  // namespace lk::rdd
