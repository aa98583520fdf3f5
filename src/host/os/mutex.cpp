#include "host/os/mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "host/os/os.h"

namespace lk::os {
namespace {

// One mutex as this process knows it; shared by every handle of the name.
struct Mutex {
  std::string name;
  int refFd = -1;  // shared lock: this process has it open
  int ownFd = -1;  // exclusive lock while a thread of this process owns it
  std::mutex m;
  std::condition_variable cv;
  std::thread::id owner;
  bool acquiring = false;  // a thread holds the process's claim and is getting the file lock
  unsigned count = 0;
  unsigned handles = 0;
};

struct Table {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Mutex>> named;
  std::map<uint32_t, std::shared_ptr<Mutex>> handles;
  uint32_t next = 0x2000;
};
Table& table() {
  static Table* t = new Table;  // never destroyed: handles live until the process ends
  return *t;
}

// A file name for any mutex name: letters, digits, "-" and "_" kept, every other byte as %XX.
std::string fileName(std::string_view name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  // Long names are cut and told apart by a hash, as a file name has at most 255 bytes.
  if (out.size() > 200) {
    uint64_t h = 1469598103934665603ull;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    out = out.substr(0, 180) + "~" + std::to_string(h);
  }
  return out;
}

uint32_t addHandle(const std::shared_ptr<Mutex>& m) {
  Table& t = table();
  uint32_t h = t.next;
  t.next += 4;
  t.handles[h] = m;
  ++m->handles;
  return h;
}

std::shared_ptr<Mutex> lookup(uint32_t handle) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.handles.find(handle);
  return it == t.handles.end() ? nullptr : it->second;
}

// Opens the two lock files of a name; `mustExist` fails when no process holds it open.
std::shared_ptr<Mutex> openFiles(std::string_view name, bool mustExist, bool& existed, uint32_t& error) {
  auto folder = runtimeFolder();
  if (!folder || !makeFolders(*folder + "/mutex", 0700)) {
    error = kErrorAccessDenied;
    return nullptr;
  }
  std::string base = *folder + "/mutex/" + fileName(name);
  auto m = std::make_shared<Mutex>();
  m->name = std::string(name);
  m->refFd = ::open((base + ".ref").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  m->ownFd = ::open((base + ".own").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (m->refFd < 0 || m->ownFd < 0) {
    error = windowsError(errno);
    if (m->refFd >= 0) ::close(m->refFd);
    if (m->ownFd >= 0) ::close(m->ownFd);
    return nullptr;
  }
  // Nobody else holds the reference lock: the mutex did not exist until now.
  existed = ::flock(m->refFd, LOCK_EX | LOCK_NB) != 0;
  if (!existed && mustExist) {
    ::flock(m->refFd, LOCK_UN);
    ::close(m->refFd);
    ::close(m->ownFd);
    error = kErrorFileNotFound;
    return nullptr;
  }
  if (!existed) {
    // A fresh mutex: whatever a dead owner left in the ownership file is past.
    if (::ftruncate(m->ownFd, 0) != 0) {
    }
  }
  while (::flock(m->refFd, LOCK_SH) != 0 && errno == EINTR) {
  }
  return m;
}

// Takes the file lock of ownership within the time-out; 0, 0x80 or 0x102.
uint32_t lockFile(Mutex& m, uint32_t timeoutMs) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
  int delay = 1;
  for (;;) {
    if (::flock(m.ownFd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) return kWaitFailed;
    if (timeoutMs != kInfinite && clock::now() >= deadline) return kWaitTimeout;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    delay = std::min(delay * 2, 10);
  }
  // The owner writes its pid while it owns the mutex; a pid left behind means it died owning it.
  char buf[32];
  ssize_t n = ::pread(m.ownFd, buf, sizeof buf, 0);
  bool abandoned = n > 0;
  std::string pid = std::to_string(::getpid());
  if (::ftruncate(m.ownFd, 0) != 0 || ::pwrite(m.ownFd, pid.data(), pid.size(), 0) < 0) {
  }
  return abandoned ? kWaitAbandoned : kWaitObject0;
}

void unlockFile(Mutex& m) {
  if (m.ownFd < 0) return;
  if (::ftruncate(m.ownFd, 0) != 0) {
  }
  ::flock(m.ownFd, LOCK_UN);
}

uint32_t wait(Mutex& m, uint32_t timeoutMs) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock lock(m.m);
  auto me = std::this_thread::get_id();
  if (m.owner == me && !m.acquiring) {
    ++m.count;
    return kWaitObject0;
  }
  auto free = [&] { return m.owner == std::thread::id(); };
  if (timeoutMs == kInfinite) m.cv.wait(lock, free);
  else if (!m.cv.wait_until(lock, deadline, free)) return kWaitTimeout;
  // This thread now holds the process's claim; the other processes are asked through the file.
  m.owner = me;
  m.acquiring = true;
  lock.unlock();
  uint32_t r = kWaitObject0;
  if (!m.name.empty()) {
    uint32_t left = kInfinite;
    if (timeoutMs != kInfinite) {
      auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      left = rest > 0 ? uint32_t(rest) : 0;
    }
    r = lockFile(m, left);
  }
  lock.lock();
  m.acquiring = false;
  if (r == kWaitObject0 || r == kWaitAbandoned) {
    m.count = 1;
  } else {
    m.owner = std::thread::id();
    m.cv.notify_one();
  }
  return r;
}

}  // namespace

uint32_t createMutex(bool initialOwner, std::string_view name) {
  Table& t = table();
  std::shared_ptr<Mutex> m;
  bool existed = false;
  {
    std::lock_guard lock(t.mutex);
    if (!name.empty()) {
      auto it = t.named.find(std::string(name));
      if (it != t.named.end()) {
        m = it->second;
        existed = true;
      }
    }
    if (!m) {
      uint32_t error = 0;
      if (name.empty()) {
        m = std::make_shared<Mutex>();
      } else {
        m = openFiles(name, false, existed, error);
        if (!m) {
          setLastError(error);
          return 0;
        }
        t.named[m->name] = m;
      }
    }
  }
  uint32_t h;
  {
    std::lock_guard lock(t.mutex);
    h = addHandle(m);
  }
  if (initialOwner && !existed) wait(*m, 0);
  setLastError(existed ? kErrorAlreadyExists : kErrorSuccess);
  return h;
}

uint32_t openMutex(std::string_view name) {
  if (name.empty()) {
    setLastError(kErrorInvalidParameter);
    return 0;
  }
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.named.find(std::string(name));
  std::shared_ptr<Mutex> m;
  if (it != t.named.end()) {
    m = it->second;
  } else {
    bool existed = false;
    uint32_t error = 0;
    m = openFiles(name, true, existed, error);
    if (!m) {
      setLastError(error);
      return 0;
    }
    t.named[m->name] = m;
  }
  setLastError(kErrorSuccess);
  return addHandle(m);
}

bool releaseMutex(uint32_t handle) {
  auto m = lookup(handle);
  if (!m) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  std::lock_guard lock(m->m);
  if (m->owner != std::this_thread::get_id() || m->acquiring || m->count == 0) {
    setLastError(kErrorNotOwner);
    return false;
  }
  if (--m->count == 0) {
    if (!m->name.empty()) unlockFile(*m);
    m->owner = std::thread::id();
    m->cv.notify_one();
  }
  return true;
}

uint32_t waitForMutex(uint32_t handle, uint32_t timeoutMs) {
  auto m = lookup(handle);
  if (!m) {
    setLastError(kErrorInvalidHandle);
    return kWaitFailed;
  }
  return wait(*m, timeoutMs);
}

bool closeMutexHandle(uint32_t handle) {
  Table& t = table();
  std::shared_ptr<Mutex> m;
  {
    std::lock_guard lock(t.mutex);
    auto it = t.handles.find(handle);
    if (it == t.handles.end()) {
      setLastError(kErrorInvalidHandle);
      return false;
    }
    m = it->second;
    t.handles.erase(it);
    if (--m->handles > 0 || m->name.empty()) return true;
    std::lock_guard ml(m->m);
    // Still owned: the files stay until the owner releases; the object stays reachable by handle only.
    if (m->owner != std::thread::id()) return true;
    t.named.erase(m->name);
  }
  // The last handle of this process: let other processes see the mutex gone when they hold none.
  ::flock(m->refFd, LOCK_UN);
  ::close(m->refFd);
  ::close(m->ownFd);
  m->refFd = m->ownFd = -1;
  return true;
}

bool isMutexHandle(uint32_t handle) { return lookup(handle) != nullptr; }

}  // namespace lk::os
