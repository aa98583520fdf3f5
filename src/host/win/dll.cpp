/*
 * Lets runtime code load DLLs by name and call their functions, which are either C++ functions
 * registered here under a module name or symbols of a shared object. Loading gives a counted
 * handle, and a call looks the handle up and takes one of two routes: a registered function gets a
 * DllArgs view over copies of the values, a shared object's function goes through libffi with
 * native buffers. On both routes values passed by reference are written back afterwards. One mutex
 * guards the tables of modules and handles. Failures of a call set the last error and raise a
 * substitutable runtime error, while loading and unloading report theirs through the return value.
 */
#include "host/win/dll.h"

#include <dlfcn.h>
#include <ffi.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "host/functions/functions.h"
#include "host/os/os.h"
#include "host/os/path.h"
#include "host/text/text.h"
#include "host/value/raise.h"

namespace lk::win {

// The Windows side speaks in the platform's codes, paths and facts.
using namespace os;

// Wraps modulo 2^32 instead of clamping. Infinities and not-a-number give 0.
int32_t toInt32(double v) {
  if (!std::isfinite(v)) return 0;
  double t = std::trunc(v);
  // The 32-bit pattern of the whole number, so 2147483649 passes as 0x80000001.
  double m = std::fmod(t, 4294967296.0);
  // fmod keeps the sign of its first operand, and casting a negative double to unsigned is
  // undefined. -1 becomes 4294967295 here, whose bits read back as -1.
  if (m < 0) m += 4294967296.0;
  return int32_t(uint32_t(m));
}

// ---- the arguments as the callee sees them --------------------------------

namespace {
// How an argument looks to a callee that expects a pointer: NULL, an unusable address, a text
// buffer, or a 32-bit cell standing for a by-reference variable.
enum class Ptr { Null, Bad, Text, Cell };

// The order of the tests matters: a NIL passed by reference is a cell the callee can fill, while a
// plain NIL is NULL. A plain number counts as an address, so 0 is NULL and 5 is a bad pointer.
Ptr pointerKind(const Value& v, bool byRef) {
  if (v.isChar()) return Ptr::Text;
  if (byRef && (v.isNil() || v.isNum() || v.isLogic())) return Ptr::Cell;
  if (v.isNil()) return Ptr::Null;
  if (v.isNum()) return toInt32(v.num()) == 0 ? Ptr::Null : Ptr::Bad;
  if (v.isLogic()) return v.logic() ? Ptr::Bad : Ptr::Null;
  return Ptr::Bad;
}

int32_t cellOf(const Value& v) {
  if (v.isNum()) return toInt32(v.num());
  if (v.isLogic()) return v.logic() ? 1 : 0;
  return 0;
}
}  // namespace

int32_t DllArgs::num(size_t i) const {
  const Value& v = a_[i];
  if (v.isNum()) return toInt32(v.num());
  if (v.isLogic()) return v.logic() ? 1 : 0;
  return 0;
}

bool DllArgs::isNull(size_t i) const { return pointerKind(a_[i], a_.byRef(i)) == Ptr::Null; }
bool DllArgs::isBadPointer(size_t i) const { return pointerKind(a_[i], a_.byRef(i)) == Ptr::Bad; }

// The memory behind a pointer argument: a text with its terminator, so "ab" gives three bytes, or
// the four bytes of a cell. NULL and bad pointers give nothing.
std::optional<std::string> DllArgs::bytes(size_t i) const {
  const Value& v = a_[i];
  switch (pointerKind(v, a_.byRef(i))) {
    case Ptr::Text: return v.str() + std::string(1, '\0');
    case Ptr::Cell: {
      int32_t c = cellOf(v);
      std::string b(4, '\0');
      std::memcpy(b.data(), &c, 4);
      return b;
    }
    default: return std::nullopt;
  }
}

std::optional<std::string> DllArgs::text(size_t i) const {
  auto b = bytes(i);
  if (!b) return std::nullopt;
  // With no zero among a cell's four bytes, find gives npos and all four are kept.
  return b->substr(0, b->find('\0'));
}

// Counts the terminator as writable, so "abc" offers 4 bytes.
size_t DllArgs::capacity(size_t i) const {
  const Value& v = a_[i];
  switch (pointerKind(v, a_.byRef(i))) {
    case Ptr::Text: return v.str().size() + 1;
    case Ptr::Cell: return 4;
    default: return 0;
  }
}

// Overwrites in place and never changes a text's length. Bytes beyond those written keep their old
// value, and more bytes than the capacity are refused as a whole.
bool DllArgs::write(size_t i, std::string_view b) {
  if (b.size() > capacity(i)) return false;
  const Value& v = a_[i];
  if (v.isChar()) {
    std::string s = v.str();
    // The capacity is one more than the text's size, so a terminator landing in that last place is
    // dropped: "xyz" and a zero written over "abc" leave "xyz".
    std::memcpy(s.data(), b.data(), std::min(b.size(), s.size()));
    a_.set(i, Value(std::move(s)));
    return true;
  }
  // Starts from the current number so that a write of fewer than four bytes keeps the others.
  int32_t c = cellOf(v);
  std::memcpy(&c, b.data(), b.size());
  a_.set(i, Value(c));
  return true;
}

// Cuts the text to fit and always leaves room for the zero, which the returned count excludes.
// "hello" with size 4 writes "hel" and a zero and returns 3.
size_t DllArgs::writeText(size_t i, std::string_view t, size_t size) {
  size_t cap = std::min(size, capacity(i));
  if (cap == 0) return 0;
  size_t n = std::min(t.size(), cap - 1);
  std::string b(t.substr(0, n));
  b.push_back('\0');
  write(i, b);
  return n;
}

bool DllArgs::setNum(size_t i, int32_t v) {
  if (pointerKind(a_[i], a_.byRef(i)) != Ptr::Cell) {
    // A text buffer takes the number as four raw bytes; NULL and bad pointers have capacity 0 and
    // fail here.
    if (capacity(i) < 4) return false;
    std::string b(4, '\0');
    std::memcpy(b.data(), &v, 4);
    return write(i, b);
  }
  a_.set(i, Value(v));
  return true;
}

// ---- libraries ------------------------------------------------------------

namespace {

// Library entries point at a Module directly. The registry holds each one by unique_ptr and does
// not remove it, so these pointers stay valid.
struct Module {
  std::map<std::string, DllFunction> functions;  // names as Windows spells them (case counts)
};

// One loaded library, with either module or dl set. For a shared object each reference stands for
// one dlopen, so each unload owes one dlclose. The key is kept here so the entry in byKey can be
// erased with it.
struct Library {
  std::string key;
  Module* module = nullptr;  // one of ours
  void* dl = nullptr;        // a shared object
  int refs = 0;
  std::vector<std::string> extensionFunctions;
  bool extensionRegistered = false;
};

// The mutex guards all the fields. byKey lists only what is loaded now, while moduleHandles
// outlives an unload, so a module loaded again gets its former handle.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Module>> modules;  // base name, upper case
  std::map<int32_t, Library> libraries;
  std::map<std::string, int32_t> byKey;
  std::map<std::string, int32_t> moduleHandles;  // a module keeps its handle for the process
  int32_t next = 0x10000000;
};
Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: handles may be used until the process ends
  return *r;
}

