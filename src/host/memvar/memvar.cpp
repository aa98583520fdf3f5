/*
 * Keeps named variables in two places: a process-wide map of publics behind a mutex, and a
 * per-thread stack of private maps that needs no lock. Lookups and assignments search the thread's
 * stack from the innermost frame outwards and turn to the publics only when that finds nothing.
 * Keys pass through upperName first, and get hands out copies, so no reference into the shared map
 * outlives the lock.
 */
#include "host/memvar/memvar.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/functions/functions.h"
#include "host/value/raise.h"

namespace lk::memvar {
namespace {
std::mutex gPublicMutex;
// Hold gPublicMutex while using the returned map.
std::map<std::string, Value>& publics() {
  static std::map<std::string, Value> m;
  return m;
}
thread_local std::vector<std::map<std::string, Value>> tPrivates;

// The key must already be upper-cased. The pointer dies with the frame that holds the variable.
Value* findPrivate(const std::string& key) {
  for (auto it = tPrivates.rbegin(); it != tPrivates.rend(); ++it) {
    auto f = it->find(key);
    if (f != it->end()) return &f->second;
  }
  return nullptr;
}
}  // namespace

bool exists(std::string_view name) {
  std::string key = upperName(name);
  if (findPrivate(key)) return true;
  std::lock_guard lock(gPublicMutex);
  return publics().count(key) > 0;
}

std::optional<Value> get(std::string_view name) {
  std::string key = upperName(name);
  if (Value* p = findPrivate(key)) return *p;
  std::lock_guard lock(gPublicMutex);
  auto it = publics().find(key);
  if (it == publics().end()) return std::nullopt;
  return it->second;
}

void assign(std::string_view name, Value v) {
  std::string key = upperName(name);
  if (Value* p = findPrivate(key)) {
    *p = std::move(v);
    return;
  }
  {
    std::lock_guard lock(gPublicMutex);
    auto it = publics().find(key);
    if (it != publics().end() || tPrivates.empty()) {
      publics()[key] = std::move(v);
      return;
    }
  }
  tPrivates.back()[key] = std::move(v);
}

void declarePublic(std::string_view name) {
  std::lock_guard lock(gPublicMutex);
  publics().try_emplace(upperName(name), Value(false));
}

void setPublic(std::string_view name, Value v) {
  std::lock_guard lock(gPublicMutex);
  publics()[upperName(name)] = std::move(v);
}

void declarePrivate(std::string_view name, Value v) {
  if (tPrivates.empty()) {
    // setPublic takes gPublicMutex itself, so it must not be held here: std::mutex is not
    // recursive.
    setPublic(name, std::move(v));
    return;
  }
  tPrivates.back()[upperName(name)] = std::move(v);
}

void releasePublic(std::string_view name) {
  std::lock_guard lock(gPublicMutex);
  publics().erase(upperName(name));
}

PrivateFrame::PrivateFrame() { tPrivates.emplace_back(); }
// Removes whichever frame is last, so frames must end in reverse order of opening, on the thread
// that opened them.
PrivateFrame::~PrivateFrame() { tPrivates.pop_back(); }

Value noVariable(std::string_view name) {
  ErrorInfo e;
  e.genCode = kErrNoVar;
  e.operation = std::string(name);
  e.description = "Variable does not exist: " + e.operation;
  e.canSubstitute = true;
  return raise(std::move(e));
}

}  // namespace lk::memvar
