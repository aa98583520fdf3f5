/*
 * Keeps one process-wide handler and sends errors to it; the shorthands build their description
 * and share one helper that fills the error record.
 */
#include "host/value/raise.h"

#include <atomic>
#include <stdexcept>

namespace lk {
namespace {
std::atomic<RaiseHandler> gHandler{nullptr};
}

void setRaiseHandler(RaiseHandler h) { gHandler = h; }

// Loads the handler once, so the null test and the call use the same pointer even if another
// thread installs a new one in between.
Value raise(ErrorInfo info) {
  RaiseHandler h = gHandler.load();
  if (!h) throw std::runtime_error(info.description);
  return h(std::move(info));
}

namespace {
// A substitutable error: the block's answer becomes the failed operation's result.
Value raiseSubstitutable(int genCode, std::string operation, std::string description, std::vector<Value> args) {
  ErrorInfo e;
  e.genCode = genCode;
  e.operation = std::move(operation);
  e.description = std::move(description);
  e.args = std::move(args);
  e.canSubstitute = true;
  return raise(std::move(e));
}
}  // namespace

Value raiseArg(std::string operation, std::string description, std::vector<Value> args) {
  return raiseSubstitutable(kErrArg, std::move(operation), std::move(description), std::move(args));
}

// Joins the VALTYPE letters of the arguments, so a number and a text give "N and C".
Value raiseType(std::string operation, std::vector<Value> args) {
  std::string kinds;
  for (const Value& a : args) {
    if (!kinds.empty()) kinds += " and ";
    kinds += a.valtype();
  }
  // The operation is copied, not moved: argument evaluation order is not fixed, and the
  // description reads it too.
  return raiseArg(operation, "Argument error: " + operation + " cannot take values of type " + kinds, std::move(args));
}

Value raiseZeroDivide(std::string operation, std::vector<Value> args) {
  // Built before the call below, which moves the operation away.
  std::string description = "Zero divide: " + operation;
  return raiseSubstitutable(kErrZeroDiv, std::move(operation), std::move(description), std::move(args));
}

Value raiseOverflow(std::string operation, std::string detail, std::vector<Value> args) {
  std::string description = "Numeric overflow: " + operation + " " + detail;
  return raiseSubstitutable(kErrNumOverflow, std::move(operation), std::move(description), std::move(args));
}

}  // namespace lk