std::string baseName(std::string_view name) {
  size_t slash = name.find_last_of("\\/:");
  std::string_view b = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::string u = upperName(b);
  if (u.size() > 4 && u.compare(u.size() - 4, 4, ".DLL") == 0) u.resize(u.size() - 4);
  return u;
}

// Sets the last error before raising, so it is in place while the error block runs. The block's
// answer becomes the result of the DLL call.
Value raiseDll(int genCode, std::string description, Args args, uint32_t lastError) {
  setLastError(lastError);
  ErrorInfo e;
  e.genCode = genCode;
  e.subSystem = "BASE";
  e.operation = "DLLCALL";
  e.description = std::move(description);
  for (const Value& a : args.span()) e.args.push_back(a);
  e.osCode = int(lastError);
  e.canSubstitute = true;
  return raise(std::move(e));
}

bool endsWithDll(std::string_view s) {
  return s.size() >= 4 && upperName(s.substr(s.size() - 4)) == ".DLL";
}

// Tries the name as given, then with ".so" in place of ".dll", so "foo.dll" can open foo.so. A
// name with a separator or drive is mapped to a host path; a bare one is left to dlopen's own
// search.
void* openShared(std::string_view name) {
  auto tryOpen = [](std::string_view n) -> void* {
    bool hasPath = n.find_first_of("\\/") != std::string_view::npos || (n.size() >= 2 && n[1] == ':');
    std::string path;
    if (hasPath) {
      auto p = posixPath(n, CodePage::Cp852);
      if (!p) return nullptr;
      path = *p;
    } else {
      path = text::cp852ToUtf8(n);
    }
    // RTLD_NOW makes unresolved symbols fail the load here rather than a later call.
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  };
  if (void* h = tryOpen(name)) return h;
  if (endsWithDll(name)) {
    std::string so = std::string(name.substr(0, name.size() - 4)) + ".so";
    return tryOpen(so);
  }
  return nullptr;
}

