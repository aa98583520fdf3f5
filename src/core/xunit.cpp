/*
 * Runs test classes found by name in the host's symbol table and reports their checks as console
 * text. The run builds one instance of a class and sends it the test methods in turn; a test
 * method sends assert back to its own object, which prints the outcome and answers a logical. That
 * logical travels up through the test method's result to the run, where a false one ends
 * everything. The classes must be defined before a run, the base ahead of the date tests that
 * inherit from it.
 */
#include "core/xunit.h"

#include <mutex>

#include "core/arrays.h"
#include "core/core.h"
#include "core/dates.h"
#include "core/errors.h"
#include "core/numbers.h"
#include "core/support.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/date/date.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/macro/operators.h"
#include "host/object/object.h"
#include "host/text/text.h"

namespace lk::core {
namespace {

void qout(std::string text) { callFunction("QOUT", {Value(std::move(text))}); }

const char* const kReserved[] = {"INIT",      "INITCLASS",     "CLASSOBJECT", "CLASSDESCRIBE", "NEW",
                                 "CLASSNAME", "ISDERIVEDFROM", "ASSERT",      "RUN",           "CALLSTACK"};

// Reserved by the runtime's non-exact !=: with EXACT off a name that begins
// with a reserved one (INITDATA, NEWITEM, RUNALL) is reserved as well.
bool reserved(const std::string& upperName) {
  // The tested name stands on the left because the non-exact comparison runs over the length of
  // the right operand; with the sides swapped, INITDATA would no longer match INIT.
  for (const char* r : kReserved)
    if (!ops::notEqual(Value(upperName), Value(r))) return true;
  return false;
}

bool isTestClassName(const std::string& name) {
  // DATAXUNIT passes, while XUNIT and XUNITBASE fail the second test, so the base class is not run
  // as a test of itself.
  Value upper(text::upper(name));
  return ops::contains(Value("XUNIT"), upper) && ops::notEqual(upper, Value("XUNIT"));
}

std::string entry(int level) {
  return "->" + std::string(detail::trim(callstack::procName(level))) + "(" +
         strTrim(Value(callstack::procLine(level))) + ")";
}

Value runnerStack(const Value&, Args) {
  LK_FRAME("XUNIT:CALLSTACK");
  // Level 0 is this method and 1 its caller; the test looks two levels beyond
  // the entry it adds, so the two outermost levels never appear.
  std::string s;
  // Each entry goes in front, so the outermost call shown comes first. With levels 0 to 5 named,
  // counters 2 and 3 pass and 4 stops at the empty level 6: the text is level 3 followed by level
  // 2.
  for (int counter = 2; !callstack::procName(counter + 2).empty(); ++counter) s = entry(counter) + s;
  return Value(std::move(s));
}

Value assertEqual(const Value& self, Args a) {
  LK_FRAME("XUNIT:ASSERT");
  const Value& expected = a[0];
  const Value& actual = a[1];
  // The kind of the expected value alone picks the comparison. Arrays go to arraysEqual because ==
  // on arrays asks whether they are the same array, not whether their elements match.
  bool passed = expected.valtype() == 'A' ? arraysEqual(expected, actual) : ops::eqExact(expected, actual);
  LK_LINE();
  // Asked of the object by message, so a derived class may answer with a stack text of its own; an
  // answer that is no text is converted.
  Value stack = send(self, "callstack");
  std::string where = stack.isChar() ? stack.str() : var2char(stack);
  if (passed) {
    qout("        " + where + " OK");
    return Value(true);
  }
  std::string failure = "Expected " + var2char(expected) + " but have " + var2char(actual);
  qout("        " + where + " " + failure);
  LK_LINE();
  Value details = CALLSTACK(Args());
  // A bare apostrophe would end the attribute early, so "have 'x'" goes out as "have |'x|'". Only
  // the inserted texts are escaped, since the message's own quotes and brackets must stay as they
  // are.
  qout("##teamcity[message text='" + teamCityEscape(failure) + "' errorDetails='" + teamCityEscape(details.str()) +
       "' status='ERROR']");
  return Value(false);
}

Value runAll(const Value&, Args) {
  LK_FRAME("XUNIT:RUN");
  LK_LINE();
  Value heading = ops::add(Value("XUnit "), macro::evaluate("oApp:cNumerWersji"));
  qout(heading.isChar() ? heading.str() : var2char(heading));
  const Value base = classObject("XUnit");
  LK_LINE();
  Value names = callFunction("SYMBOLINFO", {Value(67)});
  // Host arrays count from 1 and the C++ items from 0, hence pos - 1. An answer that is no array
  // leaves no classes to test, and the run ends with OK.
  for (size_t pos = 1; names.isArray() && pos <= names.arr()->size(); ++pos) {
    Value name = names.arr()->items[pos - 1];
    // The name is tested first, so class objects are requested only for names that can be test
    // classes.
    if (!name.isChar() || !isTestClassName(name.str())) continue;
    LK_LINE();
    Value cls = callFunction("CLASSOBJECT", {name});
    Value derived = send(cls, "isDerivedFrom", {base});
    if (!ops::truth(derived, ".NOT.")) continue;
    qout(name.str() + ":");
    LK_LINE();
    // One instance serves all test methods of the class, so state that one method leaves in it is
    // seen by the next.
    Value instance = send(cls, "new");
    Value methods = send(cls, "classDescribe", {Value(4)});
    for (size_t m = 1; methods.isArray() && m <= methods.arr()->size(); ++m) {
      const Value& row = methods.arr()->items[m - 1];
      // Only the first element of a row, the method's name, is used; a row without a text there is
      // passed over.
      if (!row.isArray() || row.arr()->items.empty() || !row.arr()->items[0].isChar()) continue;
      std::string method = text::upper(row.arr()->items[0].str());
      if (reserved(method)) continue;
      qout("    " + method + ":");
      LK_LINE();
      Value result = send(instance, method);
      // The host's own .NOT. judges the result. Only a negation that is logical true counts as a
      // failure.
      Value failed = ops::logicalNot(result);
      if (failed.isLogic() && failed.logic()) {
        qout("");
        qout("GENERAL RESULT: ERROR");
        qout("");
        // Leaves both loops at once: later methods and classes are neither run nor listed.
        return Value(false);
      }
    }
  }
  qout("");
  qout("GENERAL RESULT: OK");
  qout("");
  return Value(true);
}

// One check of the date self-tests: dates written day-month-year for CTOD.
Value ctod(const char* text) { return Value(date::ctod(text)); }

bool ageCheck(const Value& self, int expected, const char* birth, const char* at) {
  Value age = call(WIEK, ctod(birth), ctod(at));
  // An answer from assert that is not a logical counts as a failed check.
  return send(self, "assert", {Value(expected), age}).logicOr(false);
}

bool textCheck(const Value& self, const char* expected, const char* day) {
  Value shown = call(DTOCS, ctod(day));
  return send(self, "assert", {Value(expected), shown}).logicOr(false);
}

// Each check moves the frame's line first, so the runner's stack names it.
#define LK_AGE(...) (LK_LINE(), ageCheck(self, __VA_ARGS__))
// Both macros use the name self of the method around them. The comma operator makes line mark and
// check one expression, so that checks can be joined with &&.
#define LK_DTOCS(...) (LK_LINE(), textCheck(self, __VA_ARGS__))

// One check per line, so that each has a line of its own in the stack text.
// clang-format off
Value wiek(const Value& self, Args) {
  LK_FRAME("DATAXUNIT:WIEK");
  // The && chain stops at the first failed check, and the later ones print nothing. The dates sit
  // around birthdays: born 02-10-2014, the age on 01-10-2019 is still 4, one day short of 5.
  return Value(LK_AGE(25, "11-10-1993", "03-08-2019") &&
               LK_AGE(25, "11-10-1993", "31-08-2019") &&
               LK_AGE(37, "11-12-1981", "03-08-2019") &&
               LK_AGE(38, "11-12-1981", "15-12-2019") &&
               LK_AGE(4, "02-10-2014", "01-10-2019") &&
               LK_AGE(5, "02-10-2014", "01-11-2019") &&
               LK_AGE(0, "01-10-2014", "01-11-2014") &&
               LK_AGE(5, "01-10-2014", "01-03-2020"));
}

Value dtocs(const Value& self, Args) {
  LK_FRAME("DATAXUNIT:DTOCS");
  // Must come before the checks, whose expected texts have "-" between year, month and day.
  macro::evaluate("Opcje:separatorDaty := \"-\"");
  return Value(LK_DTOCS("1993-10-11", "11-10-1993") &&
               LK_DTOCS("1993-01-02", "02-01-1993"));
}
// clang-format on

#undef LK_AGE
#undef LK_DTOCS

}  // namespace

// Works in one pass over the source, so an added bar is never escaped again: "a|b" becomes "a||b"
// and "[x]" becomes "|[x|]".
std::string teamCityEscape(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\'':
      case '|':
      case '[':
      case ']':
        r += '|';
        r += c;
        break;
      case '\n':
        r += "|n";
        break;
      case '\r':
        r += "|r";
        break;
      default:
        r += c;
    }
  }
  return r;
}

