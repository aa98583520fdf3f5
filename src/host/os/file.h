#pragma once
// One open file under the tables, memos and index files.
//
// Contract:
//   - Every failure of the system is thrown as FileError (the operation, the
//     errno and the path); nothing is ever dropped. When the write-behind
//     buffer fails to reach the file its bytes stay pending, so that a later
//     flush may try again; a failed sync is remembered and every later sync
//     of this open fails too, since the system may already have dropped the
//     pages it could not write.
//   - The write-behind buffer (off by default) keeps one contiguous run of
//     written bytes in memory until flush(), close(), a write that does not
//     join the run, or a truncate. Reads see those bytes. The owner decides
//     when to flush (pending() tells how much waits) and writes what depends
//     on the run (a count in a header) only after flush() returned.
//   - The read-ahead buffer (off by default) serves reads that follow the
//     previous one from a larger read; other reads go to the file. It assumes
//     nobody else writes the file (an exclusive open).
//   - Mapped reads (off by default): the reads that the read-ahead buffer
//     does not serve copy from a read-only shared mapping of the file
//     instead of asking the system for each. The mapping sees this open's
//     own writes (one page cache), covers what the file held when it was last
//     measured and grows when a read goes past that; a truncate or close
//     drops it before the file shrinks. Files on network or user space file
//     systems, and any mapping the system refuses, are read as before. A
//     fault under the mapping (an I/O error, a file that another program
//     shrank) drops the mapping and the read is made again from the file, so
//     that it fails as any read of the file fails. On a local file system
//     the mapping and the file are the same pages, so it sees what other
//     processes write as a read would (a file they grew is measured again
//     when a read goes past what was mapped): shared opens may use it too.
//   - close() writes what is pending and may throw; the destructor closes
//     without writing, so an owner that wants its writes calls close() (or
//     flush()) first.
//   - Locks are open-file-description byte-range locks (F_OFD_SETLK): two
//     opens of one file in one process exclude each other as two processes
//     do. Lock calls never block; lockWaiting retries for a while.
//
// The fault seam (FaultPlan) lets a test fail the Nth write or sync of the
// files under a folder, or throw away every write since each file's last
// sync, as a machine that lost its power would.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace lk::os {

class FileError : public std::runtime_error {
 public:
  enum class Op { Open, Create, Read, Write, Size, Truncate, Sync, Lock, Rename };
  FileError(Op op, int osCode, std::string path);
  Op op() const { return op_; }
  int osCode() const { return osCode_; }
  const std::string& path() const { return path_; }
  // The system's text for the errno ("No space left on device").
  std::string reason() const;

 private:
  Op op_;
  int osCode_;
  std::string path_;
};

class File {
 public:
  enum class Mode { ReadOnly, ReadWrite, Create, CreateOrTruncate };

  File() = default;
  // Opens `path` (UTF-8). Create fails when the file exists. ReadWrite falls
  // back to a read-only descriptor when `readOnlyFallback` and the file may
  // not be written (writable() then says false). A file the open creates gets
  // `permissions` (less the process's umask).
  File(const std::string& path, Mode mode, bool readOnlyFallback = false, unsigned permissions = 0666);
  ~File();
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  bool writable() const { return writable_; }
  const std::string& path() const { return path_; }
  void setPath(std::string path) { path_ = std::move(path); }

  // Up to n bytes at an offset (fewer only at the end of the file).
  size_t readAt(void* buf, size_t n, uint64_t offset) const;
  void writeAt(const void* buf, size_t n, uint64_t offset);
  // The size, pending bytes included.
  uint64_t size() const;
  void truncate(uint64_t size);
  // Writes what is pending, then makes the file durable.
  void sync();
  void close();

  // Buffers: capacity 0 turns one off (a write-behind buffer is flushed first).
  void setWriteBehind(size_t capacity);
  void setReadAhead(size_t capacity);
  size_t pending() const { return pendingBytes_.size(); }
  void flush();
  // Forgets what the read-ahead buffer holds (another writer may have changed the file).
  void dropReadAhead() const { aheadBytes_.clear(); }
  // Turns mapped reads on or off (off drops the mapping).
  void setMapped(bool on);
  // How many bytes of the file reads copy from the mapping now (0: none).
  uint64_t mappedBytes() const { return map_ ? mapValid_ : 0; }

  bool tryLock(uint64_t offset, uint64_t length, bool exclusive);
  bool lockWaiting(uint64_t offset, uint64_t length, bool exclusive, int waitMs);
  void unlock(uint64_t offset, uint64_t length);
  // True when another open (of this process or another) holds a lock that
  // overlaps the range; this open's own locks do not count.
  bool lockedByOthers(uint64_t offset, uint64_t length) const;

 private:
  size_t readRaw(void* buf, size_t n, uint64_t offset) const;
  void writeRaw(const void* buf, size_t n, uint64_t offset);
  void patchAhead(const void* buf, size_t n, uint64_t offset) const;
  bool readMapped(uint8_t* out, size_t n, uint64_t offset, size_t& got) const;
  bool growMap() const;
  void dropMap() const;

  int fd_ = -1;
  bool writable_ = false;
  int syncFailed_ = 0;  // errno of the sync that failed
  std::string path_;
  size_t behindCap_ = 0, aheadCap_ = 0;
  uint64_t pendingAt_ = 0;
  std::vector<uint8_t> pendingBytes_;
  mutable uint64_t aheadAt_ = 0, lastReadEnd_ = UINT64_MAX;
  mutable std::vector<uint8_t> aheadBytes_;
  // The mapping: mapLen_ bytes reserved at map_, of which the first
  // mapValid_ are known to lie inside the file.
  bool mapOn_ = false;
  mutable bool mapRefused_ = false;
  mutable uint8_t* map_ = nullptr;
  mutable uint64_t mapLen_ = 0, mapValid_ = 0;
};

// Renames a file over another; throws FileError (Rename) on failure.
void renameFile(const std::string& from, const std::string& to);
void removeFile(const std::string& path);
bool fileExists(const std::string& path);

// The test seam. While a plan is installed, every write, truncate and sync of
// a file whose path begins with `under` is counted (from 1); the one that
// reaches failWrite / failSync fails with `errorCode` instead. Each file's
// writes since its last sync are remembered so that crash() can undo them.
struct FaultPlan {
  std::string under;
  long failWrite = 0;  // 0: none
  long failSync = 0;
  int errorCode = 5;   // EIO
  long writes = 0, syncs = 0;  // counted so far
};
// Installs a plan (nullptr removes it). Not for concurrent use: tests only.
void installFaults(FaultPlan* plan);
// Puts every file under the plan back as it was at its last sync (or when
// the plan was installed), as if the machine had stopped there.
void crash();

}  // namespace lk::os
