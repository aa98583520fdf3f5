/*
 * Marks an index file as open with a shared lock on one byte, held through a handle of its own,
 * and asks through that same handle whether anyone else holds the byte. File errors from either
 * call leave as IndexError.
 */
#include "host/rdd/index/open_mark.h"

#include "host/rdd/index/index_error.h"

namespace lk::rdd {

// Closing the file (a new take, or the mark's end) drops its lock.
void OpenMark::take(const std::string& path, off_t offset) {
  try {
    os::File file(path, os::File::Mode::ReadOnly);
    if (!file.tryLock(uint64_t(offset), 1, false))
      throw IndexError(kErrLock, path, "cannot mark the index file open: the byte is locked", 0);
    // Kept only once the lock is held, so a take that fails leaves an earlier mark in place.
    file_ = std::move(file);
    offset_ = offset;
  } catch (const os::FileError& e) {
    throw IndexError(e.op() == os::FileError::Op::Open ? kErrOpen : kErrLock, path,
                     (e.op() == os::FileError::Op::Open ? "cannot open index file: " : "cannot mark the index file open: ") +
                         e.reason(),
                     e.osCode());
  }
}

bool OpenMark::othersHold() const {
  if (!file_.isOpen()) return false;
  try {
    return file_.lockedByOthers(uint64_t(offset_), 1);
  } catch (const os::FileError& e) {
    throw IndexError(kErrLock, file_.path(), "cannot test the index file's open mark: " + e.reason(), e.osCode());
  }
}

}  // namespace lk::rdd