// Calls a C entry point by the DLL rules; `textResult` reads the result as a char*.
Value ffiCall(void* fn, std::string_view fnName, Args args, bool textResult) {
  // Arguments left out at the end go as 0 too: at least this many are always passed.
  constexpr size_t kLeastArgs = 8;
  size_t n = std::max(args.count(), kLeastArgs);
  constexpr size_t kSlack = 4096;
  constexpr unsigned char kGuard = 0xA5;
  // All vectors get their full size up front because values and ptrs hold addresses of elements in
  // the others; growing one inside the loop would leave those addresses dangling.
  std::vector<ffi_type*> types(n);
  std::vector<int64_t> ints(n);
  std::vector<void*> ptrs(n);
  std::vector<int32_t> cells(n);
  std::vector<std::string> buffers(n);
  std::vector<void*> values(n);
  for (size_t i = 0; i < n; ++i) {
    // Positions past the end read as NIL and so go as null pointers.
    const Value& v = args[i];
    bool ref = args.byRef(i);
    if (v.isChar()) {
      // The text, its terminator, and a guarded stretch that catches a callee writing past them.
      buffers[i] = v.str();
      buffers[i].push_back('\0');
      buffers[i].append(kSlack, char(kGuard));
      ptrs[i] = buffers[i].data();
      types[i] = &ffi_type_pointer;
      values[i] = &ptrs[i];
    } else if (ref && (v.isNil() || v.isNum() || v.isLogic())) {
      cells[i] = cellOf(v);
      ptrs[i] = &cells[i];
      types[i] = &ffi_type_pointer;
      values[i] = &ptrs[i];
    } else if (v.isNil()) {
      ptrs[i] = nullptr;
      types[i] = &ffi_type_pointer;
      values[i] = &ptrs[i];
    } else if (v.isNum() || v.isLogic()) {
      // Whole 64-bit slots: a callee reading an int sees the 32-bit number, one reading a pointer sees 0 for 0.
      ints[i] = int64_t(cellOf(v));
      types[i] = &ffi_type_sint64;
      values[i] = &ints[i];
    } else {
      // Arrays, dates, blocks and objects have no native form; the error is raised before anything
      // is called.
      return raiseDll(kErrArg, "DllCall: argument " + std::to_string(i + 1) + " of " + std::string(fnName) +
                                   " cannot be passed to a DLL (type " + std::string(1, v.valtype()) + ")",
                      args, kErrorInvalidParameter);
    }
  }
  ffi_cif cif;
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, unsigned(n), textResult ? &ffi_type_pointer : &ffi_type_sint64,
                   n ? types.data() : nullptr) != FFI_OK)
    return raiseDll(kErrArg, "DllCall: cannot prepare the call of " + std::string(fnName), args, kErrorInvalidParameter);
  // libffi needs room for at least a full ffi_arg, even when the callee returns a narrower
  // integer.
  union {
    ffi_arg i;
    void* p;
  } result{};
  ffi_call(&cif, FFI_FN(fn), &result, n ? values.data() : nullptr);

  // Checks the guard bytes and copies by-reference results back in one pass. The overrun is raised
  // only after the loop, so the caller's variables are already updated by then.
  int overrun = -1;
  for (size_t i = 0; i < n; ++i) {
    const Value& v = args[i];
    if (!args.byRef(i)) {
      if (v.isChar()) {
        for (size_t k = v.str().size() + 1; k < buffers[i].size(); ++k)
          if (static_cast<unsigned char>(buffers[i][k]) != kGuard) overrun = int(i);
      }
      continue;
    }
    if (v.isChar()) {
      // The length is taken before args.set replaces the value that v refers to. The text returns
      // at its original length, zero bytes included.
      size_t len = v.str().size();
      for (size_t k = len + 1; k < buffers[i].size(); ++k)
        if (static_cast<unsigned char>(buffers[i][k]) != kGuard) overrun = int(i);
      args.set(i, Value(buffers[i].substr(0, len)));
    } else {
      // The variable becomes a number even if it held NIL or a logical before.
      args.set(i, Value(cells[i]));
    }
  }
  if (overrun >= 0)
    return raiseDll(kErrArg, "DllCall: " + std::string(fnName) + " wrote past the end of argument " + std::to_string(overrun + 1),
                    args, kErrorNoAccess);
  if (textResult) {
    const char* s = static_cast<const char*>(result.p);
    // The text is copied up to its first zero, and a NULL result becomes NIL.
    return s ? Value(std::string(s)) : Value();
  }
  // Keeps the low 32 bits as a signed number, so 0xFFFFFFFF gives -1.
  return Value(int32_t(uint32_t(uint64_t(result.i))));
}

