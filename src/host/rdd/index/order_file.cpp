/*
 * Does the file work under an index: opens it, moves bytes at given offsets until the whole count
 * is done, and holds a one-byte lock against other handles. open must come first, since it sets
 * the descriptor, path and lock offset that the other calls use. Failed opens, reads, writes and
 * locks leave as IndexError, which toErrorInfo turns into a runtime error. An order's key and FOR
 * expressions are compiled and evaluated here too.
 */
#include "host/rdd/index/order_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "host/macro/macro.h"

namespace lk::rdd {

namespace {
// One limit for the whole process; lock reads it once on entry, so a change does not reach a wait
// under way.
std::atomic<int> lockTimeoutMs{10000};
}

// The base is built first, so the message is joined before file and description are moved from.
IndexError::IndexError(int genCode, std::string file, std::string description, int osCode)
    : std::runtime_error(file + ": " + description),
      genCode_(genCode),
      osCode_(osCode),
      file_(std::move(file)),
      description_(std::move(description)) {}

ErrorInfo toErrorInfo(const IndexError& e, std::string subSystem, std::string operation) {
  ErrorInfo info;
  info.genCode = e.genCode();
  info.subSystem = std::move(subSystem);
  info.operation = std::move(operation);
  info.description = e.what();
  info.filename = e.file();
  info.osCode = e.osCode();
  // A lock may be let go and a failed open may succeed later; the other failures are not offered
  // for retry.
  info.canRetry = e.genCode() == kErrLock || e.genCode() == kErrOpen;
  return info;
}

void throwDamaged(const std::string& file, const std::string& what) {
  throw IndexError(kErrCorruption, file, "damaged index: " + what);
}

void checkFileSize(const std::string& file, uint64_t size, uint64_t headerSize, uint32_t pageSize, const char* page) {
  if (size < headerSize) throwDamaged(file, "the file is shorter than its header (truncated)");
  if (size % pageSize != 0) {
    throwDamaged(file, std::string("the file size is not a whole number of ") + page + "s (truncated)");
  }
  // With pages of 1024 bytes the largest size let through is 4294966272; one page more gives
  // 4294967296, which 32 bits cannot hold.
  if (size > 0xFFFFFFFFull) throwDamaged(file, std::string("the file is larger than ") + page + " links can reach");
}

PageFile::~PageFile() { close(); }

void PageFile::open(const std::string& path, bool create, bool readOnly, off_t lockOffset) {
  close();
  int flags = readOnly ? O_RDONLY : O_RDWR;
  // Creating has to write, so it overrides readOnly, both here and in readOnly_ below.
  if (create) flags = O_RDWR | O_CREAT | O_TRUNC;
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Saved at once, since building the message may change errno.
    int err = errno;
    throw IndexError(create ? kErrCreate : kErrOpen, path,
                     std::string(create ? "cannot create index file: " : "cannot open index file: ") +
                         std::strerror(err),
                     err);
  }
  fd_ = fd;
  path_ = path;
  readOnly_ = readOnly && !create;
  lockOffset_ = lockOffset;
  lock_ = LockMode::None;
}

void PageFile::close() {
  if (fd_ >= 0) ::close(fd_);  // closing the description drops its OFD locks
  fd_ = -1;
  lock_ = LockMode::None;
}

void PageFile::read(uint64_t off, void* buf, size_t n) const {
  auto* p = static_cast<uint8_t*>(buf);
  size_t done = 0;
  // pread may give less than asked: 1024 bytes can come as 600 and then 424, the second read
  // starting at off + 600.
  while (done < n) {
    ssize_t r = ::pread(fd_, p + done, n - done, off_t(off + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      throw IndexError(kErrRead, path_, std::string("cannot read index file: ") + std::strerror(err), err);
    }
    if (r == 0) throwDamaged(path_, "file ends inside the page at offset " + std::to_string(off) + " (truncated)");
    done += size_t(r);
  }
}

void PageFile::write(uint64_t off, const void* buf, size_t n) {
  if (readOnly_) throw IndexError(kErrReadOnly, path_, "index file is open read-only");
  const auto* p = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(fd_, p + done, n - done, off_t(off + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      throw IndexError(kErrWrite, path_, std::string("cannot write index file: ") + std::strerror(err), err);
    }
    done += size_t(r);
  }
}

uint64_t PageFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    int err = errno;
    throw IndexError(kErrRead, path_, std::string("cannot stat index file: ") + std::strerror(err), err);
  }
  return uint64_t(st.st_size);
}

void PageFile::truncate(uint64_t size) {
  if (::ftruncate(fd_, off_t(size)) != 0) {
    int err = errno;
    throw IndexError(kErrWrite, path_, std::string("cannot truncate index file: ") + std::strerror(err), err);
  }
}

void PageFile::sync() { ::fdatasync(fd_); }

void PageFile::setLockTimeout(int ms) { lockTimeoutMs = ms; }

void PageFile::lock(LockMode mode) {
  // Modes are not counted: a single None releases the lock however many times Read was asked for.
  if (mode == lock_) return;
  struct flock fl {};
  fl.l_whence = SEEK_SET;
  fl.l_start = lockOffset_;
  fl.l_len = 1;
  fl.l_type = mode == LockMode::None ? F_UNLCK : mode == LockMode::Read ? F_RDLCK : F_WRLCK;
  // A read lock of a read-only handle is allowed; a write lock needs a writable one.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lockTimeoutMs.load());
  // F_OFD_SETLK fails at once instead of waiting, so the lock is polled. The pause doubles from 20
  // microseconds and stops growing at 5120, the first step past 5 milliseconds.
  auto pause = std::chrono::microseconds(20);
  for (;;) {
    if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) break;
    int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EACCES) {
      throw IndexError(kErrLock, path_, std::string("cannot lock index file: ") + std::strerror(err), err);
    }
    // Tested after a failed try, so even a time-out of 0 makes one attempt.
    if (std::chrono::steady_clock::now() >= deadline) {
      throw IndexError(kErrLock, path_, "index file is locked by another process", err);
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(5)) pause *= 2;
  }
  // Set only once the system has granted the lock; after a throw it still names the mode held
  // before.
  lock_ = mode;
}

OrderExpr::OrderExpr(std::string_view key, std::string_view forCondition)
    : keyText_(key), forText_(forCondition) {
  key_ = macro::compileBlock(keyText_);
  if (!forText_.empty()) for_ = macro::compileBlock(forText_);
}

// An expression built without texts has no block and gives an empty Value.
Value OrderExpr::key() const { return key_ ? evalBlock(key_) : Value(); }

bool OrderExpr::accepts() const {
  if (!for_) return true;
  Value v = evalBlock(for_);
  return v.isLogic() && v.logic();
}

}  // namespace lk::rdd
