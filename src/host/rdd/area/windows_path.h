#pragma once
// How the table engines turn a file name into the path they open.
//
// File names reach the engines as Windows-form texts in code page 852
// ("C:\Dane\KLIENT.DBF"). resolvePath hands them to the runtime's path
// boundary (host/os/path.h): "\" and "/" separate, runs collapse, a drive
// letter or a "\\server\share" prefix maps to its configured folder, and each
// component missing under its exact name is matched ignoring case. The result
// is the POSIX path (UTF-8). A share no folder is configured for, or an empty
// name, throws RddError (an open error).

#include <string>
#include <string_view>

namespace lk::rdd {

std::string resolvePath(std::string_view windowsPath852);

// Where the extension of a name's last component starts (its dot), or npos
// when that component has none; "\", "/" and ":" end components.
size_t extensionDot(std::string_view name);

// The last component of a name ("C:\Dane\KLIENT.DBF" gives "KLIENT.DBF").
inline std::string fileNameOf(std::string_view name) {
  size_t cut = name.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}
// The last component without its extension ("KLIENT"); a component that
// starts with its only dot is all name.
inline std::string stemOf(std::string_view name) {
  std::string base = fileNameOf(name);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return base;
}

}  // namespace lk::rdd
