#include "tables/temporary.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/core.h"
#include "host/callstack/callstack.h"
#include "host/error/error.h"
#include "host/macro/macro.h"
#include "host/object/object.h"
#include "host/thread/thread.h"
#include "host/text/text.h"
#include "tables/naming.h"
#include "tables/support.h"

namespace lk::tables {

namespace {

constexpr int kCloseEvent = 1049600;
constexpr int kRetries = 50;
constexpr long long kRetryWait = 10;  // hundredths
constexpr auto kWorkerWait = std::chrono::milliseconds(1000 * 10);

const RuntimeFn kSelect("SELECT"), kDbDeregisterClient("DBDEREGISTERCLIENT"), kFExists("FEXISTS"),
    kConvToAnsi("CONVTOANSICP");

struct Queued {
  Value file;    // the data file as DBINFO(1) gives it (code page 852)
  Value engine;  // the area's engine, DBINFO(7)
};

// The class variables: one set for the process, under one lock.
struct Controller {
  std::mutex mutex;
  long long nIlosc = 0;
  std::vector<int> aPliki;        // the areas of the temporary tables open now
  std::deque<Queued> aToRemove;   // oldest first
  thread::Signal oSignal;
  thread::Thread oThread;
};
Controller& controller() {
  static Controller* c = new Controller;  // never destroyed: the worker uses it until the process ends
  return *c;
}

class ControllerObject final : public Object {
 public:
  using Object::Object;
  int nWorkSpace = 0;
};

bool exists(const std::string& name852) { return kFExists({Value(name852)}).logicOr(false); }
// DELETEFILE takes ANSI names; table names are code page 852.
void deleteFile(const std::string& name852) { core::call(core::DELETEFILE, kConvToAnsi({Value(name852)})); }

// The numbered index files from 1 up to the first gap, then the plain file
// or bag. A name the number does not change (one bag) is tried once: a file
// that cannot be deleted must not hold the walk.
void deleteIndexFiles(const std::function<std::string(int order)>& nameOf) {
  std::string last;
  for (int n = 1;; ++n) {
    std::string name = nameOf(n);
    if (name == last || !exists(name)) break;
    deleteFile(name);
    last = std::move(name);
  }
  std::string plain = nameOf(0);
  if (exists(plain)) deleteFile(plain);
}

// The companions of a data file as the engine names them ("": the engine in
// force on this thread, the default one on the worker).
void deleteCompanions(const std::string& file, const std::string& engine) {
  std::string dataExt = "." + dbComponentDataExt(engine);
  if (file.size() <= dataExt.size() || text::lower(file.substr(file.size() - dataExt.size())) != dataExt) return;
  std::string table = file.substr(0, file.size() - dataExt.size());
  deleteFile(table + "." + dbComponentMemoExt(engine));
  Value engineValue = engine.empty() ? Value() : Value(engine);
  std::string bagExt = "." + std::string(core::call(DBCOMPONENTORDEREXT, core::call(DBCOMPONENTORDER, engineValue)).strOr());
  auto beside = [&](int order) { return table + (order ? std::to_string(order) : std::string()) + bagExt; };
  deleteIndexFiles(beside);
  // Where the index-subfolder option put them, when that is elsewhere.
  auto placed = [&](int order) { return dbTableIndexName(table, order, engine); };
  if (placed(1) != beside(1) || placed(0) != beside(0)) deleteIndexFiles(placed);
}

Value usunPlik(const Value& fileValue, const Value& engineValue) {
  LK_FRAME("KONTROLERPLIKOWTYMCZASOWYCH:USUNPLIK");
  if (!fileValue.isChar() || fileValue.str().empty()) return Value();
  std::string file = fileValue.str();
  guarded(
      [&] {
        deleteFile(file);
        for (int retry = 0; retry < kRetries && exists(file); ++retry) {
          kSleep({Value(kRetryWait)});
          deleteFile(file);
        }
        deleteCompanions(file, std::string(engineValue.strOr()));
        return Value();
      },
      [](Value) { return Value(); });
  Controller& c = controller();
  std::lock_guard lock(c.mutex);
  --c.nIlosc;
  return Value();
}

// The worker's whole life: ends only when the process does, after the names already queued.
Value waitFor() {
  LK_FRAME("KONTROLERPLIKOWTYMCZASOWYCH:WAITFOR");
  Controller& c = controller();
  for (;;) {
    Queued next;
    {
      std::unique_lock lock(c.mutex);
      while (c.aToRemove.empty()) {
        if (thread::stopping()) return Value();
        lock.unlock();
        c.oSignal.wait(kWorkerWait);
        lock.lock();
      }
      next = c.aToRemove.front();
    }
    try {
      usunPlik(next.file, next.engine);
    } catch (...) {
      // Nothing raised here reaches anybody; the next name is handled all the same.
    }
    std::lock_guard lock(c.mutex);
    c.aToRemove.pop_front();
  }
}

void initClass() {
  Controller& c = controller();
  {
    std::lock_guard lock(c.mutex);
    c.nIlosc = 0;
    c.aPliki.clear();
    c.aToRemove.clear();
  }
  c.oThread.start(makeBlock([](Args) {
    // A name sent by the worker is the class's own method.
    return send(classObject("KontrolerPlikowTymczasowych"), "waitFor");
  }));
}

Value init(const Value& self) {
  LK_FRAME("KONTROLERPLIKOWTYMCZASOWYCH:INIT");
  Controller& c = controller();
  int area = int(kSelect().intOr(0));
  if (auto* o = nativeOf<ControllerObject>(self)) o->nWorkSpace = area;
  {
    std::lock_guard lock(c.mutex);
    ++c.nIlosc;
    c.aPliki.push_back(area);
  }
  send(macro::evaluate("Diagnostyka()"), "trace", {Value("*KontrolerPlikowTymczasowych - INIT")});
  return Value();
}

bool exactly(const Value& v, int n) { return v.isNum() && v.num() == n; }

Value notify(const Value& self, Args a) {
  LK_FRAME("KONTROLERPLIKOWTYMCZASOWYCH:NOTIFY");
  if (!exactly(a[0], kCloseEvent) || !exactly(a[1], 1)) return Value();
  kDbDeregisterClient({self});
  int area = 0;
  if (auto* o = nativeOf<ControllerObject>(self)) area = o->nWorkSpace;
  Queued q{kDbInfo({Value(1)}), kDbInfo({Value(7)})};
  Controller& c = controller();
  {
    std::lock_guard lock(c.mutex);
    auto it = std::find(c.aPliki.begin(), c.aPliki.end(), area);
    if (it != c.aPliki.end()) c.aPliki.erase(it);
    c.aToRemove.push_back(std::move(q));
  }
  c.oSignal.signal();
  return Value();
}

ClassDef& defineController() {
  static ClassDef* cls = [] {
    ClassDef& d = defineClass("KontrolerPlikowTymczasowych");
    d.native<ControllerObject>()
        .onInitClass([](ClassDef&) { initClass(); })
        .classMethod("initClass", [](const Value& self, Args) { return self; })
        .classMethod("ilosc", [](const Value&, Args) {
          Controller& c = controller();
          std::lock_guard lock(c.mutex);
          return Value(c.nIlosc);
        })
        .method("init", [](const Value& self, Args) { return init(self); })
        .method("notify", [](const Value& self, Args a) { return notify(self, a); })
        .classMethod("waitFor", [](const Value&, Args) { return waitFor(); })
        .classMethod("usunPlik", [](const Value&, Args a) { return usunPlik(a[0], a[1]); })
        .classMethod("toPlikTymczasowy", [](const Value&, Args) {
          int area = int(kSelect().intOr(0));
          Controller& c = controller();
          std::lock_guard lock(c.mutex);
          return Value(std::find(c.aPliki.begin(), c.aPliki.end(), area) != c.aPliki.end());
        });
    return &d;
  }();
  return *cls;
}

}  // namespace

Value KONTROLERPLIKOWTYMCZASOWYCH(Args) {
  LK_FRAME("KONTROLERPLIKOWTYMCZASOWYCH");
  return defineController().classObject();
}

// Defined with the folder's other names, so the class function in the table replaces the plain one.
void defineTemporaryController() { defineController(); }

}  // namespace lk::tables
