#pragma once
// NTX index files: one order per file, in the standard Clipper layout.
//
// The file is a B-tree of 1024-byte pages. Page 0 is the header: signature,
// version (a change counter), root page, first free page, item size (key size
// + 8), key size, decimals, items per page, half a page, the key expression,
// the unique flag, the descending flag (always 0 here), the FOR expression, the
// tag name and the custom flag. A tree page holds its item count and a table of
// item offsets, then items of left-page pointer, record number and key; the
// item after the last holds only the right-most child. Free pages are chained
// through the left pointer of their first item, the header holding the head.
//
// Keys are byte strings of the key size, ordered bytewise and, among equal
// keys, by record number: character keys padded with blanks, numeric keys as
// STR gives them with leading zeros and negatives digit-complemented so that
// they sort, dates as DTOS, logicals as "T"/"F" (see keyBytes).
//
// An NtxIndex keeps a cursor (the entry it stands on) and a bounded page cache.
// Every call takes the file's lock (shared to read, exclusive to change, at
// byte 1,000,000,000) unless the caller already holds it through lockRead or
// lockWrite, and re-reads the header after taking it: when another process
// changed the file (its change counter, the version, moved on), the cache is
// dropped and the cursor found again by its key and record; otherwise the
// pages kept stay good. Held exclusively (setExclusive), calls take no lock
// and read nothing again, and changes stay in the cache until sync(), the
// close, or the cache's bound make them go to the file.
//
// While the file may hold changes not yet all written, bytes 1016 to 1019 of
// the header (unused by the standard layout) hold a pending mark: set before
// the first page of a change is written (exclusively: when the change is
// made) and cleared with the header that completes it. A file found with the
// mark was left part way by a writer that died; it is refused at open and
// by every call that looks at the header again, as damaged. Damage (a short
// file, a page whose counts, offsets or links do not hold, keys out of order)
// is an IndexError with genCode kErrCorruption.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/rdd/index/call_lock.h"
#include "host/rdd/index/index_error.h"
#include "host/rdd/index/key_compare.h"
#include "host/rdd/index/open_mark.h"
#include "host/rdd/index/order_cursor.h"
#include "host/rdd/index/order_walk.h"
#include "host/rdd/index/page_cache.h"
#include "host/rdd/index/page_bytes.h"
#include "host/rdd/index/page_file.h"
#include "host/rdd/index/seek_result.h"
#include "host/value/value.h"

namespace lk::rdd::ntx {

constexpr int kPageSize = 1024;
constexpr off_t kLockOffset = 1000000000;
constexpr int kMaxKeySize = 256;
constexpr int kMaxExprLen = 255;

// The type, key size and decimals an order built over a key value gets:
// C its length, N its display width and decimals, D 8, L 1.
struct KeyShape {
  char type = 'C';
  int size = 0;
  int dec = 0;
};
// Throws IndexError (kErrDataType) for a value of another type or an empty text.
KeyShape keyShape(const Value& v);
// The key bytes of a value for an order of the given key size and decimals.
// Numbers: STR(n, size, dec), leading blanks as "0"; a negative number has its
// minus as "0" and each digit d written as the character 0x2C - d.
std::string keyBytes(const Value& v, int keySize, int dec);
// The bytes to seek a value with: character values as given (a prefix, cut to
// the key size), others as keyBytes.
std::string seekBytes(const Value& v, int keySize, int dec);
// The value that key bytes of an order of the given type stand for.
Value keyValue(std::string_view bytes, char type, int dec);

struct CreateOptions {
  std::string key;           // key expression text
  std::string forCondition;  // FOR expression text, empty for none
  int keySize = 0;
  int dec = 0;
  bool unique = false;
  std::string tagName;       // order name kept in the header (up to 10 characters)
};

class NtxIndex final : public OrderCursor {
 public:
  // Creates (or replaces) an index file holding no keys.
  static std::unique_ptr<NtxIndex> create(const std::string& path, const CreateOptions& o);
  // Opens an index file; with verify every page is walked and checked first.
  static std::unique_ptr<NtxIndex> open(const std::string& path, bool readOnly = false, bool verify = true);
  ~NtxIndex() override;
  NtxIndex(const NtxIndex&) = delete;
  NtxIndex& operator=(const NtxIndex&) = delete;

  const std::string& path() const { return file_.path(); }
  // The tag name the header records or, when it records none, the default name.
  const std::string& name() const override { return tagName_.empty() ? defaultName_ : tagName_; }
  const std::string& keyText() const override { return keyExpr_; }
  const std::string& forText() const override { return forExpr_; }
  // The tag name as the header records it (empty for none).
  const std::string& tagName() const { return tagName_; }
  int keyLen() const override { return keySize_; }
  int keyDec() const { return keyDec_; }
  bool unique() const override { return unique_; }
  int maxItems() const { return maxItem_; }
  // The order's name when its header records none (its file's base name as
  // whoever opened it calls the file).
  void setDefaultName(std::string n) { defaultName_ = std::move(n); }
  KeyDef def(char type) const override { return KeyDef{keyExpr_, forExpr_, type, keySize_, keyDec_, unique_}; }
  std::string keyOf(const Value& v) const override { return keyBytes(v, keySize_, keyDec_); }
  std::string seekOf(const Value& v) const override { return seekBytes(v, keySize_, keyDec_); }

