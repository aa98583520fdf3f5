/*
 * Puts the runtime's file class behind the error type of the table engines. Each TableFile call
 * that can fail goes through one macro, which catches a FileError and hands it to failed; that
 * chooses the error code and the message from the operation that failed. Files are opened by path
 * but named in messages by display_, so the user sees the name the caller gave.
 */
#include "host/rdd/area/table_file.h"

#include <unistd.h>

#include <atomic>

#include "host/rdd/area/rdd_error.h"

namespace lk::rdd {

using os::FileError;

// fail does not return, so no case runs into the next one. Only Write leaves the switch, and the
// last line also serves an operation that has no case. Truncate, sync and rename failures count as
// write errors, a failed size query as a read error.
void TableFile::failed(const FileError& e) const {
  switch (e.op()) {
    case FileError::Op::Open: fail(kErrOpen, "Cannot open file " + display_ + ": " + e.reason(), display_, e.osCode());
    case FileError::Op::Create: fail(kErrCreate, "Cannot create file " + display_ + ": " + e.reason(), display_, e.osCode());
    case FileError::Op::Read: fail(kErrRead, "Read error on " + display_ + ": " + e.reason(), display_, e.osCode());
    case FileError::Op::Size:
      fail(kErrRead, "Cannot read the size of " + display_ + ": " + e.reason(), display_, e.osCode());
    case FileError::Op::Truncate: fail(kErrWrite, "Cannot truncate " + display_ + ": " + e.reason(), display_, e.osCode());
    case FileError::Op::Sync:
      fail(kErrWrite, "Cannot flush " + display_ + " to disk: " + e.reason(), display_, e.osCode());
    case FileError::Op::Lock: fail(kErrLock, "Lock error on " + display_ + ": " + e.reason(), display_, e.osCode());
    case FileError::Op::Rename: fail(kErrWrite, "Cannot replace " + display_ + ": " + e.reason(), display_, e.osCode());
    case FileError::Op::Write: break;
  }
  fail(kErrWrite, "Write error on " + display_ + ": " + e.reason(), display_, e.osCode());
}

// Every call below is the file class's, with its failure reported as RddError.
#define LK_FILE_CALL(expr) \
  try {                    \
    expr;                  \
  } catch (const FileError& e) { failed(e); }

// display_ is set before the body opens the file, because failed needs it when the open throws.
TableFile::TableFile(const std::string& path, Mode mode, const std::string& displayName, bool allowReadOnlyFallback)
    : display_(displayName) {
  os::File::Mode m = mode == Mode::ReadOnly ? os::File::Mode::ReadOnly
                     : mode == Mode::Create ? os::File::Mode::Create
                                            : os::File::Mode::ReadWrite;
  LK_FILE_CALL(file_ = os::File(path, m, allowReadOnlyFallback))
}

size_t TableFile::readAt(void* buf, size_t n, uint64_t offset) const {
  LK_FILE_CALL(return file_.readAt(buf, n, offset))
}

// A short read is no failure to readAt, so the count is compared here: 32 bytes wanted and 10 read
// gives kErrCorruption, while a read the system refuses arrives as kErrRead.
void TableFile::readExact(void* buf, size_t n, uint64_t offset, const char* what) const {
  if (readAt(buf, n, offset) != n)
    fail(kErrCorruption, std::string("File ") + display_ + " ends inside " + what, display_);
}

void TableFile::writeAt(const void* buf, size_t n, uint64_t offset) { LK_FILE_CALL(file_.writeAt(buf, n, offset)) }
uint64_t TableFile::size() const { LK_FILE_CALL(return file_.size()) }
void TableFile::truncate(uint64_t size) { LK_FILE_CALL(file_.truncate(size)) }
void TableFile::sync() { LK_FILE_CALL(file_.sync()) }
void TableFile::close() { LK_FILE_CALL(file_.close()) }
void TableFile::setWriteBehind(size_t capacity) { LK_FILE_CALL(file_.setWriteBehind(capacity)) }
void TableFile::flush() { LK_FILE_CALL(file_.flush()) }

// A false result passes through unchanged; only a FileError becomes an RddError.
bool TableFile::tryLock(uint64_t offset, uint64_t length, bool exclusive) {
  LK_FILE_CALL(return file_.tryLock(offset, length, exclusive))
}

bool TableFile::lockWaiting(uint64_t offset, uint64_t length, bool exclusive, int waitMs) {
  LK_FILE_CALL(return file_.lockWaiting(offset, length, exclusive, waitMs))
}

#undef LK_FILE_CALL

// No TableFile is at hand to call failed, so the error is translated here, as a write error
// whatever the operation was.
void renameFile(const std::string& from, const std::string& to, const std::string& displayName) {
  try {
    os::renameFile(from, to);
  } catch (const FileError& e) {
    fail(kErrWrite, "Cannot replace " + displayName + ": " + e.reason(), displayName, e.osCode());
  }
}

void removeFile(const std::string& path) { os::removeFile(path); }

bool fileExists(const std::string& path) { return os::fileExists(path); }

// The process id keeps processes apart and the atomic counter keeps calls and threads apart: in
// process 812 the first call for "A.DBF" gives "A.DBF.tmp-812-1". Nothing is created or looked up
// here.
std::string siblingTempName(const std::string& path) {
  static std::atomic<unsigned> serial{0};
  return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
}

}  // namespace lk::rdd
