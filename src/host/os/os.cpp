/*
 * Answers the runtime's questions about the system and does its whole-file work on POSIX calls.
 * The facts, the boot clock and the runtime folder each have a live source and a replacement kept
 * in one State under one mutex; readers copy the replacement out under the lock and do the
 * remaining work after letting it go. The last error sits apart, one value per thread. The
 * functions that read or write whole files first refuse names acceptableName turns down, then
 * leave the reason of a failure in errno, which windowsError can turn into a Windows code.
 */
#include "host/os/os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "host/os/path.h"

namespace lk::os {
namespace {

// This runtime's own version, as Version(1..3) reports it.
constexpr const char* kRuntimeMajor = "0";
constexpr const char* kRuntimeMinor = "1";
constexpr const char* kRuntimeBuild = "0";

// The mutex guards the three members below it; an unset or empty one means the live source is in
// force.
struct State {
  std::mutex mutex;
  std::optional<SystemFacts> facts;
  std::function<uint64_t()> clock;
  std::string runtimeFolder;
};
State& state() {
  static State* s = new State;  // never destroyed: read until the process ends
  return *s;
}

// Per thread, so a failure on one thread cannot overwrite the code another is about to read; a new
// thread starts at 0.
thread_local uint32_t tLastError = 0;

std::string osRelease() {
  std::ifstream in("/etc/os-release");
  std::string line, pretty, name;
  // Strips one pair of matching quotes; the size check keeps a lone quote character from counting
  // as both ends.
  auto unquote = [](std::string v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
  };
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) == 0) pretty = unquote(line.substr(12));
    else if (line.rfind("NAME=", 0) == 0) name = unquote(line.substr(5));
  }
  return pretty.empty() ? name : pretty;
}

// Takes the leading numbers of a kernel release and ignores the rest: "6.8.0-45-generic" becomes
// "06.08.0000". Numbers that cannot be read stay 0.
std::string versionText(const char* release) {
  int major = 0, minor = 0, build = 0;
  std::sscanf(release, "%d.%d.%d", &major, &minor, &build);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", major, minor, build);
  return buf;
}

}  // namespace

SystemFacts liveSystemFacts() {
  SystemFacts f;
  struct utsname u;
  if (::uname(&u) == 0) {
    f.osName = u.sysname;
    f.osVersion = versionText(u.release);
    if (f.productName.empty()) f.productName = osRelease();
    // Last resort when os-release is missing or names nothing: system name and release, as in
    // "Linux 6.8.0".
    if (f.productName.empty()) f.productName = std::string(u.sysname) + " " + u.release;
  }
  // Zero-filled and offered one byte short, so the text ends in a zero even when the host name is
  // cut.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) {
    f.computerName = host;
    // A Windows computer name is one label: the host name up to its first dot.
    if (size_t dot = f.computerName.find('.'); dot != std::string::npos) f.computerName.resize(dot);
  }
  f.runtimeMajor = kRuntimeMajor;
  f.runtimeMinor = kRuntimeMinor;
  f.runtimeBuild = kRuntimeBuild;
  return f;
}

SystemFacts systemFacts() {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (s.facts) return *s.facts;
  }
  // Gathered once, on the first call without a replacement, so a host name changed later is not
  // seen here; liveSystemFacts asks the system again.
  static const SystemFacts live = liveSystemFacts();
  return live;
}

void setSystemFacts(std::optional<SystemFacts> facts) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.facts = std::move(facts);
}

uint64_t bootMilliseconds() {
  State& s = state();
  std::function<uint64_t()> clock;
  {
    std::lock_guard lock(s.mutex);
    clock = s.clock;
  }
  // Called on a copy after the lock is gone: a replacement clock that itself used these functions
  // would otherwise lock the same mutex twice.
  if (clock) return clock();
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

void setBootClock(std::function<uint64_t()> clock) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.clock = std::move(clock);
}

// The cast keeps the low 32 bits, so the count returns to 0 after 4294967296 ms, about 49.7 days.
uint32_t tickCount() { return uint32_t(bootMilliseconds()); }

uint32_t lastError() { return tLastError; }
void setLastError(uint32_t code) { tLastError = code; }

// Several errno values share one code, so the mapping cannot be reversed; a value without a case
// of its own reads as access denied.
uint32_t windowsError(int err) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case ENOEXEC: return kErrorBadFormat;
    case EXDEV: return kErrorNotSameDevice;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case EEXIST: return kErrorAlreadyExists;
    case EINVAL: return kErrorInvalidParameter;
    case ENOSPC: return kErrorDiskFull;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ENAMETOOLONG: return kErrorBadPathname;
    default: return kErrorAccessDenied;
  }
}

