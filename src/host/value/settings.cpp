/*
 * Holds the switches as process-wide state: the scalar ones are atomics read without a lock, while
 * the date format and the other numbered switches share one mutex. The numbered get and set go
 * through the typed functions, so both ways of access see the same values.
 */
#include "host/value/settings.h"

#include <atomic>
#include <map>
#include <mutex>

#include "host/text/text.h"

namespace lk::settings {
namespace {
std::atomic<bool> gExact{false};
std::atomic<int> gDecimals{2};
std::atomic<int> gEpoch{1950};
std::atomic<bool> gDeleted{false};
std::mutex gMutex;
std::string gDateFormat = "dd.mm.yyyy";
std::map<int, Value> gOthers;
}  // namespace

bool exact() { return gExact.load(std::memory_order_relaxed); }
void setExact(bool on) { gExact = on; }
int decimals() { return gDecimals.load(std::memory_order_relaxed); }
void setDecimals(int n) { gDecimals = n < 0 ? 0 : n; }
// Returns a copy made under the lock; a reference could be read while another thread replaces the
// text.
std::string dateFormat() {
  std::lock_guard lock(gMutex);
  return gDateFormat;
}
void setDateFormat(std::string fmt) {
  std::lock_guard lock(gMutex);
  gDateFormat = std::move(fmt);
}
int epoch() { return gEpoch.load(std::memory_order_relaxed); }
bool deleted() { return gDeleted.load(std::memory_order_relaxed); }
void setDeleted(bool on) { gDeleted = on; }

namespace {
// Switches written as "ON"/"OFF" texts or logicals.
bool readSwitch(const Value& v, bool current) {
  if (v.isLogic()) return v.logic();
  if (v.isChar()) {
    std::string s;
    for (char c : v.str()) s += text::upperAscii(c);
    if (s == "ON") return true;
    if (s == "OFF") return false;
  }
  // Other texts and types leave the switch as it was.
  return current;
}
}  // namespace

Value get(int n) {
  switch (n) {
    case kExact: return exact();
    case kDecimals: return decimals();
    case kDateFormat: return dateFormat();
    case kEpoch: return epoch();
    case kDeleted: return deleted();
    default: {
      std::lock_guard lock(gMutex);
      auto it = gOthers.find(n);
      // A number that was never set reads as NIL.
      return it == gOthers.end() ? Value() : it->second;
    }
  }
}

Value set(int n, const Value& v) {
  // Read before the lock below: get may take the same mutex, which is not recursive.
  Value previous = get(n);
  if (v.isNil()) return previous;
  switch (n) {
    case kExact: setExact(readSwitch(v, exact())); break;
    case kDecimals:
      // 2.9 becomes 2, and -3 or not-a-number becomes 0.
      if (v.isNum()) setDecimals(int(toInteger(v.num(), 0, 1000)));
      break;
    case kDateFormat:
      if (v.isChar()) setDateFormat(v.str());
      break;
    case kEpoch:
      if (v.isNum()) gEpoch = int(toInteger(v.num(), -1000000, 1000000));
      break;
    case kDeleted: setDeleted(readSwitch(v, deleted())); break;
    default: {
      std::lock_guard lock(gMutex);
      gOthers[n] = v;
    }
  }
  return previous;
}

}  // namespace lk::settings
