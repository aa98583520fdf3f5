#include "host/os/file.h"

#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace lk::os {

namespace {

// ---------------------------------------------------------------------------
// The fault seam

struct Undo {
  uint64_t offset;
  std::vector<uint8_t> old;  // the bytes from offset that the change replaced
  uint64_t oldSize;
};

std::atomic<FaultPlan*> faults{nullptr};
std::mutex faultMutex;
std::map<std::string, std::vector<Undo>> journal;  // by path, oldest first

bool watched(const FaultPlan* p, const std::string& path) {
  return p && path.compare(0, p->under.size(), p->under) == 0;
}

// Counts a write or truncate of [offset, offset + n) (n = 0: a truncate to
// offset) and remembers what it replaces; throws when the plan fails it.
void beforeChange(int fd, const std::string& path, uint64_t offset, uint64_t n, bool truncate) {
  FaultPlan* p = faults.load();
  if (!watched(p, path)) return;
  std::lock_guard<std::mutex> g(faultMutex);
  if (++p->writes == p->failWrite) throw FileError(truncate ? FileError::Op::Truncate : FileError::Op::Write, p->errorCode, path);
  struct stat st {};
  ::fstat(fd, &st);
  uint64_t size = uint64_t(st.st_size);
  Undo u{offset, {}, size};
  uint64_t end = truncate ? size : std::min(size, offset + n);
  if (end > offset) {
    u.old.resize(size_t(end - offset));
    ssize_t r = ::pread(fd, u.old.data(), u.old.size(), off_t(offset));
    u.old.resize(r > 0 ? size_t(r) : 0);
  }
  journal[path].push_back(std::move(u));
}

void beforeSync(const std::string& path) {
  FaultPlan* p = faults.load();
  if (!watched(p, path)) return;
  std::lock_guard<std::mutex> g(faultMutex);
  if (++p->syncs == p->failSync) throw FileError(FileError::Op::Sync, p->errorCode, path);
}

void synced(const std::string& path) {
  if (!watched(faults.load(), path)) return;
  std::lock_guard<std::mutex> g(faultMutex);
  journal.erase(path);
}

void renamed(const std::string& from, const std::string& to) {
  FaultPlan* p = faults.load();
  if (!watched(p, from) && !watched(p, to)) return;
  std::lock_guard<std::mutex> g(faultMutex);
  auto it = journal.find(from);
  journal.erase(to);
  if (it != journal.end()) {
    journal[to] = std::move(it->second);
    journal.erase(from);
  }
}

// ---------------------------------------------------------------------------
// Copies out of a mapping, guarded against the fault a lost page raises

// What the copy in progress on this thread reads, and where a fault under it
// goes. Constant-initialised, so that the handler reaches it without a call.
struct CopyGuard {
  sigjmp_buf* volatile jump = nullptr;
  const uint8_t* volatile from = nullptr;
  const uint8_t* volatile to = nullptr;
};
thread_local CopyGuard copyGuard;
struct sigaction earlierBusAction;

void onBusFault(int sig, siginfo_t* info, void* context) {
  CopyGuard& g = copyGuard;
  const auto* at = static_cast<const uint8_t*>(info->si_addr);
  if (g.jump && at >= g.from && at < g.to) siglongjmp(*g.jump, 1);
  // Not a guarded copy's: whatever was in place before ours decides.
  const struct sigaction& e = earlierBusAction;
  if (e.sa_flags & SA_SIGINFO) {
    e.sa_sigaction(sig, info, context);
    return;
  }
  if (e.sa_handler != SIG_DFL && e.sa_handler != SIG_IGN) {
    e.sa_handler(sig);
    return;
  }
  bool sent = info->si_code <= 0;  // by kill() or raise(), not by a fault
  if (e.sa_handler == SIG_IGN && sent) return;
  ::signal(sig, SIG_DFL);
  // A fault happens again on return and now ends the process, as it would have.
  if (sent) ::raise(sig);
}

bool busHandlerInstalled() {
  static const bool installed = [] {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onBusFault;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(SIGBUS, &sa, &earlierBusAction) == 0;
  }();
  return installed;
}

// Copies n bytes from a mapping; false when a page under them could not be read.
__attribute__((noinline)) bool guardedCopy(void* to, const uint8_t* from, size_t n) {
  CopyGuard& g = copyGuard;
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) != 0) {
    g.jump = nullptr;
    // The handler was left by a jump, so the signal is still blocked here.
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    ::pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    return false;
  }
  g.from = from;
  g.to = from + n;
  g.jump = &jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g.jump = nullptr;
  return true;
}

