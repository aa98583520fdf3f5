#pragma once
// How the index formats report failure: an IndexError exception carrying the
// runtime's error code, the file and what went wrong (and the OS code when
// the system refused), which the work-area layer turns into a runtime error
// with toErrorInfo.

#include <stdexcept>
#include <string>

#include "host/value/raise.h"

namespace lk::rdd {

// A failure of an index file: damaged on disk, unreadable, unwritable, not lockable.
class IndexError : public std::runtime_error {
 public:
  IndexError(int genCode, std::string file, std::string description, int osCode = 0);
  int genCode() const { return genCode_; }
  int osCode() const { return osCode_; }
  const std::string& file() const { return file_; }
  const std::string& description() const { return description_; }

 private:
  int genCode_;
  int osCode_;
  std::string file_;
  std::string description_;
};

// The runtime error describing an index failure (subsystem and operation given by the caller).
ErrorInfo toErrorInfo(const IndexError& e, std::string subSystem, std::string operation);

// Raises a corruption error for a file ("<file>: damaged index: <what>").
[[noreturn]] void throwDamaged(const std::string& file, const std::string& what);

}  // namespace lk::rdd
