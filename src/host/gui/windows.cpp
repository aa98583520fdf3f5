/*
 * Keeps this process's windows in a map of weak pointers and mirrors the top-level ones in small
 * text files that other processes read. A change alters the record under the window's own mutex,
 * then rewrites its file. An operation by handle tries the map first; on a miss it reads the
 * owner's file and sends a fixed-size request to the owner's socket, where a detached thread runs
 * the same local code. One mutex in Local covers the map and the handle counters, and it is
 * released before a window's mutex is taken.
 */
#include "host/gui/windows.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <thread>

#include "host/os/os.h"

namespace lk::gui::windows {
namespace {

// The map holds weak pointers so that it never keeps a window alive. An entry can be expired for a
// moment, until ~Window erases it, so readers must check what lock() gives.
struct Local {
  std::mutex mutex;
  std::map<int32_t, std::weak_ptr<Window>> windows;
  // What is left of this process's block of handles; equal values mean none, so the first call
  // fetches a block.
  int32_t blockNext = 0, blockEnd = 0;
  int32_t localNext = 0x40000000;
};
Local& local() {
  static Local* l = new Local;  // never destroyed: the exit handler and the server read it
  return *l;
}

// Above kDesktopHandle (0x10010), so no window can be given the desktop's handle.
constexpr int32_t kFirstHandle = 0x20000;
// Handles go up in steps of 2, so a block holds 256 of them.
constexpr int32_t kBlock = 512;

// The monotonic clock is common to the processes of the machine, so z-orders set by different
// processes can be compared directly.
uint64_t now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

std::optional<std::string> folder() {
  auto rt = os::runtimeFolder();
  if (!rt) return std::nullopt;
  std::string f = *rt + "/windows";
  if (!os::makeFolders(f, 0700)) return std::nullopt;
  return f;
}

// The start time of a process (field 22 of its stat line), to tell a reused pid apart.
unsigned long long startTime(pid_t pid) {
  auto s = os::readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!s) return 0;
  // The command name stands in parentheses and may itself hold spaces or ")", so the search is
  // from the end. In "12 (a) b) S 1" the rest starts at "S", which is field 3; the count below
  // starts there.
  size_t paren = s->rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream in(s->substr(paren + 2));
  std::string field;
  for (int i = 3; i <= 22 && in >> field; ++i)
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  return 0;
}

unsigned long long myStartTime() {
  static unsigned long long t = startTime(::getpid());
  return t;
}

bool alive(pid_t pid, unsigned long long start) {
  if (pid <= 0) return false;
  // Signal 0 only tests that the process exists; EPERM means it does, under another user.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  return startTime(pid) == start;
}

// Titles go into a record of one line per key, so a line break in one would split it. As hex, "Ab"
// becomes "4162".
std::string hexOf(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string unhex(std::string_view s) {
  auto v = [](char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; };
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out += char(v(s[i]) << 4 | v(s[i + 1]));
  return out;
}

// Writes this process's own start time, so it fits only windows of this process. Flags print as 1
// or 0, which is what readRecord compares with.
std::string recordText(const Info& i) {
  std::ostringstream o;
  o << "pid " << i.pid << "\nstart " << myStartTime() << "\ntid " << i.tid << "\nvisible " << i.visible
    << "\niconic " << i.iconic << "\nzorder " << i.zorder << "\nclass " << hexOf(i.className) << "\ntitle "
    << hexOf(i.title) << "\n";
  return o.str();
}

// A published record; std::nullopt when missing, unreadable or of an ended process (then removed).
std::optional<Info> readRecord(const std::string& file, int32_t hwnd) {
  auto text = os::readFile(file);
  if (!text) return std::nullopt;
  Info i;
  i.hwnd = hwnd;
  i.topLevel = true;
  unsigned long long start = 0;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    std::string key = line.substr(0, sp), value = line.substr(sp + 1);
    if (key == "pid") i.pid = pid_t(std::atol(value.c_str()));
    else if (key == "start") start = std::strtoull(value.c_str(), nullptr, 10);
    else if (key == "tid") i.tid = pid_t(std::atol(value.c_str()));
    else if (key == "visible") i.visible = value == "1";
    else if (key == "iconic") i.iconic = value == "1";
    else if (key == "zorder") i.zorder = std::strtoull(value.c_str(), nullptr, 10);
    else if (key == "class") i.className = unhex(value);
    else if (key == "title") i.title = unhex(value);
  }
  // A record without a pid line leaves pid 0, which alive refuses, so a damaged file is removed
  // too.
  if (!alive(i.pid, start)) {
    ::unlink(file.c_str());
    return std::nullopt;
  }
  return i;
}

// Hands out the rest of the block, or takes a new one from the shared counter. With the counter at
// 0x20000 the call returns 0x20000, stores 131584 (0x20200) and keeps 0x20002 up to 0x201FE for
// later calls.
int32_t allocateHandle() {
  Local& l = local();
  std::lock_guard lock(l.mutex);
  if (l.blockNext < l.blockEnd) {
    int32_t h = l.blockNext;
    l.blockNext += 2;
    return h;
  }
  if (auto f = folder()) {
    int fd = ::open((*f + "/next").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The file lock spans reading and rewriting the counter; without it two processes could take
      // the same block.
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      char buf[32] = {};
      ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
      long long next = n > 0 ? std::atoll(buf) : kFirstHandle;
      // Unreadable text counts as 0 and starts over. The upper limit keeps a whole block below
      // 0x40000000, where the process-only handles begin.
      if (next < kFirstHandle || next > 0x3FFF0000) next = kFirstHandle;
      std::string after = std::to_string(next + kBlock);
      // Emptied first, as a shorter number would leave old digits behind. The block is used only
      // once the new counter is fully written.
      if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, after.data(), after.size(), 0) == ssize_t(after.size())) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
        l.blockNext = int32_t(next) + 2;
        l.blockEnd = int32_t(next) + kBlock;
        return int32_t(next);
      }
      ::flock(fd, LOCK_UN);
      ::close(fd);
    }
  }
  // No runtime folder: handles of this process only, apart from the shared range.
  int32_t h = l.localNext;
  l.localNext += 2;
  return h;
}

