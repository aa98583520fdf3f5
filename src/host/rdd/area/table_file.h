#pragma once
// One open table, memo or index file, and its byte-range locks.
//
// Locks are open-file-description locks (F_OFD_SETLK): they belong to this
// open of the file, not to the process, so two opens of one file in one
// process exclude each other exactly as two processes do, and closing another
// descriptor of the same file drops nothing. Every lock call is non-blocking.
// Errors are thrown as RddError with the name the caller gave the file.

#include <cstddef>
#include <cstdint>
#include <string>

namespace lk::rdd {

class TableFile {
 public:
  enum class Mode { ReadOnly, ReadWrite, Create };

  TableFile() = default;
  // Opens `path` (UTF-8). Create makes a new file and fails when it exists.
  // ReadWrite falls back to a read-only descriptor when `allowReadOnlyFallback`
  // and the file may not be written (the open is then `writable() == false`).
  TableFile(const std::string& path, Mode mode, const std::string& displayName, bool allowReadOnlyFallback = false);
  ~TableFile();
  TableFile(TableFile&& o) noexcept;
  TableFile& operator=(TableFile&& o) noexcept;
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  bool writable() const { return writable_; }
  const std::string& path() const { return path_; }
  const std::string& displayName() const { return display_; }
  // After the file was renamed: the path it now has.
  void setPath(std::string path) { path_ = std::move(path); }

  // Reads up to n bytes at an offset; gives how many were read.
  size_t readAt(void* buf, size_t n, uint64_t offset) const;
  // Reads exactly n bytes or throws a read error naming `what`.
  void readExact(void* buf, size_t n, uint64_t offset, const char* what) const;
  void writeAt(const void* buf, size_t n, uint64_t offset);
  uint64_t size() const;
  void truncate(uint64_t size);
  // Makes written data durable.
  void sync();
  void close();

  // Byte-range locks. A write lock needs a writable descriptor; on a
  // read-only one a read lock is taken instead.
  bool tryLock(uint64_t offset, uint64_t length, bool exclusive);
  // Retries a refused lock for up to `waitMs` milliseconds.
  bool lockWaiting(uint64_t offset, uint64_t length, bool exclusive, int waitMs);
  void unlock(uint64_t offset, uint64_t length);

 private:
  int fd_ = -1;
  bool writable_ = false;
  std::string path_;
  std::string display_;
};

// Renames a file over another (both UTF-8); throws on failure.
void renameFile(const std::string& from, const std::string& to, const std::string& displayName);
void removeFile(const std::string& path);
bool fileExists(const std::string& path);
// A fresh name beside `path` for a file that will be renamed over it.
std::string siblingTempName(const std::string& path);

}  // namespace lk::rdd