// Defines nothing itself; the class comes from defineXUnit.
Value XUNIT(Args) {
  LK_FRAME("XUNIT");
  return classObject("XUnit");
}

Value DATAXUNIT(Args) {
  LK_FRAME("DATAXUNIT");
  return classObject("DataXUnit");
}

void defineXUnit() {
  // The flag lets defineDataXUnit call this again after a direct call without defining the class
  // twice.
  static std::once_flag once;
  std::call_once(once, [] {
    defineClass("XUnit")
        .method("assert", assertEqual)
        .method("callstack", runnerStack)
        .classMethod("run", runAll)
        .method("INIT", [](const Value& self, Args) { return self; })
        .classMethod("INITCLASS", [](const Value& self, Args) { return self; });
  });
}

void defineDataXUnit() {
  // The base must exist first: inherit names it, and the initialisers below use the result of
  // findClass without a null test.
  defineXUnit();
  defineClass("DataXUnit")
      .inherit("XUnit")
      .method("wiek", wiek)
      .method("DToCS", dtocs)
      .method("INIT",
              [](const Value& self, Args a) {
                // This INIT takes the place of the inherited one, so the base's is run by hand on
                // the same object with the same arguments.
                if (const Method* init = findClass("XUnit")->findMethod("INIT")) (*init)(self, a);
                return self;
              })
      .classMethod("INITCLASS", [](const Value& self, Args a) {
        if (const Method* init = findClass("XUnit")->findClassMethod("INITCLASS")) (*init)(self, a);
        return self;
      });
}

}  // namespace lk::core
