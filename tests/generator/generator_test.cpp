// Every registered function, read from the function table, called with a table
// of odd argument lists: none may crash, trip a sanitizer or hang.
//
// Calls run in child processes (this program started again with --child), a
// batch of one function's argument lists per child, several children at once.
// A batch that fails is run again one list per child, so the report names the
// function and the list. Each child works in a fresh folder of its own as its
// current folder, with every drive letter, the registry, the runtime folder,
// the settings, the trace, TEMP, HOME and PATH pointing into it, so that the
// functions that delete files, write the registry or start programs can touch
// nothing outside it; a child's output goes to a log beside it.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "host/app/app.h"
#include "host/date/date.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/memvar/memvar.h"
#include "host/os/os.h"
#include "host/os/path.h"
#include "host/text/text.h"
#include "host/value/raise.h"
#include "os/os_support.h"

extern char** environ;

namespace {

using lk::Value;
using Values = std::vector<Value>;

// ---- the argument lists ----------------------------------------------------

Value text(size_t n, char c = 'x') { return Value(std::string(n, c)); }
constexpr size_t kMegabyte = 1024 * 1024;
const double kTwo63 = std::ldexp(1.0, 63);
const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

Value raisingBlock() {
  return Value(lk::makeBlock([](lk::Args a) -> Value {
    std::vector<Value> args(a.span().begin(), a.span().end());
    return lk::raiseArg("GENERATOR", "raised by a block of the generator", std::move(args));
  }));
}
Value nilBlock() {
  return Value(lk::makeBlock([](lk::Args) { return Value(); }));
}
Value cyclic() {
  Value a = Value::array();
  a.arr()->items.push_back(a);
  a.arr()->items.push_back(Value("x"));
  return a;
}
Value deep(size_t depth) {
  Value root = Value::array();
  Value at = root;
  for (size_t i = 0; i < depth; ++i) {
    Value next = Value::array();
    at.arr()->items.push_back(next);
    at = next;
  }
  return root;
}
Value today() { return Value(lk::date::today()); }

struct Shape {
  const char* name;
  Values (*make)();
};

const Shape kShapes[] = {
    {"no arguments", [] { return Values{}; }},
    {"NIL", [] { return Values{Value()}; }},
    {"four NILs", [] { return Values{Value(), Value(), Value(), Value()}; }},
    {"empty texts", [] { return Values{Value(""), Value(""), Value("")}; }},
    {"short texts", [] { return Values{Value("abc"), Value("b"), Value("c"), Value("d")}; }},
    {"a text and small numbers", [] { return Values{Value("abc"), Value(2), Value(1), Value("x")}; }},
    {"a 1 MB text", [] { return Values{text(kMegabyte)}; }},
    {"1 MB texts and a count", [] { return Values{text(kMegabyte), text(kMegabyte, 'y'), Value(1000), text(kMegabyte)}; }},
    {"zero bytes in names", [] { return Values{Value(std::string("v\0.txt", 6)), Value(std::string("g\0x", 3))}; }},
    {"invalid code-page bytes", [] { return Values{Value("\xff\xfe\x80\xc3(\xa0\x9f"), Value("\xee\xef\x00\x01")}; }},
    {"drive and share names", [] { return Values{Value("C:\\lk\\x.txt"), Value("\\\\server\\share\\x"), Value("Z:")}; }},
    {"zeros", [] { return Values{Value(0), Value(0), Value(0), Value(0)}; }},
    {"minus ones", [] { return Values{Value(-1), Value(-1), Value(-1), Value(-1)}; }},
    {"huge numbers", [] { return Values{Value(1e21), Value(1e21), Value(1e21), Value(1e21)}; }},
    {"minus 2^63", [] { return Values{Value(-kTwo63), Value(-kTwo63), Value(-kTwo63), Value(-kTwo63)}; }},
    {"2^63 and 2^31", [] { return Values{Value(kTwo63), Value(2147483648.0), Value(4294967296.0), Value(-2147483649.0)}; }},
    {"infinities and not-a-number", [] { return Values{Value(kInf), Value(-kInf), Value(kNan), Value(kNan)}; }},
    {"a text and huge numbers", [] { return Values{Value("abc"), Value(1e21), Value(1e21), Value("x")}; }},
    {"a text and minus 2^63", [] { return Values{Value("abc"), Value(-kTwo63), Value(-kTwo63), Value("x")}; }},
    {"a text and not-a-number", [] { return Values{Value("abc"), Value(kNan), Value(kInf), Value("x")}; }},
    {"dates", [] { return Values{today(), Value(lk::Date{}), today()}; }},
    {"a date and huge days", [] { return Values{today(), Value(1e15), Value(-kTwo63)}; }},
    {"logicals", [] { return Values{Value(true), Value(false), Value(true), Value(false)}; }},
    {"empty arrays", [] { return Values{Value::array(), Value::array()}; }},
    {"nested arrays",
     [] {
       return Values{Value::array({Value(1), Value::array({Value("a"), Value::array({today(), Value()})})}), Value(1),
                     Value(1)};
     }},
    {"a deep array", [] { return Values{deep(10000)}; }},
    {"cyclic arrays", [] { return Values{cyclic(), cyclic(), Value(1)}; }},
    {"an array and a raising block", [] { return Values{Value::array({Value(3), Value(1), Value(2)}), raisingBlock()}; }},
    {"raising blocks", [] { return Values{raisingBlock(), raisingBlock(), raisingBlock()}; }},
    {"a text and a raising block", [] { return Values{Value("abc"), raisingBlock(), raisingBlock()}; }},
    {"a block giving NIL", [] { return Values{nilBlock(), Value("abc"), nilBlock()}; }},
    {"one of every kind",
     [] { return Values{Value("abc"), Value(1), today(), Value(true), Value::array({Value(1)}), raisingBlock(), Value()}; }},
    {"kinds out of place",
     [] { return Values{today(), Value::array({Value("x")}), lk::newErrorObject(), Value("x"), Value(1.5)}; }},
    {"seventy arguments",
     [] {
       Values v;
       for (int i = 0; i < 70; ++i) v.push_back(i % 3 == 0 ? Value(i) : i % 3 == 1 ? Value("a") : Value());
       return v;
     }},
};
constexpr size_t kShapeCount = sizeof kShapes / sizeof kShapes[0];

// ---- what the test knows about functions -----------------------------------

// Functions that wait by design (for an event, a time, an answer): each argument
// list runs in a child of its own with a short time limit, and running out of it
// is their normal way; a crash or a sanitizer report before it still fails.
const std::set<std::string> kWaitsByDesign = {
    // time and events
    "SLEEP", "APPEVENT", "NEXTAPPEVENT", "WAITFORSINGLEOBJECT",
    // boxes (the console answers them at once when standard input is no terminal)
    "CONFIRMBOX", "MSGBOX", "NIEPOWODZENIE", "POWIADOMIENIE", "INFOBOX", "PYTANIE", "BLADKRYTYCZNY", "SHOWHELP",
    "SHMESSAGEBOXCHECKA",
    // an index file that will not open is tried four times, 2.5 seconds apart
    "DBTABLEINDEXOPEN",
};
constexpr std::chrono::seconds kWaitLimit{5};

// ---- the child -------------------------------------------------------------

[[noreturn]] void childMain(const std::string& fn, const std::vector<size_t>& shapes) {
  char buf[4096];
  std::string here = ::getcwd(buf, sizeof buf) ? buf : ".";
  lk::api::initialise();
  for (char d = 'A'; d <= 'Z'; ++d) lk::os::setDriveMount(d, here);
  lk::os::setRuntimeFolder(here + "/runtime");
  lk::app::setTraceFile(here + "/trace.txt");
  lk::app::setErrorLogFile(here + "/errorlog.txt");
  lk::app::setQuitHandler([](int) {});
  std::string here852 = lk::text::utf8ToCp852(here);
  for (const char* v : {"KatalogProgramu", "KatalogKorzenia", "KatalogDanych", "KatalogRdzenia"})
    lk::memvar::setPublic(v, Value(here852));
  // A table open in the current work area, so the work-area functions have one to act on.
  lk::api::evaluate("(DbCreate(\"gen\", {{\"A\", \"C\", 5, 0}, {\"N\", \"N\", 8, 2}, {\"M\", \"M\", 10, 0}}),"
                    " DbUseArea(.T.,, \"gen\",, .F.), DbAppend(), DbAppend())");
  Value defaultBlock = lk::errorBlock();
  for (size_t i : shapes) {
    std::fprintf(stderr, "lk-generator: %s with %s\n", fn.c_str(), kShapes[i].name);
    std::fflush(stderr);
    Values args = kShapes[i].make();
    lk::api::call(fn, std::move(args));
    lk::setErrorBlock(defaultBlock);
  }
  std::fprintf(stderr, "lk-generator: done\n");
  std::fflush(stderr);
  std::fflush(stdout);
  ::_exit(0);
}

// ---- the parent ------------------------------------------------------------

std::string selfPath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

struct Job {
  std::string function;
  std::vector<size_t> shapes;
  std::chrono::milliseconds limit;
  bool waits = false;
  bool single = false;  // a rerun of one list after its batch failed
};

struct Running {
  Job job;
  std::unique_ptr<lktest::TempFolder> folder;  // the child's current folder, removed with it
  std::string log;
  std::chrono::steady_clock::time_point start;
  bool killed = false;
};

std::string tail(const std::string& s, size_t n = 3000) { return s.size() > n ? "..." + s.substr(s.size() - n) : s; }

class Generator {
 public:
  // Children's logs go to `logs`, apart from their folders.
  explicit Generator(std::string logs) : logs_(std::move(logs)), self_(selfPath()) {}

