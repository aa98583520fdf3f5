// KERNEL32: files, mutexes, program starts, the tick count and the last error.
#include <sys/stat.h>
#include <sys/time.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/os/mutex.h"
#include "host/os/os.h"
#include "host/os/path.h"
#include "host/os/process.h"
#include "host/win/dll.h"
#include "host/win/modules.h"

namespace lk::win {

// The Windows side speaks in the platform's codes, paths and facts.
using namespace os;
namespace {

int32_t fail(uint32_t error) {
  setLastError(error);
  return 0;
}

int32_t ok() {
  setLastError(kErrorSuccess);
  return 1;
}

// The POSIX path of an ANSI path argument; std::nullopt sets the last error.
std::optional<std::string> pathArg(DllArgs& a, size_t i) {
  // The text as the caller holds it, before the pointer rules cut it at a zero byte.
  if (a[i].isChar() && !acceptableName(a[i].str())) {
    setLastError(kErrorInvalidName);
    return std::nullopt;
  }
  auto t = a.text(i);
  if (!t) {
    setLastError(a.isBadPointer(i) ? kErrorNoAccess : kErrorInvalidParameter);
    return std::nullopt;
  }
  if (t->empty()) {
    setLastError(kErrorPathNotFound);
    return std::nullopt;
  }
  auto p = posixPath(*t, CodePage::Ansi);
  if (!p) setLastError(kErrorBadNetPath);
  return p;
}

// ENOENT for the file itself, or for a folder on the way to it.
uint32_t missingError(const std::string& p) {
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return kErrorFileNotFound;
  struct stat st;
  return ::stat(p.substr(0, slash).c_str(), &st) == 0 ? kErrorFileNotFound : kErrorPathNotFound;
}

std::string withoutTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

int32_t deleteFile(DllArgs& a) {
  auto p = pathArg(a, 0);
  if (!p) return 0;
  struct stat st;
  if (::lstat(p->c_str(), &st) != 0) return fail(missingError(*p));
  if (S_ISDIR(st.st_mode)) return fail(kErrorAccessDenied);
  // Windows refuses to delete a read-only file; unlink would not.
  if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return fail(kErrorAccessDenied);
  if (::unlink(p->c_str()) != 0) return fail(windowsError(errno));
  return ok();
}

int32_t removeDirectory(DllArgs& a) {
  auto p = pathArg(a, 0);
  if (!p) return 0;
  std::string d = withoutTrailingSlash(*p);
  struct stat st;
  if (::lstat(d.c_str(), &st) != 0) return fail(missingError(d));
  if (S_ISLNK(st.st_mode)) {
    // A link to a folder goes, never what it points to.
    struct stat target;
    if (::stat(d.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return fail(267);
    if (::unlink(d.c_str()) != 0) return fail(windowsError(errno));
    return ok();
  }
  if (!S_ISDIR(st.st_mode)) return fail(267);  // ERROR_DIRECTORY
  if ((st.st_mode & S_IWUSR) == 0) return fail(kErrorAccessDenied);
  if (::rmdir(d.c_str()) != 0) return fail(errno == EEXIST ? kErrorDirNotEmpty : windowsError(errno));
  return ok();
}

// Copies a regular file's bytes, mode and times to `target` through a temporary file.
uint32_t copyFile(const std::string& source, const std::string& target, bool failIfExists) {
  struct stat ss;
  if (::stat(source.c_str(), &ss) != 0) return missingError(source);
  if (!S_ISREG(ss.st_mode)) return kErrorAccessDenied;
  struct stat ts;
  bool targetThere = ::stat(target.c_str(), &ts) == 0;
  if (targetThere) {
    if (failIfExists) return kErrorFileExists;
    if (S_ISDIR(ts.st_mode) || (ts.st_mode & S_IWUSR) == 0) return kErrorAccessDenied;
    if (ts.st_dev == ss.st_dev && ts.st_ino == ss.st_ino) return kErrorSharingViolation;
  }
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return windowsError(errno);
  std::string tmp = target + ".lkcopy" + std::to_string(::getpid());
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return e == ENOENT ? kErrorPathNotFound : windowsError(e);
  }
  char buf[65536];
  uint32_t error = 0;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = windowsError(errno);
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        error = windowsError(errno);
        break;
      }
      done += w;
    }
    if (error) break;
  }
  ::close(in);
  if (!error) {
    ::fchmod(out, ss.st_mode & 07777);
    timespec times[2] = {ss.st_atim, ss.st_mtim};
    ::futimens(out, times);
    if (::fsync(out) != 0) error = windowsError(errno);
  }
  if (::close(out) != 0 && !error) error = windowsError(errno);
  if (!error && failIfExists) {
    // link() refuses an existing name, so a file that appeared meanwhile is kept.
    if (::link(tmp.c_str(), target.c_str()) != 0) error = errno == EEXIST ? kErrorFileExists : windowsError(errno);
  } else if (!error && ::rename(tmp.c_str(), target.c_str()) != 0) {
    error = windowsError(errno);
  }
  ::unlink(tmp.c_str());
  return error;
}

