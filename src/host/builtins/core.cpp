#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/date/date.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/memvar/memvar.h"
#include "host/number/number.h"
#include "host/object/object.h"
#include "host/text/text.h"
#include "host/value/compare.h"
#include "host/value/raise.h"
#include "host/value/settings.h"

namespace lk {

namespace {
std::mutex gConsoleMutex;
std::function<void(std::string_view)> gConsole;

// A value that is no array, as VAR2CHAR shows it (inside an array texts are quoted).
std::string displayScalar(const Value& v, bool quoteTexts) {
  switch (v.kind()) {
    case Kind::Nil: return "NIL";
    case Kind::Char: return quoteTexts ? "\"" + v.str() + "\"" : v.str();
    case Kind::Num: return number::display(v.numInfo());
    case Kind::Date: return date::dtoc(v.date());
    case Kind::Logic: return v.logic() ? ".T." : ".F.";
    case Kind::Array: break;
    case Kind::Block: {
      std::string_view src = v.block()->source();
      return src.empty() ? std::string("{|| ... }") : std::string(src);
    }
    case Kind::Object: {
      Object& o = *v.object();
      if (ClassDef* d = o.describedClass()) return "Class " + d->name();
      return "Object " + o.classDef().name();
    }
  }
  return {};
}

// Nested arrays are walked with a stack of our own (a deep nesting needs no call
// depth), and an array met again inside itself shows as the marker.
std::string displayArray(const ArrayRef& root) {
  struct Level {
    const Array* array;
    size_t next;
  };
  std::vector<Level> path;
  std::unordered_set<const Array*> onPath;
  std::string r = "{";
  path.push_back({root.get(), 0});
  onPath.insert(root.get());
  while (!path.empty()) {
    Level& top = path.back();
    if (top.next >= top.array->size()) {
      r += '}';
      onPath.erase(top.array);
      path.pop_back();
      continue;
    }
    const Value& e = top.array->items[top.next];
    if (top.next++ > 0) r += ", ";
    if (!e.isArray()) {
      r += displayScalar(e, true);
    } else if (onPath.count(e.arr().get())) {
      r += kCycleMarker;
    } else {
      r += '{';
      onPath.insert(e.arr().get());
      path.push_back({e.arr().get(), 0});
    }
  }
  return r;
}
}  // namespace

std::string var2char(const Value& v) { return v.isArray() ? displayArray(v.arr()) : displayScalar(v, false); }

void setConsole(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(gConsoleMutex);
  gConsole = std::move(sink);
}

void consoleWrite(std::string_view text852) {
  std::function<void(std::string_view)> sink;
  {
    std::lock_guard lock(gConsoleMutex);
    sink = gConsole;
  }
  if (sink) {
    sink(text852);
    return;
  }
  std::string u = text::cp852ToUtf8(text852);
  std::fwrite(u.data(), 1, u.size(), stdout);
  std::fflush(stdout);
}

Value argError(std::string_view function, Args args, std::string_view detail) {
  ErrorInfo e;
  e.genCode = kErrArg;
  e.operation = upperName(function);
  e.description = "Argument error: " + e.operation;
  if (!detail.empty()) e.description += " " + std::string(detail);
  for (const Value& a : args.span()) e.args.push_back(a);
  e.canSubstitute = true;
  return raise(std::move(e));
}

namespace builtins {

void registerCore() {
  registerFunction("EMPTY", [](Args a) { return Value(isEmpty(a[0])); });
  registerFunction("VALTYPE", [](Args a) { return Value(std::string(1, a[0].valtype())); });
  registerFunction("VAR2CHAR", [](Args a) { return Value(var2char(a[0])); });
  registerFunction("LEN", [](Args a) -> Value {
    if (a[0].isChar()) return Value((long long)a[0].str().size());
    if (a[0].isArray()) return Value((long long)a[0].arr()->size());
    if (a[0].isObject()) return Value((long long)a[0].object()->ivars.size());
    return argError("LEN", a, "expects a text or an array");
  });
  registerFunction("EVAL", [](Args a) -> Value {
    if (!a[0].isBlock()) return argError("EVAL", a, "expects a code block as argument 1");
    Args rest = a.from(1);
    return a[0].block()->eval(rest);
  });
  registerFunction("ERRORBLOCK", [](Args a) -> Value {
    if (a.count() == 0 || a[0].isNil()) return errorBlock();
    return setErrorBlock(a[0]);
  });
  registerFunction("BREAK", [](Args a) -> Value { breakWith(a[0]); });
  registerFunction("CLASSOBJECT", [](Args a) -> Value {
    if (!a[0].isChar()) return Value();
    return classObject(a[0].str());
  });
  // SYMBOLINFO(67): the names of the classes the runtime knows, in a fixed order.
  registerFunction("SYMBOLINFO", [](Args a) -> Value {
    if (!a[0].isNum() || a[0].num() != 67) return argError("SYMBOLINFO", a, "knows the kind 67 (classes) only");
    std::vector<Value> names;
    for (std::string& n : classNames()) names.emplace_back(std::move(n));
    return Value::array(std::move(names));
  });
  registerFunction("ISMEMBERVAR", [](Args a) { return Value(a[1].isChar() && isMemberVar(a[0], a[1].str())); });
  registerFunction("ISMETHOD", [](Args a) { return Value(a[1].isChar() && respondsTo(a[0], a[1].str())); });
  registerFunction("ISFUNCTION", [](Args a) { return Value(a[0].isChar() && isFunction(a[0].str())); });
  registerFunction("ISMEMVAR", [](Args a) { return Value(a[0].isChar() && memvar::exists(a[0].str())); });
  registerFunction("SET", [](Args a) -> Value {
    if (!a[0].isNum()) return argError("SET", a, "expects a switch number");
    int which = int(toInteger(a[0].num(), INT32_MIN, INT32_MAX));
    if (a.count() < 2) return settings::get(which);
    return settings::set(which, a[1]);
  });
  registerFunction("PROCNAME", [](Args a) {
    return Value(std::string(callstack::procName(int(a[0].intOr(0)))));
  });
  registerFunction("PROCLINE", [](Args a) { return Value(callstack::procLine(int(a[0].intOr(0)))); });
  auto qout = [](bool newline) {
    return [newline](Args a) {
      std::string line = newline ? "\n" : "";
      for (size_t i = 0; i < a.count(); ++i) {
        if (i) line += ' ';
        line += var2char(a[i]);
      }
      consoleWrite(line);
      return Value();
    };
  };
  registerFunction("QOUT", qout(true));
  registerFunction("QQOUT", qout(false));
  registerFunction("GETENV", [](Args a) -> Value {
    if (!a[0].isChar()) return argError("GETENV", a, "expects a variable name");
    const char* v = std::getenv(text::cp852ToUtf8(a[0].str()).c_str());
    return Value(v ? text::utf8ToCp852(v) : std::string());
  });
  registerFunction("CONVTOANSICP", [](Args a) -> Value {
    if (!a[0].isChar()) return a[0];
    return Value(text::cp852ToAnsi(a[0].str()));
  });
  registerFunction("CONVTOOEMCP", [](Args a) -> Value {
    if (!a[0].isChar()) return a[0];
    return Value(text::ansiToCp852(a[0].str()));
  });
}

}  // namespace builtins

void initRuntime() {
  static std::once_flag once;
  std::call_once(once, [] {
    initErrors();
    builtins::registerCore();
    builtins::registerStrings();
    builtins::registerNumbers();
    builtins::registerDates();
    builtins::registerArrays();
  });
}

}  // namespace lk