std::optional<std::string> runtimeFolder() {
  State& s = state();
  std::string folder;
  {
    std::lock_guard lock(s.mutex);
    folder = s.runtimeFolder;
  }
  if (folder.empty()) {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    // A relative XDG_RUNTIME_DIR is ignored: the folder would depend on each process's current
    // folder and no longer be shared.
    if (xdg && *xdg == '/') folder = std::string(xdg) + "/ledgerkit";
    else folder = "/tmp/ledgerkit-" + std::to_string(::getuid());
  }
  if (!makeFolders(folder, 0700)) return std::nullopt;
  struct stat st;
  // lstat, not stat: makeFolders is content with a link to a folder, but here a link under that
  // name is refused.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  // Another user's folder, or one others may write to, could feed us their windows and locks.
  if (st.st_uid != ::getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::nullopt;
  return folder;
}

void setRuntimeFolder(std::string path) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.runtimeFolder = std::move(path);
}

namespace {
// A POSIX name the system would read differently from the caller (a zero byte
// inside): refused with EINVAL.
bool refused(const std::string& path) {
  if (acceptableName(path)) return false;
  errno = EINVAL;
  return true;
}

// Writes the whole content to the descriptor; errno kept on failure.
bool writeAll(int fd, std::string_view content) {
  const char* p = content.data();
  size_t left = content.size();
  // A write may take only part of the content, so the loop moves on by what was taken; one
  // interrupted by a signal is tried again.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= size_t(n);
  }
  return true;
}
}  // namespace

bool makeFolders(const std::string& path, unsigned mode) {
  if (path.empty() || refused(path)) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // The search starts before the last character so that a trailing slash does not count: for
  // "/a/b/" it starts at index 3, finds the slash at 2 and makes "/a" first.
  size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
  if (slash != std::string::npos && slash > 0) {
    // Parents get the owner's full rights whatever the mode, because the next level has to be
    // created inside them.
    if (!makeFolders(path.substr(0, slash), mode | 0700)) return false;
  }
  if (::mkdir(path.c_str(), mode) == 0) return true;
  // Another process may have made the folder between the stat and the mkdir; that is success too,
  // provided it is a folder.
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The new file takes the place of the old one, so its permission bits come from `mode` less the
// umask, not from the file replaced; fileMode reads those for a caller who wants to keep them.
bool writeFileAtomic(const std::string& path, std::string_view content, bool durable, unsigned mode) {
  if (refused(path)) return false;
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  // Beside the target, since rename works only within one file system; process and thread id keep
  // concurrent writers off each other's temporary file.
  std::string tmp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(::gettid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  if (!writeAll(fd, content)) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    errno = e;
    return false;
  }
  if ((durable && ::fsync(fd) != 0) || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    return false;
  }
  // The new name is an entry of the folder, which the fsync of the file does not cover.
  if (durable) {
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return true;
}

std::optional<unsigned> fileMode(const std::string& path) {
  if (refused(path)) return std::nullopt;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return unsigned(st.st_mode & 0777);
}

bool setFileMode(const std::string& path, unsigned mode) {
  if (refused(path)) return false;
  return ::chmod(path.c_str(), mode & 0777) == 0;
}

bool createFileExclusive(const std::string& path, std::string_view content, unsigned mode) {
  if (refused(path)) return false;
  std::string tmp = path + ".new" + std::to_string(::getpid()) + "-" + std::to_string(::gettid());
  // Opened with no more than the owner's share of `mode`. The descriptor stays writable even if
  // those bits deny writing, and fchmod then sets the exact bits regardless of the umask.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600 & mode);
  if (fd < 0) return false;
  auto fail = [&] {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    errno = e;
    return false;
  };
  if (::fchmod(fd, mode & 0777) != 0 || !writeAll(fd, content) || ::fsync(fd) != 0) return fail();
  ::close(fd);
  // link fails with EEXIST when the name is taken, where rename would replace the file.
  int rc = ::link(tmp.c_str(), path.c_str());
  // Saved because removing the temporary name may change errno.
  int e = errno;
  ::unlink(tmp.c_str());
  errno = e;
  return rc == 0;
}

bool linkFile(const std::string& existing, const std::string& newName) {
  if (refused(existing) || refused(newName)) return false;
  return ::link(existing.c_str(), newName.c_str()) == 0;
}

bool syncPath(const std::string& path) {
  if (refused(path)) return false;
  // Opening for reading is enough for fsync and also works for a folder, which cannot be opened
  // for writing.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  int e = errno;
  ::close(fd);
  errno = e;
  return ok;
}

std::optional<std::string> readFile(const std::string& path) {
  if (refused(path)) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  // One allocation for a regular file, not a copy per doubling of a large one.
  struct stat st{};
  // The size is only a hint: the loop reads until the end, so a file that grows, or reports size 0
  // as those under /proc do, is still read whole.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(size_t(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      errno = e;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

}  // namespace lk::os