// Whether a file may be read through a mapping: not on a network or user
// space file system, whose pages another machine or a server process can
// take away under us.
bool mappable(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (uint32_t(fs.f_type)) {
    case 0x6969u:      // NFS
    case 0x517Bu:      // SMB
    case 0xFF534D42u:  // CIFS
    case 0xFE534D42u:  // SMB2
    case 0x65735546u:  // FUSE
    case 0x01021997u:  // 9P
    case 0x00C36400u:  // Ceph
      return false;
    default: return true;
  }
}

// Room a mapping keeps past the file's end, so that a file that grows is
// not remapped at every read past its old end. Only address space: nothing
// past the end is ever touched.
constexpr uint64_t kMapSlack = 1u << 20;

}  // namespace

void installFaults(FaultPlan* plan) {
  std::lock_guard<std::mutex> g(faultMutex);
  journal.clear();
  faults.store(plan);
}

void crash() {
  std::lock_guard<std::mutex> g(faultMutex);
  for (auto& [path, undos] : journal) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) continue;
    for (auto u = undos.rbegin(); u != undos.rend(); ++u) {
      if (!u->old.empty()) (void)!::pwrite(fd, u->old.data(), u->old.size(), off_t(u->offset));
      (void)!::ftruncate(fd, off_t(u->oldSize));
    }
    ::close(fd);
  }
  journal.clear();
}

// ---------------------------------------------------------------------------
// FileError

namespace {
const char* opText(FileError::Op op) {
  switch (op) {
    case FileError::Op::Open: return "open";
    case FileError::Op::Create: return "create";
    case FileError::Op::Read: return "read";
    case FileError::Op::Write: return "write";
    case FileError::Op::Size: return "size";
    case FileError::Op::Truncate: return "truncate";
    case FileError::Op::Sync: return "sync";
    case FileError::Op::Lock: return "lock";
    case FileError::Op::Rename: return "rename";
  }
  return "?";
}
}  // namespace

FileError::FileError(Op op, int osCode, std::string path)
    : std::runtime_error(std::string("cannot ") + opText(op) + " " + path + ": " + std::strerror(osCode)),
      op_(op),
      osCode_(osCode),
      path_(std::move(path)) {}

std::string FileError::reason() const { return std::strerror(osCode_); }

// ---------------------------------------------------------------------------
// File

File::File(const std::string& path, Mode mode, bool readOnlyFallback, unsigned permissions) : path_(path) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::ReadOnly: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    case Mode::Create: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    case Mode::CreateOrTruncate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  fd_ = ::open(path.c_str(), flags, static_cast<mode_t>(permissions));
  if (fd_ < 0 && mode == Mode::ReadWrite && readOnlyFallback && (errno == EACCES || errno == EROFS || errno == EPERM))
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  else if (fd_ >= 0)
    writable_ = mode != Mode::ReadOnly;
  if (fd_ < 0) {
    bool create = mode == Mode::Create || mode == Mode::CreateOrTruncate;
    throw FileError(create ? FileError::Op::Create : FileError::Op::Open, errno, path);
  }
}

File::~File() {
  dropMap();
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& o) noexcept { *this = std::move(o); }

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    dropMap();
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    writable_ = o.writable_;
    syncFailed_ = o.syncFailed_;
    path_ = std::move(o.path_);
    behindCap_ = o.behindCap_;
    aheadCap_ = o.aheadCap_;
    pendingAt_ = o.pendingAt_;
    pendingBytes_ = std::move(o.pendingBytes_);
    aheadAt_ = o.aheadAt_;
    lastReadEnd_ = o.lastReadEnd_;
    aheadBytes_ = std::move(o.aheadBytes_);
    mapOn_ = o.mapOn_;
    mapRefused_ = o.mapRefused_;
    map_ = o.map_;
    mapLen_ = o.mapLen_;
    mapValid_ = o.mapValid_;
    o.map_ = nullptr;
    o.mapLen_ = o.mapValid_ = 0;
    o.mapOn_ = false;
    o.fd_ = -1;
    o.pendingBytes_.clear();
    o.aheadBytes_.clear();
  }
  return *this;
}

size_t File::readRaw(void* buf, size_t n, uint64_t offset) const {
  size_t done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < n) {
    ssize_t r = ::pread(fd_, p + done, n - done, off_t(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw FileError(FileError::Op::Read, errno, path_);
    }
    if (r == 0) break;
    done += size_t(r);
  }
  return done;
}