// The runtime functions an extension lists.
void registerExtension(int32_t handle, void* dl, std::vector<std::string>& names) {
  // The symbol is an array of C strings ended by a null pointer. An entry is a function name, with
  // ":C" after it when the result is a text: "Foo:C" registers Foo returning text, "Foo" returning
  // a number. The caller already holds the registry mutex, so nothing here may lock it.
  auto list = static_cast<const char* const*>(::dlsym(dl, "LkRuntimeExtension"));
  if (!list) return;
  for (; *list; ++list) {
    std::string entry = *list;
    size_t colon = entry.find(':');
    std::string name = entry.substr(0, colon);
    bool textResult = colon != std::string::npos && entry.substr(colon + 1) == "C";
    void* fn = ::dlsym(dl, name.c_str());
    // Entries whose symbol is not found are skipped, and the rest are still registered.
    if (!fn || name.empty()) continue;
    names.push_back(name);
    // The callable captures the handle and looks it up at each call, because fn is an address
    // inside the library and means nothing once that is closed.
    registerFunction(name, [fn, name, textResult, handle](Args a) -> Value {
      {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        if (!r.libraries.count(handle)) return raiseDll(kErrNoFunc, "The library of " + name + " is not loaded", a, kErrorModNotFound);
      }
      return ffiCall(fn, name, a, textResult);
    });
  }
}

}  // namespace

// Creates the module on its first function; adding the same function name again replaces the
// earlier one.
void addDllFunction(std::string_view module, std::string_view function, DllFunction fn) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto& m = r.modules[baseName(module)];
  if (!m) m = std::make_unique<Module>();
  m->functions[std::string(function)] = std::move(fn);
}

// Returns a handle, or 0 with the last error set. Registered modules come before files, even when
// the name carries a path. Each successful load adds a reference that one dllUnload gives back.
int32_t dllLoad(std::string_view name, bool extension) {
  if (name.empty()) {
    setLastError(kErrorModNotFound);
    return 0;
  }
  // Neither a module name nor a file name: the loader would read it cut short or choke on it.
  if (!acceptableName(name)) {
    setLastError(kErrorInvalidName);
    return 0;
  }
  Registry& r = registry();
  std::string base = baseName(name);
  {
    std::lock_guard lock(r.mutex);
    auto m = r.modules.find(base);
    if (m != r.modules.end()) {
      std::string key = "module:" + base;
      auto it = r.byKey.find(key);
      if (it != r.byKey.end()) {
        ++r.libraries[it->second].refs;
        return it->second;
      }
      // A new map entry starts at 0, which here means that no handle was assigned yet. Handles are
      // 0x10000 apart: the first is 0x10000000, the next 0x10010000.
      int32_t& h = r.moduleHandles[base];
      if (h == 0) {
        h = r.next;
        r.next += 0x10000;
      }
      r.libraries[h] = Library{key, m->second.get(), nullptr, 1, {}};
      r.byKey[key] = h;
      return h;
    }
  }
  // Opened without the lock: dlopen runs the library's initialisers, and one that called back into
  // this code would wait on the mutex forever.
  void* dl = openShared(name);
  if (!dl) {
    setLastError(kErrorModNotFound);
    return 0;
  }
  // dlopen returns the same pointer for an object that is already open, so the key matches
  // whatever name it was opened by.
  std::string key = "so:" + std::to_string(reinterpret_cast<uintptr_t>(dl));
  int32_t handle;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.byKey.find(key);
    if (it != r.byKey.end()) {
      // Already loaded: dlopen counted once more, our count follows it.
      ++r.libraries[it->second].refs;
      handle = it->second;
    } else {
      handle = r.next;
      r.next += 0x10000;
      if (r.next <= 0) r.next = 0x10000000;
      r.libraries[handle] = Library{key, nullptr, dl, 1, {}};
      r.byKey[key] = handle;
    }
  }
  if (extension) {
    // Once per load of the library (a callable once registered is kept for the
    // process), and under the lock, so no caller sees it half registered.
    std::lock_guard lock(r.mutex);
    auto& lib = r.libraries[handle];
    // A library first loaded without the extension flag is registered when a later load asks for
    // it.
    if (!lib.extensionRegistered) {
      lib.extensionRegistered = true;
      std::vector<std::string> names;
      registerExtension(handle, dl, names);
      for (auto& n : names)
        if (std::find(lib.extensionFunctions.begin(), lib.extensionFunctions.end(), n) == lib.extensionFunctions.end())
          lib.extensionFunctions.push_back(n);
    }
  }
  return handle;
}

