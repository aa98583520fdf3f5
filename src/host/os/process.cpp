/*
 * Starts programs with posix_spawn and collects their exit codes. spawnProcess looks the program
 * up through findProgram, converts the arguments to UTF-8, and either waits itself or puts the pid
 * on a shared list. Each start first sweeps that list, so finished children nobody asks about do
 * not pile up as zombies. waitProcess, pollProcess and terminateProcess take a pid off the list
 * before they wait for it, so that a later sweep leaves its exit status to them.
 */
#include "host/os/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "host/os/os.h"
#include "host/text/text.h"

extern char** environ;

namespace lk::os {
namespace {

std::mutex gChildrenMutex;
// Children started without waiting whose status nobody has claimed; touch it only under
// gChildrenMutex.
std::set<pid_t>& unwaited() {
  static std::set<pid_t>* s = new std::set<pid_t>;
  return *s;
}

void reapFinished() {
  std::lock_guard lock(gChildrenMutex);
  for (auto it = unwaited().begin(); it != unwaited().end();) {
    int status;
    pid_t r = ::waitpid(*it, &status, WNOHANG);
    // ECHILD means the status was collected elsewhere, so the entry is dropped as well; a child
    // still running gives 0 and stays.
    if (r == *it || (r < 0 && errno == ECHILD)) it = unwaited().erase(it);
    else ++it;
  }
}

bool isExecutable(const std::string& p) {
  struct stat st;
  // The regular-file test is needed because a folder one may enter also passes X_OK.
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

bool endsWithExe(std::string_view s) {
  if (s.size() < 4) return false;
  std::string tail = text::utf8CaseKey(s.substr(s.size() - 4));
  return tail == ".EXE";
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by a signal reports 128 plus its number, as shells do: SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < line.size() && blank(line[i])) ++i;
  if (i >= line.size()) return out;
  // The program name: no escapes.
  std::string prog;
  if (line[i] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') prog += line[i++];
    if (i < line.size()) ++i;
  }
  while (i < line.size() && !blank(line[i])) prog += line[i++];
  out.push_back(prog);
  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size()) {
      char c = line[i];
      if (c == '\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') {
          ++n;
          ++i;
        }
        if (i < line.size() && line[i] == '"') {
          // Before a quote, backslashes count in pairs. Two give one backslash and leave the quote
          // to open or close a quoted part; three give one backslash and a literal quote.
          // Elsewhere, as in C:\dir, they stay as they are.
          arg.append(n / 2, '\\');
          if (n % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        // Inside quotes, a doubled quote stands for one literal quote and the quoted part goes on.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && blank(c)) break;
      arg += c;
      ++i;
    }
    // Added even when empty, so "" on the line yields an empty argument; an unclosed quote runs to
    // the end of the line.
    out.push_back(arg);
  }
  return out;
}

std::optional<std::string> findProgram(std::string_view name, CodePage cp) {
  if (name.empty() || !acceptableName(name)) return std::nullopt;
  bool hasPath = name.find_first_of("\\/") != std::string_view::npos ||
                 (name.size() >= 2 && name[1] == ':');
  auto tryName = [&](std::string_view n) -> std::optional<std::string> {
    if (hasPath) {
      auto p = posixPath(n, cp);
      if (p && isExecutable(*p)) return p;
      return std::nullopt;
    }
    std::string u = toUtf8(n, cp);
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t b = 0;
    // The bound includes dirs.size() so that an empty last entry is seen: "/bin:" gives "/bin" and
    // then ".", an empty entry meaning the current folder.
    while (b <= dirs.size()) {
      size_t e = dirs.find(':', b);
      if (e == std::string::npos) e = dirs.size();
      std::string d = e > b ? dirs.substr(b, e - b) : std::string(1, '.');
      std::string full = d + "/" + u;
      if (isExecutable(full)) return full;
      b = e + 1;
    }
    return std::nullopt;
  };
  if (auto p = tryName(name)) return p;
  // The name as given goes first, so a real "tool.exe" wins over "tool"; the shorter name is the
  // fallback for callers that use Windows names.
  if (endsWithExe(name)) return tryName(name.substr(0, name.size() - 4));
  return std::nullopt;
}

SpawnResult spawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
  reapFinished();
  SpawnResult r;
  if (argv.empty() || argv[0].empty()) {
    r.error = kErrorFileNotFound;
    return r;
  }
  // An argument holding a zero byte would reach the program cut short there.
  for (const std::string& arg : argv)
    if (arg.find('\0') != std::string::npos) {
      r.error = kErrorInvalidName;
      return r;
    }
  auto program = findProgram(argv[0], options.codePage);
  if (!program) {
    bool hasPath = argv[0].find_first_of("\\/") != std::string::npos;
    r.error = hasPath ? kErrorPathNotFound : kErrorFileNotFound;
    if (hasPath) {
      // A file that is there but cannot run is a format error, as Windows reports it.
      auto p = posixPath(argv[0], options.codePage);
      struct stat st;
      if (p && ::stat(p->c_str(), &st) == 0) r.error = S_ISREG(st.st_mode) ? kErrorBadFormat : kErrorAccessDenied;
      else r.error = kErrorFileNotFound;
    }
    return r;
  }
  std::vector<std::string> args;
  args.reserve(argv.size());
  for (const std::string& a : argv) args.push_back(toUtf8(a, options.codePage));
  // These pointers lead into the strings of `args`, which must not be changed or resized until
  // posix_spawn has returned. The null ends the list.
  std::vector<char*> cargv;
  for (std::string& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string folder;
  if (!options.workingFolder.empty()) {
    auto f = posixPath(options.workingFolder, options.codePage);
    struct stat st;
    if (!f || ::stat(f->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      posix_spawn_file_actions_destroy(&actions);
      r.error = kErrorPathNotFound;
      return r;
    }
    folder = *f;
    // The change of folder happens in the child; this process's current folder, shared by its
    // threads, is left alone.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (options.ownGroup) {
    // Group 0 makes the child the leader of a new group numbered like its pid, which is what
    // terminateProcess relies on to reach its descendants with -pid.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  }
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so rc is translated below and not errno.
  int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, cargv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    r.error = rc == ENOEXEC ? kErrorBadFormat : windowsError(rc);
    return r;
  }
  r.started = true;
  r.pid = pid;
  if (options.wait) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exitCode = exitCodeOf(status);
  } else {
    // From here on a later start may collect the exit status, until one of the functions below
    // takes the pid off the list.
    std::lock_guard lock(gChildrenMutex);
    unwaited().insert(pid);
  }
  return r;
}

namespace {
std::mutex gOpenerMutex;
std::vector<std::string> gOpener;
}  // namespace

std::vector<std::string> documentOpener() {
  std::lock_guard lock(gOpenerMutex);
  if (!gOpener.empty()) return gOpener;
  const char* env = std::getenv("LK_OPENER");
  // The whole value is one program name; it is not split into arguments.
  if (env && *env) return {env};
  return {"xdg-open"};
}

// An empty vector brings back LK_OPENER or, without it, xdg-open.
void setDocumentOpener(std::vector<std::string> argv) {
  std::lock_guard lock(gOpenerMutex);
  gOpener = std::move(argv);
}

// A negative time-out waits without limit and 0 asks once. The result is empty on time-out and -1
// when the child cannot be waited for, for instance because its status was already collected.
std::optional<int> waitProcess(pid_t pid, int timeoutMs) {
  {
    std::lock_guard lock(gChildrenMutex);
    unwaited().erase(pid);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  int delay = 1;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
    if (r == pid) return exitCodeOf(status);
    if (r < 0 && errno != EINTR) return -1;
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) {
      // Back on the list, so that a child nobody waits for again is still reaped by a later start.
      std::lock_guard lock(gChildrenMutex);
      unwaited().insert(pid);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // The pause grows 1, 2, 4, 8, 16 and then stays at 20 ms: short programs are noticed quickly,
    // long ones cost few wake-ups.
    delay = std::min(delay * 2, 20);
  }
}

std::optional<int> pollProcess(pid_t pid) {
  {
    std::lock_guard lock(gChildrenMutex);
    unwaited().erase(pid);
  }
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return exitCodeOf(status);
    // Still running: the pid stays off the list, unlike after a time-out in waitProcess, so its
    // status is kept for the next poll.
    if (r == 0) return std::nullopt;
    // Reaped already (by a start before the first call): it has ended.
    if (errno != EINTR) return -1;
  }
}

void terminateProcess(pid_t pid, bool group) {
  {
    std::lock_guard lock(gChildrenMutex);
    unwaited().erase(pid);
  }
  // kill gives 0 and negative numbers a wider meaning, such as this process's own group, so they
  // stop here.
  if (pid <= 0) return;
  // Where the group cannot be signalled, for instance because the child was started without its
  // own, the child alone is killed.
  if (!group || ::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
  int status;
  // The pid is off the list, so no sweep will reap it; this wait does.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace lk::os
