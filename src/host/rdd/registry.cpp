// The work areas of each thread: numbers from 1, aliases, the selection, and
// the field scope that compiled expressions read fields through.

#include <cctype>
#include <map>

#include "host/macro/macro.h"
#include "host/object/object.h"
#include "host/rdd/area/rdd_error.h"
#include "host/rdd/internal.h"
#include "host/rdd/keys/key_plan.h"
#include "host/rdd/rdd.h"
#include "host/text/text.h"

namespace lk::rdd {

namespace {

constexpr int kMaxArea = 65535;
constexpr int kCloseEvent = 1049600;

struct ThreadAreas;
// The thread's areas as one plain pointer: read on every field access, where
// reaching a thread_local with a constructor would cost a guard call.
thread_local ThreadAreas* tReach = nullptr;

struct ThreadAreas {
  std::map<int, std::unique_ptr<WorkArea>> open;
  int current = 1;
  // While a block runs "in" an area that has no number (an engine's helper
  // area), field names read that area.
  std::vector<WorkArea*> focus;
  // The area field names read (see focusArea), while `readsKnown`; whatever
  // changes the three above forgets it.
  WorkArea* reads = nullptr;
  bool readsKnown = false;

  ThreadAreas() { tReach = this; }
  ~ThreadAreas() {
    // The thread ends: close without notifications, which could call into
    // runtime objects already gone.
    for (auto& [n, a] : open) {
      try {
        a->close();
      } catch (...) {
      }
    }
    open.clear();
    tReach = nullptr;
  }
  void changed() { readsKnown = false; }
  void setCurrent(int n) {
    current = n;
    changed();
  }
};

thread_local ThreadAreas tAreas;

ThreadAreas& areas() {
  if (ThreadAreas* t = tReach) [[likely]]
    return *t;
  return tAreas;
}

WorkArea* findFocus(ThreadAreas& t) {
  WorkArea* a = nullptr;
  if (!t.focus.empty() && t.focus.back()) {
    a = t.focus.back();
  } else {
    auto it = t.open.find(t.current);
    if (it != t.open.end()) a = it->second.get();
  }
  t.reads = a;
  t.readsKnown = true;
  return a;
}

// The area field names read: asked on every field access of compiled code.
inline WorkArea* focusArea() {
  ThreadAreas& t = areas();
  return t.readsKnown ? t.reads : findFocus(t);
}

int lookUpField(WorkArea& a, std::string_view upperName, macro::FieldCache& cache) {
  if (!a.fieldTableId) a.fieldTableId = macro::newTableId();
  int pos = a.fieldPos(upperName);
  cache.remember(a.fieldTableId, pos);
  return pos;
}

// A field's position in an area, looked up by name only when the compiled
// name last read another table.
inline int fieldPosition(WorkArea& a, std::string_view upperName, macro::FieldCache& cache) {
  int pos = cache.lookup(a.fieldTableId);
  return pos >= 0 ? pos : lookUpField(a, upperName, cache);
}

class RddFieldScope final : public macro::FieldScope {
 public:
  Value readField(std::string_view upperName, macro::FieldCache& cache, bool& found) override {
    WorkArea* a = focusArea();
    int pos = a ? fieldPosition(*a, upperName, cache) : 0;
    found = pos != 0;
    if (!pos) return Value();
    try {
      return a->getValue(pos);
    } catch (const RddError& e) {
      return raiseRdd(e, upperName, a->engineName());
    }
  }

  bool writeField(std::string_view upperName, macro::FieldCache& cache, const Value& v) override {
    WorkArea* a = focusArea();
    if (!a) return false;
    int pos = fieldPosition(*a, upperName, cache);
    if (!pos) return false;
    try {
      a->checkIdle("written");
      a->putValue(pos, v);
    } catch (const RddError& e) {
      raiseRdd(e, upperName, a->engineName());
    }
    return true;
  }

  std::optional<int> selectArea(const Value& alias) override {
    int n = 0;
    if (alias.isChar()) {
      auto found = areaOfAlias(alias.str());
      if (!found) return std::nullopt;
      n = *found;
    } else if (alias.isNum()) {
      n = int(alias.num());
      if (n < 1 || n > kMaxArea) return std::nullopt;
    } else {
      return std::nullopt;
    }
    ThreadAreas& t = areas();
    t.focus.push_back(nullptr);
    t.changed();
    return rdd::selectArea(n);
  }