void File::setMapped(bool on) {
  if (!on) {
    dropMap();
    mapOn_ = false;
  } else if (!mapOn_) {
    mapRefused_ = false;
    mapOn_ = fd_ >= 0 && mappable(fd_) && busHandlerInstalled();
  }
}

void File::dropMap() const {
  if (map_) ::munmap(map_, size_t(mapLen_));
  map_ = nullptr;
  mapLen_ = mapValid_ = 0;
}

// Measures the file again and maps what it holds now; false when it cannot be
// mapped (the read then goes to the file).
bool File::growMap() const {
  if (mapRefused_) return false;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return false;
  uint64_t size = uint64_t(st.st_size);
  if (!map_ || size > mapLen_) {
    uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    uint64_t len = (size + size / 2 + kMapSlack + page - 1) / page * page;
    void* p = map_ ? ::mremap(map_, size_t(mapLen_), size_t(len), MREMAP_MAYMOVE)
                   : ::mmap(nullptr, size_t(len), PROT_READ, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
      dropMap();
      mapRefused_ = true;
      return false;
    }
    map_ = static_cast<uint8_t*>(p);
    mapLen_ = len;
  }
  mapValid_ = size;
  return true;
}

bool File::readMapped(uint8_t* out, size_t n, uint64_t offset, size_t& got) const {
  if ((!map_ || offset + n > mapValid_) && !growMap()) return false;
  uint64_t end = std::min<uint64_t>(offset + n, mapValid_);
  got = end > offset ? size_t(end - offset) : 0;
  if (got && !guardedCopy(out, map_ + offset, got)) {
    // The page is gone or unreadable: the file itself says why.
    dropMap();
    return false;
  }
  return true;
}

size_t File::readAt(void* buf, size_t n, uint64_t offset) const {
  auto* out = static_cast<uint8_t*>(buf);
  // Bytes still waiting to be written are newer than the file's.
  if (!pendingBytes_.empty() && offset >= pendingAt_ && offset + n <= pendingAt_ + pendingBytes_.size()) {
    std::memcpy(out, pendingBytes_.data() + (offset - pendingAt_), n);
    lastReadEnd_ = offset + n;
    return n;
  }
  size_t got;
  if (!aheadBytes_.empty() && offset >= aheadAt_ && offset + n <= aheadAt_ + aheadBytes_.size()) {
    std::memcpy(out, aheadBytes_.data() + (offset - aheadAt_), n);
    got = n;
  } else if (aheadCap_ > n && offset == lastReadEnd_) {
    // A read that follows the one before: read on ahead of it. A run of
    // such reads costs one call for many and no guarded copy each.
    aheadBytes_.resize(aheadCap_);
    size_t filled = readRaw(aheadBytes_.data(), aheadCap_, offset);
    aheadBytes_.resize(filled);
    aheadAt_ = offset;
    got = std::min(n, filled);
    std::memcpy(out, aheadBytes_.data(), got);
  } else if (mapOn_ && readMapped(out, n, offset, got)) {
    // Copied from the mapping.
  } else {
    got = readRaw(out, n, offset);
  }
  lastReadEnd_ = offset + n;
  if (!pendingBytes_.empty()) {
    uint64_t from = std::max(offset, pendingAt_), to = std::min(offset + n, pendingAt_ + pendingBytes_.size());
    if (from < to) {
      std::memcpy(out + (from - offset), pendingBytes_.data() + (from - pendingAt_), size_t(to - from));
      got = std::max(got, size_t(to - offset));
    }
  }
  return got;
}

void File::patchAhead(const void* buf, size_t n, uint64_t offset) const {
  if (aheadBytes_.empty()) return;
  uint64_t from = std::max(offset, aheadAt_), to = std::min(offset + n, aheadAt_ + aheadBytes_.size());
  if (from < to)
    std::memcpy(aheadBytes_.data() + (from - aheadAt_), static_cast<const uint8_t*>(buf) + (from - offset), size_t(to - from));
}

