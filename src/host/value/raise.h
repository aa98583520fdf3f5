#pragma once
// How code below the error module raises a runtime error.
//
// The error module installs the handler that builds the error object and runs
// the current error block; `raise` returns what the block returned, which a
// substitutable operation takes as its result. Until a handler is installed,
// raising throws std::runtime_error (only bare unit tests of this folder see that).

#include <string>
#include <vector>

#include "host/value/value.h"

namespace lk {

// The error codes the runtime gives its error objects (genCode).
enum ErrorCode : int {
  kErrArg = 1,
  kErrBound = 2,
  kErrStrOverflow = 3,
  kErrNumOverflow = 4,
  kErrZeroDiv = 5,
  kErrNumErr = 6,
  kErrSyntax = 7,
  kErrComplexity = 8,
  kErrMem = 11,
  kErrNoFunc = 12,
  kErrNoMethod = 13,
  kErrNoVar = 14,
  kErrNoAlias = 15,
  kErrNoVarMethod = 16,
  kErrBadAlias = 17,
  kErrDupAlias = 18,
  kErrCreate = 20,
  kErrOpen = 21,
  kErrClose = 22,
  kErrRead = 23,
  kErrWrite = 24,
  kErrUnsupported = 30,
  kErrLimit = 31,
  kErrCorruption = 32,
  kErrDataType = 33,
  kErrDataWidth = 34,
  kErrNoTable = 35,
  kErrNoOrder = 36,
  kErrShared = 37,
  kErrUnlocked = 38,
  kErrReadOnly = 39,
  kErrAppendLock = 40,
  kErrLock = 41,
};

struct ErrorInfo {
  int genCode = 0;
  int subCode = 0;
  std::string subSystem = "BASE";
  std::string description;
  std::string operation;
  std::vector<Value> args;
  int severity = 2;  // 2: error
  int osCode = 0;
  std::string filename;
  bool canDefault = false;
  bool canRetry = false;
  bool canSubstitute = false;
};

using RaiseHandler = Value (*)(ErrorInfo&&);
void setRaiseHandler(RaiseHandler h);

// Raises a runtime error through the current error block and returns its answer.
Value raise(ErrorInfo info);

// Shorthands for the common kinds. Each is substitutable: the block's answer is
// the result of the failed operation.
Value raiseArg(std::string operation, std::string description, std::vector<Value> args = {});
Value raiseType(std::string operation, std::vector<Value> args);
// "Zero divide: op" (genCode kErrZeroDiv).
Value raiseZeroDivide(std::string operation, std::vector<Value> args);
// "Numeric overflow: op …" (genCode kErrNumOverflow), for a result the runtime cannot hold.
Value raiseOverflow(std::string operation, std::string detail, std::vector<Value> args);

}  // namespace lk
