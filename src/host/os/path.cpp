/*
 * Translates names between the Windows form and POSIX paths, in both directions, with a table of
 * drive and share folders. posixPath converts the text to UTF-8, picks a base folder from the
 * prefix and walks the remaining components, asking the file system about them until one is
 * missing. drivePlace goes the other way, from an absolute path to the drive that holds it. The
 * table is shared by the whole process under one mutex, which is held to read or change it but not
 * during file system calls.
 */
#include "host/os/path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "host/text/text.h"

namespace lk::os {
namespace {

struct Mounts {
  std::mutex mutex;
  std::array<std::string, 26> drives;                 // "" = the root
  std::map<std::string, std::string> shares;          // case key "SERVER\SHARE" -> folder
};
Mounts& mounts() {
  static Mounts* m = new Mounts;  // never destroyed: used until the process ends
  return *m;
}

bool isSep(char c) { return c == '\\' || c == '/'; }

// Runs of separators, and those at either end, give no empty components: "\\srv\data\" yields
// "srv" and "data".
std::vector<std::string> components(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSep(s[i])) ++i;
    size_t b = i;
    while (i < s.size() && !isSep(s[i])) ++i;
    if (i > b) out.emplace_back(s.substr(b, i - b));
  }
  return out;
}

// lstat lets a link with a missing target count as present, so its name is taken as it stands.
bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// The entry of `folder` that equals `name` ignoring case; "" when none.
std::string caseMatch(const std::string& folder, const std::string& name) {
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  // A folder that cannot be read counts as having no match, so the caller's spelling is kept.
  if (!d) return {};
  std::string key = text::utf8CaseKey(name);
  std::string best;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    // readdir promises no order; keeping the smallest name makes the choice independent of it.
    if (text::utf8CaseKey(n) == key && (best.empty() || n < best)) best = n;
  }
  ::closedir(d);
  return best;
}

std::string join(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  if (base.back() == '/') return base + name;
  return base + "/" + name;
}

}  // namespace

std::string toUtf8(std::string_view s, CodePage cp) {
  switch (cp) {
    case CodePage::Cp852: return text::cp852ToUtf8(s);
    case CodePage::Ansi: return text::ansiToUtf8(s);
    case CodePage::Utf8: break;
  }
  return std::string(s);
}

bool acceptableName(std::string_view name) {
  return name.size() <= kMaxNameLength && name.find('\0') == std::string_view::npos;
}

std::optional<std::string> posixPath(std::string_view name, CodePage cp) {
  if (name.empty() || !acceptableName(name)) return std::nullopt;
  // Converted before any parsing: in UTF-8 an ASCII byte such as "\" is never part of a longer
  // character.
  std::string u = toUtf8(name, cp);
  std::string base;  // "" = relative to the current folder
  std::string_view rest = u;
  if (u.size() >= 2 && isSep(u[0]) && isSep(u[1])) {
    // \\server\share\...
    std::vector<std::string> parts = components(u);
    if (parts.size() < 2) return std::nullopt;
    // The same folded key that setShareMount stores, so "\\Srv\Data" and "\\SRV\data" meet.
    std::string key = text::utf8CaseKey(parts[0] + "\\" + parts[1]);
    {
      Mounts& m = mounts();
      std::lock_guard lock(m.mutex);
      auto it = m.shares.find(key);
      if (it == m.shares.end()) return std::nullopt;
      base = it->second;
    }
    if (base.empty()) base = "/";
    // Skip the two names of the prefix.
    size_t i = 0;
    for (int k = 0; k < 2; ++k) {
      while (i < u.size() && isSep(u[i])) ++i;
      while (i < u.size() && !isSep(u[i])) ++i;
    }
    rest = std::string_view(u).substr(i);
  } else if (u.size() >= 2 && u[1] == ':' && ((u[0] >= 'A' && u[0] <= 'Z') || (u[0] >= 'a' && u[0] <= 'z'))) {
    // Setting bit 0x20 makes an ASCII letter lower case: 'C' (0x43) becomes 'c' (0x63), index 2.
    int drive = (u[0] | 0x20) - 'a';
    {
      Mounts& m = mounts();
      std::lock_guard lock(m.mutex);
      base = m.drives[drive];
    }
    if (base.empty()) base = "/";
    // Only the two prefix characters go, so "C:x" and "C:\x" give the same path: a drive has no
    // current folder of its own here.
    rest = std::string_view(u).substr(2);
  } else if (isSep(u[0])) {
    base = "/";
  }
  bool trailing = !rest.empty() && isSep(rest.back());
  std::string path = base;
  bool missing = false;
  // With drive D at /data, which holds only "Baza", "D:\baza\new\x" becomes "/data/Baza/new/x":
  // the first component is matched by case, "new" is missing, and "x" is then added without a
  // search. "." and ".." are passed on for the system to resolve.
  for (const std::string& c : components(rest)) {
    std::string candidate = join(path, c);
    if (!missing && c != "." && c != ".." && !exists(candidate)) {
      std::string found = caseMatch(path, c);
      if (!found.empty()) candidate = join(path, found);
      else missing = true;
    }
    path = candidate;
  }
  if (path.empty()) path = ".";
  if (trailing && path.back() != '/') path += '/';
  return path;
}