  void add(Job j) { queue_.push_back(std::move(j)); }

  // Runs every job; gives the failures, one text each.
  std::vector<std::string> run(size_t parallel) {
    while (!queue_.empty() || !running_.empty()) {
      while (!queue_.empty() && running_.size() < parallel) start(std::move(queue_.front())), queue_.pop_front();
      reap();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return failures_;
  }

 private:
  void start(Job job) {
    size_t id = next_++;
    Running r;
    r.folder = std::make_unique<lktest::TempFolder>();
    r.log = logs_ + "/" + std::to_string(id) + ".log";
    std::vector<std::string> args{self_, "--child", job.function};
    for (size_t s : job.shapes) args.push_back(std::to_string(s));
    std::vector<std::string> env = childEnvironment(r.folder->path());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    r.job = std::move(job);
    r.start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      ::setpgid(0, 0);
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open(r.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || ::chdir(r.folder->path().c_str()) != 0) ::_exit(121);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(122);
    }
    ASSERT_GT(pid, 0) << "fork failed";
    ::setpgid(pid, pid);
    running_.emplace(pid, std::move(r));
  }

  std::vector<std::string> childEnvironment(const std::string& folder) {
    static const std::set<std::string> replaced = {
        "HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "TMPDIR", "TEMP", "TMP", "PATH",
        "LK_MACHINE_REGISTRY", "LK_SETTINGS_FOLDER", "LK_OPENER", "LK_TRACE", "LK_ERRORLOG", "LK_PROGRAM_FOLDER",
        "LK_SEVENZIP", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (!replaced.count(kv.substr(0, kv.find('=')))) env.push_back(kv);
    }
    for (const char* k : {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "TMPDIR", "TEMP", "TMP",
                          "LK_SETTINGS_FOLDER", "LK_PROGRAM_FOLDER"})
      env.push_back(std::string(k) + "=" + folder);
    env.push_back("PATH=" + folder + "/no-programs");
    env.push_back("LK_MACHINE_REGISTRY=" + folder + "/machine-registry");
    env.push_back("LK_OPENER=" + folder + "/no-opener");
    env.push_back("LK_SEVENZIP=" + folder + "/no-7z");
    return env;
  }

