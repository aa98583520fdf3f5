#pragma once
// The file under an index: read and written in whole pages through the
// runtime's file class (host/os/file.h), whose failures become IndexError.
// Between processes it is guarded by one OFD byte-range lock (F_OFD_SETLK) at
// the format's standard lock offset, far past the end of any real file: a
// shared lock while reading, an exclusive one while changing. Locks are tied
// to the open file description, so two handles in one process exclude each
// other as two processes do.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/os/file.h"

namespace lk::rdd {

enum class LockMode { None, Read, Write };

// One open index file: whole-page I/O and the lock at a fixed byte.
class PageFile {
 public:
  PageFile() = default;
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;
  ~PageFile();

  // Opens an existing file (create=false) or creates/truncates one.
  void open(const std::string& path, bool create, bool readOnly, off_t lockOffset);
  void close();
  bool isOpen() const { return file_.isOpen(); }
  bool readOnly() const { return readOnly_; }
  const std::string& path() const { return path_; }

  // Reads exactly n bytes at off; a short read is reported as a damaged (truncated) file.
  void read(uint64_t off, void* buf, size_t n) const;
  void write(uint64_t off, const void* buf, size_t n);
  uint64_t size() const;
  void truncate(uint64_t size);
  // Makes what was written durable; a failure is thrown, never dropped.
  void sync();

  // Takes the lock in the given mode (None releases it), waiting up to the lock
  // time-out for another holder to let go.
  void lock(LockMode mode);
  LockMode lockMode() const { return lock_; }
  // How long lock() waits before it gives up with a lock error (milliseconds).
  static void setLockTimeout(int ms);

 private:
  [[noreturn]] void failed(const os::FileError& e, const char* doing) const;

  os::File file_;
  bool readOnly_ = false;
  off_t lockOffset_ = 0;
  LockMode lock_ = LockMode::None;
  std::string path_;
};

// Checks a file's size before its header is read: at least the header, whole
// pages, and within reach of 32-bit page links ("page" names the unit).
void checkFileSize(const std::string& file, uint64_t size, uint64_t headerSize, uint32_t pageSize, const char* page);

}  // namespace lk::rdd