  void restoreArea(int previous) override {
    rdd::selectArea(previous);
    ThreadAreas& t = areas();
    if (!t.focus.empty()) t.focus.pop_back();
    t.changed();
  }
};

Value evaluateIn(WorkArea& area, const BlockRef& block) {
  // A key of the plain shape reads no area but this one.
  std::string plain;
  if (evalPlain(area, block, plain)) return Value(std::move(plain));
  ThreadAreas& t = areas();
  struct Restore {
    ThreadAreas& t;
    int previous;
    bool reselect;
    ~Restore() {
      t.focus.pop_back();
      if (reselect) t.current = previous;
      t.changed();
    }
  };
  auto it = area.number ? t.open.find(area.number) : t.open.end();
  bool registered = it != t.open.end() && it->second.get() == &area;
  Restore back{t, t.current, registered};
  if (registered) {
    t.current = area.number;
    t.focus.push_back(nullptr);
  } else {
    t.focus.push_back(&area);
  }
  // Either way field names read this area until something selects another.
  t.reads = &area;
  t.readsKnown = true;
  return block->eval(Args());
}

bool aliasChar(char c, bool first) {
  unsigned char u = static_cast<unsigned char>(c);
  if (c == '_' || text::isAlpha(c)) return true;
  return !first && u >= '0' && u <= '9';
}

bool validAlias(const std::string& a) {
  if (a.empty()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!aliasChar(a[i], i == 0)) return false;
  return true;
}

// The alias a file name gives: its base name without extension, made an identifier.
std::string aliasFromFile(const std::string& name) {
  std::string base = name;
  size_t cut = base.find_last_of("\\/:");
  if (cut != std::string::npos) base = base.substr(cut + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  std::string out;
  for (char c : base) out += aliasChar(c, false) ? c : '_';
  if (out.empty()) out = "AREA";
  if (std::isdigit(static_cast<unsigned char>(out[0]))) out = "_" + out;
  return text::upper(out);
}

}  // namespace

int currentAreaNumber() { return areas().current; }

WorkArea* areaAt(int number) {
  auto it = areas().open.find(number);
  return it == areas().open.end() ? nullptr : it->second.get();
}

WorkArea* currentArea() { return areaAt(areas().current); }

std::optional<int> areaOfAlias(std::string_view alias) {
  std::string_view bare = text::trim(alias);
  if (bare.empty()) return std::nullopt;
  std::string wanted = text::upper(bare);
  for (auto& [n, a] : areas().open)
    if (a->alias == wanted) return n;
  return std::nullopt;
}

int selectArea(int number) {
  ThreadAreas& t = areas();
  int previous = t.current;
  if (number >= 1 && number <= kMaxArea) t.setCurrent(number);
  return previous;
}

int freeAreaNumber() {
  int n = 1;
  for (auto& [k, a] : areas().open) {
    if (k != n) break;
    ++n;
  }
  if (n > kMaxArea) fail(kErrLimit, "Every work area is in use");
  return n;
}

int addArea(std::unique_ptr<WorkArea> area, const Value& alias) {
  int n = areas().current;
  std::string name;
  if (alias.isChar() && !text::trim(alias.str()).empty()) {
    name = text::upper(text::trim(alias.str()));
    if (!validAlias(name)) fail(kErrBadAlias, "\"" + name + "\" is not a valid alias");
    if (areaOfAlias(name)) fail(kErrDupAlias, "Alias already in use: " + name);
  } else {
    // A table open twice keeps a unique alias in each of its areas.
    std::string base = aliasFromFile(std::string(area->info(kInfoFileName).strOr()));
    name = base;
    for (int k = n; areaOfAlias(name); ++k) name = base + "_" + std::to_string(k);
  }
  area->alias = name;
  area->number = n;
  ThreadAreas& t = areas();
  t.open[n] = std::move(area);
  t.changed();
  return n;
}

void closeArea(int number) {
  WorkArea* a = areaAt(number);
  if (!a) return;
  a->checkIdle("closed");
  // Its clients are being told (one of them asks again): it closes once they return.
  if (a->closing) return;
  int previous = selectArea(number);
  struct Back {
    int previous;
    ~Back() { areas().setCurrent(previous); }
  } back{previous};
  {
    struct Telling {
      WorkArea& area;
      ~Telling() { area.closing = false; }
    } telling{*a};
    a->closing = true;
    // Clients may deregister themselves (or others) while they are told.
    std::vector<Value> clients = a->clients;
    for (const Value& c : clients) {
      bool still = false;
      for (const Value& r : a->clients) still = still || r.sameRef(c);
      if (still) send(c, "notify", {Value(kCloseEvent), Value(1)});
    }
  }
  ThreadAreas& t = areas();
  std::unique_ptr<WorkArea> owned = std::move(t.open[number]);
  t.open.erase(number);
  t.changed();
  owned->close();
}

void closeAllAreas() {
  std::vector<int> numbers;
  // All or nothing: no area closes when one of them may not.
  for (auto& [n, a] : areas().open) a->checkIdle("closed");
  for (auto& [n, a] : areas().open) numbers.push_back(n);
  std::optional<RddError> first;
  for (int n : numbers) {
    try {
      closeArea(n);
    } catch (const RddError& e) {
      if (!first) first = e;
    }
  }
  areas().setCurrent(1);
  if (first) throw *first;
}

void installFieldScope() {
  static RddFieldScope scope;
  macro::setFieldScope(&scope);
  setAreaEvaluator(&evaluateIn);
}

}  // namespace lk::rdd