  void reap() {
    auto now = std::chrono::steady_clock::now();
    for (auto& [pid, r] : running_)
      if (!r.killed && now - r.start > r.job.limit) {
        ::kill(-pid, SIGKILL);
        r.killed = true;
      }
    for (;;) {
      // Seen ended but not yet reaped, the child's group id is still its own:
      // whatever it started goes with it before the id can be reused.
      siginfo_t info{};
      if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
      pid_t pid = info.si_pid;
      ::kill(-pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      auto it = running_.find(pid);
      if (it == running_.end()) continue;
      Running r = std::move(it->second);
      running_.erase(it);
      finish(r, status);
    }
  }

  void finish(Running& r, int status) {
    std::string log = lktest::readText(r.log);
    std::string fault;
    bool sanitizer = log.find("runtime error:") != std::string::npos || log.find("Sanitizer") != std::string::npos;
    bool done = log.find("lk-generator: done") != std::string::npos;
    if (sanitizer) fault = "a sanitizer report";
    else if (r.killed && !r.job.waits) fault = "a hang (no end within " + std::to_string(r.job.limit.count()) + " ms)";
    else if (r.killed) fault.clear();
    else if (WIFSIGNALED(status)) fault = "signal " + std::to_string(WTERMSIG(status));
    else if (WEXITSTATUS(status) != 0) fault = "exit code " + std::to_string(WEXITSTATUS(status));
    else if (!done) fault = "an end before the last call";
    r.folder.reset();
    if (fault.empty()) {
      std::filesystem::remove(r.log);
      settleBatch(r.job, false);
      return;
    }
    if (r.job.shapes.size() > 1) {
      // Once more one list per child, to name the list that fails.
      for (size_t s : r.job.shapes) add(Job{r.job.function, {s}, std::chrono::seconds(60), r.job.waits, true});
      batchFaults_[r.job.function] = fault + "; the batch's log ends:\n" + tail(log);
      pendingSingles_[r.job.function] += r.job.shapes.size();
      return;
    }
    std::string what = r.job.function + " with " + kShapes[r.job.shapes[0]].name + ": " + fault + "\n" + tail(log);
    failures_.push_back(what);
    settleBatch(r.job, true);
  }

  // Counts the single reruns of a failed batch: when all of them passed, the fault
  // shows only in sequence, and the batch's own report stands.
  void settleBatch(const Job& j, bool failed) {
    if (!j.single) return;
    if (failed) singleFailed_.insert(j.function);
    if (--pendingSingles_[j.function] > 0) return;
    if (!singleFailed_.count(j.function))
      failures_.push_back(j.function + " (only after its earlier calls in one child): " + batchFaults_[j.function]);
  }

  std::string logs_, self_;
  std::deque<Job> queue_;
  std::map<pid_t, Running> running_;
  std::vector<std::string> failures_;
  std::map<std::string, std::string> batchFaults_;
  std::map<std::string, size_t> pendingSingles_;
  std::set<std::string> singleFailed_;
  size_t next_ = 0;
};

TEST(Generator, EveryFunctionTakesOddArguments) {
  lk::api::initialise();
  std::vector<std::string> names = lk::functionNames();
  ASSERT_GT(names.size(), 100u);
  lktest::TempFolder logs;
  Generator g(logs.path());
  size_t calls = 0;
  for (const std::string& fn : names) {
    std::vector<size_t> shapes;
    for (size_t s = 0; s < kShapeCount; ++s) shapes.push_back(s);
    calls += shapes.size();
    if (kWaitsByDesign.count(fn)) {
      for (size_t s : shapes) g.add(Job{fn, {s}, kWaitLimit, true, false});
    } else if (!shapes.empty()) {
      g.add(Job{fn, shapes, std::chrono::seconds(120), false, false});
    }
  }
  size_t parallel = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 2, 8);
  std::vector<std::string> failures = g.run(parallel);
  std::printf("%zu functions, %zu calls\n", names.size(), calls);
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
    std::vector<size_t> shapes;
    for (int i = 3; i < argc; ++i) shapes.push_back(std::stoul(argv[i]));
    childMain(argv[2], shapes);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
