/*
 * Turns caller-given names into POSIX paths, reporting a refusal as an open error, and finds where
 * an extension starts.
 */
#include "host/rdd/area/windows_path.h"

#include "host/os/path.h"
#include "host/rdd/area/rdd_error.h"

namespace lk::rdd {

std::string resolvePath(std::string_view path852) {
  std::optional<std::string> posix = os::posixPath(path852, os::CodePage::Cp852);
  // No path comes back for two reasons, and acceptableName tells which message fits.
  if (!posix) {
    std::string name(path852);
    if (!os::acceptableName(path852)) {
      // Show the zero bytes, so the message names what was refused.
      std::string shown;
      for (char c : name.substr(0, 200)) shown += c == '\0' ? std::string("<0>") : std::string(1, c);
      fail(kErrOpen, "Not a usable file name: " + shown + (name.size() > 200 ? "..." : ""), shown);
    }
    fail(kErrOpen, "No folder stands for " + name, name);
  }
  return *posix;
}

size_t extensionDot(std::string_view name) {
  size_t slash = name.find_last_of("\\/:");
  size_t dot = name.rfind('.');
  // A dot before the last separator belongs to a folder: in "C:\A.B\KLIENT" the dot is at 4 and
  // the separator at 6, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::string::npos;
  return dot;
}

}  // namespace lk::rdd
