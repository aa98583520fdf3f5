#pragma once
// Whether another handle has an index file open.
//
// Every open of an index file holds a shared OFD lock on one byte of it
// (each format gives the byte, beyond any real data and apart from the byte
// its calls lock) for as long as it is open. A handle that asks whether the
// byte is held by anyone else learns whether another handle, in this process
// or another, has the file open now; a handle whose process died holds
// nothing. The order list asks it at open: only a file nobody else has open
// can be held to one key for each record of its table, since another user
// may be between appending a record and putting in its keys.

#include <sys/types.h>

#include <string>

#include "host/os/file.h"

namespace lk::rdd {

class OpenMark {
 public:
  OpenMark() = default;
  OpenMark(const OpenMark&) = delete;
  OpenMark& operator=(const OpenMark&) = delete;

  // Takes the mark on `path` at byte `offset`; throws IndexError when the
  // file cannot be opened or the byte not locked.
  void take(const std::string& path, off_t offset);
  // True when a handle other than this one holds the mark (false without a mark).
  bool othersHold() const;

 private:
  os::File file_;
  off_t offset_ = 0;
};

}  // namespace lk::rdd
