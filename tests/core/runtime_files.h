#pragma once
// A stand-in for the runtime's file functions that the file tests need and the
// runtime does not offer yet (FEXISTS, DIRECTORY, CREATEDIR, MEMOWRIT, FILEATTR,
// SETFATTR). Each is installed only while the runtime lacks a function of that
// name, so the tests run against the runtime's own as soon as it has them. The
// behaviour is the contract the file functions rely on:
//   FEXISTS(name[, attributes])   a plain file of that name ("D" adds folders, "H"
//                                 hidden entries, whose names begin with ".")
//   DIRECTORY(mask[, attributes]) rows {name, size, date, time, attribute letters}
//                                 of the entries the mask (with * and ?) matches,
//                                 letters D folder, H hidden, R read-only, A file,
//                                 L symbolic link; folders ("." and ".." too) only
//                                 with "D"; a link to a folder counts as a folder
//   CREATEDIR(name)               one folder; 0, else a Windows error code
//   MEMOWRIT(name, text)          the file written whole; logical
//   FILEATTR(name)                1 read-only, 2 hidden, 16 folder, 32 file; -1 when missing
//   SETFATTR(name, attributes)    the read-only bit applied; 0, else an error code
// Names are code page 852 texts through the runtime's path boundary.

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>

#include "host/date/date.h"
#include "host/functions/functions.h"
#include "host/os/os.h"
#include "host/os/path.h"
#include "host/text/text.h"

namespace coretest::runtimefiles {

using lk::Args;
using lk::Value;

inline std::optional<std::string> resolve(const Value& name) {
  if (!name.isChar()) return std::nullopt;
  return lk::os::posixPath(name.str(), lk::os::CodePage::Cp852);
}

inline bool hidden(const std::string& base) { return !base.empty() && base[0] == '.' && base != "." && base != ".."; }

inline std::string letters(const std::string& path, const std::string& base) {
  struct stat ls, st;
  if (::lstat(path.c_str(), &ls) != 0) return {};
  bool link = S_ISLNK(ls.st_mode);
  bool target = ::stat(path.c_str(), &st) == 0;
  std::string r;
  if (target && S_ISDIR(st.st_mode))
    r += 'D';
  else
    r += 'A';
  if (hidden(base)) r += 'H';
  if (target && (st.st_mode & S_IWUSR) == 0) r += 'R';
  if (link) r += 'L';
  return r;
}

inline bool wanted(const std::string& l, const std::string& attributes) {
  std::string a = lk::upperName(attributes);
  if (l.find('D') != std::string::npos && a.find('D') == std::string::npos) return false;
  if (l.find('H') != std::string::npos && a.find('H') == std::string::npos) return false;
  return true;
}

inline Value row(const std::string& path, const std::string& base, const std::string& l) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  std::string name852 = lk::text::utf8ToCp852(base);
  return Value::array(
      {Value(name852), Value((long long)st.st_size), Value(lk::date::today()), Value("00:00:00"), Value(l)});
}

inline Value directory(Args a) {
  auto p = resolve(a[0]);
  std::vector<Value> rows;
  if (!p) return Value::array();
  std::string attributes = a[1].isChar() ? a[1].str() : "";
  size_t slash = p->find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : p->substr(0, slash == 0 ? 1 : slash);
  std::string mask = slash == std::string::npos ? *p : p->substr(slash + 1);
  if (mask.find_first_of("*?") == std::string::npos) {
    std::string l = letters(*p, mask);
    if (!l.empty() && wanted(l, attributes)) rows.push_back(row(*p, mask, l));
    return Value::array(std::move(rows));
  }
  bool all = mask == "*.*" || mask == "*";
  std::string key = lk::text::utf8CaseKey(mask);
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string base = e->d_name;
      if (!all && ::fnmatch(key.c_str(), lk::text::utf8CaseKey(base).c_str(), 0) != 0) continue;
      std::string path = folder + "/" + base;
      std::string l = letters(path, base);
      if (!l.empty() && wanted(l, attributes)) rows.push_back(row(path, base, l));
    }
    ::closedir(d);
  }
  return Value::array(std::move(rows));
}

inline void install() {
  auto add = [](const char* name, lk::NativeFn fn) {
    if (!lk::isFunction(name)) lk::registerFunction(name, std::move(fn));
  };
  add("DIRECTORY", directory);
  add("FEXISTS", [](Args a) -> Value {
    std::vector<Value> v{a[0], a[1]};
    Value rows = directory(Args(v));
    return Value(rows.arr()->size() > 0);
  });
  add("CREATEDIR", [](Args a) -> Value {
    auto p = resolve(a[0]);
    if (!p) return Value(3);
    return Value(::mkdir(p->c_str(), 0777) == 0 ? 0 : int(lk::os::windowsError(errno)));
  });
  add("MEMOWRIT", [](Args a) -> Value {
    auto p = resolve(a[0]);
    if (!p || !a[1].isChar()) return Value(false);
    std::ofstream out(*p, std::ios::binary | std::ios::trunc);
    out << a[1].str();
    return Value(bool(out));
  });
  add("FILEATTR", [](Args a) -> Value {
    auto p = resolve(a[0]);
    if (!p) return Value(-1);
    size_t slash = p->find_last_of('/');
    std::string l = letters(*p, slash == std::string::npos ? *p : p->substr(slash + 1));
    if (l.empty()) return Value(-1);
    int bits = 0;
    for (char c : l) bits |= c == 'R' ? 1 : c == 'H' ? 2 : c == 'D' ? 16 : c == 'A' ? 32 : 0;
    return Value(bits);
  });
  add("SETFATTR", [](Args a) -> Value {
    auto p = resolve(a[0]);
    if (!p || !a[1].isNum()) return Value(87);
    return Value(lk::os::setReadOnly(*p, (a[1].intOr(0) & 1) != 0) ? 0 : 2);
  });
}

}  // namespace coretest::runtimefiles
