#pragma once
// Core utilities: raising errors and guarding sections, value helpers and the
// call-stack text; string functions on code page 852 text; array functions;
// rounding on the decimal text and other number helpers; amounts in Polish
// words (the class Slownie); dates and working days; the assertion runner
// (XUnit) and the date self-tests (DataXUnit); file names and files, temporary
// folders and names, starting programs.
//
// Every exported function is registered by name by registerCore() and is
// callable from C++ as lk::core::NAME(args) with the same behaviour. Each one
// opens a call frame with its name, so CALLSTACK, PROCNAME and ISCALLEDFROM
// see it. Bad arguments raise an argument error through the error block; when
// the block returns, its answer is the function's result.

#include <utility>
#include <vector>

#include "core/arrays.h"
#include "core/dates.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/numbers.h"
#include "core/programs.h"
#include "core/slownie.h"
#include "core/strings.h"
#include "core/tempfiles.h"
#include "core/xunit.h"
#include "host/value/value.h"

namespace lk::core {

void registerCore();

// Calls an exported function with the given values: call(STRTRIM, 7).
template <class... T>
Value call(Value (*fn)(Args), T&&... args) {
  std::vector<Value> v{Value(std::forward<T>(args))...};
  return fn(Args(v));
}

}  // namespace lk::core
