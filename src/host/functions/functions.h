#pragma once
// The function table: every function reachable by name, over Values.
//
// It holds the runtime built-ins, the library's exported functions (registered
// by src/api) and the host's functions, and the class functions of every class
// (a class named Foo answers Foo() with its class object). Names are compared
// case-insensitively. Registration normally happens at start-up; lookups are
// thread-safe, and an entry once made stays at the same address for the life of
// the process, so compiled expressions may keep a pointer to it. Registering a
// name again swaps the entry's callable whole while other threads may be
// calling the old one: a callable once registered lives until the process ends.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/value/value.h"

namespace lk {

using NativeFn = std::function<Value(Args)>;

struct FunctionEntry {
  std::string name;  // upper case
  std::atomic<bool> isClass{false};
  // The callable registered last (see registerFunction).
  const NativeFn& fn() const { return *fn_.load(std::memory_order_acquire); }
  std::atomic<const NativeFn*> fn_{nullptr};
};

// Registers or replaces a function.
void registerFunction(std::string_view name, NativeFn fn, bool isClass = false);
// A number that changes whenever a function is registered or replaced, so
// that what was decided from the table stays known until it changes.
uint64_t functionsVersion();

// One row of a library's table of exported names.
struct Export {
  const char* name;
  Value (*fn)(Args);
  bool isClass = false;  // a class function: the class object, with a frame of its own
};
// Registers every row of a library's table.
void registerFunctions(std::span<const Export> table);
// The entry for a name, or nullptr.
const FunctionEntry* findFunction(std::string_view name);
bool isFunction(std::string_view name);
// The names of every registered function (upper case, sorted).
std::vector<std::string> functionNames();

// Calls a function by name; an unknown name raises "Undefined function".
Value callFunction(std::string_view name, Args args);
Value callFunction(std::string_view name, std::vector<Value> args = {});
// Calls an entry, turning a stray C++ exception (a fault, not Break) into a runtime error.
Value invoke(const FunctionEntry& e, Args args);

// Upper-cases an ASCII name, as names of functions, classes and members are compared.
std::string upperName(std::string_view s);

}  // namespace lk
