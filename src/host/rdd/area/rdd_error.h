#pragma once
// How the table engines report a failure.
//
// Engine code throws RddError; the runtime functions that front the engines
// catch it and raise it through the error block as a runtime error object, so
// no engine ever has to know about error blocks and every failure leaves the
// work area in a state that the next call can use.

#include <string>
#include <string_view>

#include "host/value/raise.h"
#include "host/value/value.h"

namespace lk::rdd {

// The subCode of the error a table cipher raises when its key is not the
// table's (or it has none): callers tell a refused key from a damaged table
// or a missing file by it.
inline constexpr int kSubWrongTableKey = 5101;

struct RddError {
  int genCode = kErrCorruption;
  int subCode = 0;
  std::string description;
  std::string filename;  // the file involved, as the caller named it (code page 852)
  int osCode = 0;        // errno, when the system refused
};

[[noreturn]] void fail(int genCode, std::string description, std::string filename = {}, int osCode = 0);
// The error of a key that is not the table's (kSubWrongTableKey).
[[noreturn]] void failWrongKey(std::string description, std::string filename);

// Raises the error through the error block; gives the block's answer.
Value raiseRdd(const RddError& e, std::string_view operation, std::string_view subSystem);

}  // namespace lk::rdd