  // Fills the order, which must hold no keys and have no free pages, with
  // exactly `count` entries given in ascending order (keys distinct for a
  // unique order), writing the tree from its leaves up with every page as
  // full as an even spread over the levels allows.
  void load(uint64_t count, const Entries& entries) override;

  // Adds an entry. False (and nothing changes) when the order is unique and
  // holds the key already, or holds this very entry. The key must be keySize bytes.
  bool insert(std::string_view key, uint32_t recno) override;
  // Removes an entry; false when it is not there.
  bool remove(std::string_view key, uint32_t recno) override;

  // Seeks the first entry whose key begins with `key` (the last one with
  // `last`). Found: the cursor stands on it. Not found: with `soft` on the
  // first entry after the sought key (eof when none), else at eof.
  SeekResult seek(std::string_view key, bool soft = false, bool last = false) override;
  // Puts the cursor on this entry; false (cursor at eof) when it is not there.
  bool goTo(std::string_view key, uint32_t recno) override;
  // Cursor moves; false when there is no such entry (the cursor is then at eof/bof).
  bool first() override;
  bool last() override;
  bool next() override;
  bool prev() override;
  bool positioned() const override { return state_ == Cursor::On; }
  const std::string& currentKey() const override { return curKey_; }
  uint32_t currentRecno() const override { return state_ == Cursor::On ? curRec_ : 0; }
  // 1-based position of the cursor's entry in the order; 0 when not on one.
  uint64_t keyNo() override;
  uint64_t count() override;

  // Walks every page and the free list; throws on damage.
  void verify();

  // Holds the file's lock across several calls (nested calls count). Changes
  // made under a write lock reach the file when the outermost unlock runs.
  void lockRead();
  void lockWrite();
  void unlock();
  // Writes every change still kept (exclusively held) and makes the file
  // durable, its pending mark cleared.
  void sync();

  // Nobody else can have the file (the table's open mode keeps them out):
  // no locks, nothing looked at again, changes kept until sync or close, and
  // a cache large enough for the pages of a large order.
  void setExclusive();
  bool exclusive() const { return calls_.exclusive(); }
  // Whether another handle has the file open now (see open_mark.h).
  bool othersHaveItOpen() const { return mark_.othersHold(); }

  // Pages kept in memory between calls (at least 8).
  void setCacheLimit(size_t pages) { cacheLimit_ = pages < 8 ? 8 : pages; }

 private:
  // A page as one block: its items as the file stores them, side by side in
  // entry order (item k: the link to child k, the record number and the key
  // of entry k, the integers little-endian; the item after the last holds
  // only its link), so that a search reads nothing outside the block. Room
  // for the most items a valid header allows, and one more while a page
  // overflows before it splits.
  static constexpr int kItemRoom = kPageSize + kMaxKeySize + 8;
  struct Page {
    uint32_t off = 0;
    uint16_t count = 0;
    uint16_t itemSize = 0;
    bool dirty = false;
    alignas(8) uint8_t items[kItemRoom];

    int n() const { return count; }
    uint8_t* item(int k) { return items + size_t(k) * itemSize; }
    const uint8_t* item(int k) const { return items + size_t(k) * itemSize; }
    uint32_t child(int k) const { return getLe32(item(k)); }
    uint32_t rec(int k) const { return getLe32(item(k) + 4); }
    const char* keyPtr(int k) const { return reinterpret_cast<const char*>(item(k) + 8); }
    std::string_view key(int k) const { return {keyPtr(k), size_t(itemSize - 8)}; }
    bool leaf() const { return child(0) == 0; }
    void setChild(int k, uint32_t c) { putLe32(item(k), c); }
    void setEntry(int k, std::string_view key, uint32_t recno) {
      putLe32(item(k) + 4, recno);
      std::memcpy(item(k) + 8, key.data(), size_t(itemSize - 8));
    }
    // Entry k takes the record number and key of entry j of src.
    void copyEntry(int k, const Page& src, int j) { std::memcpy(item(k) + 4, src.item(j) + 4, size_t(itemSize - 4)); }
    // A copy of item k goes in before it (the items from k on move up one).
    void insertItem(int k) {
      std::memmove(item(k + 1), item(k), size_t(count + 1 - k) * itemSize);
      ++count;
    }
    // Item k goes (the items after it move down one).
    void eraseItem(int k) {
      std::memmove(item(k), item(k + 1), size_t(count - k) * itemSize);
      --count;
    }
    // No entries, the one link given.
    void reset(uint32_t child0) {
      count = 0;
      setChild(0, child0);
    }
  };
  // Asks for the whole of a page a search may read at once, before anything
  // of it is read (so not by its count: that would wait for the first line).
  void prefetch(const Page& p) const {
    prefetchBytes(&p, offsetof(Page, items) + size_t(maxItem_ + 1) * size_t(itemSize_));
  }
  struct Level {
    uint32_t off;
    int idx;  // child index taken (inner levels) or item index (last level)
  };
  enum class Cursor { Bof, On, Eof };
  friend class CallLock<NtxIndex>;
  using Op = CallLock<NtxIndex>::Scope;

