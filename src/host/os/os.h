#pragma once
// The platform boundary of the runtime: what it needs of POSIX, behind
// Windows' rules. It stands on text alone.
//
// What this folder gives (one header each):
//   path.h      the path boundary: Windows-form names to POSIX paths, read-only flags
//   file.h      the file class under tables, memos and index files
//   process.h   program starts: Windows command-line splitting, posix_spawn, no shell
//   registry.h  the registry: a file-backed hive per root, Windows' rules and codes
//   mutex.h     named mutexes that hold across the user's processes
//   tempfile.h  new owner-only files of the system's temporary folder
// and, here, the facts of the system the runtime reports (Os(), Version(), the
// tick count, the thread's last error) and the per-user runtime folder that the
// cross-process pieces share. The Windows side above it (DLL calls, the system
// DLL modules, the runtime's file functions) is in host/win. Nothing above
// src/host/ touches POSIX directly.
//
// Everything here is thread-safe. Settings made through the setters are meant
// for start-up and tests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lk::os {

// What the runtime reports about the machine and itself. Texts are plain ASCII
// or UTF-8 as the system gives them.
struct SystemFacts {
  std::string osName;         // Os(4): the product text (uname's system name)
  std::string osVersion;      // Os(5): "MM.mm.bbbb" (two-digit major and minor, then the build)
  std::string computerName;   // the machine hive's ComputerName ("" leaves the value out)
  std::string productName;    // the machine hive's ProductName ("" leaves the value out)
  std::string runtimeMajor, runtimeMinor, runtimeBuild;  // Version(1..3)
};
// The live facts: uname, gethostname (up to its first dot), the distribution's
// name from /etc/os-release, and this runtime's version.
SystemFacts liveSystemFacts();
// The facts in force (the live ones unless replaced).
SystemFacts systemFacts();
// Replaces the facts (tests); std::nullopt goes back to the live ones.
void setSystemFacts(std::optional<SystemFacts> facts);

// Milliseconds since the machine started (CLOCK_BOOTTIME), from the clock in force.
uint64_t bootMilliseconds();
// Replaces the boot clock (tests); an empty function goes back to CLOCK_BOOTTIME.
void setBootClock(std::function<uint64_t()> clock);
// GetTickCount: the boot milliseconds as Windows keeps them, 32 bits that wrap.
uint32_t tickCount();

// The thread's last-error value, as GetLastError reads it and the emulated
// Windows functions set it.
uint32_t lastError();
void setLastError(uint32_t code);
// errno as the nearest Windows error code (ENOENT 2, EACCES 5, ...).
uint32_t windowsError(int err);

// Windows error codes used across the folder.
enum : uint32_t {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorBadFormat = 11,
  kErrorNotSameDevice = 17,
  kErrorSharingViolation = 32,
  kErrorBadNetPath = 53,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorDiskFull = 112,
  kErrorInsufficientBuffer = 122,
  kErrorModNotFound = 126,
  kErrorProcNotFound = 127,
  kErrorDirNotEmpty = 145,
  kErrorInvalidName = 123,
  kErrorBadPathname = 161,
  kErrorAlreadyExists = 183,
  kErrorMoreData = 234,
  kErrorNoMoreItems = 259,
  kErrorNotOwner = 288,
  kErrorNoAccess = 998,
  kErrorBadDb = 1009,
  kErrorKeyDeleted = 1018,
};

// The user's private runtime folder: $XDG_RUNTIME_DIR/ledgerkit, else
// /tmp/ledgerkit-<uid>. Created with mode 0700 on first use and refused
// (std::nullopt) when it belongs to another user or others may write to it.
std::optional<std::string> runtimeFolder();
// Replaces the folder (tests; each test process its own); "" goes back to the default.
void setRuntimeFolder(std::string path);

// Creates a folder and its missing parents with the given mode; true when it exists afterwards.
bool makeFolders(const std::string& path, unsigned mode = 0755);
// Writes a file by a temporary file in the same folder and a rename, so that a
// reader sees the old content or the new one, never a part. fsyncs the file and
// the folder when `durable`. errno is kept on failure.
bool writeFileAtomic(const std::string& path, std::string_view content, bool durable = true, unsigned mode = 0644);
// Reads a whole file; std::nullopt (errno kept) when it cannot be read.
std::optional<std::string> readFile(const std::string& path);
// The permission bits (0777) of an existing file; std::nullopt (errno kept) when it cannot be stat'ed.
std::optional<unsigned> fileMode(const std::string& path);
// Sets the permission bits (0777) of an existing file; errno kept on failure.
bool setFileMode(const std::string& path, unsigned mode);
// Creates a file that must not exist yet, with exactly the given permission
// bits (the umask does not apply) from its first byte on: the content goes to
// a temporary file that is then linked under the name, so a reader never sees
// a part and of two creators one wins whole. False with errno EEXIST when the
// name exists; errno kept on other failures.
bool createFileExclusive(const std::string& path, std::string_view content, unsigned mode);
// Gives an existing file a second name (a hard link) in the same file system;
// false (errno kept) when the new name exists or cannot be made.
bool linkFile(const std::string& existing, const std::string& newName);
// Makes a file's content, or a folder's entries (creations, renames and
// removals in it), durable; false (errno kept) when it cannot.
bool syncPath(const std::string& path);

}  // namespace lk::os
