#pragma once
// Program starts: a Windows command line split by Windows' own rules into an
// argument vector and started with posix_spawn. No shell ever sees the text, so
// quotes, ";", "|" and "$" in it are plain characters of the arguments.
//
// The program's name goes through the path boundary when it holds a separator
// or a drive; a bare name is looked for on PATH. A name ending in ".exe" that is
// not found is tried again without it. A script starts like any program, by its
// "#!" line. Children that nobody waits for are reaped on the next start.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/os/path.h"

namespace lk::os {

// Splits a command line as Windows programs do: the program name ends at the
// first blank, or at its closing quote when it begins with one; then blanks
// separate arguments, "..." groups, 2n backslashes before a quote give n
// backslashes and a grouping quote, 2n+1 give n and a literal quote, "" inside
// a group gives a literal quote, and other backslashes are literal.
std::vector<std::string> splitCommandLine(std::string_view line);

// The file a program name stands for (POSIX, UTF-8), or std::nullopt.
std::optional<std::string> findProgram(std::string_view name, CodePage cp = CodePage::Cp852);

struct SpawnOptions {
  CodePage codePage = CodePage::Cp852;  // of the argument texts and the folder
  std::string workingFolder;            // Windows form; "" keeps the current one
  bool wait = false;                    // true: wait for the end and give its exit code
  bool ownGroup = false;                // the child leads a process group of its own
};

struct SpawnResult {
  bool started = false;
  pid_t pid = -1;
  int exitCode = -1;      // when waited for: the exit status, or 128 + signal
  uint32_t error = 0;     // the Windows error code when not started
};

// Starts argv[0] with the arguments (each in the options' code page, converted to UTF-8).
SpawnResult spawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// The program that opens documents and addresses with their associated
// application (ShellExecute's "open"): its argument vector (UTF-8), the target appended.
// Default {"xdg-open"}; LK_OPENER, when set, names another program.
std::vector<std::string> documentOpener();
void setDocumentOpener(std::vector<std::string> argv);

// Waits for a child started without `wait`; its exit code, or std::nullopt when
// the time-out (milliseconds, negative = none) passes first.
std::optional<int> waitProcess(pid_t pid, int timeoutMs = -1);

// Whether a child started without `wait` has ended: its exit code, or
// std::nullopt while it runs. From the first call on the child is the
// caller's alone to reap (no later start reaps it), so its pid cannot pass to
// another process before the caller has seen it end or has ended it.
std::optional<int> pollProcess(pid_t pid);

// Ends a child started without `wait` (with its whole group when it was
// started as a group's leader) and reaps it.
void terminateProcess(pid_t pid, bool group);

}  // namespace lk::os
