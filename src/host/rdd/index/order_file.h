#pragma once
// What the two index formats share: the file under them, its locks and how
// their calls hold them, the error they report, how a seek answers, and how
// entries compare and are checked in order.
//
// An index file is read and written in whole pages through the runtime's file
// class (host/os/file.h), whose failures become IndexError. Between
// processes it is guarded by one OFD byte-range lock (F_OFD_SETLK) at the
// format's standard lock offset, far past the end of any real file: a shared
// lock while reading, an exclusive one while changing. Locks are tied to the
// open file description, so two handles in one process exclude each other as
// two processes do. Failures are IndexError exceptions; the work-area layer
// turns them into runtime errors with toErrorInfo.

#include <sys/types.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/os/file.h"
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

// How an index file's public calls hold its lock. The outermost call takes it
// (shared to read, exclusive to change) and has the owner look at the file
// again, since another process may have changed it; nested calls only count.
// When the outermost call ends the owner writes what changed and the lock is
// let go; when any call under it failed the changes are forgotten instead, so
// that a change cut short never reaches the file half done.
//
// The owner provides refresh(args...) (the lock was just taken: look at the
// file again; args are those given to begin), commit(bool wrote) (write the
// changes, `wrote` when under the exclusive lock, and trim the cache),
// rollback() (forget the changes and take the file as it is), trimCache() and
// dropCache().
//
// Held exclusively (setExclusive: the table's open mode keeps every other
// handle out), calls take no lock and look at nothing again: the owner's
// pages stay its own between calls. A change is then announced with
// willChange() before it is made, every call asks checkUsable() first, and a
// change that fails part way calls abandon() instead of rollback(), since
// the file no longer holds what the earlier calls changed.
template <class Owner>
class CallLock {
 public:
  CallLock(Owner& owner, PageFile& file) : owner_(owner), file_(file) {}
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;

  void setExclusive(bool on) { exclusive_ = on; }
  bool exclusive() const { return exclusive_; }

  template <class... Args>
  void begin(bool write, Args&&... args) {
    if (write && file_.readOnly()) throw IndexError(kErrReadOnly, file_.path(), "the index file is open read-only");
    if (exclusive_) {
      owner_.checkUsable();
      if (write) owner_.willChange();
      if (depth_ == 0) write_ = false;
      write_ = write_ || write;
      ++depth_;
      return;
    }
    if (depth_ == 0) {
      file_.lock(write ? LockMode::Write : LockMode::Read);
      try {
        owner_.refresh(args...);
      } catch (...) {
        file_.lock(LockMode::None);
        throw;
      }
      write_ = write;
    } else if (write && !write_) {
      // No atomic upgrade between processes: let go, take the exclusive lock and look again.
      file_.lock(LockMode::None);
      file_.lock(LockMode::Write);
      write_ = true;
      owner_.refresh(args...);
    }
    ++depth_;
  }

  void end(bool failed) {
    if (failed) failed_ = true;
    if (--depth_ > 0) {
      if (!failed_) owner_.trimCache();
      return;
    }
    if (failed_ && exclusive_) {
      failed_ = false;
      if (write_) owner_.abandon();
      return;
    }
    if (exclusive_) {
      owner_.commit(write_);
      return;
    }
    if (failed_) {
      failed_ = false;
      try {
        owner_.rollback();
      } catch (...) {
      }
      try {
        file_.lock(LockMode::None);
      } catch (...) {
      }
      return;
    }
    try {
      owner_.commit(write_);
    } catch (...) {
      owner_.dropCache();
      file_.lock(LockMode::None);
      throw;
    }
    file_.lock(LockMode::None);
  }

  // Ends a hold taken by begin without a call around it (lockRead, lockWrite).
  void unlock() {
    if (depth_ > 0) end(false);
  }
  // Ends every hold still open, its changes written, when the owner goes away.
  void release() noexcept {
    try {
      if (depth_ > 0) {
        depth_ = 1;
        end(false);
      }
    } catch (...) {
    }
  }

  // One call: begun on the way in, ended on the way out (as failed when it
  // leaves by an exception).
  class Scope {
   public:
    template <class... Args>
    Scope(CallLock& lock, bool write, Args&&... args) : lock_(lock) {
      lock_.begin(write, std::forward<Args>(args)...);
    }
    ~Scope() noexcept(false) { lock_.end(std::uncaught_exceptions() > exceptions_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    CallLock& lock_;
    int exceptions_ = std::uncaught_exceptions();
  };

 private:
  Owner& owner_;
  PageFile& file_;
  int depth_ = 0;
  bool write_ = false;
  bool failed_ = false;
  bool exclusive_ = false;
};

// Checks a file's size before its header is read: at least the header, whole
// pages, and within reach of 32-bit page links ("page" names the unit).
void checkFileSize(const std::string& file, uint64_t size, uint64_t headerSize, uint32_t pageSize, const char* page);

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

// n bytes against n bytes, unsigned: -1, 0 or 1. Eight at a time as
// big-endian numbers, since the searches of a seek compare short keys
// most of the time and a call of memcmp costs more than the comparing.
inline int compareBytes(const char* a, const char* b, size_t n) {
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x == y) continue;
    if constexpr (std::endian::native == std::endian::little) {
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
    }
    return x < y ? -1 : 1;
  }
  for (; n > 0; ++a, ++b, --n) {
    if (*a != *b) return uint8_t(*a) < uint8_t(*b) ? -1 : 1;
  }
  return 0;
}

// Entry i of a run of keys of keyLen bytes each (and their record numbers)
// against a key and record number: negative, 0 or positive.
inline int compareEntry(const std::string& keys, int keyLen, const std::vector<uint32_t>& recs, int i,
                        std::string_view key, uint32_t recno) {
  int c = compareBytes(&keys[size_t(i) * keyLen], key.data(), size_t(keyLen));
  if (c != 0) return c < 0 ? -1 : 1;
  uint32_t r = recs[size_t(i)];
  return r < recno ? -1 : r > recno ? 1 : 0;
}
// Entry i's key against the bytes of `key` (at most keyLen of them); every
// entry matches an empty key.
inline int comparePrefix(const std::string& keys, int keyLen, int i, std::string_view key) {
  size_t n = std::min(key.size(), size_t(keyLen));
  if (n == 0) return 0;
  return compareBytes(&keys[size_t(i) * keyLen], key.data(), n);
}

// What a walk over every entry of an order checks as it goes: each key at or
// after the one before it, every leaf at one depth. It also learns whether
// equal keys stand in record order.
class OrderWalk {
 public:
  // False when the entry sorts before the one seen last.
  bool inOrder(std::string_view key, uint32_t recno) {
    if (any_) {
      int c = key.compare(prevKey_);
      if (c < 0) return false;
      if (c == 0 && recno <= prevRec_) recnoOrder_ = false;
    }
    any_ = true;
    prevKey_.assign(key);
    prevRec_ = recno;
    return true;
  }
  // False when a leaf lies at another depth than the first one did.
  bool leafDepthHolds(int depth) {
    if (leafDepth_ < 0) leafDepth_ = depth;
    return leafDepth_ == depth;
  }
  bool recnoOrder() const { return recnoOrder_; }

 private:
  int leafDepth_ = -1;
  bool any_ = false;
  bool recnoOrder_ = true;
  std::string prevKey_;
  uint32_t prevRec_ = 0;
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
