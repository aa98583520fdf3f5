/*
 * Wraps one os::File so that callers see its failures as IndexError carrying the path and the
 * system's error code. Opening comes first: it fixes the path, the read-only flag and the lock
 * byte that later calls rely on. Locking is separate from I/O: reads and writes do not take or
 * check the lock, so callers must hold it around them.
 */
#include "host/rdd/index/page_file.h"

#include <atomic>
#include <cerrno>

#include "host/rdd/index/index_error.h"
#include "host/value/raise.h"

namespace lk::rdd {

namespace {
// Shared by every handle in the process; lock() reads it at each call that takes a lock.
std::atomic<int> lockTimeoutMs{10000};
}

void checkFileSize(const std::string& file, uint64_t size, uint64_t headerSize, uint32_t pageSize, const char* page) {
  if (size < headerSize) throwDamaged(file, "the file is shorter than its header (truncated)");
  if (size % pageSize != 0) {
    throwDamaged(file, std::string("the file size is not a whole number of ") + page + "s (truncated)");
  }
  // Links are 32-bit byte offsets: with 1024-byte pages, 0xFFFFFC00 is the largest size that
  // passes.
  if (size > 0xFFFFFFFFull) throwDamaged(file, std::string("the file is larger than ") + page + " links can reach");
}

PageFile::~PageFile() { close(); }

void PageFile::failed(const os::FileError& e, const char* doing) const {
  using Op = os::FileError::Op;
  // Truncate and sync failures fall through to the write code.
  int code = e.op() == Op::Read || e.op() == Op::Size ? kErrRead : e.op() == Op::Lock ? kErrLock : kErrWrite;
  throw IndexError(code, path_, std::string("cannot ") + doing + " index file: " + e.reason(), e.osCode());
}

void PageFile::open(const std::string& path, bool create, bool readOnly, off_t lockOffset) {
  close();
  using Mode = os::File::Mode;
  try {
    file_ = os::File(path, create ? Mode::CreateOrTruncate : readOnly ? Mode::ReadOnly : Mode::ReadWrite);
  } catch (const os::FileError& e) {
    // Names the parameter, since path_ still holds the previous file's path until the open
    // succeeds.
    throw IndexError(create ? kErrCreate : kErrOpen, path,
                     std::string(create ? "cannot create index file: " : "cannot open index file: ") + e.reason(),
                     e.osCode());
  }
  // Pages and headers are read from a mapping of the file where it can be
  // mapped (the same pages as the file: other processes' writes show).
  file_.setMapped(true);
  path_ = path;
  // Creating wins over readOnly, as a new file is opened writable.
  readOnly_ = readOnly && !create;
  lockOffset_ = lockOffset;
  lock_ = LockMode::None;
}

void PageFile::close() {
  // Pages are written through at once, so nothing waits to be written here;
  // closing the description drops its OFD locks.
  try {
    // The destructor comes through here, and an exception leaving it would end the process.
    file_.close();
  } catch (...) {
  }
  lock_ = LockMode::None;
}

void PageFile::read(uint64_t off, void* buf, size_t n) const {
  size_t got;
  try {
    got = file_.readAt(buf, n, off);
  } catch (const os::FileError& e) {
    failed(e, "read");
  }
  if (got != n) throwDamaged(path_, "file ends inside the page at offset " + std::to_string(off) + " (truncated)");
}

void PageFile::write(uint64_t off, const void* buf, size_t n) {
  if (readOnly_) throw IndexError(kErrReadOnly, path_, "index file is open read-only");
  try {
    file_.writeAt(buf, n, off);
  } catch (const os::FileError& e) {
    failed(e, "write");
  }
}

uint64_t PageFile::size() const {
  try {
    return file_.size();
  } catch (const os::FileError& e) {
    failed(e, "stat");
  }
}

void PageFile::truncate(uint64_t size) {
  try {
    file_.truncate(size);
  } catch (const os::FileError& e) {
    failed(e, "truncate");
  }
}

void PageFile::sync() {
  try {
    file_.sync();
  } catch (const os::FileError& e) {
    failed(e, "flush to disk the");
  }
}

void PageFile::setLockTimeout(int ms) { lockTimeoutMs = ms; }

void PageFile::lock(LockMode mode) {
  // Locks are not counted: a repeated request does nothing, and one None releases the lock.
  if (mode == lock_) return;
  try {
    if (mode == LockMode::None) {
      file_.unlock(uint64_t(lockOffset_), 1);
    } else if (!file_.lockWaiting(uint64_t(lockOffset_), 1, mode == LockMode::Write, lockTimeoutMs.load())) {
      // A read lock of a read-only handle is allowed; a write lock needs a writable one.
      throw IndexError(kErrLock, path_, "index file is locked by another process", EAGAIN);
    }
  } catch (const os::FileError& e) {
    failed(e, "lock");
  }
  // Reached only on success, so after a time-out lockMode() still reports the earlier mode.
  lock_ = mode;
}

}  // namespace lk::rdd
