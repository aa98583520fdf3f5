// The 7-Zip command interface: Debian's 7-Zip program behind SevenZip().
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archivers.h"
#include "common.h"

extern char** environ;

namespace {

using namespace lk::archivers;

// Nonzero means the command line and the output are passed as UTF-8 unchanged, zero that both are
// converted from and to code page 1250.
std::atomic<int> gUnicode{0};
std::atomic<int> gBackground{0};

// Output past this is not kept; the verdict reads what was.
constexpr size_t kKeptOutput = size_t(4) << 20;

bool executable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program: LK_SEVENZIP, else 7zz, else 7z, on PATH.
std::string program() {
  // Taken as it stands, without the executable() test that the candidates from PATH must pass.
  if (const char* p = std::getenv("LK_SEVENZIP"); p && *p) return p;
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  // The whole of PATH is searched for 7zz before 7z is tried, so a 7zz in the last folder wins
  // over a 7z in the first.
  for (const char* name : {"7zz", "7z"}) {
    size_t start = 0;
    // With start <= size a trailing colon still gives a last, empty entry: for "/usr/bin:" start
    // becomes 9, equal to the size, and the empty folder is read as the current one.
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
      std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
      if (executable(candidate)) return candidate;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return {};
}

bool equalsIgnoringCase(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && ::strncasecmp(a.c_str(), b, a.size()) == 0;
}

// The child's environment: the caller's, with a UTF-8 locale for the file names.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> env;
  // The caller's own LC_ALL is dropped so that the child finds just one. LANG and LC_CTYPE can
  // stay, as LC_ALL outranks them.
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "LC_ALL=", 7) != 0) env.push_back(*e);
  env.push_back("LC_ALL=C.UTF-8");
  return env;
}

struct Run {
  bool started = false;
  int status = 0;
  std::string output;
};

Run run(const std::vector<std::string>& argv) {
  Run r;
  int fds[2];
  // O_CLOEXEC keeps the pipe's own descriptors out of the child; the copies dup2 makes on 1 and 2
  // do not carry the flag and stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env = childEnvironment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  // The parent's write end must be closed before the read loop, or read() would never see the end
  // of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (err != 0) {
    ::close(fds[0]);
    return r;
  }
  r.started = true;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Reading goes on past the limit, since a child facing a full pipe would block and not exit.
    // The size is tested before the append, so the text can pass 4194304 bytes by less than one
    // buffer.
    if (r.output.size() < kKeptOutput) r.output.append(buf, size_t(n));
  }
  ::close(fds[0]);
  while (::waitpid(pid, &r.status, 0) < 0) {
    if (errno != EINTR) {
      r.status = -1;
      break;
    }
  }
  return r;
}

bool says(const std::string& output, const char* phrase) { return output.find(phrase) != std::string::npos; }

// 7-Zip's exit code and what it wrote, as the interface's result.
int verdict(const Run& r) {
  // The -1 is set by run() when waitpid() fails; a child ended by a signal lands here too.
  if (r.status == -1 || !WIFEXITED(r.status)) return LK_7Z_STOPPED;
  switch (WEXITSTATUS(r.status)) {
    case 0: return LK_7Z_OK;
    case 1: return LK_7Z_WARNING;
    case 7: return LK_7Z_COMMAND_LINE;
    case 8: return LK_7Z_MEMORY;
    case 255: return LK_7Z_STOPPED;
    default: break;
  }
  const std::string& o = r.output;
  // The password comes before damage because one message can hold both phrases, as in "Data Error
  // in encrypted file. Wrong password?".
  if (says(o, "Wrong password") || says(o, "wrong password")) return LK_7Z_PASSWORD;
  if (says(o, "Can not open the file as archive") || says(o, "Cannot open the file as archive") ||
      says(o, "Headers Error") || says(o, "Data Error") || says(o, "CRC Failed") ||
      says(o, "Unexpected end of archive") || says(o, "Is not archive") || says(o, "Unsupported Method"))
    return LK_7Z_DAMAGED;
  return LK_7Z_FATAL;
}

void give(const std::string& output, char* buffer, int size) {
  if (!buffer || size <= 0) return;
  std::string text = gUnicode ? output : utf8ToAnsi(output);
  // One byte is held back for the terminator: with size 10, at most 9 bytes are copied.
  size_t n = std::min(text.size(), size_t(size) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int SevenZip(int, const char* commandLine, char* output, int outputSize) {
  try {
    std::string line = !commandLine ? std::string() : gUnicode ? std::string(commandLine) : ansiToUtf8(commandLine);
    std::vector<std::string> words = splitCommandLine(line);
    std::vector<std::string> argv;
    bool switches = true;
    for (const std::string& w : words) {
      // The "--" itself is passed on and the words after it are left alone, so a file called -hide
      // can still be named.
      if (w == "--") switches = false;
      // There is no progress window to hide here.
      if (switches && equalsIgnoringCase(w, "-hide")) continue;
      argv.push_back(w);
    }
    if (argv.empty()) {
      give("", output, outputSize);
      return LK_7Z_COMMAND_LINE;
    }
    std::string prog = program();
    if (prog.empty()) {
      give("7-Zip is not installed (7zz or 7z)\n", output, outputSize);
      return LK_7Z_NO_PROGRAM;
    }
    argv.insert(argv.begin(), prog);
    Run r = run(argv);
    if (!r.started) {
      give("7-Zip could not be started: " + prog + "\n", output, outputSize);
      return LK_7Z_NO_PROGRAM;
    }
    give(r.output, output, outputSize);
    return verdict(r);
  } catch (...) {
    // No exception may cross into the C caller; one thrown above is reported as lack of memory.
    return LK_7Z_MEMORY;
  }
}

__attribute__((visibility("default"))) int SevenZipSetUnicodeMode(int on) {
  gUnicode = on ? 1 : 0;
  return 1;
}

__attribute__((visibility("default"))) int SevenZipSetBackGroundMode(int on) {
  gBackground = on ? 1 : 0;
  return 1;
}

}  // extern "C"
