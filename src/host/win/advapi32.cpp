// ADVAPI32: the registry functions, over the hives of registry.h.
#include <string>

#include "host/os/os.h"
#include "host/os/registry.h"
#include "host/win/dll.h"
#include "host/win/modules.h"

namespace lk::win {

// The Windows side speaks in the platform's codes, paths and facts.
using namespace os;
namespace {

using namespace registry;

// An optional name argument: NULL is the empty name.
bool nameArg(DllArgs& a, size_t i, std::string& out, int32_t& error) {
  if (a.isBadPointer(i)) {
    error = kErrorNoAccess;
    return false;
  }
  auto t = a.text(i);
  out = t ? *t : std::string();
  return true;
}

// Hands data back through a buffer and its size cell, as RegQueryValueEx does:
// NULL buffer: the size only; too small: 234 and the size needed; a buffer
// shorter than the size it claims: 998, nothing written.
int32_t giveData(DllArgs& a, size_t dataArg, size_t sizeArg, const std::string& data) {
  bool noData = a.isNull(dataArg);
  if (a.isNull(sizeArg)) return noData ? 0 : int32_t(kErrorInvalidParameter);
  if (a.isBadPointer(sizeArg) || a.isBadPointer(dataArg)) return kErrorNoAccess;
  uint32_t claimed = a.unum(sizeArg);
  if (noData) {
    a.setNum(sizeArg, int32_t(data.size()));
    return 0;
  }
  if (data.size() > claimed) {
    a.setNum(sizeArg, int32_t(data.size()));
    return kErrorMoreData;
  }
  if (data.size() > a.capacity(dataArg)) return kErrorNoAccess;
  a.write(dataArg, data);
  a.setNum(sizeArg, int32_t(data.size()));
  return 0;
}

// A name through a buffer and a size cell counted in characters with the zero.
int32_t giveName(DllArgs& a, size_t bufArg, size_t sizeArg, const std::string& name) {
  if (a.isNull(sizeArg) || a.isNull(bufArg)) return kErrorInvalidParameter;
  if (a.isBadPointer(sizeArg) || a.isBadPointer(bufArg)) return kErrorNoAccess;
  uint32_t claimed = a.unum(sizeArg);
  if (name.size() + 1 > claimed) return kErrorMoreData;
  if (name.size() + 1 > a.capacity(bufArg)) return kErrorNoAccess;
  a.writeText(bufArg, name, name.size() + 1);
  a.setNum(sizeArg, int32_t(name.size()));
  return 0;
}

int32_t regOpenKeyEx(DllArgs& a) {
  if (a.isNull(4)) return kErrorInvalidParameter;
  if (a.isBadPointer(4) || a.isBadPointer(1)) return kErrorNoAccess;
  auto path = a.text(1);
  uint32_t key = 0;
  uint32_t r = openKey(a.unum(0), path ? *path : std::string(), a.unum(3), key);
  a.setNum(4, int32_t(key));
  return int32_t(r);
}

int32_t regQueryValueEx(DllArgs& a) {
  std::string name;
  int32_t error = 0;
  if (!nameArg(a, 1, name, error)) return error;
  ValueData v;
  if (uint32_t r = queryValue(a.unum(0), name, v)) return int32_t(r);
  if (!a.isNull(3) && !a.setNum(3, int32_t(v.type))) return kErrorNoAccess;
  return giveData(a, 4, 5, v.data);
}

int32_t regEnumKeyEx(DllArgs& a) {
  std::string name;
  if (uint32_t r = enumKey(a.unum(0), a.unum(1), name)) return int32_t(r);
  if (int32_t r = giveName(a, 2, 3, name)) return r;
  // Keys have no class here: an empty class text.
  if (!a.isNull(5) && !a.isNull(6)) {
    a.writeText(5, "", a.capacity(5));
    a.setNum(6, 0);
  }
  return 0;
}

int32_t regEnumValue(DllArgs& a) {
  std::string name;
  ValueData v;
  if (uint32_t r = enumValue(a.unum(0), a.unum(1), name, &v)) return int32_t(r);
  if (int32_t r = giveName(a, 2, 3, name)) return r;
  if (!a.isNull(5) && !a.setNum(5, int32_t(v.type))) return kErrorNoAccess;
  return giveData(a, 6, 7, v.data);
}

int32_t regDeleteKey(DllArgs& a) {
  if (a.isNull(1)) return kErrorInvalidParameter;
  if (a.isBadPointer(1)) return kErrorNoAccess;
  return int32_t(deleteKey(a.unum(0), *a.text(1)));
}

int32_t regDeleteValue(DllArgs& a) {
  std::string name;
  int32_t error = 0;
  if (!nameArg(a, 1, name, error)) return error;
  return int32_t(deleteValue(a.unum(0), name));
}

int32_t regSetValueEx(DllArgs& a) {
  std::string name;
  int32_t error = 0;
  if (!nameArg(a, 1, name, error)) return error;
  uint32_t size = a.unum(5);
  std::string data;
  if (size > 0) {
    auto b = a.bytes(4);
    // Reading past the data given is what Windows reports as an invalid access.
    if (!b || size > b->size()) return kErrorNoAccess;
    data = b->substr(0, size);
  }
  return int32_t(setValue(a.unum(0), name, a.unum(3), data));
}

}  // namespace

void registerAdvapi32() {
  addDllFunction("ADVAPI32", "RegOpenKeyExA", regOpenKeyEx);
  addDllFunction("ADVAPI32", "RegQueryValueExA", regQueryValueEx);
  addDllFunction("ADVAPI32", "RegEnumKeyExA", regEnumKeyEx);
  addDllFunction("ADVAPI32", "RegEnumValueA", regEnumValue);
  addDllFunction("ADVAPI32", "RegCloseKey", [](DllArgs& a) { return int32_t(closeKey(a.unum(0))); });
  addDllFunction("ADVAPI32", "RegDeleteKeyA", regDeleteKey);
  addDllFunction("ADVAPI32", "RegDeleteValueA", regDeleteValue);
  addDllFunction("ADVAPI32", "RegSetValueExA", regSetValueEx);
}

}  // namespace lk::win
