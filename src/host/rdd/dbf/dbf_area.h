#pragma once
// The DBF data component: a work area over a .dbf/.fox table file, with a
// memo component (DBT or FPT) for its memo fields and an order component.
//
// Shared opens keep nothing of the table in memory but the current record:
// a move reads the record from the file again unless this area holds its
// lock (or the file's; under the file lock sequential reads also go through
// the file's read-ahead buffer), and the record count is read again from the header
// whenever a move reaches past the last record known, so records other users
// append become visible. Shared appends lock the header, read the count
// again, write the blank record with the end-of-file mark behind it and then
// the new count, so two appenders never take one slot.
//
// Exclusive opens take no record, file or header locks (the open-mode lock
// keeps everyone else out). Changed and appended records are written behind
// through the file's buffer, and the end mark and the header count follow
// them when the buffer is written: at commit, close, flush(), when the
// buffer fills, and before a pack or zap. Sequential reads go through the
// file's read-ahead buffer. Either way the header count never claims a
// record the file does not hold. A table
// whose header count is smaller than the whole records in the file (left by
// a crash inside an append) opens with every one of them; a header count
// larger than the file holds is refused as damage.
//
// An enciphered table (the cipher mark in its header, header.h) is read and
// written through the codec bound by enableCodec (record_codec.h): the
// record buffer stays clear, what reaches the file is enciphered. Without a
// codec such a table reads its stored bytes and refuses every change.
//
// Record and file locks follow the engine's lock scheme (lock_scheme.h). A
// change needs the record (or file) lock in shared mode; exclusive and
// read-only opens are checked at the write.

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/rdd/area/lock_scheme.h"
#include "host/rdd/area/record_codec.h"
#include "host/rdd/area/table_file.h"
#include "host/rdd/area/work_area.h"
#include "host/rdd/dbf/header.h"
#include "host/rdd/dbf/memo_file.h"

namespace lk::rdd {

// What an engine makes of the DBF data component.
struct DbfProfile {
  std::string engineName;          // "DBFNTX", "FOXCDX"
  Layout layout = Layout::DBase;   // the layout new tables get
  std::vector<uint8_t> versions;   // the version bytes the engine opens
  LockScheme::Kind locks = LockScheme::Kind::Clipper;
  const MemoFormat* memo = nullptr;
  OrderFactory orders;             // empty: no orders
};

// A data file and its memo file, each as the caller named it (code page 852)
// and as resolved on disk (UTF-8).
struct TableFiles {
  std::string name;
  std::string path;
  std::string memoName;
  std::string memoPath;
};

class DbfArea final : public WorkArea {
 public:
  DbfArea(const DbfProfile& profile, const TableFiles& files, bool shared, bool readOnly);
  ~DbfArea() override;

  void goTo(uint32_t recno) override;
  void goTop() override;
  void goBottom() override;
  void skip(long n) override;
  void seek(const Value& key, bool soft, bool last) override;
  bool bof() const override { return bof_; }
  bool eof() const override { return eof_; }
  uint32_t recNo() const override { return recno_; }

  const std::vector<FieldInfo>& fields() const override { return info_; }
  int fieldPos(std::string_view name) const override;
  Value getValue(int pos) override;
  bool storedField(int pos, uint32_t& offset, uint32_t& len) const override;
  const uint8_t* recordBytes() const override { return eof_ ? nullptr : inHand(); }
  void putValue(int pos, const Value& v) override;
  void append(bool releaseLocks) override;
  void deleteRecord() override;
  void recall() override;
  bool deleted() override { return !eof_ && inHand()[0] == '*'; }
  uint32_t recCount() override;
  void pack() override;
  void zap() override;
  void flush() override;
  void commit() override;

  OrderComponent& orders() override { return *orders_; }
  bool structuralIndex() const override;
  void setStructuralIndex() override;

  bool lockRecord(uint32_t recno) override;
  void unlockRecord(uint32_t recno) override;
  void unlockAll() override;
  bool lockFile() override;
  bool fileLocked() const override { return fileLocked_; }
  std::vector<uint32_t> lockedRecords() const override { return {recordLocks_.begin(), recordLocks_.end()}; }
  bool shared() const override { return shared_; }
  bool readOnly() const override { return readOnly_; }

