/*
 * Defines runtime classes that hold a DLL handle and call its functions by name. State lives in
 * two instance variables: the handle, where 0 means not loaded, and a block to run after loading.
 * A wrapper's init sets that block, loading stores the handle and then evaluates it, and the
 * wrapper methods go through the same call function as direct calls. The classes are registered
 * once per process, on the first request for a class object.
 */
#include "desktop/library.h"

#include <memory>
#include <mutex>
#include <vector>

#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/object/object.h"
#include "host/win/dll.h"

namespace lk::desktop {
namespace {

constexpr int kArguments = 5;
constexpr int kBufferSize = 1000;
constexpr int kSevenZipWarning = 33025;
constexpr int kNotLoaded = -1;

// Returns a reference to the live slot, so assigning to it changes the object. The name must be a
// declared variable in upper case, because the slot lookup is dereferenced unchecked.
Value& ivar(const Value& self, const char* upper) {
  Object& o = *self.object();
  return o.ivars[*o.classDef().slot(upper)];
}

bool loaded(const Value& self) {
  const Value& h = ivar(self, "NDLL");
  return h.isNum() && h.num() != 0;
}

Value wyladuj(const Value& self) {
  if (loaded(self)) {
    win::dllUnload(win::toInt32(ivar(self, "NDLL").num()));
    // Clearing the handle keeps a second unload from releasing it again and makes later calls stop
    // at the loaded check.
    ivar(self, "NDLL") = Value(0);
  }
  return Value(true);
}

Value zaladuj(const Value& self, Args a) {
  if (!a[0].isChar()) return argError("BIBLIOTEKA:ZALADUJ", a, "expects the DLL's file name");
  // The old DLL has to go first, since the next line overwrites the only copy of its handle.
  if (loaded(self)) wyladuj(self);
  ivar(self, "NDLL") = Value(win::dllLoad(a[0].str()));
  if (!loaded(self)) return Value(false);
  Value after = ivar(self, "BINICJALIZUJ");
  // The handle is already stored at this point, which the block relies on: its call does nothing
  // while the object counts as not loaded. The block's result is ignored, so a failed
  // initialisation still returns .T.
  if (after.valtype() == 'B') evalBlock(after.block());
  return Value(true);
}

// funkcja(name, up to five arguments): always five values after the name.
Value funkcja(const Value& self, Args a) {
  if (!loaded(self)) return Value(0);
  std::vector<Value> call{ivar(self, "NDLL"), Value(32), a[0]};
  for (int i = 1; i <= kArguments; ++i) call.push_back(a[size_t(i)]);
  // Moves the by-reference bits from the caller's positions to those in `call`, where three values
  // precede the arguments. For the first argument, bit 1 is shifted to bit 0 and then to bit 3,
  // matching call[3]; the mask drops bits beyond the fifth argument.
  uint64_t refs = (a.refs() >> 1) & ((uint64_t(1) << kArguments) - 1);
  Value r = win::dllCall(Args(std::span<Value>(call), refs << 3));
  for (int i = 1; i <= kArguments; ++i)
    if (a.byRef(size_t(i))) a.set(size_t(i), call[size_t(2 + i)]);
  return r;
}

// Takes the vector by value so that the argument view has storage for the whole call; values
// written back land in this copy.
Value funkcja(const Value& self, std::vector<Value> args, uint64_t refs = 0) {
  return funkcja(self, Args(std::span<Value>(args), refs));
}

// The after-load block of a wrapper: one call of its initialisation entry point.
// It holds the object weakly, so object and block do not keep each other alive.
Value afterLoad(const Value& self, std::string function, std::vector<Value> args) {
  std::weak_ptr<Object> weak = self.object();
  return Value(makeBlock([weak, function, args](Args) -> Value {
    auto o = weak.lock();
    // The object may be gone before the block runs; the block then returns NIL without a call.
    if (!o) return Value();
    std::vector<Value> v{Value(function)};
    v.insert(v.end(), args.begin(), args.end());
    return funkcja(Value(o), std::move(v));
  }));
}

// A wrapper method: one entry point, its own arguments passed on (one or none).
Method entryPoint(std::string function, int arguments) {
  return [function, arguments](const Value& self, Args a) -> Value {
    if (!loaded(self)) return Value(kNotLoaded);
    std::vector<Value> v{Value(function)};
    if (arguments > 0) v.push_back(a[0]);
    return funkcja(self, std::move(v), arguments > 0 && a.byRef(0) ? 0b10 : 0);
  };
}

Value sevenZip(const Value& self, Args a) {
  if (!loaded(self)) return Value(kNotLoaded);
  funkcja(self, {Value("SevenZipSetUnicodeMode"), Value(1)});
  std::string command = a[1].isChar() ? a[1].str() : std::string();
  // The bit mask 0b1000 marks index 3, the output buffer, as by reference: the name is 0, the zero
  // 1, the command 2 and the size 4.
  Value r = funkcja(self,
                    {Value("SevenZip"), Value(0), Value("-hide " + command), Value(std::string(kBufferSize, ' ')),
                     Value(kBufferSize)},
                    0b1000);
  if (r.isNum() && r.num() == kSevenZipWarning) return Value(0);
  return r;
}

Method initWith(std::string function, std::vector<Value> args) {
  return [function, args](const Value& self, Args) -> Value {
    // Each object gets its own block, bound to itself. Nothing is called in the DLL until a load
    // succeeds.
    ivar(self, "BINICJALIZUJ") = afterLoad(self, function, args);
    ivar(self, "NDLL") = Value(0);
    return Value();
  };
}

// BIBLIOTEKA is called when the method runs, not while the classes are being defined; calling it
// inside defineAll would re-enter the same call_once.
Method initClassOfSuper() {
  return [](const Value&, Args) -> Value { return send(BIBLIOTEKA({}), "INITCLASS"); };
}

void defineAll() {
  // The base comes first because the wrappers inherit from it by name.
  defineClass("Biblioteka")
      .var("nDll", Value(0))
      .var("bInicjalizuj")
      .method("init", [](const Value& self, Args) -> Value {
        ivar(self, "NDLL") = Value(0);
        return Value();
      })
      .method("zaladuj", [](const Value& self, Args a) -> Value {
        LK_FRAME("BIBLIOTEKA:ZALADUJ");
        return zaladuj(self, a);
      })
      .method("wyladuj", [](const Value& self, Args) -> Value {
        LK_FRAME("BIBLIOTEKA:WYLADUJ");
        return wyladuj(self);
      })
      .method("funkcja", [](const Value& self, Args a) -> Value {
        LK_FRAME("BIBLIOTEKA:FUNKCJA");
        return funkcja(self, a);
      })
      .method("jestZaladowana", [](const Value& self, Args) { return Value(loaded(self)); })
      .classMethod("INITCLASS", [](const Value& self, Args) { return self; });

  defineClass("Biblioteka7Zip")
      .inherit("Biblioteka")
      .method("init", initWith("SevenZipSetBackGroundMode", {Value(0)}))
      .method("SevenZip", [](const Value& self, Args a) -> Value {
        LK_FRAME("BIBLIOTEKA7ZIP:SEVENZIP");
        return sevenZip(self, a);
      })
      .classMethod("INITCLASS", initClassOfSuper());

  ClassDef& unzip = defineClass("BibliotekaAddUnZIP").inherit("Biblioteka").method("init", initWith("addUNZIP_Initialise", {}));
  struct Entry {
    const char* method;
    const char* function;
    int arguments;
  };
  // Each row gives the method name, the DLL function and whether an argument is passed: "unZip"
  // calls addUNZIP with none, while "Include" hands on its first argument.
  static const Entry unzipEntries[] = {
      {"SetParentWindowHandle", "addUNZIP_SetParentWindowHandle", 1},
      {"RestoreStructure", "addUNZIP_RestoreStructure", 1},
      {"Overwrite", "addUNZIP_Overwrite", 1},
      {"Include", "addUNZIP_Include", 1},
      {"ArchiveName", "addUNZIP_ArchiveName", 1},
      {"ExtractTo", "addUNZIP_ExtractTo", 1},
      {"unZip", "addUNZIP", 0},
      {"GetLastError", "addUNZIP_GetLastError", 0},
      {"GetLastWarning", "addUNZIP_GetLastWarning", 0},
      {"setWindowHandle", "addUNZIP_SetWindowHandle", 1},
      {"decrypt", "addUNZIP_Decrypt", 1},
  };
  for (const Entry& e : unzipEntries) unzip.method(e.method, entryPoint(e.function, e.arguments));
  unzip.classMethod("INITCLASS", initClassOfSuper());

  ClassDef& zip = defineClass("BibliotekaAddZIP").inherit("Biblioteka").method("init", initWith("addZIP_Initialise", {}));
  static const Entry zipEntries[] = {
      {"SetParentWindowHandle", "addZIP_SetParentWindowHandle", 1},
      {"Recurse", "addZIP_Recurse", 1},
      {"Overwrite", "addZIP_Overwrite", 1},
      {"Span", "addZIP_Span", 1},
      {"SetCompressionLevel", "addZIP_SetCompressionLevel", 1},
      {"SaveStructure", "addZIP_SaveStructure", 1},
      {"ArchiveName", "addZIP_ArchiveName", 1},
      {"Include", "addZIP_Include", 1},
      {"Exclude", "addZIP_Exclude", 1},
      {"Encrypt", "addZIP_Encrypt", 1},
      {"zip", "addZIP", 0},
      {"GetLastError", "addZIP_GetLastError", 0},
      {"GetLastWarning", "addZIP_GetLastWarning", 0},
      {"setWindowHandle", "addZIP_SetWindowHandle", 1},
  };
  for (const Entry& e : zipEntries) zip.method(e.method, entryPoint(e.function, e.arguments));
  zip.classMethod("INITCLASS", initClassOfSuper());
}

}  // namespace

void defineLibraryClasses() {
  static std::once_flag once;
  std::call_once(once, defineAll);
}

Value BIBLIOTEKA(Args) {
  defineLibraryClasses();
  return classObject("Biblioteka");
}

Value BIBLIOTEKA7ZIP(Args) {
  // Called only to make sure the classes are defined; its result is dropped.
  BIBLIOTEKA({});
  return classObject("Biblioteka7Zip");
}

Value BIBLIOTEKAADDZIP(Args) {
  BIBLIOTEKA({});
  return classObject("BibliotekaAddZIP");
}

Value BIBLIOTEKAADDUNZIP(Args) {
  BIBLIOTEKA({});
  return classObject("BibliotekaAddUnZIP");
}

}  // namespace lk::desktop
