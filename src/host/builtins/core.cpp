/*
 * Turns runtime values into display text, sends console output to a replaceable sink or to
 * standard output, and implements the built-ins for type tests, evaluation, error handling,
 * lookups, settings, call levels and code pages. A built-in reads its arguments by position and
 * hands a wrong type to argError, whose value it returns as its own result. var2char is the text
 * form shared by VAR2CHAR, QOUT and QQOUT. initRuntime prepares the errors and then registers one
 * table of names and functions, which also holds the built-ins for strings, numbers, dates and
 * arrays.
 */
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "host/builtins/builtins.h"
#include "host/builtins/exports.h"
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
// Guards gConsole. It is held just long enough to copy or replace the sink, not while a sink runs.
std::mutex gConsoleMutex;
// An empty function here means that output goes to standard output.
std::function<void(std::string_view)> gConsole;

// A value that is no array, as VAR2CHAR shows it (inside an array texts are quoted).
std::string displayScalar(const Value& v, bool quoteTexts) {
  switch (v.kind()) {
    case Kind::Nil: return "NIL";
    case Kind::Char: return quoteTexts ? "\"" + v.str() + "\"" : v.str();
    case Kind::Num: return number::display(v.numInfo());
    case Kind::Date: return date::dtoc(v.date());
    case Kind::Logic: return v.logic() ? ".T." : ".F.";
    // Both callers send arrays elsewhere or test for them first, so this case only completes the
    // switch and falls to the empty text at the end.
    case Kind::Array: break;
    case Kind::Block: {
      std::string_view src = v.block()->source();
      // A block that carries no source text shows a fixed placeholder instead.
      return src.empty() ? std::string("{|| ... }") : std::string(src);
    }
    case Kind::Object: {
      Object& o = *v.object();
      // Asked first, because an object that describes a class is shown under that class's name and
      // not under the name of its own class.
      if (ClassDef* d = o.describedClass()) return "Class " + d->name();
      return "Object " + o.classDef().name();
    }
  }
  return {};
}

