/*
 * Builds the exception that index code throws and translates it into the runtime's error record,
 * keeping the file name and the system's error code.
 */
#include "host/rdd/index/index_error.h"

#include <utility>

namespace lk::rdd {

// The base class is initialised first, so the message is put together before file and description
// are moved from.
IndexError::IndexError(int genCode, std::string file, std::string description, int osCode)
    : std::runtime_error(file + ": " + description),
      genCode_(genCode),
      osCode_(osCode),
      file_(std::move(file)),
      description_(std::move(description)) {}

ErrorInfo toErrorInfo(const IndexError& e, std::string subSystem, std::string operation) {
  ErrorInfo info;
  info.genCode = e.genCode();
  info.subSystem = std::move(subSystem);
  info.operation = std::move(operation);
  info.description = e.what();
  info.filename = e.file();
  info.osCode = e.osCode();
  // Lock and open failures may pass once another user lets go; a damaged file would fail again.
  info.canRetry = e.genCode() == kErrLock || e.genCode() == kErrOpen;
  return info;
}

void throwDamaged(const std::string& file, const std::string& what) {
  throw IndexError(kErrCorruption, file, "damaged index: " + what);
}

}  // namespace lk::rdd