void setDriveMount(char drive, std::string folder) {
  int d = (drive | 0x20) - 'a';
  // A character that is no letter falls outside 0 to 25 and changes nothing.
  if (d < 0 || d >= 26) return;
  Mounts& m = mounts();
  std::lock_guard lock(m.mutex);
  m.drives[d] = std::move(folder);
}

void setShareMount(std::string_view server, std::string_view share, std::string folder) {
  std::string key = text::utf8CaseKey(std::string(server) + "\\" + std::string(share));
  Mounts& m = mounts();
  std::lock_guard lock(m.mutex);
  if (folder.empty()) m.shares.erase(key);
  else m.shares[key] = std::move(folder);
}

void resetMounts() {
  Mounts& m = mounts();
  std::lock_guard lock(m.mutex);
  m.drives = {};
  m.shares.clear();
}

std::optional<DrivePlace> drivePlace(std::string_view posix) {
  // A copy, so the realpath calls below run without the lock.
  std::array<std::string, 26> drives;
  {
    Mounts& m = mounts();
    std::lock_guard lock(m.mutex);
    drives = m.drives;
  }
  std::optional<DrivePlace> best;
  size_t bestLen = 0;
  for (int i = 0; i < 26; ++i) {
    int d = (i + 2) % 26;  // C first, A and B last
    // A mounted folder is compared as the file system names it (no "..", no links).
    std::string folder = drives[d];
    if (char* real = folder.empty() ? nullptr : ::realpath(folder.c_str(), nullptr)) {
      folder = real;
      std::free(real);
    }
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    // The character after the folder must be a slash, so /mnt/c holds /mnt/c/x but not /mnt/cd.
    // The root is "" by now and holds any absolute path with length 0.
    bool holds = posix.size() >= folder.size() && posix.compare(0, folder.size(), folder) == 0 &&
                 (posix.size() == folder.size() || posix[folder.size()] == '/');
    // Only a longer folder replaces an earlier find, so equal ones stay with the letter visited
    // first. With D at /mnt/d and the rest at the root, /mnt/d/x goes to C with length 0, then to
    // D with length 6 and the rest "x".
    if (!holds || (best && folder.size() <= bestLen)) continue;
    std::string_view rest = posix.substr(folder.size());
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    best = DrivePlace{char('A' + d), std::string(rest)};
    bestLen = folder.size();
  }
  return best;
}

std::string windowsForm(std::string_view posix, CodePage cp) {
  std::string s(posix);
  std::replace(s.begin(), s.end(), '/', '\\');
  switch (cp) {
    case CodePage::Cp852: return text::utf8ToCp852(s);
    case CodePage::Ansi: return text::utf8ToAnsi(s);
    case CodePage::Utf8: break;
  }
  return s;
}

bool isReadOnly(const std::string& posix) {
  struct stat st;
  // A file that cannot be examined reads as not read-only, so false does not show that it exists.
  if (!acceptableName(posix) || ::stat(posix.c_str(), &st) != 0) return false;
  return (st.st_mode & S_IWUSR) == 0;
}

bool setReadOnly(const std::string& posix, bool readOnly) {
  struct stat st;
  if (!acceptableName(posix) || ::stat(posix.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  // Setting and clearing need not restore the mode: 0664 becomes 0444 and then 0644, as only the
  // owner's bit comes back.
  mode = readOnly ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  return ::chmod(posix.c_str(), mode) == 0;
}

}  // namespace lk::os