// Nested arrays are walked with a stack of our own (a deep nesting needs no call
// depth), and an array met again inside itself shows as the marker.
std::string displayArray(const ArrayRef& root) {
  // One open array and the index of its next element. The pointer is borrowed: the root reference
  // keeps the outer array alive and the elements keep the nested ones, so the arrays must not
  // change during the walk.
  struct Level {
    const Array* array;
    size_t next;
  };
  std::vector<Level> path;
  // Holds the open arrays only. An array that occurs twice side by side is therefore written out
  // both times, and just one that lies inside itself becomes the marker.
  std::unordered_set<const Array*> onPath;
  std::string r = "{";
  path.push_back({root.get(), 0});
  onPath.insert(root.get());
  while (!path.empty()) {
    // This reference points into path and may dangle once push_back has run, so nothing may use it
    // after the push. The next round fetches a new one.
    Level& top = path.back();
    // An empty array comes here at once and gives "{}". Taking it off onPath lets a later sibling
    // show the same array again.
    if (top.next >= top.array->size()) {
      r += '}';
      onPath.erase(top.array);
      path.pop_back();
      continue;
    }
    const Value& e = top.array->items[top.next];
    // The increment comes before a nested array is pushed, so the outer array resumes at the
    // following element. For {"a", {"b"}} the index 0 adds no comma, index 1 adds ", " and opens
    // the inner brace, and the outer level then finds index 2 at its end and closes.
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

// A text on its own comes out bare, while the same text as an array element is quoted: a against
// {"a"}.
std::string var2char(const Value& v) { return v.isArray() ? displayArray(v.arr()) : displayScalar(v, false); }

// Passing an empty function goes back to standard output. A write already under way on another
// thread may still reach the old sink, since it works on its own copy.
void setConsole(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(gConsoleMutex);
  gConsole = std::move(sink);
}

// The sink gets the code page 852 bytes as they are; standard output gets them as UTF-8.
void consoleWrite(std::string_view text852) {
  // The sink is copied under the lock and called after its release. A sink that itself writes to
  // the console or replaces the sink would otherwise block on the mutex, which is not recursive.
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
  // Flushed on each write because QOUT puts its line feed in front, so a line-buffered stream
  // would hold back the latest line.
  std::fflush(stdout);
}

// Puts the function name and the detail into one description, such as "Argument error: LEN expects
// a text or an array", and copies the arguments into the error. Whatever raise returns goes back
// to the caller.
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

Value EMPTY(Args a) { return Value(isEmpty(a[0])); }

Value VALTYPE(Args a) { return Value(std::string(1, a[0].valtype())); }

Value VAR2CHAR(Args a) { return Value(var2char(a[0])); }

// A text counts bytes, which are characters in a single-byte code page. An object counts its
// instance variables.
Value LEN(Args a) {
  if (a[0].isChar()) return Value((long long)a[0].str().size());
  if (a[0].isArray()) return Value((long long)a[0].arr()->size());
  if (a[0].isObject()) return Value((long long)a[0].object()->ivars.size());
  return argError("LEN", a, "expects a text or an array");
}

Value EVAL(Args a) {
  if (!a[0].isBlock()) return argError("EVAL", a, "expects a code block as argument 1");
  // Drops the block itself, so EVAL(b, 1, 2) passes 1 and 2 as the block's first and second
  // arguments.
  Args rest = a.from(1);
  return a[0].block()->eval(rest);
}

Value ERRORBLOCK(Args a) {
  // NIL counts as a query, just like no argument, so passing NIL does not reach setErrorBlock.
  if (a.count() == 0 || a[0].isNil()) return errorBlock();
  return setErrorBlock(a[0]);
}

// There is no return statement, so breakWith must leave by some way other than returning.
Value BREAK(Args a) { breakWith(a[0]); }

Value CLASSOBJECT(Args a) {
  // Anything but a text gives an empty Value here and raises no error.
  if (!a[0].isChar()) return Value();
  return classObject(a[0].str());
}

// SYMBOLINFO(67): the names of the classes the runtime knows, in a fixed order.
Value SYMBOLINFO(Args a) {
  // The number is compared unrounded, so 67.5 is refused as well.
  if (!a[0].isNum() || a[0].num() != 67) return argError("SYMBOLINFO", a, "knows the kind 67 (classes) only");
  std::vector<Value> names;
  // The names are moved out, which relies on classNames handing over a list of its own.
  for (std::string& n : classNames()) names.emplace_back(std::move(n));
  return Value::array(std::move(names));
}

// In this test and the three after it a wrong argument type answers false without an error, and
// the type check must stand first because str() is meant for texts only.
Value ISMEMBERVAR(Args a) { return Value(a[1].isChar() && isMemberVar(a[0], a[1].str())); }

Value ISMETHOD(Args a) { return Value(a[1].isChar() && respondsTo(a[0], a[1].str())); }

Value ISFUNCTION(Args a) { return Value(a[0].isChar() && isFunction(a[0].str())); }

Value ISMEMVAR(Args a) { return Value(a[0].isChar() && memvar::exists(a[0].str())); }

Value SET(Args a) {
  if (!a[0].isNum()) return argError("SET", a, "expects a switch number");
  int which = int(toInteger(a[0].num(), INT32_MIN, INT32_MAX));
  // The argument count decides between reading and writing, so SET(n, NIL) is a write, unlike NIL
  // in ERRORBLOCK.
  if (a.count() < 2) return settings::get(which);
  return settings::set(which, a[1]);
}

Value PROCNAME(Args a) {
  // A level that is not a number falls back to 0, the innermost frame. The view is copied into a
  // string because the result may outlive the frame's name.
  return Value(std::string(callstack::procName(int(a[0].intOr(0)))));
}

Value PROCLINE(Args a) { return Value(callstack::procLine(int(a[0].intOr(0)))); }

// QOUT and QQOUT: the values shown, a blank between, after a line feed or not.
static Value writeLine(Args a, bool newline) {
  // The line feed leads, so QOUT("a", "b") writes a line feed and then "a b", and a following
  // QQOUT continues on that line. The whole line goes to the console in one call.
  std::string line = newline ? "\n" : "";
  for (size_t i = 0; i < a.count(); ++i) {
    if (i) line += ' ';
    line += var2char(a[i]);
  }
  consoleWrite(line);
  return Value();
}

Value QOUT(Args a) { return writeLine(a, true); }

Value QQOUT(Args a) { return writeLine(a, false); }

Value GETENV(Args a) {
  if (!a[0].isChar()) return argError("GETENV", a, "expects a variable name");
  // The name goes out as UTF-8 and the value comes back to code page 852. An unset variable gives
  // an empty text, the same as one set to nothing.
  const char* v = std::getenv(text::cp852ToUtf8(a[0].str()).c_str());
  return Value(v ? text::utf8ToCp852(v) : std::string());
}

Value CONVTOANSICP(Args a) {
  // Values that are not texts pass through unchanged, so callers can convert mixed data without
  // testing it first.
  if (!a[0].isChar()) return a[0];
  return Value(text::cp852ToAnsi(a[0].str()));
}

Value CONVTOOEMCP(Args a) {
  if (!a[0].isChar()) return a[0];
  return Value(text::ansiToCp852(a[0].str()));
}


}  // namespace builtins

void initRuntime() {
  // Repeated and concurrent calls run the setup once, and late callers wait until it is done. If
  // the setup throws, the next call tries again.
  static std::once_flag once;
  std::call_once(once, [] {
    initErrors();
    // A new built-in needs a row here and a declaration in exports.h. The table is static, so its
    // rows stay valid after this call.
    static const Export entries[] = {
        // core.cpp
        {"EMPTY", builtins::EMPTY},
        {"VALTYPE", builtins::VALTYPE},
        {"VAR2CHAR", builtins::VAR2CHAR},
        {"LEN", builtins::LEN},
        {"EVAL", builtins::EVAL},
        {"ERRORBLOCK", builtins::ERRORBLOCK},
        {"BREAK", builtins::BREAK},
        {"CLASSOBJECT", builtins::CLASSOBJECT},
        {"SYMBOLINFO", builtins::SYMBOLINFO},
        {"ISMEMBERVAR", builtins::ISMEMBERVAR},
        {"ISMETHOD", builtins::ISMETHOD},
        {"ISFUNCTION", builtins::ISFUNCTION},
        {"ISMEMVAR", builtins::ISMEMVAR},
        {"SET", builtins::SET},
        {"PROCNAME", builtins::PROCNAME},
        {"PROCLINE", builtins::PROCLINE},
        {"QOUT", builtins::QOUT},
        {"QQOUT", builtins::QQOUT},
        {"GETENV", builtins::GETENV},
        {"CONVTOANSICP", builtins::CONVTOANSICP},
        {"CONVTOOEMCP", builtins::CONVTOOEMCP},
        // strings.cpp
        {"UPPER", builtins::UPPER},
        {"LOWER", builtins::LOWER},
        {"RTRIM", builtins::RTRIM},
        {"TRIM", builtins::TRIM},
        {"LTRIM", builtins::LTRIM},
        {"ALLTRIM", builtins::ALLTRIM},
        {"SUBSTR", builtins::SUBSTR},
        {"LEFT", builtins::LEFT},
        {"RIGHT", builtins::RIGHT},
        {"AT", builtins::AT},
        {"RAT", builtins::RAT},
        {"STRTRAN", builtins::STRTRAN},
        {"REPLICATE", builtins::REPLICATE},
        {"SPACE", builtins::SPACE},
        {"PADR", builtins::PADR},
        {"PAD", builtins::PAD},
        {"PADL", builtins::PADL},
        {"PADC", builtins::PADC},
        {"CHR", builtins::CHR},
        {"ASC", builtins::ASC},
        {"ISALPHA", builtins::ISALPHA},
        {"ISDIGIT", builtins::ISDIGIT},
        {"ISUPPER", builtins::ISUPPER},
        {"ISLOWER", builtins::ISLOWER},
        {"STUFF", builtins::STUFF},
        // numbers.cpp
        {"STR", builtins::STR},
        {"STRZERO", builtins::STRZERO},
        {"VAL", builtins::VAL},
        {"TRANSFORM", builtins::TRANSFORM},
        {"INT", builtins::INT},
        {"ROUND", builtins::ROUND},
        {"ABS", builtins::ABS},
        {"MAX", builtins::MAX},
        {"MIN", builtins::MIN},
        {"LOG", builtins::LOG},
        {"EXP", builtins::EXP},
        {"SQRT", builtins::SQRT},
        {"MOD", builtins::MOD},
        // dates.cpp
        {"DATE", builtins::DATE},
        {"TIME", builtins::TIME},
        {"SECONDS", builtins::SECONDS},
        {"YEAR", builtins::YEAR},
        {"MONTH", builtins::MONTH},
        {"DAY", builtins::DAY},
        {"DOW", builtins::DOW},
        {"CTOD", builtins::CTOD},
        {"DTOC", builtins::DTOC},
        {"DTOS", builtins::DTOS},
        {"STOD", builtins::STOD},
        {"CDOW", builtins::CDOW},
        {"CMONTH", builtins::CMONTH},
        // arrays.cpp
        {"ARRAY", builtins::ARRAY},
        {"AADD", builtins::AADD},
        {"ASIZE", builtins::ASIZE},
        {"ADEL", builtins::ADEL},
        {"AINS", builtins::AINS},
        {"ATAIL", builtins::ATAIL},
        {"ACLONE", builtins::ACLONE},
        {"AFILL", builtins::AFILL},
        {"ACOPY", builtins::ACOPY},
        {"ASCAN", builtins::ASCAN},
        {"AEVAL", builtins::AEVAL},
        {"ASORT", builtins::ASORT},
    };
    registerFunctions(entries);
  });
}

}  // namespace lk
