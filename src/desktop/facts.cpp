/*
 * Answers questions about the host system from two sources: values in the machine registry hive,
 * and version text from the runtime's own functions. The .NET checks share one helper that
 * compares a key's "Version" with a threshold, while the computer name and product name come from
 * the same string query. The product name is the only answer kept between calls, under a mutex,
 * and the Windows 10 check is built on it.
 */
#include "desktop/facts.h"

#include <mutex>
#include <string>
#include <vector>

#include "desktop/registry.h"
#include "desktop/wrappers.h"
#include "host/callstack/callstack.h"
#include "host/functions/functions.h"
#include "host/number/number.h"
#include "host/text/text.h"

namespace lk::desktop {
namespace {

const Value kMachine(2147483650.0);
constexpr const char* kNdp = "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\";

// A result that is not text becomes "", so callers test for emptiness rather than for NIL.
std::string query(const std::string& path, const char* name) {
  std::vector<Value> v{kMachine, Value(path), Value(name)};
  Value r = QUERYREGISTRY(Args(v));
  return r.isChar() ? r.str() : std::string();
}

// True when one of the keys, in order, holds a "Version" of at least `threshold`.
Value netVersion(std::initializer_list<const char*> keys, double threshold) {
  for (const char* k : keys)
    if (number::val(query(std::string(kNdp) + k, "Version")).v >= threshold) return Value(true);
  return Value(false);
}

std::mutex gProductMutex;
std::string gProductName;

std::string runtimeText(const char* fn, int n) {
  Value v = callFunction(fn, {Value(n)});
  return v.isChar() ? v.str() : std::string();
}

}  // namespace

Value ISNETFRAMEWORK20SUPPORTED(Args) {
  LK_FRAME("ISNETFRAMEWORK20SUPPORTED");
  return netVersion({"v2.0.50727"}, 2.0);
}
Value ISNETFRAMEWORK35SUPPORTED(Args) {
  LK_FRAME("ISNETFRAMEWORK35SUPPORTED");
  return netVersion({"v3.5"}, 3.5);
}
Value ISNETFRAMEWORK4SUPPORTED(Args) {
  LK_FRAME("ISNETFRAMEWORK4SUPPORTED");
  return netVersion({"v4.0\\Client", "v4.0\\Full", "v4\\Client", "v4\\Full"}, 4.0);
}
Value ISNETFRAMEWORK45SUPPORTED(Args) {
  LK_FRAME("ISNETFRAMEWORK45SUPPORTED");
  return netVersion({"v4\\Client", "v4\\Full"}, 4.5);
}
Value ISNETFRAMEWORK46SUPPORTED(Args) {
  LK_FRAME("ISNETFRAMEWORK46SUPPORTED");
  return netVersion({"v4\\Client", "v4\\Full"}, 4.6);
}

Value NETNAME(Args) {
  LK_FRAME("NETNAME");
  return Value(query("System\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName"));
}

Value OSPRODUCTNAME(Args) {
  LK_FRAME("OSPRODUCTNAME");
  {
    // The lock is released before the registry is read. Two threads may therefore both query, and
    // the second check below keeps the first stored name so that both return the same one.
    // "Unknown" is cached like a real name.
    std::lock_guard lock(gProductMutex);
    if (!gProductName.empty()) return Value(gProductName);
  }
  std::string name = query("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductName");
  if (name.empty()) name = "Unknown";
  std::lock_guard lock(gProductMutex);
  if (gProductName.empty()) gProductName = name;
  return Value(gProductName);
}

void resetProductNameCache() {
  std::lock_guard lock(gProductMutex);
  gProductName.clear();
}

Value ISWINDOWS8(Args) {
  LK_FRAME("ISWINDOWS8");
  std::string product = runtimeText("OS", 4);
  // "Windows 8" must match exactly, so "Windows 8.1" ends here with .F.; a bare "Windows" still
  // goes on to the version number.
  if (product != "Windows 8" && text::trim(product) != "Windows") return Value(false);
  return Value(runtimeText("OS", 5).find("06.02") != std::string::npos);
}

Value ISWINDOWS10(Args) {
  LK_FRAME("ISWINDOWS10");
  Value p = OSPRODUCTNAME(Args());
  // Only the first ten characters count: "Windows 10 Pro" matches, "Unknown" does not.
  return Value(p.str().substr(0, 10) == "Windows 10");
}

Value MINUTESSINCEBOOTTIME(Args) {
  LK_FRAME("MINUTESSINCEBOOTTIME");
  if (GETTICKCOUNT(Args()).numOr(0) < 0) return Value(9999999);
  double ms = GETTICKCOUNT(Args()).numOr(0);
  // The division is done in double: 90000 ms gives 1.5 minutes.
  return Value(ms / 1000 / 60);
}

Value ISALASKA19SL1(Args) {
  LK_FRAME("ISALASKA19SL1");
  std::string v = runtimeText("VERSION", 1) + "." + runtimeText("VERSION", 2) + "." + runtimeText("VERSION", 3);
  return Value(v == "1.90.355");
}

}  // namespace lk::desktop
