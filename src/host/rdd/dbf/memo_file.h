#pragma once
// The memo component as the DBF data component sees it: a file of texts
// addressed by block number. The DBT and FPT folders implement it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/rdd/area/lock_scheme.h"

namespace lk::rdd {

class MemoFile {
 public:
  // The first block after a given one at which some record's memo starts
  // (0: none). A format whose memos end with a mark, not a length, reads no
  // further than that block: a memo that lost its mark is damaged, not the
  // memos after it run together.
  using NextStart = std::function<uint32_t(uint32_t block)>;

  virtual ~MemoFile() = default;
  void setNextStart(NextStart next) { nextStart_ = std::move(next); }
  // The text that starts at a block; "" for block 0. Throws RddError when the
  // block lies past the end of the file or the memo is damaged.
  virtual std::string read(uint32_t block) = 0;
  // Stores a text in fresh blocks at the end and gives the first block; an
  // empty text gives 0 and stores nothing. Old texts are never overwritten,
  // so a crash before the record is written leaves the old memo readable.
  virtual uint32_t write(std::string_view text) = 0;
  // Empties the file (zap).
  virtual void clear() = 0;
  virtual void sync() = 0;
  virtual void close() = 0;

 protected:
  NextStart nextStart_;
};

struct MemoOpen {
  std::string path;     // UTF-8
  std::string display;  // as the caller named it
  bool writable = true;
  bool shared = false;  // block allocation then takes the header lock below
  LockRange headerLock;
};

struct MemoFormat {
  std::string name;  // "DBT", "FPT"
  // Writes an empty memo file at a path that does not exist yet.
  std::function<void(const std::string& path, const std::string& display)> create;
  std::function<std::unique_ptr<MemoFile>(const MemoOpen&)> open;
};

}  // namespace lk::rdd
