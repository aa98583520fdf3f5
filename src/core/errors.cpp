/*
 * Hands errors to the runtime's current error block and swaps that block, and answers small
 * questions about values, objects, the call stack and the current folder. The error block is the
 * shared state: RAISEERROR goes through it, ERRORBLOCKEX reads or replaces it, and SAFEMACRO
 * replaces it only for the length of one evaluation. The stack readers count levels with their own
 * frame already open, so the frame line has to come before the walk.
 */
#include "core/errors.h"

#include "core/arrays.h"
#include "core/support.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/macro/operators.h"
#include "host/object/object.h"
#include "host/text/text.h"
#include "host/value/compare.h"

namespace lk::core {

Value RAISEERROR(Args a) {
  LK_FRAME("RAISEERROR");
  const Value& x = a[0];
  if (isErrorObject(x)) {
    // A caught error passed on must not let the outer handler default the failed operation.
    assignMember(x, "canDefault", false);
    evalErrorBlock(x);
    return {};
  }
  // A text becomes the description as it stands; any other value goes through var2char first, so
  // the description is text either way.
  Value err = newErrorObject();
  assignMember(err, "operation", "Handled Exception");
  assignMember(err, "description", x.isChar() ? x : Value(var2char(x)));
  evalErrorBlock(err);
  return {};
}

Value ERRORBLOCKEX(Args a) {
  LK_FRAME("ERRORBLOCKEX");
  if (a[0].isNil()) return errorBlock();
  // Anything but a block would leave every later error without a handler.
  if (!a[0].isBlock()) {
    argError("ERRORBLOCKEX", a, "expects a code block");
    return errorBlock();
  }
  return setErrorBlock(a[0]);
}

Value SAFEMACRO(Args a) {
  LK_FRAME("SAFEMACRO");
  static const Value breaker(makeBlock([](Args) -> Value { breakWith(); }));
  struct Restore {
    // Holds the block that setErrorBlock replaced. The destructor puts it back whether the macro
    // ends normally or breaks out, so nested calls each restore what they found.
    Value saved;
    ~Restore() { setErrorBlock(std::move(saved)); }
  } restore{setErrorBlock(breaker)};
  if (a[0].isChar()) {
    const std::string text = a[0].str();
    sequence(
        [&] {
          macro::evaluate(text);
          return Value();
        },
        [](Value) { return Value(); });
  }
  return {};
}

Value CALLSTACK(Args) {
  LK_FRAME("CALLSTACK");
  std::string s;
  // Level 1 is the direct caller, which is left out. Each name goes in front of the text so far:
  // with MAIN calling A, A calling B and B asking, the result is "->MAIN(10)->A(20)".
  for (int level = 2;; ++level) {
    std::string_view name = callstack::procName(level);
    if (name.empty()) break;
    s = "->" + std::string(detail::trim(name)) + "(" + std::to_string(callstack::procLine(level)) + ")" + s;
  }
  return Value(std::move(s));
}

Value ISCALLEDFROM(Args a) {
  LK_FRAME("ISCALLEDFROM");
  if (!a[0].isChar()) return argError("ISCALLEDFROM", a, "expects a function name");
  const std::string wanted = text::upper(a[0].str());
  for (int level = 1;; ++level) {
    std::string_view name = callstack::procName(level);
    if (name.empty()) return Value(false);
    if (text::upper(detail::trim(name)) == wanted) return Value(true);
  }
}

Value NVL(Args a) {
  LK_FRAME("NVL");
  return isEmpty(a[0]) ? a[1] : a[0];
}

Value ISEQUAL(Args a) {
  LK_FRAME("ISEQUAL");
  // Different types answer false here and do not reach the comparison operator. The order of the
  // arguments matters for texts: with EXACT off, "abc" equals "ab", but "ab" does not equal "abc".
  if (a[0].valtype() != a[1].valtype()) return Value(false);
  if (a[0].isArray()) return ACOMPARE(a);
  return Value(!ops::notEqual(a[0], a[1]));
}

Value MEMBERVALUE(Args a) {
  LK_FRAME("MEMBERVALUE");
  if (!a[1].isChar() || !isMemberVar(a[0], a[1].str())) return {};
  return send(a[0], a[1].str());
}

Value CURDIREX(Args) {
  LK_FRAME("CURDIREX");
  // The argument is accepted and not used: the result is always that of the current drive.
  Value drive = callFunction("CURDRIVE");
  if (isEmpty(drive)) return callFunction("CURDIR");
  std::string letter = drive.isChar() ? drive.str() : var2char(drive);
  std::vector<Value> args{Value(letter + ":")};
  Value folder = callFunction("CURDIR", args);
  // The folder is joined behind the added backslash: "C" and "DANE" give "C:\DANE", and an empty
  // folder gives the root, "C:\".
  return Value(letter + ":\\" + (folder.isChar() ? folder.str() : std::string()));
}

std::string currentFolderPath() {
  Value c = CURDIREX(Args());
  std::string f = c.isChar() ? c.str() : std::string();
  // A leading separator or a colon in second place marks a whole path. "C:\DANE" stays as it is,
  // "DANE" becomes "\DANE", and an empty folder becomes "\".
  bool whole = !f.empty() && (f[0] == '\\' || f[0] == '/' || (f.size() > 1 && f[1] == ':'));
  return whole ? f : "\\" + f;
}

Value XNOR(Args a) {
  LK_FRAME("XNOR");
  bool x = ops::truth(a[0], ".AND.");
  bool y = ops::truth(a[1], ".AND.");
  return Value(x == y);
}

}  // namespace lk::core
