#pragma once
// What the two index formats share: the file under them, its locks, the error
// they report and how a seek answers.
//
// An index file is read and written in whole pages with pread/pwrite. Between
// processes it is guarded by one OFD byte-range lock (F_OFD_SETLK) at the
// format's standard lock offset, far past the end of any real file: a shared
// lock while reading, an exclusive one while changing. Locks are tied to the
// open file description, so two handles in one process exclude each other as
// two processes do. Failures are IndexError exceptions; the work-area layer
// turns them into runtime errors with toErrorInfo.

#include <sys/types.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/value/raise.h"
#include "host/value/value.h"

namespace lk::rdd {

// A failure of an index file: damaged on disk, unreadable, unwritable, not lockable.
class IndexError : public std::runtime_error {
 public:
  IndexError(int genCode, std::string file, std::string description, int osCode = 0);
  int genCode() const { return genCode_; }
  int osCode() const { return osCode_; }
  const std::string& file() const { return file_; }
  const std::string& description() const { return description_; }

 private:
  int genCode_;
  int osCode_;
  std::string file_;
  std::string description_;
};

// The runtime error describing an index failure (subsystem and operation given by the caller).
ErrorInfo toErrorInfo(const IndexError& e, std::string subSystem, std::string operation);

// Raises a corruption error for a file ("<file>: damaged index: <what>").
[[noreturn]] void throwDamaged(const std::string& file, const std::string& what);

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
  bool isOpen() const { return fd_ >= 0; }
  bool readOnly() const { return readOnly_; }
  const std::string& path() const { return path_; }

  // Reads exactly n bytes at off; a short read is reported as a damaged (truncated) file.
  void read(uint64_t off, void* buf, size_t n) const;
  void write(uint64_t off, const void* buf, size_t n);
  uint64_t size() const;
  void truncate(uint64_t size);
  void sync();

  // Takes the lock in the given mode (None releases it), waiting up to the lock
  // time-out for another holder to let go.
  void lock(LockMode mode);
  LockMode lockMode() const { return lock_; }
  // How long lock() waits before it gives up with a lock error (milliseconds).
  static void setLockTimeout(int ms);

 private:
  int fd_ = -1;
  bool readOnly_ = false;
  off_t lockOffset_ = 0;
  LockMode lock_ = LockMode::None;
  std::string path_;
};

// Where a seek left the cursor.
struct SeekResult {
  bool found = false;  // an entry whose key begins with the sought bytes
  bool eof = true;     // no entry at or after the sought position
  uint32_t recno = 0;  // the record of the entry the cursor stands on (0 at eof)
};

// A key expression and its FOR condition, compiled by the macro compiler and
// evaluated with the work area that should be current already current.
class OrderExpr {
 public:
  OrderExpr() = default;
  OrderExpr(std::string_view key, std::string_view forCondition);
  const std::string& keyText() const { return keyText_; }
  const std::string& forText() const { return forText_; }
  Value key() const;
  // True when there is no FOR condition or it evaluates to .T.
  bool accepts() const;

 private:
  std::string keyText_, forText_;
  BlockRef key_, for_;
};

// Little- and big-endian integers in page buffers.
inline uint16_t getLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t getLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t getBe32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void putLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void putBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

}  // namespace lk::rdd