  NtxIndex() = default;
  void readHeader(bool first);
  // The header's changing fields, and the pending mark as `pending_` says.
  void writeHeader();
  // The ends of the calls that hold the lock (see CallLock).
  void refresh() { readHeader(false); }
  void commit(bool wrote);
  void rollback();
  void willChange();
  void abandon();
  void checkUsable() const;
  // Writes the pending mark unless it is set already.
  void markPending();
  void writePage(uint32_t off, const Page& p);
  bool inFile(uint32_t off) const;
  Page& page(uint32_t off);
  std::unique_ptr<Page> blank(uint32_t off, uint32_t child0) const;
  std::unique_ptr<Page> load(uint32_t off);
  void decode(uint32_t off, const uint8_t* buf, Page& p) const;
  void encode(const Page& p, uint8_t* buf) const;
  void flushPages();
  void trimCache();
  void dropCache();
  uint32_t allocPage();
  void freePage(uint32_t off);

  int cmpItem(const Page& p, int i, std::string_view key, uint32_t recno) const {
    int c = compareBytes(p.keyPtr(i), key.data(), size_t(keySize_));
    if (c != 0) return c;
    uint32_t r = p.rec(i);
    return r < recno ? -1 : r > recno ? 1 : 0;
  }
  // Entry i's key against the bytes of `key` (at most the key size of them).
  int cmpPrefix(const Page& p, int i, std::string_view key) const {
    return compareBytes(p.keyPtr(i), key.data(), std::min(key.size(), size_t(keySize_)));
  }
  std::string_view keyAt(const Page& p, int i) const { return p.key(i); }
  template <class Cmp>
  bool lowerBound(Cmp cmp);  // positions the stack; false at eof
  bool descendLeft(uint32_t off);
  void pushRightmost(uint32_t off);
  bool descendRight(uint32_t off);
  bool ascendNext();
  bool ascendPrev();
  bool stepNext();
  bool stepPrev();
  void settle(bool on);
  bool locate(std::string_view key, uint32_t recno);
  bool relocate();
  void insertAt(std::string_view key, uint32_t recno);
  void splitUp(size_t level, bool append);
  void fixUnderflow(size_t level);
  class Loader;
  uint64_t subtreeCount(uint32_t off, int depth);
  struct Walk : OrderWalk {
    std::unordered_map<uint32_t, int> seen;
    uint64_t entries = 0;
  };
  void verifyPage(uint32_t off, int depth, Walk& w);
  void visit(uint32_t off, std::string_view key, uint32_t rec, Walk& w);
  [[noreturn]] void damaged(uint32_t off, const std::string& what) const;

  PageFile file_;
  OpenMark mark_;
  std::string keyExpr_, forExpr_, tagName_, defaultName_;
  int keySize_ = 0, keyDec_ = 0, itemSize_ = 0, maxItem_ = 0, halfPage_ = 0;
  uint16_t signature_ = 6;
  bool unique_ = false;
  uint16_t version_ = 0;
  uint32_t root_ = 0, nextFree_ = 0;
  uint64_t fileEnd_ = 0;
  bool headerDirty_ = false;
  // Equal keys known to stand in record order (files made here, or found so by
  // verify): a missing entry is then not looked for among all its equals.
  bool recnoOrder_ = false;

  CallLock<NtxIndex> calls_{*this, file_};

  PageCache<Page> cache_{kPageSize};
  size_t cacheLimit_ = 32768;  // see kExclusiveCache
  uint64_t gen_ = 1;  // changes whenever a page may have changed
  bool pending_ = false;  // the file's pending mark is set
  bool broken_ = false;   // a change failed part way while held exclusively
  // The number of entries, known while countGen_ == gen_.
  uint64_t count_ = 0, countGen_ = 0;

  std::vector<Level> stack_;
  uint64_t stackGen_ = 0;
  Cursor state_ = Cursor::Bof;
  std::string curKey_;
  uint32_t curRec_ = 0;
};

}  // namespace lk::rdd::ntx
