#pragma once
// One open table or memo file, as the table engines use it: the runtime's
// file class (host/os/file.h) with its failures turned into RddError under
// the name the caller gave the file. Writes, syncs and the buffers behave as
// that class promises; nothing here buffers or drops an error.

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/os/file.h"

namespace lk::rdd {

class TableFile {
 public:
  enum class Mode { ReadOnly, ReadWrite, Create };

  TableFile() = default;
  // Opens `path` (UTF-8). Create makes a new file and fails when it exists.
  // ReadWrite falls back to a read-only descriptor when `allowReadOnlyFallback`
  // and the file may not be written (the open is then `writable() == false`).
  TableFile(const std::string& path, Mode mode, const std::string& displayName, bool allowReadOnlyFallback = false);

  bool isOpen() const { return file_.isOpen(); }
  bool writable() const { return file_.writable(); }
  const std::string& path() const { return file_.path(); }
  const std::string& displayName() const { return display_; }
  // After the file was renamed: the path it now has.
  void setPath(std::string path) { file_.setPath(std::move(path)); }

  // Reads up to n bytes at an offset; gives how many were read.
  size_t readAt(void* buf, size_t n, uint64_t offset) const;
  // Reads exactly n bytes or throws a read error naming `what`.
  void readExact(void* buf, size_t n, uint64_t offset, const char* what) const;
  void writeAt(const void* buf, size_t n, uint64_t offset);
  uint64_t size() const;
  void truncate(uint64_t size);
  // Writes what is pending and makes written data durable.
  void sync();
  // Writes what is pending, then closes.
  void close();

  // The buffers of an exclusive open (see host/os/file.h).
  void setWriteBehind(size_t capacity);
  void setReadAhead(size_t capacity) { file_.setReadAhead(capacity); }
  void setMapped(bool on) { file_.setMapped(on); }
  size_t pending() const { return file_.pending(); }
  void flush();

  // Byte-range locks. A write lock needs a writable descriptor; on a
  // read-only one a read lock is taken instead.
  bool tryLock(uint64_t offset, uint64_t length, bool exclusive);
  // Retries a refused lock for up to `waitMs` milliseconds.
  bool lockWaiting(uint64_t offset, uint64_t length, bool exclusive, int waitMs);
  void unlock(uint64_t offset, uint64_t length) { file_.unlock(offset, length); }

 private:
  [[noreturn]] void failed(const os::FileError& e) const;

  os::File file_;
  std::string display_;
};

// Renames a file over another (both UTF-8); throws on failure.
void renameFile(const std::string& from, const std::string& to, const std::string& displayName);
void removeFile(const std::string& path);
bool fileExists(const std::string& path);
// A fresh name beside `path` for a file that will be renamed over it.
std::string siblingTempName(const std::string& path);

}  // namespace lk::rdd