  bool ciphered() const override;
  void enableCodec(std::shared_ptr<RecordCodec> codec) override;

  Value info(int item) override;
  const std::string& engineName() const override { return profile_.engineName; }
  void close() override;

  const TableHeader& header() const { return header_; }
  const std::string& path() const { return files_.path; }

 private:
  uint64_t offsetOf(uint32_t recno) const {
    return header_.headerLength + uint64_t(recno - 1) * header_.recordLength;
  }
  void setBuffers();
  void readRecord(uint32_t recno) const;
  // The bytes of record recno_, read now if a seek stood on it unread.
  const uint8_t* inHand() const {
    if (due_) readRecord(recno_);
    return record_.data();
  }
  // Whether nobody else can have changed a record since this area read it.
  bool unchangedElsewhere(uint32_t recno) const;
  void flushRecord();    // the current record, when changed
  void writeBuffered();  // the buffered records, then the end mark and count
  void position(uint32_t recno);  // to a record, or the ghost record past the end
  void positionUnread(uint32_t recno);  // the same, the record read when first asked for
  void toGhost();
  bool standOn(uint32_t recno);   // positions and tells whether the record is visible
  void refreshCount();
  void writeCountAndDate();
  void writeHeaderAtEnd();
  void beginChange();
  void checkWritable(const char* what);
  void checkLocked();
  uint32_t firstRec();
  uint32_t lastRec();
  uint32_t nextRec(uint32_t from);
  uint32_t prevRec(uint32_t from);
  bool ordered() const { return orders_->focus() != 0; }
  uint32_t nextMemoStart(uint32_t block);
  void noteMemoStarts(const uint8_t* record);
  // The stored form of a clear record (itself without a codec).
  const uint8_t* stored(const uint8_t* clear);
  // A memo file read and written through the codec, when one is bound.
  // The table's memo file, told where the memos of this table's records start.
  std::unique_ptr<MemoFile> openMemo(const MemoOpen& mo);
  std::unique_ptr<MemoFile> throughCodec(std::unique_ptr<MemoFile> memo);

  const DbfProfile& profile_;
  TableFiles files_;
  TableFile file_;
  std::unique_ptr<MemoFile> memo_;
  TableHeader header_;
  LockScheme locks_;
  std::unique_ptr<OrderComponent> orders_;
  std::vector<FieldInfo> info_;   // user fields, as DbStruct shows them
  std::vector<int> fieldIndex_;   // user field -> header_.fields index
  std::unordered_map<std::string, int> byName_;
  mutable std::vector<uint8_t> record_;  // read on demand while due_ (see inHand)
  std::vector<uint8_t> blank_, scratch_;
  uint32_t count_ = 0;
  uint32_t diskCount_ = 0;    // the count the header on disk holds
  bool endMarkDue_ = false;   // records were appended since the end mark was written
  mutable bool held_ = false;  // record_ holds record recno_ as read from the file
  mutable bool due_ = false;   // record recno_ is stood on but not yet read into record_
  // The blocks at which the records' memos start, gathered when a memo first
  // needs them. Memos never reuse blocks, so a start that no record names any
  // more still ends the memo before it.
  std::set<uint32_t> memoStarts_;
  bool memoStartsKnown_ = false;
  uint32_t recno_ = 1;
  bool eof_ = true, bof_ = true;
  bool dirty_ = false, appended_ = false, modified_ = false;
  bool shared_ = true, readOnly_ = false;
  bool fileLocked_ = false;
  std::set<uint32_t> recordLocks_;
  bool closed_ = false;
  uint8_t today_[3] = {0, 1, 1};
  std::shared_ptr<RecordCodec> codec_;
  CodecLayout codecLayout_;
  int ivPos_ = 0;                 // the IV field's position; writes to it are ignored
  std::vector<uint8_t> stored_;   // a record in its stored form
};

// The fields a structure array describes ({name, type, length, decimals}
// rows; further elements are ignored), checked for the layout; throws
// RddError with the fault for bad input.
std::vector<DbfField> fieldsFromStructure(const Value& structure, Layout layout);

// Creates an empty table (and its memo file when it has memo fields),
// replacing a table of that name unless some work area has it open.
void createTable(const DbfProfile& profile, const TableFiles& files, std::vector<DbfField> fields);

}  // namespace lk::rdd
