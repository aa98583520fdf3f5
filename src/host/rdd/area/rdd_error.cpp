/*
 * Carries an engine failure in two steps: the fail functions throw it as an RddError, and raiseRdd
 * copies a caught one into an ErrorInfo and returns what raise answers.
 */
#include "host/rdd/area/rdd_error.h"

namespace lk::rdd {

void fail(int genCode, std::string description, std::string filename, int osCode) {
  throw RddError{genCode, 0, std::move(description), std::move(filename), osCode};
}

void failWrongKey(std::string description, std::string filename) {
  // The general code is that of any failed open, so only the subCode sets this apart; raiseRdd
  // withholds canRetry by it.
  throw RddError{kErrOpen, kSubWrongTableKey, std::move(description), std::move(filename), 0};
}

Value raiseRdd(const RddError& e, std::string_view operation, std::string_view subSystem) {
  ErrorInfo info;
  info.genCode = e.genCode;
  info.subCode = e.subCode;
  info.subSystem = std::string(subSystem.empty() ? "DBE" : subSystem);
  info.operation = std::string(operation);
  info.description = e.description;
  info.filename = e.filename;
  info.osCode = e.osCode;
  info.canDefault = true;
  // A refused open or lock may succeed when tried again.
  info.canRetry = (e.genCode == kErrOpen && e.subCode != kSubWrongTableKey) || e.genCode == kErrLock || e.genCode == kErrAppendLock;
  return raise(std::move(info));
}

}  // namespace lk::rdd
