/*
 * Implements the runtime's file functions and its sleep on POSIX calls. A function that takes a
 * name first refuses one with a zero byte, then turns the code page 852 name into a POSIX path and
 * reports ordinary failures through its return value. The existence test and both listing
 * functions share one directory scan, which builds attribute letters per entry, filters on them
 * and sorts. The attribute query reuses the same letters and maps them to bits. The only state
 * kept between calls is the replaceable sleeper, guarded by a mutex.
 */
#include "host/win/files.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "host/builtins/builtins.h"
#include "host/date/date.h"
#include "host/functions/functions.h"
#include "host/os/file.h"
#include "host/os/os.h"
#include "host/os/path.h"
#include "host/os/tempfile.h"
#include "host/text/text.h"

namespace lk::win {

// The Windows side speaks in the platform's codes, paths and facts.
using namespace os;
namespace {

// Gives nullopt for a non-text or empty name as well as for one posixPath refuses, so callers need
// a single check before touching the disk.
std::optional<std::string> resolve(const Value& name) {
  if (!name.isChar() || name.str().empty()) return std::nullopt;
  return posixPath(name.str(), CodePage::Cp852);
}

// A name argument the boundary refuses (a zero byte inside; see path.h): the
// function raises an argument error before it touches anything.
bool refusedName(const Value& v) { return v.isChar() && v.str().find('\0') != std::string::npos; }
constexpr std::string_view kRefusedName = "refuses a file name holding a zero byte";

bool hiddenName(const std::string& base) { return base.size() > 1 && base[0] == '.' && base != ".."; }

// Attribute letters of one entry, "" when it does not exist.
std::string lettersOf(const std::string& path, const std::string& base, struct stat* out) {
  // lstat sees the link itself and stat what it points to; both are needed to report L together
  // with the target's type, write bit, size and time. A dangling link falls back to its own data
  // and comes out as "AL".
  struct stat ls {}, st {};
  if (::lstat(path.c_str(), &ls) != 0) return {};
  bool link = S_ISLNK(ls.st_mode);
  bool target = ::stat(path.c_str(), &st) == 0;
  if (!target) st = ls;  // a dangling link is still an entry
  std::string r = (target && S_ISDIR(st.st_mode)) ? "D" : "A";
  if (hiddenName(base)) r += 'H';
  if ((st.st_mode & S_IWUSR) == 0) r += 'R';
  if (link) r += 'L';
  if (out) *out = st;
  return r;
}

// Only D and H hold an entry back; R and L never do. A hidden folder "DH" needs both letters asked
// for. The caller must pass them in upper case.
bool wanted(const std::string& letters, const std::string& askedUpper) {
  if (letters.find('D') != std::string::npos && askedUpper.find('D') == std::string::npos) return false;
  if (letters.find('H') != std::string::npos && askedUpper.find('H') == std::string::npos) return false;
  return true;
}

DirEntry entryOf(const std::string& base, const struct stat& st, const std::string& letters) {
  DirEntry e;
  e.name852 = text::utf8ToCp852(base);
  e.size = letters.find('D') != std::string::npos ? 0 : (long long)st.st_size;
  std::time_t t = st.st_mtime;
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm counts years from 1900 and months from 0, so 124 and 2 become March 2024.
  e.date = date::fromYmd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  e.time = buf;
  e.attributes = letters;
  return e;
}

Value rowsOf(const std::vector<DirEntry>& entries) {
  std::vector<Value> rows;
  rows.reserve(entries.size());
  for (const DirEntry& e : entries)
    rows.push_back(Value::array({Value(e.name852), Value(e.size), Value(e.date), Value(e.time), Value(e.attributes)}));
  return Value::array(std::move(rows));
}

std::mutex gSleepMutex;
// Empty means the real clock is used. Read and replace it only under gSleepMutex.
std::function<void(long long)> gSleeper;

}  // namespace

std::vector<DirEntry> listDirectory(const std::string& mask852, const std::string& attributes) {
  std::vector<DirEntry> out;
  auto p = resolve(Value(mask852));
  if (!p) return out;
  std::string asked = upperName(attributes);
  size_t slash = p->find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : p->substr(0, slash == 0 ? 1 : slash);
  std::string mask = slash == std::string::npos ? *p : p->substr(slash + 1);
  if (mask.empty()) mask = "*";
  // Without a wildcard one lookup replaces the scan, and the entry carries the name as the mask
  // spells it.
  if (mask.find_first_of("*?") == std::string::npos) {
    struct stat st {};
    std::string letters = lettersOf(*p, mask, &st);
    if (!letters.empty() && wanted(letters, asked)) out.push_back(entryOf(mask, st, letters));
    return out;
  }
  // fnmatch would demand a dot for "*.*", so both match-everything masks bypass it.
  bool all = mask == "*.*" || mask == "*";
  // fnmatch compares case here, so the mask and each entry name are folded the same way first.
  std::string key = text::utf8CaseKey(mask);
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  std::vector<std::pair<std::string, DirEntry>> found;
  while (dirent* e = ::readdir(d)) {
    std::string base = e->d_name;
    std::string baseKey = text::utf8CaseKey(base);
    if (!all && ::fnmatch(key.c_str(), baseKey.c_str(), 0) != 0) continue;
    struct stat st {};
    std::string letters = lettersOf(folder + "/" + base, base, &st);
    // Empty letters mean the entry vanished between readdir and lstat; it is skipped.
    if (letters.empty() || !wanted(letters, asked)) continue;
    found.emplace_back(baseKey, entryOf(base, st, letters));
  }
  ::closedir(d);
  std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

void sleepHundredths(long long hundredths) {
  std::function<void(long long)> s;
  {
    // The sleeper is copied under the lock and called after its release, so a long wait blocks
    // nobody and the sleeper may itself call setSleeper.
    std::lock_guard lock(gSleepMutex);
    s = gSleeper;
  }
  if (s) {
    s(hundredths);
    return;
  }
  // Clamped to some twenty years, so the milliseconds cannot overflow.
  if (hundredths > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(hundredths, 1LL << 36) * 10));
}

void setSleeper(std::function<void(long long)> sleeper) {
  std::lock_guard lock(gSleepMutex);
  gSleeper = std::move(sleeper);
}

Value FEXISTS(Args a) {
  if (!a[0].isChar()) return argError("FEXISTS", a, "expects a file name");
  if (refusedName(a[0])) return argError("FEXISTS", a, kRefusedName);
  std::string asked = a[1].isChar() ? a[1].str() : "";
  return Value(!listDirectory(a[0].str(), asked).empty());
}

Value FILE(Args a) { return FEXISTS(a); }

Value DIRECTORY(Args a) {
  if (!a[0].isNil() && !a[0].isChar()) return argError("DIRECTORY", a, "expects a mask");
  if (refusedName(a[0])) return argError("DIRECTORY", a, kRefusedName);
  std::string mask = a[0].isChar() ? a[0].str() : "*.*";
  return rowsOf(listDirectory(mask, a[1].isChar() ? a[1].str() : ""));
}

// ADIR(mask, @names, @sizes, @dates, @times, @attributes): the count of entries,
// with each array the caller passes filled as far as it reaches.
Value ADIR(Args a) {
  if (refusedName(a[0])) return argError("ADIR", a, kRefusedName);
  std::string mask = a[0].isChar() ? a[0].str() : "*.*";
  // Passing the attributes array also brings folders and hidden entries into the listing, which
  // changes the count and the rows of every other array.
  bool withFolders = a[5].isArray();
  std::vector<DirEntry> entries = listDirectory(mask, withFolders ? "DH" : "");
  for (size_t col = 1; col <= 5; ++col) {
    if (!a[col].isArray()) continue;
    auto& items = a[col].arr()->items;
    // Arrays are never grown: with 5 entries and an array of 3, the first three are stored and 5
    // is still returned, so a caller can size its arrays from a first call.
    for (size_t i = 0; i < items.size() && i < entries.size(); ++i) {
      const DirEntry& e = entries[i];
      switch (col) {
        case 1: items[i] = Value(e.name852); break;
        case 2: items[i] = Value(e.size); break;
        case 3: items[i] = Value(e.date); break;
        case 4: items[i] = Value(e.time); break;
        default: items[i] = Value(e.attributes);
      }
    }
  }
  return Value((long long)entries.size());
}

Value CREATEDIR(Args a) {
  if (refusedName(a[0])) return argError("CREATEDIR", a, kRefusedName);
  auto p = resolve(a[0]);
  if (!p) return Value(3);
  if (::mkdir(p->c_str(), 0777) == 0) return Value(0);
  // A missing parent folder is "path not found" to Windows, not "file not found".
  return Value(errno == ENOENT ? 3 : int(windowsError(errno)));
}

Value MEMOWRIT(Args a) {
  if (refusedName(a[0])) return argError("MEMOWRIT", a, kRefusedName);
  auto p = resolve(a[0]);
  if (!p || !a[1].isChar()) return Value(false);
  // Opening with "wb" empties an existing file at once, so a write that fails later does not bring
  // the old content back.
  std::FILE* f = std::fopen(p->c_str(), "wb");
  if (!f) return Value(false);
  const std::string& s = a[1].str();
  bool ok = std::fwrite(s.data(), 1, s.size(), f) == s.size();
  // fclose stands first so that it runs even after a short write; it also flushes, so a full disk
  // may show up only here.
  ok = (std::fclose(f) == 0) && ok;
  return Value(ok);
}

Value MEMOREAD(Args a) {
  if (refusedName(a[0])) return argError("MEMOREAD", a, kRefusedName);
  auto p = resolve(a[0]);
  if (!p) return Value("");
  std::FILE* f = std::fopen(p->c_str(), "rb");
  if (!f) return Value("");
  std::string s;
  char buf[65536];
  size_t n;
  // A device (/dev/zero) or a growing file has no end to wait for: the text limit is one.
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // Tested before appending, so the text never passes the limit, while one of exactly
    // kMaxTextLength bytes is still accepted.
    if (s.size() + n > kMaxTextLength) {
      std::fclose(f);
      return argError("MEMOREAD", a, "result too long");
    }
    s.append(buf, n);
  }
  std::fclose(f);
  return Value(std::move(s));
}

