#include "core/tempfiles.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>

#include "core/files.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/object/object.h"
#include "host/text/text.h"
#include "host/value/compare.h"

namespace lk::core {

using namespace lk::literals;

namespace {

struct Caches {
  std::mutex mutex;
  std::string library, system;
};
Caches& caches() {
  static Caches c;
  return c;
}

bool logical(const Value& v) { return v.isLogic() && v.logic(); }

bool folderExists(const std::string& name) { return logical(callFunction("FEXISTS", {Value(name), Value("DH")})); }

std::string asText(const Value& v) { return v.isChar() ? v.str() : var2char(v); }

void trace(const std::string& line) { send(macro::evaluate("Diagnostyka()"), "trace", {Value(line)}); }

// The cached folder, computed on first use or on a refresh.
Value cached(const char* fn, Args a, std::string Caches::*slot, const Value& useSystem, std::string_view traceText) {
  if (!(a[0].isNil() || a[0].isLogic())) return argError(fn, a, "expects a logical refresh flag");
  Caches& c = caches();
  {
    std::lock_guard lock(c.mutex);
    if (!(c.*slot).empty() && !logical(a[0])) return Value(c.*slot);
  }
  std::string folder = chooseTempFolder(useSystem);
  {
    std::lock_guard lock(c.mutex);
    c.*slot = folder;
  }
  trace(std::string(traceText) + folder);
  return Value(folder);
}

// Five random digits, 00000 to 99999, from the system's random source: unlike
// a sequence seeded once, two processes (a fork and its parent too) never
// follow one another's draws. A time-seeded sequence stands in should the
// source be unavailable.
int drawDigits() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  static std::unique_ptr<std::random_device> device = []() -> std::unique_ptr<std::random_device> {
    try {
      return std::make_unique<std::random_device>();
    } catch (...) {
      return nullptr;
    }
  }();
  static std::mt19937 fallback(uint32_t(std::chrono::system_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> digits(0, 99999);
  if (device) {
    try {
      return digits(*device);
    } catch (...) {
    }
  }
  return digits(fallback);
}

std::string timeDigits() {
  std::string t = asText(callFunction("TIME"));
  std::string r;
  for (char c : t)
    if (c != ':') r += c;
  return r;
}

// Whether any entry of the folder has a name beginning with the candidate.
bool taken(const std::string& path) {
  Value rows = callFunction("DIRECTORY", {Value(path + "*"), Value("DH")});
  return rows.isArray() && rows.arr()->size() > 0;
}

}  // namespace

std::string chooseTempFolder(const Value& useSystem) {
  Value flag = useSystem.isNil() ? macro::evaluate("Opcje:uzywajSystemowegoKataloguPlikowTymczasowych") : useSystem;
  std::string candidate;
  if (logical(flag)) {
    // TMP is asked only when TEMP is empty, not when TEMP names a missing folder.
    candidate = asText(callFunction("GETENV", {Value("TEMP")}));
    if (isEmpty(Value(candidate))) candidate = asText(callFunction("GETENV", {Value("TMP")}));
  }
  // The folder's own trailing separators give way to the one added below, so a
  // TEMP of "/tmp/" ends in one separator as "C:\Temp\" does.
  while (candidate.size() > 1 && (candidate.back() == '\\' || candidate.back() == '/')) candidate.pop_back();
  std::string folder = candidate;
  if (isEmpty(Value(candidate)) || !folderExists(candidate)) {
    folder = asText(macro::evaluate("KatalogProgramu")) + "\\Dane\\Temp";
    if (!folderExists(folder)) callFunction("CREATEDIR", {Value(folder)});
  }
  folder += "\\";
  if (folder.size() > 2 && folder[1] == ':') {
    // Behind a drive letter no prefix is kept: every doubled separator goes.
    std::string once;
    for (size_t i = 0; i < folder.size(); ++i) {
      once += folder[i];
      if (folder[i] == '\\' && i + 1 < folder.size() && folder[i + 1] == '\\') ++i;
    }
    folder.clear();
    for (size_t i = 0; i < once.size(); ++i) {
      folder += once[i];
      if (once[i] == '/' && i + 1 < once.size() && once[i + 1] == '/') ++i;
    }
  }
  return safePath(folder);
}

Value GETTEMPFOLDER(Args a) {
  LK_FRAME("GETTEMPFOLDER");
  return cached("GETTEMPFOLDER", a, &Caches::library, Value(), "Używam katalogu tymczasowego "_852);
}

Value GETSYSTEMTEMPFOLDER(Args a) {
  LK_FRAME("GETSYSTEMTEMPFOLDER");
  return cached("GETSYSTEMTEMPFOLDER", a, &Caches::system, Value(true),
                "Używam systemowego katalogu tymczasowego "_852);
}

Value GETTEMPFILENAME(Args a) {
  LK_FRAME("GETTEMPFILENAME");
  if (!(a[0].isNil() || a[0].isChar()) || !(a[1].isNil() || a[1].isChar()))
    return argError("GETTEMPFILENAME", a, "expects a name and a prefix");
  std::string prefix = a[1].isNil() ? std::string() : a[1].str();
  LK_LINE();
  std::string folder = asText(GETTEMPFOLDER(Args()));
  if (a[0].isChar()) return Value(folder + prefix + a[0].str());
  std::string name;
  // Another process (or an earlier call) may hold the name with an extension
  // behind it; a fresh draw is nearly always free, so the walk is short.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05d", drawDigits());
    name = timeDigits() + digits;
    if (!taken(folder + prefix + name)) break;
  }
  return Value(folder + prefix + name);
}

void resetTempFolders() {
  Caches& c = caches();
  std::lock_guard lock(c.mutex);
  c.library.clear();
  c.system.clear();
}

}  // namespace lk::core