int32_t copyFileA(DllArgs& a) {
  auto s = pathArg(a, 0);
  if (!s) return 0;
  auto t = pathArg(a, 1);
  if (!t) return 0;
  if (uint32_t e = copyFile(*s, *t, a.num(2) != 0)) return fail(e);
  return ok();
}


int32_t moveFileA(DllArgs& a) {
  auto s = pathArg(a, 0);
  if (!s) return 0;
  auto t = pathArg(a, 1);
  if (!t) return 0;
  std::string from = withoutTrailingSlash(*s), to = withoutTrailingSlash(*t);
  struct stat ss;
  if (::lstat(from.c_str(), &ss) != 0) return fail(missingError(from));
  // MoveFile never replaces: an existing target is refused, atomically.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return ok();
  int e = errno;
  if (e == EEXIST) return fail(kErrorAlreadyExists);
  if (e == EINVAL || e == ENOSYS) {
    // A file system without RENAME_NOREPLACE: check, then rename.
    struct stat ts;
    if (::lstat(to.c_str(), &ts) == 0) return fail(kErrorAlreadyExists);
    if (::rename(from.c_str(), to.c_str()) == 0) return ok();
    e = errno;
  }
  if (e == EXDEV) {
    if (S_ISDIR(ss.st_mode)) return fail(kErrorNotSameDevice);
    if (uint32_t c = copyFile(from, to, true)) return fail(c);
    if (::unlink(from.c_str()) != 0) return fail(windowsError(errno));
    return ok();
  }
  if (e == ENOENT) return fail(kErrorPathNotFound);
  return fail(windowsError(e));
}

int32_t winExec(DllArgs& a) {
  auto cmd = a.text(0);
  if (!cmd) return 0;  // ERROR_OUT_OF_RESOURCES, as WinExec reports a missing line
  if (a[0].isChar() && a[0].str().find('\0') != std::string::npos) {
    setLastError(kErrorInvalidName);
    return 2;  // a line cut short at its zero byte would start another program
  }
  std::vector<std::string> argv = splitCommandLine(*cmd);
  if (argv.empty()) return kErrorFileNotFound;
  SpawnOptions o;
  o.codePage = CodePage::Ansi;
  SpawnResult r = spawnProcess(argv, o);
  if (!r.started) {
    setLastError(r.error);
    return r.error == kErrorPathNotFound ? 3 : r.error == kErrorBadFormat ? 11 : 2;
  }
  setLastError(kErrorSuccess);
  return 33;
}

int32_t createMutexA(DllArgs& a) {
  auto name = a.text(2);
  return int32_t(createMutex(a.num(1) != 0, name ? *name : std::string()));
}

int32_t openMutexA(DllArgs& a) {
  auto name = a.text(2);
  if (!name) return fail(kErrorInvalidParameter);
  return int32_t(openMutex(*name));
}

}  // namespace

void registerKernel32() {
  addDllFunction("KERNEL32", "DeleteFileA", deleteFile);
  addDllFunction("KERNEL32", "RemoveDirectoryA", removeDirectory);
  addDllFunction("KERNEL32", "CopyFileA", copyFileA);
  addDllFunction("KERNEL32", "MoveFileA", moveFileA);
  addDllFunction("KERNEL32", "WinExec", winExec);
  addDllFunction("KERNEL32", "CreateMutexA", createMutexA);
  addDllFunction("KERNEL32", "OpenMutexA", openMutexA);
  addDllFunction("KERNEL32", "ReleaseMutex", [](DllArgs& a) { return int32_t(releaseMutex(a.unum(0)) ? 1 : 0); });
  addDllFunction("KERNEL32", "WaitForSingleObject",
                 [](DllArgs& a) { return int32_t(waitForMutex(a.unum(0), a.unum(1))); });
  addDllFunction("KERNEL32", "CloseHandle", [](DllArgs& a) { return int32_t(closeMutexHandle(a.unum(0)) ? 1 : 0); });
  addDllFunction("KERNEL32", "GetLastError", [](DllArgs&) { return int32_t(lastError()); });
  addDllFunction("KERNEL32", "GetTickCount", [](DllArgs&) { return int32_t(tickCount()); });
}

}  // namespace lk::win
