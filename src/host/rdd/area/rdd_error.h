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

struct RddError {
  int genCode = kErrCorruption;
  std::string description;
  std::string filename;  // the file involved, as the caller named it (code page 852)
  int osCode = 0;        // errno, when the system refused
};

[[noreturn]] void fail(int genCode, std::string description, std::string filename = {}, int osCode = 0);

// Raises the error through the error block; gives the block's answer.
Value raiseRdd(const RddError& e, std::string_view operation, std::string_view subSystem);

}  // namespace lk::rdd