// ---- operations sent to the owner of a window ------------------------------

enum Op : int32_t { kOpShow = 1, kOpTop = 2, kOpForeground = 3 };
// Travels as raw bytes, so both processes must agree on this layout.
struct Request {
  int32_t op, hwnd, arg;
};

std::string socketPath(const std::string& f, pid_t pid) { return f + "/" + std::to_string(pid) + ".sock"; }

bool fillAddress(sockaddr_un& a, const std::string& path) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  // An equal length is refused too, which keeps room for the closing zero.
  if (path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.data(), path.size());
  return true;
}

std::optional<int32_t> applyLocal(const Request& r);

void serve(int listener) {
  for (;;) {
    int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    // Connections are served one at a time, so a silent client may hold up the others for a second
    // at most per receive.
    timeval tv{1, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Request r{};
    // Only the same user may operate our windows.
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid() &&
        ::recv(c, &r, sizeof r, MSG_WAITALL) == ssize_t(sizeof r)) {
      // -1 means the window is not here, and ask turns it into std::nullopt; real answers are 0 or
      // 1.
      int32_t answer = -1;
      if (auto a = applyLocal(r)) answer = *a;
      ::send(c, &answer, sizeof answer, MSG_NOSIGNAL);
    }
    ::close(c);
  }
}

void removePublished() {
  auto f = os::runtimeFolder();
  if (!f) return;
  std::string dir = *f + "/windows";
  Local& l = local();
  std::lock_guard lock(l.mutex);
  for (auto& [h, w] : l.windows) ::unlink((dir + "/" + std::to_string(h) + ".win").c_str());
  ::unlink(socketPath(dir, ::getpid()).c_str());
}

void startServer() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Registered before the socket is tried, so published records are removed at exit even if the
    // server cannot start.
    std::atexit(removePublished);
    auto f = folder();
    if (!f) return;
    std::string path = socketPath(*f, ::getpid());
    sockaddr_un a;
    if (!fillAddress(a, path)) return;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
      ::close(fd);
      return;
    }
    std::thread(serve, fd).detach();
  });
}

std::optional<int32_t> ask(const Info& w, Op op, int32_t arg) {
  auto f = folder();
  if (!f) return std::nullopt;
  sockaddr_un a;
  if (!fillAddress(a, socketPath(*f, w.pid))) return std::nullopt;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::optional<int32_t> result;
  Request r{op, w.hwnd, arg};
  int32_t answer = -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // The pid must match the record as well, so that the request reaches the window's owner and
    // not another process behind that path.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid() && cred.pid == w.pid &&
        ::send(fd, &r, sizeof r, MSG_NOSIGNAL) == ssize_t(sizeof r) &&
        ::recv(fd, &answer, sizeof answer, MSG_WAITALL) == ssize_t(sizeof answer) && answer != -1)
      result = answer;
  }
  ::close(fd);
  return result;
}

// The strong reference is taken under the lock and keeps the window alive while the caller uses
// it.
std::shared_ptr<Window> localWindow(int32_t hwnd) {
  Local& l = local();
  std::lock_guard lock(l.mutex);
  auto it = l.windows.find(hwnd);
  return it == l.windows.end() ? nullptr : it->second.lock();
}

void writeForeground(int32_t hwnd) {
  if (auto f = folder()) os::writeFileAtomic(*f + "/foreground", std::to_string(hwnd), false, 0600);
}

// Runs on the caller's thread for our own windows and on the server thread for requests from other
// processes.
std::optional<int32_t> applyLocal(const Request& r) {
  auto w = localWindow(r.hwnd);
  if (!w) return std::nullopt;
  switch (r.op) {
    case kOpShow: return w->show(r.arg) ? 1 : 0;
    case kOpTop: w->bringToTop(); return 1;
    case kOpForeground:
      w->bringToTop();
      writeForeground(r.hwnd);
      return 1;
  }
  return std::nullopt;
}