Value FILEATTR(Args a) {
  if (refusedName(a[0])) return argError("FILEATTR", a, kRefusedName);
  auto p = resolve(a[0]);
  if (!p) return Value(-1);
  size_t slash = p->find_last_of('/');
  std::string letters = lettersOf(*p, slash == std::string::npos ? *p : p->substr(slash + 1), nullptr);
  if (letters.empty()) return Value(-1);
  int bits = 0;
  // A hidden read-only file "AHR" gives 32 + 2 + 1 = 35; a link to a folder "DL" gives 16 + 1024 =
  // 1040.
  for (char c : letters) bits |= c == 'R' ? 1 : c == 'H' ? 2 : c == 'D' ? 16 : c == 'A' ? 32 : c == 'L' ? 1024 : 0;
  return Value(bits);
}

Value SETFATTR(Args a) {
  if (refusedName(a[0])) return argError("SETFATTR", a, kRefusedName);
  auto p = resolve(a[0]);
  if (!p || !a[1].isNum()) return Value(87);
  // Only bit 1 of the number counts: set makes the file read-only, clear makes it writable, and
  // other bits are ignored.
  return Value(setReadOnly(*p, (a[1].intOr(0) & 1) != 0) ? 0 : 2);
}

Value FSIZE(Args a) {
  if (refusedName(a[0])) return argError("FSIZE", a, kRefusedName);
  auto p = resolve(a[0]);
  struct stat st {};
  // stat follows links, so a link gives its target's size and a dangling one -1, although a
  // listing still shows it.
  if (!p || ::stat(p->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return Value(-1);
  return Value((long long)st.st_size);
}

Value GETUNIQUEFILENAME(Args) {
  try {
    // The zero is added as a one-character string because a "\0" literal would append nothing.
    return Value(os::windowsForm(os::createUniqueTempFile(), os::CodePage::Cp852) + std::string(1, '\0'));
  } catch (const os::FileError& e) {
    os::setLastError(os::windowsError(e.osCode()));
    return Value("");
  }
}

Value SLEEP(Args a) {
  sleepHundredths(a[0].isNum() ? a[0].intOr(0) : 0);
  return Value();
}

}  // namespace lk::win
