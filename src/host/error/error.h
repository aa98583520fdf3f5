#pragma once
// Error objects, the error block, Break and guarded sections.
//
// The runtime's error class ERROR has the members args, canDefault, canRetry,
// canSubstitute, cargo, description, filename, genCode, operation, osCode,
// severity, subCode, subSystem, thread and tries. A runtime error (or a
// RAISEERROR of the library) builds such an object and evaluates the current
// error block with it. A block may return: the raiser then carries on, and a
// substitutable operation takes the block's answer as its result. A block may
// instead Break: Break is a C++ exception (BreakSignal) that only `sequence`
// catches, where the recovery part receives the value Break passed.
//
// The error block is per thread. Its initial block hands the error to the
// host's boundary (UnhandledError), which reports it; no C++ exception ever
// leaves the library towards the host except through that boundary.

#include <functional>
#include <string>

#include "host/value/raise.h"
#include "host/value/value.h"

namespace lk {

// Break(x) unwinding towards the nearest sequence.
struct BreakSignal {
  Value value;
};

// An error that reached the initial error block: the host boundary reports it.
struct UnhandledError {
  Value error;
};

// Installs the raise handler and defines the ERROR class. Idempotent.
void initErrors();

// ERROR():new(): a fresh error object with the members' initial values.
Value newErrorObject();
// The class object of ERROR.
Value errorClass();
// Whether a value is an error object (derived from ERROR).
bool isErrorObject(const Value& v);
// Reads a member of an error object ("" or NIL when absent).
std::string errorDescription(const Value& err);

// ERRORBLOCK(): the current block; setErrorBlock gives the previous one.
Value errorBlock();
Value setErrorBlock(Value block);
// The block a thread starts with.
Value initialErrorBlock();

// Evaluates the current error block with an error object and gives its answer.
Value evalErrorBlock(const Value& errorObject);

// Break(x).
[[noreturn]] void breakWith(Value v = {});

// BEGIN SEQUENCE body RECOVER USING x: recover(x); the result of whichever ran.
Value sequence(const std::function<Value()>& body, const std::function<Value(Value)>& recover);

// Runs body with the error block swapped for one that breaks with the error
// object, and puts the previous block back on both paths. Gives the body's
// value, or the recovery's.
Value guarded(const std::function<Value()>& body, const std::function<Value(Value)>& recover);

// Makes an error object from an ErrorInfo (used by raise and by the runtime's functions).
Value makeErrorObject(const ErrorInfo& info);

}  // namespace lk