std::optional<int32_t> operate(int32_t hwnd, Op op, int32_t arg) {
  if (localWindow(hwnd)) return applyLocal(Request{op, hwnd, arg});
  auto info = find(hwnd);
  if (!info) return std::nullopt;
  return ask(*info, op, arg);
}

}  // namespace

Window::~Window() {
  {
    Local& l = local();
    std::lock_guard lock(l.mutex);
    l.windows.erase(hwnd_);
  }
  if (info_.topLevel)
    if (auto f = folder()) ::unlink((*f + "/" + std::to_string(hwnd_) + ".win").c_str());
}

Info Window::info() const {
  std::lock_guard lock(mutex_);
  return info_;
}

// Takes mutex_ through info(), and std::mutex is not recursive, so callers must release it first;
// hence their inner blocks.
void Window::publish() {
  Info i = info();
  if (!i.topLevel) return;
  if (auto f = folder()) os::writeFileAtomic(*f + "/" + std::to_string(hwnd_) + ".win", recordText(i), false, 0600);
}

void Window::setTitle(std::string title852) {
  {
    std::lock_guard lock(mutex_);
    info_.title = std::move(title852);
  }
  publish();
}

void Window::setClassName(std::string name852) {
  {
    std::lock_guard lock(mutex_);
    info_.className = std::move(name852);
  }
  publish();
}

bool Window::show(int command) {
  bool was;
  {
    std::lock_guard lock(mutex_);
    was = info_.visible;
    switch (command) {
      case kHide: info_.visible = false; break;
      case kMinimize:
      case kShowMinimized:
      case kShowMinNoActive: info_.iconic = true; info_.visible = true; break;
      case kShowNormal:
      case kMaximize:
      case kRestore: info_.iconic = false; info_.visible = true; break;
      // Commands such as kShow make the window visible but leave a minimised one minimised.
      default: info_.visible = true; break;
    }
  }
  publish();
  return was;
}

void Window::bringToTop() {
  {
    std::lock_guard lock(mutex_);
    info_.zorder = now();
  }
  publish();
}

std::shared_ptr<Window> createWindow(std::string className852, std::string title852, bool topLevel) {
  // The constructor is private and only this friend may call it, so std::make_shared cannot be
  // used.
  std::shared_ptr<Window> w(new Window);
  w->hwnd_ = allocateHandle();
  w->info_.hwnd = w->hwnd_;
  w->info_.pid = ::getpid();
  w->info_.tid = ::gettid();
  w->info_.className = std::move(className852);
  w->info_.title = std::move(title852);
  w->info_.topLevel = topLevel;
  w->info_.zorder = now();
  {
    Local& l = local();
    std::lock_guard lock(l.mutex);
    l.windows[w->hwnd_] = w;
  }
  if (topLevel) {
    // The window is in the map and the server is started before the record appears, so a process
    // that finds it can send a request at once.
    startServer();
    w->publish();
  }
  return w;
}

std::optional<Info> find(int32_t hwnd) {
  if (hwnd == 0) return std::nullopt;
  if (auto w = localWindow(hwnd)) return w->info();
  auto f = folder();
  if (!f) return std::nullopt;
  auto i = readRecord(*f + "/" + std::to_string(hwnd) + ".win", hwnd);
  if (i && i->pid == ::getpid()) return std::nullopt;  // a record left by an earlier process with our pid
  return i;
}

std::vector<Info> topLevel() {
  std::vector<Info> out;
  {
    Local& l = local();
    // Declared outside the locked block: dropping a last reference runs ~Window, which takes the
    // same mutex.
    std::vector<std::shared_ptr<Window>> mine;
    {
      std::lock_guard lock(l.mutex);
      for (auto& [h, w] : l.windows)
        if (auto s = w.lock()) mine.push_back(s);
    }
    for (auto& w : mine) {
      Info i = w->info();
      if (i.topLevel) out.push_back(i);
    }
  }
  if (auto f = folder()) {
    if (DIR* d = ::opendir(f->c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        // Passes over the counter, the foreground file and the sockets, which share this folder.
        if (n.size() < 5 || n.compare(n.size() - 4, 4, ".win") != 0) continue;
        int32_t h = int32_t(std::atol(n.c_str()));
        if (localWindow(h)) continue;
        if (auto i = readRecord(*f + "/" + n, h); i && i->pid != ::getpid()) out.push_back(*i);
      }
      ::closedir(d);
    }
  }
  std::sort(out.begin(), out.end(), [](const Info& a, const Info& b) { return a.zorder > b.zorder; });
  return out;
}

std::optional<int32_t> showWindow(int32_t hwnd, int command) { return operate(hwnd, kOpShow, command); }
std::optional<int32_t> bringToTop(int32_t hwnd) { return operate(hwnd, kOpTop, 0); }
std::optional<int32_t> setForeground(int32_t hwnd) { return operate(hwnd, kOpForeground, 0); }

int32_t foreground() {
  auto f = folder();
  if (!f) return 0;
  auto t = os::readFile(*f + "/foreground");
  if (!t) return 0;
  int32_t h = int32_t(std::atol(t->c_str()));
  // The file may still name a window that has since gone, which counts as none.
  return find(h) ? h : 0;
}

}  // namespace lk::gui::windows
