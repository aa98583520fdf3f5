#include "host/rdd/area/windows_path.h"

#include "host/os/path.h"
#include "host/rdd/area/rdd_error.h"

namespace lk::rdd {

std::string resolvePath(std::string_view path852) {
  std::optional<std::string> posix = os::posixPath(path852, os::CodePage::Cp852);
  if (!posix) {
    std::string name(path852);
    fail(kErrOpen, "No folder stands for " + name, name);
  }
  return *posix;
}

}  // namespace lk::rdd
