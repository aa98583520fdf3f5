/*
 * Each entry point checks its arguments, opens the key through openKey, works on the handle and
 * then closes it, so no handle is kept between calls. openKey also converts the path and decides
 * which registry views are tried. The wrappers write handles, sizes and buffers back into the
 * argument vectors, so results are read from those vectors after the call.
 */
#include "desktop/registry.h"

#include <vector>

#include "core/strings.h"
#include "desktop/wrappers.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/text/text.h"

namespace lk::desktop {
namespace {

constexpr int kKeyQueryValue = 1, kKeySetValue = 2, kKeyRead = 131097;
// Added to an access value in openKey. The sum equals a bitwise or because no access value above
// has bit 256 or 512 set.
constexpr int kWow64_32 = 512, kWow64_64 = 256;
constexpr int kNotFound = 2;

// A value that is no text passes unchanged, so a NIL path or name stays NIL.
Value ansi(const Value& v) { return v.isChar() ? Value(text::cp852ToAnsi(v.str())) : v; }

// True means an error was reported and the caller must return its own empty result. `texts` counts
// the arguments after the root: 2 checks a[1] and a[2].
bool badArgs(const char* fn, Args a, size_t texts) {
  if (!a[0].isNum()) {
    argError(fn, a, "expects a root key number");
    return true;
  }
  for (size_t i = 1; i <= texts; ++i)
    if (!a[i].isChar() && !a[i].isNil()) {
      argError(fn, a, "expects texts for the key path and names");
      return true;
    }
  return false;
}

// Opens the key with the access, then in the two views while the answer is
// "not found" and `views` allows. Gives the last answer and the key handle.
int openKey(const Value& root, const Value& path852, int access, bool views, Value& key) {
  Value path = ansi(path852);
  // For access 1 the tries are 1, 513 and 257.
  int tries[3] = {access, access + kWow64_32, access + kWow64_64};
  int result = kNotFound;
  for (int i = 0; i < (views ? 3 : 1); ++i) {
    std::vector<Value> v{root, path, Value(0), Value(tries[i]), Value(0)};
    // An answer that is no number becomes -1, which ends the tries and counts as a failure.
    result = int(REGOPENKEYEXA(Args(v)).intOr(-1));
    key = v[4];
    // The views are searched for the key, not for a value in it: the first view that has the key
    // is used.
    if (result != kNotFound) break;
  }
  return result;
}

void closeKey(const Value& key) {
  std::vector<Value> v{key};
  REGCLOSEKEY(Args(v));
}

}  // namespace

Value QUERYREGISTRY(Args a) {
  LK_FRAME("QUERYREGISTRY");
  if (badArgs("QUERYREGISTRY", a, 2)) return Value("");
  Value key(0), type(0), size(0), value("");
  if (openKey(a[0], a[1], kKeyQueryValue, true, key) == 0) {
    // The value name goes as the caller gave it, unconverted.
    std::vector<Value> q{key, a[2], Value(0), type, value, size};
    // The empty buffer with size 0 makes this a question for the size, which comes back in q[5].
    REGQUERYVALUEEXA(Args(q));
    size = q[5];
    long long n = size.intOr(0);
    if (n > 0) {
      // A buffer of the whole size: a string stored without its zero keeps its last character.
      std::vector<Value> q2{key, a[2], Value(0), type, Value(std::string(size_t(n), ' ')), size};
      REGQUERYVALUEEXA(Args(q2));
      std::string data = q2[4].isChar() ? q2[4].str() : std::string();
      if (!data.empty() && data.back() == '\0') data.pop_back();
      value = Value(std::move(data));
    }
    closeKey(key);
  }
  return Value(text::ansiToCp852(value.str()));
}

Value SETREGISTRY(Args a) {
  LK_FRAME("SETREGISTRY");
  if (badArgs("SETREGISTRY", a, 2)) return Value(false);
  if (!a[3].isChar()) {
    argError("SETREGISTRY", a, "expects the value as a text");
    return Value(false);
  }
  Value key(0);
  if (openKey(a[0], a[1], kKeySetValue, false, key) != 0) return Value(false);
  Value data = ansi(a[3]);
  // The size is counted on the converted text and includes the terminating zero: "abc" is written
  // with size 4.
  std::vector<Value> v{key, ansi(a[2]), Value(0), Value(1), data, Value((long long)data.str().size() + 1)};
  Value r = REGSETVALUEEXA(Args(v));
  closeKey(key);
  return Value(r.isNum() && r.num() == 0);
}

Value QUERYREGISTRYENTRIES(Args a) {
  LK_FRAME("QUERYREGISTRYENTRIES");
  std::vector<Value> names;
  if (badArgs("QUERYREGISTRYENTRIES", a, 1)) return Value::array();
  Value key(0);
  if (openKey(a[0], a[1], kKeyRead, true, key) == 0) {
    for (long long index = 0;; ++index) {
      Value buffer(std::string(1024, ' '));
      // The name size is both input and output, so it is set afresh for each index, one below the
      // buffer's length.
      std::vector<Value> v{key, Value(index), buffer, Value(1023), Value(0), Value(0), Value(0), Value(0)};
      Value r = REGENUMVALUEA(Args(v));
      if (!r.isNum() || r.num() != 0) break;
      std::vector<Value> t{v[2]};
      Value trimmed = core::TRIMEX(Args(t));
      names.push_back(Value(text::ansiToCp852(trimmed.isChar() ? trimmed.str() : std::string())));
    }
    closeKey(key);
  }
  return Value::array(std::move(names));
}

Value DELETEREGISTRY(Args a) {
  LK_FRAME("DELETEREGISTRY");
  if (badArgs("DELETEREGISTRY", a, 2)) return Value(false);
  Value key(0);
  if (openKey(a[0], a[1], kKeySetValue, true, key) != 0) return Value(false);
  std::vector<Value> v{key, ansi(a[2])};
  Value r = REGDELETEVALUEA(Args(v));
  closeKey(key);
  return Value(r.isNum() && r.num() == 0);
}

}  // namespace lk::desktop
