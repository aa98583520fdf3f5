/*
 * Keeps the process-wide table of callable functions by upper-case name, and calls them so that
 * C++ faults become runtime errors. Registration takes the lock exclusively, lookups share it, and
 * calls run outside it, so a function may itself register or look up others. Entries are not
 * removed, which keeps a pointer from findFunction usable after the lock is released.
 */
#include "host/functions/functions.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>

#include "host/text/text.h"
#include "host/value/raise.h"

namespace lk {
namespace {
struct Table {
  std::shared_mutex mutex;
  // Entries are held by pointer so that their addresses survive a rehash of the map.
  std::unordered_map<std::string, std::unique_ptr<FunctionEntry>> entries;
  // Every callable ever registered: a replaced one may still be running on another thread.
  std::vector<std::unique_ptr<const NativeFn>> callables;
};
Table& table() {
  static Table t;
  return t;
}
std::atomic<uint64_t> gVersion{1};
}  // namespace

// The acquire pairs with the increment in registerFunction: whoever sees the new number also sees
// the function stored before it.
uint64_t functionsVersion() { return gVersion.load(std::memory_order_acquire); }

std::string upperName(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = text::upperAscii(c);
  return r;
}

void registerFunction(std::string_view name, NativeFn fn, bool isClass) {
  Table& t = table();
  std::unique_lock lock(t.mutex);
  std::string key = upperName(name);
  // Registering a name again reuses its entry, so pointers found earlier lead to the new function.
  auto& slot = t.entries[key];
  if (!slot) {
    slot = std::make_unique<FunctionEntry>();
    slot->name = key;
  }
  t.callables.push_back(std::make_unique<const NativeFn>(std::move(fn)));
  slot->isClass.store(isClass, std::memory_order_relaxed);
  // Stored last with release order, so a thread that acquires this pointer finds the callable
  // complete and isClass already set.
  slot->fn_.store(t.callables.back().get(), std::memory_order_release);
  gVersion.fetch_add(1, std::memory_order_acq_rel);
}

void registerFunctions(std::span<const Export> table) {
  for (const Export& e : table) registerFunction(e.name, e.fn, e.isClass);
}

const FunctionEntry* findFunction(std::string_view name) {
  Table& t = table();
  std::string key = upperName(name);
  std::shared_lock lock(t.mutex);
  auto it = t.entries.find(key);
  return it == t.entries.end() ? nullptr : it->second.get();
}

bool isFunction(std::string_view name) { return findFunction(name) != nullptr; }

std::vector<std::string> functionNames() {
  Table& t = table();
  std::vector<std::string> names;
  {
    std::shared_lock lock(t.mutex);
    names.reserve(t.entries.size());
    for (const auto& [name, entry] : t.entries) names.push_back(name);
  }
  // The map has no useful order; sorting the copied names needs no lock.
  std::sort(names.begin(), names.end());
  return names;
}

Value invoke(const FunctionEntry& e, Args args) {
  try {
    return e.fn()(args);
  } catch (const std::bad_alloc&) {
    // This handler has to precede the one for std::exception, from which bad_alloc derives.
    // BreakSignal and UnhandledError derive from neither and pass through invoke.
    ErrorInfo info;
    info.genCode = kErrMem;
    info.operation = e.name;
    info.description = "Memory low: " + e.name;
    return raise(std::move(info));
  } catch (const std::exception& ex) {
    // A fault inside a function (not a raised error, not Break) still reaches the
    // error block as a runtime error rather than unwinding into the host.
    ErrorInfo info;
    info.genCode = kErrArg;
    info.operation = e.name;
    info.description = std::string("Internal error in ") + e.name + ": " + ex.what();
    return raise(std::move(info));
  }
}

Value callFunction(std::string_view name, Args args) {
  const FunctionEntry* e = findFunction(name);
  if (!e) {
    ErrorInfo info;
    info.genCode = kErrNoFunc;
    info.operation = upperName(name);
    info.description = "Undefined function: " + upperName(name);
    // The error block may answer in place of the unknown function, and its answer becomes the
    // call's result.
    info.canSubstitute = true;
    return raise(std::move(info));
  }
  return invoke(*e, args);
}

Value callFunction(std::string_view name, std::vector<Value> args) { return callFunction(name, Args(args)); }

}  // namespace lk
