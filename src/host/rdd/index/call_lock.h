#pragma once
// How an index file's public calls hold the lock of its PageFile: taken by
// the outermost call, its changes written or forgotten when that call ends.

#include <exception>
#include <utility>

#include "host/rdd/index/index_error.h"
#include "host/rdd/index/page_file.h"
#include "host/value/raise.h"

namespace lk::rdd {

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

}  // namespace lk::rdd
