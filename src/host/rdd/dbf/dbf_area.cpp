#include "host/rdd/dbf/dbf_area.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "host/rdd/area/rdd_error.h"
#include "host/rdd/area/windows_path.h"
#include "host/rdd/dbf/record.h"
#include "host/text/text.h"
#include "host/os/bytes.h"

namespace lk::rdd {

namespace {

// How long an append waits for another appender to finish with the header.
constexpr int kHeaderWaitMs = 2000;
// The buffers of an exclusive open: records written behind, read ahead.
constexpr size_t kWriteBehind = 1 << 20;
constexpr size_t kReadAhead = 1 << 16;


// A memo file whose texts pass through the table's codec.
class CodedMemo final : public MemoFile {
 public:
  CodedMemo(std::unique_ptr<MemoFile> inner, std::shared_ptr<RecordCodec> codec)
      : inner_(std::move(inner)), codec_(std::move(codec)) {}
  std::string read(uint32_t block) override {
    if (block == 0) return {};
    return codec_->decodeMemo(inner_->read(block));
  }
  uint32_t write(std::string_view text) override {
    if (text.empty()) return 0;
    return inner_->write(codec_->encodeMemo(text));
  }
  void clear() override { inner_->clear(); }
  void sync() override { inner_->sync(); }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<MemoFile> inner_;
  std::shared_ptr<RecordCodec> codec_;
};

std::string versionText(uint8_t v) {
  static const char* hex = "0123456789ABCDEF";
  return std::string("0x") + hex[v >> 4] + hex[v & 15];
}

}  // namespace

DbfArea::DbfArea(const DbfProfile& profile, const TableFiles& files, bool shared, bool readOnly)
    : profile_(profile), files_(files), shared_(shared), readOnly_(readOnly) {
  // A read-write descriptor is taken even for read-only opens where the file
  // allows it: write locks (an exclusive open, a record lock) need one.
  file_ = TableFile(files.path, TableFile::Mode::ReadWrite, files.name, /*allowReadOnlyFallback=*/readOnly);
  if (!file_.tryLock(LockScheme::kOpenModeByte, 1, !shared))
    fail(kErrOpen,
         shared ? "Table " + files.name + " is open exclusively elsewhere"
                : "Table " + files.name + " is in use and cannot be opened exclusively",
         files.name, /*sharing violation*/ 32);

  uint8_t first[32];
  size_t got = file_.readAt(first, sizeof first, 0);
  if (got < sizeof first) fail(kErrCorruption, "Damaged table " + files.name + ": the file is shorter than its header", files.name);
  std::vector<uint8_t> head(claimedHeaderLength({first, sizeof first}));
  if (head.size() < 32) head.resize(32);
  size_t n = file_.readAt(head.data(), head.size(), 0);
  try {
    header_ = parseHeader({head.data(), n});
  } catch (RddError& e) {
    e.description = "Table " + files.name + ": " + e.description;
    e.filename = files.name;
    throw;
  }
  if (std::find(profile.versions.begin(), profile.versions.end(), header_.version) == profile.versions.end())
    fail(kErrOpen,
         files.name + " is not a table of the " + profile.engineName + " engine (version byte " + versionText(header_.version) + ")",
         files.name);

  uint64_t size = file_.size();
  uint64_t whole = size > header_.headerLength ? (size - header_.headerLength) / header_.recordLength : 0;
  if (header_.recordCount > whole)
    fail(kErrCorruption,
         "Damaged table " + files.name + ": the header counts " + std::to_string(header_.recordCount) +
             " records but the file holds " + std::to_string(whole),
         files.name);
  // Whole records past the header count were written by an append that did
  // not get to update the header: they are the table's.
  count_ = uint32_t(std::min<uint64_t>(whole, 0xFFFFFFFFu));
  diskCount_ = header_.recordCount;
  setBuffers();

  locks_ = LockScheme(profile.locks, header_.headerLength, header_.recordLength);
  if (header_.hasMemoFields()) {
    if (!profile.memo) fail(kErrOpen, "The " + profile.engineName + " engine has no memo component", files.name);
    if (!fileExists(files.memoPath)) fail(kErrOpen, "Memo file " + files.memoName + " of table " + files.name + " is missing", files.memoName);
    MemoOpen mo{files.memoPath, files.memoName, file_.writable() && !readOnly, shared, locks_.header()};
    memo_ = openMemo(mo);
  }

  for (size_t i = 0; i < header_.fields.size(); ++i) {
    const DbfField& f = header_.fields[i];
    if (f.system() || f.type == '0') continue;
    info_.push_back(FieldInfo{f.name, f.type, int(f.len), int(f.dec)});
    fieldIndex_.push_back(int(i));
    byName_.emplace(f.name, int(info_.size()));
  }
  blank_ = blankRecord(header_);
  record_ = blank_;
  stampToday(header_.layout, today_);
  orders_ = profile.orders ? profile.orders(*this) : makeNoOrders(profile.engineName);
  goTop();
}

DbfArea::~DbfArea() {
  try {
    close();
  } catch (...) {
    // A destructor cannot report; close() already released the files.
  }
}

// ---------------------------------------------------------------------------
// Reading and positioning

void DbfArea::setBuffers() {
  // Records are read from a mapping of the file where it can be mapped; it
  // sees other processes' writes as reads do. Nobody else can have an
  // exclusive open's file, so its records may also wait in memory, and where
  // it cannot be mapped they are read ahead in larger reads.
  bool mine = !shared_;
  file_.setMapped(true);
  file_.setReadAhead(mine ? kReadAhead : 0);
  file_.setWriteBehind(mine && file_.writable() && !readOnly_ ? kWriteBehind : 0);
}

void DbfArea::readRecord(uint32_t recno) const {
  held_ = false;
  size_t got = file_.readAt(record_.data(), record_.size(), offsetOf(recno));
  if (got != record_.size())
    fail(kErrCorruption, "Damaged table " + files_.name + ": record " + std::to_string(recno) + " is cut short", files_.name);
  if (codec_) codec_->decodeRecord(codecLayout_, record_.data());
  // A read that failed stays due: record_ may hold part of it.
  held_ = true;
  due_ = false;
}

void DbfArea::toGhost() {
  record_ = blank_;
  recno_ = count_ + 1;
  eof_ = true;
  held_ = due_ = false;
}

bool DbfArea::unchangedElsewhere(uint32_t recno) const {
  return !shared_ || fileLocked_ || recordLocks_.count(recno);
}

void DbfArea::position(uint32_t recno) {
  flushRecord();
  // An order may name a record another user appended after this area last
  // counted the table.
  if (shared_ && recno > count_) refreshCount();
  if (recno >= 1 && recno <= count_) {
    // The record in hand is the file's when nobody else can have changed it.
    if (!(held_ && recno == recno_ && !eof_ && unchangedElsewhere(recno))) readRecord(recno);
    recno_ = recno;
    eof_ = false;
  } else {
    toGhost();
  }
}

void DbfArea::positionUnread(uint32_t recno) {
  flushRecord();
  // Only an exclusive open's records stay as they are until asked for; a
  // record already in hand is kept.
  if (shared_ || recno < 1 || recno > count_ || (held_ && recno == recno_ && !eof_)) {
    position(recno);
    return;
  }
  recno_ = recno;
  eof_ = false;
  held_ = false;
  due_ = true;
}

bool DbfArea::standOn(uint32_t recno) {
  position(recno);
  return !eof_ && visible();
}

void DbfArea::refreshCount() {
  uint8_t b[4];
  file_.readExact(b, 4, 4, "the header");
  uint32_t counted = os::getLe32(b);
  uint64_t size = file_.size();
  uint64_t whole = size > header_.headerLength ? (size - header_.headerLength) / header_.recordLength : 0;
  if (counted > whole)
    fail(kErrCorruption,
         "Damaged table " + files_.name + ": the header counts " + std::to_string(counted) +
             " records but the file holds " + std::to_string(whole),
         files_.name);
  count_ = uint32_t(std::min<uint64_t>(whole, 0xFFFFFFFFu));
}

uint32_t DbfArea::recCount() {
  if (shared_) refreshCount();
  return count_;
}

uint32_t DbfArea::firstRec() {
  if (ordered()) return orders_->first();
  if (shared_) refreshCount();
  return count_ ? 1 : 0;
}

uint32_t DbfArea::lastRec() {
  if (ordered()) return orders_->last();
  if (shared_) refreshCount();
  return count_;
}

uint32_t DbfArea::nextRec(uint32_t from) {
  if (ordered()) return orders_->next(from);
  if (from < count_) return from + 1;
  if (shared_) refreshCount();
  return from < count_ ? from + 1 : 0;
}

uint32_t DbfArea::prevRec(uint32_t from) {
  if (ordered()) return orders_->prev(from);
  return from > 1 && from - 1 <= count_ ? from - 1 : 0;
}

void DbfArea::goTo(uint32_t recno) {
  flushRecord();
  found_ = false;
  if (shared_ && recno > count_) refreshCount();
  position(recno);
  bof_ = count_ == 0;
}

void DbfArea::goTop() {
  flushRecord();
  found_ = false;
  bof_ = false;
  for (uint32_t r = firstRec(); r; r = nextRec(r))
    if (standOn(r)) return;
  toGhost();
  bof_ = true;
}

void DbfArea::goBottom() {
  flushRecord();
  found_ = false;
  bof_ = false;
  for (uint32_t r = lastRec(); r; r = prevRec(r))
    if (standOn(r)) return;
  toGhost();
  bof_ = true;
}

void DbfArea::skip(long n) {
  flushRecord();
  found_ = false;
  if (n == 0) {
    // Skip 0 reads the record again: another user may have changed it.
    if (!eof_) position(recno_);
    else if (shared_) refreshCount();
    return;
  }
  bof_ = false;
  if (n > 0) {
    if (eof_) return;
    for (long i = 0; i < n; ++i) {
      uint32_t r = nextRec(recno_);
      while (r && !standOn(r)) r = nextRec(r);
      if (!r) {
        toGhost();
        return;
      }
    }
    return;
  }
  for (long i = 0; i < -n; ++i) {
    uint32_t r = eof_ ? lastRec() : prevRec(recno_);
    while (r && !standOn(r)) r = prevRec(r);
    if (!r) {
      // Before the first visible record: stand on it with Bof set.
      goTop();
      bof_ = true;
      return;
    }
  }
}

void DbfArea::seek(const Value& key, bool soft, bool last) {
  flushRecord();
  bof_ = false;
  if (!ordered()) fail(kErrNoOrder, "Table " + files_.name + " has no controlling order to seek in", files_.name);
  OrderSeekResult r = orders_->seek(key, soft, last, [this](uint32_t recno) { return standOn(recno); });
  // A seek is often asked only whether it found the key: the record is
  // copied out of the file when a field or flag of it is first read.
  positionUnread(r.recno);
  found_ = r.found && !eof_;
}

// ---------------------------------------------------------------------------
// Fields

int DbfArea::fieldPos(std::string_view name) const {
  std::string_view bare = text::trim(name);
  if (bare.empty()) return 0;
  auto it = byName_.find(text::upper(bare));
  return it == byName_.end() ? 0 : it->second;
}

Value DbfArea::getValue(int pos) {
  if (pos < 1 || pos > int(info_.size())) return Value();
  const DbfField& f = header_.fields[size_t(fieldIndex_[size_t(pos - 1)])];
  if (eof_) return blankValue(f);
  return decodeField(f, inHand(), memo_.get());
}

bool DbfArea::storedField(int pos, uint32_t& offset, uint32_t& len) const {
  if (pos < 1 || pos > int(info_.size())) return false;
  const DbfField& f = header_.fields[size_t(fieldIndex_[size_t(pos - 1)])];
  // decodeField reads these two types as their bytes stand.
  if (f.type != 'C' && !(f.type == 'D' && f.len == 8)) return false;
  offset = f.offset;
  len = f.len;
  return true;
}

void DbfArea::noteMemoStarts(const uint8_t* record) {
  for (const DbfField& f : header_.fields) {
    if (f.type != 'M') continue;
    try {
      if (uint32_t b = memoBlock(f, record)) memoStarts_.insert(b);
    } catch (const RddError&) {
      // A damaged pointer names no block; reading that memo reports it.
    }
  }
}

uint32_t DbfArea::nextMemoStart(uint32_t block) {
  if (!memoStartsKnown_) {
    memoStarts_.clear();
    std::vector<uint8_t> chunk(size_t(std::max<uint32_t>(1, (1u << 16) / header_.recordLength)) * header_.recordLength);
    for (uint32_t r = 1; r <= count_;) {
      size_t got = file_.readAt(chunk.data(), chunk.size(), offsetOf(r));
      uint32_t whole = uint32_t(got / header_.recordLength);
      if (whole == 0) break;
      for (uint32_t i = 0; i < whole && r + i <= count_; ++i) {
        if (r + i == recno_ && !eof_) continue;
        uint8_t* rec = chunk.data() + size_t(i) * header_.recordLength;
        if (codec_) codec_->decodeRecord(codecLayout_, rec);
        noteMemoStarts(rec);
      }
      r += whole;
    }
    if (!eof_) noteMemoStarts(inHand());
    memoStartsKnown_ = true;
  }
  auto it = memoStarts_.upper_bound(block);
  return it == memoStarts_.end() ? 0 : *it;
}

void DbfArea::checkWritable(const char* what) {
  if (readOnly_ || !file_.writable())
    fail(kErrReadOnly, std::string("Table ") + files_.name + " is open read-only: cannot " + what, files_.name);
  if (!codec_ && ciphered())
    fail(kErrReadOnly, std::string("Table ") + files_.name + " is encrypted and was opened without its key: cannot " + what,
         files_.name);
}

void DbfArea::checkLocked() {
  if (shared_ && !fileLocked_ && !recordLocks_.count(recno_))
    fail(kErrUnlocked, "Record " + std::to_string(recno_) + " of " + files_.name + " is not locked", files_.name);
}

void DbfArea::beginChange() {
  if (!dirty_ && !appended_) orders_->recordChanging(recno_);
}

void DbfArea::putValue(int pos, const Value& v) {
  if (pos < 1 || pos > int(info_.size()) || eof_) return;
  checkWritable("write a field");
  checkLocked();
  // The cipher keeps the IV field itself.
  if (codec_ && pos == ivPos_) return;
  inHand();
  const DbfField& f = header_.fields[size_t(fieldIndex_[size_t(pos - 1)])];
  // Encode into a copy first, so a refused value leaves the record as it was.
  // Only the field's bytes of the copy are written and used.
  scratch_.resize(record_.size());
  encodeField(f, scratch_.data(), v, memo_.get());
  beginChange();
  std::memcpy(record_.data() + f.offset, scratch_.data() + f.offset, f.len);
  dirty_ = true;
  if (f.type == 'M' && memoStartsKnown_) noteMemoStarts(record_.data());
}

void DbfArea::deleteRecord() {
  if (eof_) return;
  checkWritable("delete a record");
  checkLocked();
  inHand();
  beginChange();
  record_[0] = '*';
  dirty_ = true;
}

void DbfArea::recall() {
  if (eof_) return;
  checkWritable("recall a record");
  checkLocked();
  inHand();
  beginChange();
  record_[0] = ' ';
  dirty_ = true;
}

// ---------------------------------------------------------------------------
// Writing

// Records that waited in the buffer reach the file before the count that
// claims them: a write that does not join the buffered run writes the run first.
void DbfArea::writeCountAndDate() {
  uint8_t b[7];
  std::memcpy(b, today_, 3);
  os::putLe32(b + 3, count_);
  file_.writeAt(b, sizeof b, 1);
  file_.flush();
  header_.recordCount = count_;
  diskCount_ = count_;
}

void DbfArea::flushRecord() {
  if (!dirty_) return;
  const uint8_t* out = stored(record_.data());
  // The buffer shows the IV the record was stored with.
  if (codec_) std::memcpy(record_.data() + codecLayout_.ivOffset, out + codecLayout_.ivOffset, codecLayout_.ivLength);
  file_.writeAt(out, record_.size(), offsetOf(recno_));
  modified_ = held_ = true;
  bool appended = appended_;
  dirty_ = appended_ = false;
  orders_->recordChanged(recno_, appended);
  if (file_.pending() >= kWriteBehind) writeBuffered();
}

void DbfArea::writeBuffered() {
  // A shared open writes through, and its count only under the header lock.
  if (shared_) return;
  if (endMarkDue_) {
    uint8_t end = kFileEnd;
    file_.writeAt(&end, 1, offsetOf(count_ + 1));
  }
  file_.flush();
  endMarkDue_ = false;
  if (diskCount_ != count_) writeCountAndDate();
}

void DbfArea::flush() {
  flushRecord();
  writeBuffered();
}

void DbfArea::append(bool releaseLocks) {
  flushRecord();
  checkWritable("append a record");
  if (!shared_) {
    // Nobody else can append: the record waits in memory, and the end mark
    // and count follow it to the file when the buffer is written.
    if (count_ >= locks_.maxRecords()) fail(kErrLimit, "Table " + files_.name + " cannot take more records", files_.name);
    count_ = recno_ = count_ + 1;
    endMarkDue_ = modified_ = true;
    std::memcpy(record_.data(), blank_.data(), blank_.size());
    held_ = due_ = false;
    eof_ = bof_ = found_ = false;
    dirty_ = appended_ = true;
    return;
  }
  if (releaseLocks && shared_ && !fileLocked_) {
    for (uint32_t r : recordLocks_) file_.unlock(locks_.record(r).offset, 1);
    recordLocks_.clear();
  }
  bool holdHeader = shared_ && !fileLocked_;
  LockRange head = locks_.header();
  if (holdHeader && !file_.lockWaiting(head.offset, head.length, true, kHeaderWaitMs))
    fail(kErrAppendLock, "Cannot append to " + files_.name + ": another user holds its header", files_.name);
  uint32_t recno = 0;
  try {
    if (shared_) refreshCount();
    if (count_ >= locks_.maxRecords()) fail(kErrLimit, "Table " + files_.name + " cannot take more records", files_.name);
    recno = count_ + 1;
    // The record and the end-of-file mark go first, then the count, so the
    // header never counts a record the file does not hold.
    const uint8_t* blank = stored(blank_.data());
    std::vector<uint8_t> out(blank, blank + blank_.size());
    out.push_back(kFileEnd);
    uint64_t at = offsetOf(recno);
    file_.writeAt(out.data(), out.size(), at);
    if (shared_ && file_.size() > at + out.size()) file_.truncate(at + out.size());
    count_ = recno;
    writeCountAndDate();
    modified_ = true;
    if (shared_ && !fileLocked_) {
      LockRange rl = locks_.record(recno);
      if (!file_.tryLock(rl.offset, rl.length, true))
        fail(kErrAppendLock, "Record " + std::to_string(recno) + " of " + files_.name + " was appended but cannot be locked",
             files_.name);
    }
    if (shared_) recordLocks_.insert(recno);
  } catch (...) {
    if (holdHeader) file_.unlock(head.offset, head.length);
    throw;
  }
  if (holdHeader) file_.unlock(head.offset, head.length);
  recno_ = recno;
  record_ = blank_;
  held_ = due_ = false;
  eof_ = bof_ = found_ = false;
  dirty_ = appended_ = true;
}

void DbfArea::writeHeaderAtEnd() {
  if (!modified_ || !file_.writable() || readOnly_) return;
  stampToday(header_.layout, today_);
  // In shared mode the count is written only by appends, under the header
  // lock: a count this area read earlier may be behind another appender's.
  if (shared_) {
    file_.writeAt(today_, 3, 1);
  } else {
    writeBuffered();
    writeCountAndDate();
  }
}

void DbfArea::commit() {
  flush();
  writeHeaderAtEnd();
  // Memos before the records that name them.
  if (memo_) memo_->sync();
  if (modified_ && file_.writable() && !readOnly_) file_.sync();
  orders_->flush();
}

void DbfArea::zap() {
  flush();
  held_ = false;
  checkWritable("zap");
  if (shared_) fail(kErrShared, "ZAP needs table " + files_.name + " opened exclusively", files_.name);
  // The count goes first: a zap cut short leaves a header that counts no
  // record the file lacks (whole records past the count are the table's).
  count_ = 0;
  endMarkDue_ = false;
  modified_ = true;
  writeCountAndDate();
  file_.truncate(header_.headerLength);
  uint8_t end = kFileEnd;
  file_.writeAt(&end, 1, header_.headerLength);
  if (memo_) {
    // No record may name a memo once the memos are gone, even after a crash.
    file_.sync();
    memo_->clear();
  }
  file_.flush();
  memoStarts_.clear();
  orders_->zapped();
  goTop();
}

void DbfArea::pack() {
  flush();
  checkWritable("pack");
  if (shared_) fail(kErrShared, "PACK needs table " + files_.name + " opened exclusively", files_.name);

  // The packed table is written beside the old one and renamed over it, so
  // a failure half-way leaves the old table whole.
  std::string dataTmp = siblingTempName(files_.path);
  std::string memoTmp = memo_ ? siblingTempName(files_.memoPath) : std::string();
  auto cleanup = [&] {
    removeFile(dataTmp);
    if (!memoTmp.empty()) removeFile(memoTmp);
  };
  try {
    TableFile out(dataTmp, TableFile::Mode::Create, files_.name);
    // Nobody can know the new file yet; it is ours alone before its rename.
    out.tryLock(LockScheme::kOpenModeByte, 1, true);
    std::unique_ptr<MemoFile> newMemo;
    if (memo_) {
      profile_.memo->create(memoTmp, files_.memoName);
      newMemo = throughCodec(profile_.memo->open(MemoOpen{memoTmp, files_.memoName, true, false, locks_.header()}));
    }
    std::vector<uint8_t> head(header_.headerLength);
    file_.readExact(head.data(), head.size(), 0, "the header");

    std::vector<uint8_t> rec(header_.recordLength);
    std::vector<uint8_t> chunk;
    chunk.reserve(1 << 20);
    uint64_t at = header_.headerLength;
    uint32_t kept = 0;
    // A block that several records name is copied once and they keep sharing
    // it, so the packed memo file is never larger than the old one.
    std::unordered_map<uint32_t, uint32_t> copied;
    for (uint32_t r = 1; r <= count_; ++r) {
      file_.readExact(rec.data(), rec.size(), offsetOf(r), "a record");
      if (rec[0] == '*') continue;
      if (codec_) codec_->decodeRecord(codecLayout_, rec.data());
      if (memo_) {
        for (const DbfField& f : header_.fields) {
          if (f.type != 'M') continue;
          uint32_t block = memoBlock(f, rec.data());
          if (block == 0) continue;
          auto [it, fresh] = copied.try_emplace(block, 0);
          if (fresh) it->second = newMemo->write(memo_->read(block));
          setMemoBlock(f, rec.data(), it->second);
        }
      }
      const uint8_t* packedRec = stored(rec.data());
      chunk.insert(chunk.end(), packedRec, packedRec + rec.size());
      ++kept;
      if (chunk.size() >= (1 << 20)) {
        out.writeAt(chunk.data(), chunk.size(), at);
        at += chunk.size();
        chunk.clear();
      }
    }
    chunk.push_back(kFileEnd);
    out.writeAt(chunk.data(), chunk.size(), at);
    stampToday(header_.layout, today_);
    std::memcpy(&head[1], today_, 3);
    os::putLe32(&head[4], kept);
    out.writeAt(head.data(), head.size(), 0);
    out.sync();
    if (newMemo) {
      newMemo->sync();
      newMemo->close();
      renameFile(memoTmp, files_.memoPath, files_.memoName);
      memoTmp.clear();
    }
    renameFile(dataTmp, files_.path, files_.name);
    dataTmp.clear();
    out.setPath(files_.path);
    file_ = std::move(out);
    setBuffers();
    held_ = false;
    if (memo_) {
      memo_->close();
      memo_ = throughCodec(openMemo(MemoOpen{files_.memoPath, files_.memoName, true, false, locks_.header()}));
    }
    count_ = kept;
    header_.recordCount = kept;
    memoStartsKnown_ = false;
    modified_ = true;
  } catch (...) {
    cleanup();
    throw;
  }
  orders_->packed();
  goTop();
}

// ---------------------------------------------------------------------------
// Locks

bool DbfArea::lockRecord(uint32_t recno) {
  if (recno < 1) return false;
  if (!shared_) {
    recordLocks_.insert(recno);
    return true;
  }
  if (recno > count_) refreshCount();
  if (recno > count_) return false;
  if (!fileLocked_ && !recordLocks_.count(recno)) {
    LockRange r = locks_.record(recno);
    if (!file_.tryLock(r.offset, r.length, true)) return false;
  }
  recordLocks_.insert(recno);
  // What another user wrote before the lock was granted is what counts now.
  if (recno == recno_ && !eof_ && !dirty_) readRecord(recno);
  return true;
}

void DbfArea::unlockRecord(uint32_t recno) {
  if (recno == recno_) flushRecord();
  if (!recordLocks_.erase(recno)) return;
  // Bytes under the file lock stay locked until the file lock goes.
  if (shared_ && !fileLocked_) file_.unlock(locks_.record(recno).offset, 1);
}

void DbfArea::unlockAll() {
  flushRecord();
  if (shared_) {
    if (fileLocked_) {
      LockRange f = locks_.file();
      file_.unlock(f.offset, f.length);
      // Others may write again: what was read ahead may go stale.
      file_.setReadAhead(0);
    }
    for (uint32_t r : recordLocks_) file_.unlock(locks_.record(r).offset, 1);
  }
  fileLocked_ = false;
  recordLocks_.clear();
}

bool DbfArea::lockFile() {
  if (!shared_ || fileLocked_) {
    fileLocked_ = true;
    return true;
  }
  LockRange f = locks_.file();
  if (!file_.tryLock(f.offset, f.length, true)) return false;
  fileLocked_ = true;
  // Under the file lock nobody else writes a record or appends one.
  file_.setReadAhead(kReadAhead);
  if (!eof_ && !dirty_) readRecord(recno_);
  return true;
}

// ---------------------------------------------------------------------------
// The structural index mark

constexpr uint8_t kStructuralIndexFlag = 0x01;

bool DbfArea::structuralIndex() const {
  return header_.layout == Layout::Fox && (header_.tableFlags & kStructuralIndexFlag);
}

void DbfArea::setStructuralIndex() {
  if (header_.layout != Layout::Fox || structuralIndex()) return;
  // A table that may not be written keeps its header; its bag is then one
  // the caller opens by name.
  if (readOnly_ || !file_.writable()) return;
  uint8_t flags = uint8_t(header_.tableFlags | kStructuralIndexFlag);
  file_.writeAt(&flags, 1, 28);
  header_.tableFlags = flags;
}

// ---------------------------------------------------------------------------
// The table cipher

bool DbfArea::ciphered() const { return CipherMark::of(header_) != CipherMark::State::None; }

const uint8_t* DbfArea::stored(const uint8_t* clear) {
  if (!codec_) return clear;
  stored_.resize(header_.recordLength);
  codec_->encodeRecord(codecLayout_, clear, stored_.data());
  return stored_.data();
}

std::unique_ptr<MemoFile> DbfArea::openMemo(const MemoOpen& mo) {
  std::unique_ptr<MemoFile> memo = profile_.memo->open(mo);
  memo->setNextStart([this](uint32_t block) { return nextMemoStart(block); });
  return memo;
}

std::unique_ptr<MemoFile> DbfArea::throughCodec(std::unique_ptr<MemoFile> memo) {
  if (!codec_ || !memo) return memo;
  return std::make_unique<CodedMemo>(std::move(memo), codec_);
}

void DbfArea::enableCodec(std::shared_ptr<RecordCodec> codec) {
  // Another area of the table may have stored the key check since this one opened.
  file_.readExact(header_.cipherMark, sizeof header_.cipherMark, kCipherMarkAt, "the header");
  CipherMark::State state = CipherMark::of(header_);
  if (state == CipherMark::State::None)
    fail(kErrUnsupported, "Table " + files_.name + " is not an encrypted table", files_.name);
  int iv = fieldPos(kCipherIvField);
  const DbfField* ivField = iv ? &header_.fields[size_t(fieldIndex_[size_t(iv - 1)])] : nullptr;
  if (state == CipherMark::State::Damaged || !ivField || ivField->type != 'C' || ivField->len != kCipherIvLength)
    fail(kErrCorruption, "Damaged table " + files_.name + ": its encryption mark is unreadable", files_.name);
  uint8_t check[8];
  if (!codec || !codec->keyCheck(check))
    failWrongKey("Table " + files_.name + " is encrypted and no table key was given", files_.name);
  if (state == CipherMark::State::Keyed && std::memcmp(check, CipherMark::keyCheck(header_), sizeof check) != 0)
    failWrongKey("The table key is not the key of table " + files_.name, files_.name);
  flushRecord();
  if (state == CipherMark::State::Fresh && !readOnly_ && file_.writable()) {
    // The first key bound is the table's from now on.
    TableHeader marked = header_;
    CipherMark::setKeyCheck(marked, check);
    file_.writeAt(marked.cipherMark, sizeof marked.cipherMark, kCipherMarkAt);
    file_.flush();
    std::memcpy(header_.cipherMark, marked.cipherMark, sizeof header_.cipherMark);
  }
  codecLayout_ = CodecLayout{header_.recordLength, ivField->offset, ivField->len};
  ivPos_ = iv;
  bool wrapMemo = memo_ && !codec_;
  codec_ = std::move(codec);
  if (wrapMemo) memo_ = throughCodec(std::move(memo_));
  // The record in hand was read as stored.
  memoStartsKnown_ = false;
  if (!eof_) readRecord(recno_);
}

// ---------------------------------------------------------------------------
// Info and close

Value DbfArea::info(int item) {
  switch (item) {
    case kInfoFileName: return Value(files_.name);
    case kInfoAlias: return Value(alias);
    case kInfoTableName: return Value(fileNameOf(files_.name));
    case kInfoEngine: return Value(profile_.engineName);
    default: return Value();
  }
}

void DbfArea::close() {
  if (closed_) return;
  closed_ = true;
  std::exception_ptr failure;
  try {
    flush();
    writeHeaderAtEnd();
    orders_->closing();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    if (memo_) memo_->close();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  memo_.reset();
  try {
    file_.close();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  file_ = TableFile();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace lk::rdd