// Gives back one reference, and the last one removes the handle. A registered module has no dl, so
// only its handle entry goes and its functions stay for the next load.
bool dllUnload(int32_t handle) {
  Registry& r = registry();
  void* dl = nullptr;
  std::vector<std::string> functions;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.libraries.find(handle);
    if (it == r.libraries.end()) {
      setLastError(kErrorInvalidHandle);
      return false;
    }
    Library& lib = it->second;
    if (lib.dl) dl = lib.dl;
    if (--lib.refs > 0) {
      if (dl) ::dlclose(dl);
      return true;
    }
    // Copied out because erasing the entry destroys the list, which is still needed after the lock
    // is released.
    functions = lib.extensionFunctions;
    r.byKey.erase(lib.key);
    r.libraries.erase(it);
  }
  // The names stay registered, but from now on they raise an error instead of reaching into the
  // library. This is done before the dlclose below.
  for (const std::string& f : functions) {
    std::string name = f;
    registerFunction(name, [name](Args a) -> Value {
      return raiseDll(kErrNoFunc, "The library of " + name + " is not loaded", a, kErrorModNotFound);
    });
  }
  if (dl) ::dlclose(dl);
  return true;
}

Value dllCallFunction(int32_t handle, std::string_view function, Args args) {
  Registry& r = registry();
  DllFunction fn;
  void* dl = nullptr;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.libraries.find(handle);
    if (it == r.libraries.end())
      return raiseDll(kErrArg, "DllCall: invalid DLL handle " + std::to_string(handle), args, kErrorInvalidHandle);
    if (it->second.module) {
      auto f = it->second.module->functions.find(std::string(function));
      // substr(7) drops the "module:" prefix from the key, leaving the module's name.
      if (f == it->second.module->functions.end())
        return raiseDll(kErrNoFunc, "DllCall: function " + std::string(function) + " not found in " + it->second.key.substr(7),
                        args, kErrorProcNotFound);
      // Copied so that it can run after the lock is released; a function that itself loads or
      // calls a DLL needs the same mutex.
      fn = f->second;
    } else {
      dl = it->second.dl;
    }
  }
  if (fn) {
    // The callee writes into copies; only what the caller passed by reference goes back.
    std::vector<Value> local(args.span().begin(), args.span().end());
    // The copies keep their positions, so the caller's by-reference bits apply to them unchanged.
    DllArgs da(Args(std::span<Value>(local), args.refs()));
    int32_t result = fn(da);
    for (size_t i = 0; i < local.size(); ++i)
      if (args.byRef(i)) args.set(i, local[i]);
    return Value(result);
  }
  // dlsym needs a zero-terminated name, which a string_view does not promise.
  std::string name(function);
  void* sym = ::dlsym(dl, name.c_str());
  if (!sym) return raiseDll(kErrNoFunc, "DllCall: function " + name + " not found", args, kErrorProcNotFound);
  return ffiCall(sym, name, args, false);
}

// Takes the DLL as a handle or a name first and the function name third; the second argument is
// not read.
Value dllCall(Args args) {
  const Value& target = args[0];
  const Value& fn = args[2];
  if (!fn.isChar() || fn.str().empty())
    return raiseDll(kErrArg, "DllCall: the function name must be a text", args, kErrorInvalidParameter);
  if (!acceptableName(fn.str()))
    return raiseDll(kErrArg, "DllCall: the function name is too long or holds a zero byte", args, kErrorInvalidName);
  // from shifts the by-reference bits along with the values, so the fourth argument becomes
  // position 0 and keeps its mark.
  Args rest = args.from(3);
  if (target.isChar()) {
    if (!acceptableName(target.str()))
      return raiseDll(kErrArg, "DllCall: the DLL name is too long or holds a zero byte", args, kErrorInvalidName);
    // A name is loaded for this one call and its reference given back after it, so a library that
    // is also loaded elsewhere stays open.
    int32_t h = dllLoad(target.str());
    if (h == 0) return raiseDll(kErrArg, "DllCall: cannot load " + target.str(), args, kErrorModNotFound);
    Value r = dllCallFunction(h, fn.str(), rest);
    dllUnload(h);
    return r;
  }
  if (!target.isNum()) return raiseDll(kErrArg, "DllCall: the first argument must be a DLL handle", args, kErrorInvalidHandle);
  return dllCallFunction(toInt32(target.num()), fn.str(), rest);
}

}  // namespace lk::win
