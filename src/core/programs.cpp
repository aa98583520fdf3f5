/*
 * Turns a program text, parameters and a shell flag into a single Windows start call and reduces
 * its answer to a logical. URUCHOM checks the argument types first; commandOf prepares the text
 * for the two WINEXEC routes only, while RUNAS and SHELLEXECUTEA receive it as given, apart from
 * the parameters.
 */
#include "core/programs.h"

#include "core/errors.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/functions/functions.h"
#include "host/object/object.h"
#include "host/text/text.h"
#include "host/value/compare.h"

namespace lk::core {
namespace {

// The program text as a command line: quoted when, unquoted, it would split
// inside the name of a file that exists.
std::string commandOf(const std::string& program) {
  if (program.find(' ') == std::string::npos || program.starts_with('"')) return program;
  // FEXISTS takes a code page 852 name, so the converted text serves the test alone and the
  // original is what gets quoted. When no such file exists, the blank is left to separate the
  // program from its arguments.
  Value whole = callFunction("FEXISTS", {Value(text::ansiToCp852(program))});
  return whole.isLogic() && whole.logic() ? "\"" + program + "\"" : program;
}

}  // namespace

Value URUCHOM(Args a) {
  LK_FRAME("URUCHOM");
  if (!a[0].isChar() || !(a[1].isNil() || a[1].isChar()) || !(a[2].isNil() || a[2].isLogic()))
    return argError("URUCHOM", a, "expects a program, a parameters text and a logical shell flag");
  const std::string& program = a[0].str();
  std::string parameters = a[1].isNil() ? std::string() : a[1].str();
  bool shell = a[2].isNil() || a[2].logic();
  Value answer;
  LK_LINE();
  if (isEmpty(Value(parameters))) {
    answer = callFunction("WINEXEC", {Value(commandOf(program))});
  } else if (!shell) {
    answer = callFunction("WINEXEC", {Value(commandOf(program) + " " + parameters)});
  } else {
    Value windows8 = callFunction("ISWINDOWS8");
    LK_LINE();
    if (windows8.isLogic() && windows8.logic()) {
      answer = callFunction("RUNAS", {a[0], Value(parameters)});
    } else {
      Value owner = send(callFunction("APPDESKTOP"), "GetHWND");
      Value folder(text::cp852ToAnsi(currentFolderPath()));
      answer = callFunction("SHELLEXECUTEA", {owner, Value("open"), a[0], Value(parameters), folder, Value(1)});
    }
  }
  // An answer that is no number counts as not started, and so does 32 itself.
  return Value(answer.isNum() && answer.num() > 32);
}

}  // namespace lk::core