void File::writeRaw(const void* buf, size_t n, uint64_t offset) {
  beforeChange(fd_, path_, offset, n, false);
  size_t done = 0;
  auto* p = static_cast<const char*>(buf);
  while (done < n) {
    ssize_t r = ::pwrite(fd_, p + done, n - done, off_t(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw FileError(FileError::Op::Write, errno, path_);
    }
    done += size_t(r);
  }
}

void File::writeAt(const void* buf, size_t n, uint64_t offset) {
  if (n == 0) return;
  patchAhead(buf, n, offset);
  if (behindCap_ == 0) {
    writeRaw(buf, n, offset);
    return;
  }
  const auto* p = static_cast<const uint8_t*>(buf);
  uint64_t end = pendingAt_ + pendingBytes_.size();
  if (!pendingBytes_.empty() && (offset < pendingAt_ || offset > end)) flush();
  if (pendingBytes_.empty()) pendingAt_ = offset;
  size_t at = size_t(offset - pendingAt_);
  if (at + n > pendingBytes_.size()) pendingBytes_.resize(at + n);
  std::memcpy(pendingBytes_.data() + at, p, n);
}

void File::flush() {
  if (pendingBytes_.empty()) return;
  writeRaw(pendingBytes_.data(), pendingBytes_.size(), pendingAt_);
  // The read-ahead buffer may have been filled from the file under the run.
  patchAhead(pendingBytes_.data(), pendingBytes_.size(), pendingAt_);
  pendingBytes_.clear();
}

uint64_t File::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) throw FileError(FileError::Op::Size, errno, path_);
  uint64_t s = uint64_t(st.st_size);
  if (!pendingBytes_.empty()) s = std::max<uint64_t>(s, pendingAt_ + pendingBytes_.size());
  return s;
}

void File::truncate(uint64_t size) {
  flush();
  if (!aheadBytes_.empty() && aheadAt_ + aheadBytes_.size() > size)
    aheadBytes_.resize(size > aheadAt_ ? size_t(size - aheadAt_) : 0);
  // No page past the new end may stay mapped.
  if (map_ && size < mapValid_) dropMap();
  beforeChange(fd_, path_, size, 0, true);
  if (::ftruncate(fd_, off_t(size)) != 0) throw FileError(FileError::Op::Truncate, errno, path_);
}

void File::sync() {
  if (fd_ < 0 || !writable_) return;
  flush();
  if (syncFailed_) throw FileError(FileError::Op::Sync, syncFailed_, path_);
  try {
    beforeSync(path_);
  } catch (const FileError& e) {
    syncFailed_ = e.osCode();
    throw;
  }
  if (::fdatasync(fd_) != 0) {
    syncFailed_ = errno;
    throw FileError(FileError::Op::Sync, syncFailed_, path_);
  }
  synced(path_);
}

void File::close() {
  if (fd_ < 0) return;
  dropMap();
  try {
    flush();
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    pendingBytes_.clear();
    throw;
  }
  ::close(fd_);  // closing the description drops its OFD locks
  fd_ = -1;
  aheadBytes_.clear();
}

void File::setWriteBehind(size_t capacity) {
  if (capacity == 0) flush();
  behindCap_ = capacity;
  if (capacity) pendingBytes_.reserve(capacity);
}

void File::setReadAhead(size_t capacity) {
  aheadCap_ = capacity;
  if (capacity == 0) aheadBytes_.clear();
}

namespace {

// A lock request over bytes [offset, offset + length).
struct flock byteRange(int type, uint64_t offset, uint64_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = short(type);
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(length);
  return fl;
}

}  // namespace

bool File::tryLock(uint64_t offset, uint64_t length, bool exclusive) {
  struct flock fl = byteRange((exclusive && writable_) ? F_WRLCK : F_RDLCK, offset, length);
  for (;;) {
    if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return false;
    throw FileError(FileError::Op::Lock, errno, path_);
  }
}

bool File::lockWaiting(uint64_t offset, uint64_t length, bool exclusive, int waitMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  auto pause = std::chrono::microseconds(20);
  for (;;) {
    if (tryLock(offset, length, exclusive)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(5)) pause *= 2;
  }
}

void File::unlock(uint64_t offset, uint64_t length) {
  struct flock fl = byteRange(F_UNLCK, offset, length);
  ::fcntl(fd_, F_OFD_SETLK, &fl);
}

bool File::lockedByOthers(uint64_t offset, uint64_t length) const {
  struct flock fl = byteRange(F_WRLCK, offset, length);
  while (::fcntl(fd_, F_OFD_GETLK, &fl) != 0) {
    if (errno != EINTR) throw FileError(FileError::Op::Lock, errno, path_);
  }
  return fl.l_type != F_UNLCK;
}

void renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw FileError(FileError::Op::Rename, errno, to);
  renamed(from, to);
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace lk::os
