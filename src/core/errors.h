#pragma once
// Raising errors, guarding sections, value helpers and the call-stack text.
//
// RAISEERROR hands an error object (or a new one whose operation is "Handled
// Exception" and whose description is the value as text) to the current error
// block; when the block returns, RAISEERROR returns NIL and the caller carries
// on. A section is guarded by swapping in a block that breaks out with
// ERRORBLOCKEX and putting the saved block back on both paths.

#include <string>

#include "host/value/value.h"

namespace lk::core {

Value RAISEERROR(Args a);    // (error object or any value) -> NIL
Value ERRORBLOCKEX(Args a);  // ([block]) -> the block current before the call
Value SAFEMACRO(Args a);     // (expression text) -> NIL; every error is swallowed
Value CALLSTACK(Args a);     // () -> "->NAME(line)..." from the outermost caller to the caller's caller
Value ISCALLEDFROM(Args a);  // (name) -> whether it is on the call stack from the direct caller out
Value NVL(Args a);           // (value, default) -> the default when the value is empty
Value ISEQUAL(Args a);       // (a, b) -> same type and equal (non-exact; arrays deeply and exactly)
Value MEMBERVALUE(Args a);   // (object, member name) -> the member's value, or NIL
Value CURDIREX(Args a);      // ([drive]) -> the current folder with drive, ":" and "\" in front
Value XNOR(Args a);          // (logical, logical) -> true when both are equal

// The current folder as a whole path (code page 852), as a working folder is
// passed on: CURDIREX, or "\" and the folder when there is no current drive.
std::string currentFolderPath();

}  // namespace lk::core
