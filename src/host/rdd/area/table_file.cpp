#include "host/rdd/area/table_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "host/rdd/area/rdd_error.h"

namespace lk::rdd {

namespace {
std::string sysText(int err) { return std::strerror(err); }
}  // namespace

TableFile::TableFile(const std::string& path, Mode mode, const std::string& displayName, bool allowReadOnlyFallback)
    : path_(path), display_(displayName) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::ReadOnly: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    case Mode::Create: flags |= O_RDWR | O_CREAT | O_EXCL; break;
  }
  fd_ = ::open(path.c_str(), flags, 0666);
  if (fd_ < 0 && mode == Mode::ReadWrite && allowReadOnlyFallback && (errno == EACCES || errno == EROFS || errno == EPERM))
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  else if (fd_ >= 0)
    writable_ = mode != Mode::ReadOnly;
  if (fd_ < 0) {
    int err = errno;
    std::string what = mode == Mode::Create ? "Cannot create file " : "Cannot open file ";
    fail(mode == Mode::Create ? kErrCreate : kErrOpen, what + displayName + ": " + sysText(err), displayName, err);
  }
}

TableFile::~TableFile() { close(); }

TableFile::TableFile(TableFile&& o) noexcept
    : fd_(o.fd_), writable_(o.writable_), path_(std::move(o.path_)), display_(std::move(o.display_)) {
  o.fd_ = -1;
}

TableFile& TableFile::operator=(TableFile&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    writable_ = o.writable_;
    path_ = std::move(o.path_);
    display_ = std::move(o.display_);
    o.fd_ = -1;
  }
  return *this;
}

size_t TableFile::readAt(void* buf, size_t n, uint64_t offset) const {
  size_t done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < n) {
    ssize_t r = ::pread(fd_, p + done, n - done, off_t(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      fail(kErrRead, "Read error on " + display_ + ": " + sysText(err), display_, err);
    }
    if (r == 0) break;
    done += size_t(r);
  }
  return done;
}

void TableFile::readExact(void* buf, size_t n, uint64_t offset, const char* what) const {
  if (readAt(buf, n, offset) != n)
    fail(kErrCorruption, std::string("File ") + display_ + " ends inside " + what, display_);
}

void TableFile::writeAt(const void* buf, size_t n, uint64_t offset) {
  size_t done = 0;
  auto* p = static_cast<const char*>(buf);
  while (done < n) {
    ssize_t r = ::pwrite(fd_, p + done, n - done, off_t(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      fail(kErrWrite, "Write error on " + display_ + ": " + sysText(err), display_, err);
    }
    done += size_t(r);
  }
}

uint64_t TableFile::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    int err = errno;
    fail(kErrRead, "Cannot read the size of " + display_ + ": " + sysText(err), display_, err);
  }
  return uint64_t(st.st_size);
}

void TableFile::truncate(uint64_t size) {
  if (::ftruncate(fd_, off_t(size)) != 0) {
    int err = errno;
    fail(kErrWrite, "Cannot truncate " + display_ + ": " + sysText(err), display_, err);
  }
}

void TableFile::sync() {
  if (fd_ >= 0 && writable_ && ::fdatasync(fd_) != 0) {
    int err = errno;
    fail(kErrWrite, "Cannot flush " + display_ + " to disk: " + sysText(err), display_, err);
  }
}

void TableFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TableFile::tryLock(uint64_t offset, uint64_t length, bool exclusive) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = short((exclusive && writable_) ? F_WRLCK : F_RDLCK);
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(length);
  if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
  if (errno == EAGAIN || errno == EACCES || errno == EINTR) return false;
  int err = errno;
  fail(kErrLock, "Lock error on " + display_ + ": " + sysText(err), display_, err);
}

bool TableFile::lockWaiting(uint64_t offset, uint64_t length, bool exclusive, int waitMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    if (tryLock(offset, length, exclusive)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(5)) pause *= 2;
  }
}

void TableFile::unlock(uint64_t offset, uint64_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(length);
  ::fcntl(fd_, F_OFD_SETLK, &fl);
}

void renameFile(const std::string& from, const std::string& to, const std::string& displayName) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int err = errno;
    fail(kErrWrite, "Cannot replace " + displayName + ": " + sysText(err), displayName, err);
  }
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

std::string siblingTempName(const std::string& path) {
  static std::atomic<unsigned> serial{0};
  return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace lk::rdd
