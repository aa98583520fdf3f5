#pragma once
// The runtime's built-in functions (strings, numbers, dates, arrays, types,
// errors, classes, memory variables, settings) and the start of the runtime.
//
// initRuntime() defines the error class, installs the raise handler and
// registers every built-in in the function table; it is idempotent and must run
// before anything evaluates. Built-ins check their arguments: a required
// argument missing or of a wrong type raises an argument error naming the
// function, and the error block's answer is then the function's result.
// Arguments beyond those a function takes are ignored.

#include <functional>
#include <string>
#include <string_view>

#include "host/value/value.h"

namespace lk {

void initRuntime();

// VAR2CHAR: a value as text. Texts stay as they are; numbers as STR shows them,
// trimmed; dates under the date format; .T./.F.; NIL; arrays as {a, "b"};
// blocks as their source; objects as their class name. An array met again
// inside itself shows as kCycleMarker.
std::string var2char(const Value& v);
inline constexpr std::string_view kCycleMarker = "{...}";

// Where QOUT and QQOUT write (code page 852 text). Default: stdout as UTF-8.
void setConsole(std::function<void(std::string_view)> sink);
void consoleWrite(std::string_view text852);

// Argument checking shared by the built-ins and the library's own functions:
// raises "Argument error: FN …" and gives the error block's answer.
Value argError(std::string_view function, Args args, std::string_view detail = {});

}  // namespace lk
