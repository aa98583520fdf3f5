#pragma once
// CDX bags: a compound index file of tags, in the standard FoxPro layout.
//
// The file is made of 512-byte blocks. Its first two blocks are the bag
// header, itself the header of the tag directory: a compact index whose keys
// are the tag names (10 characters, blank-padded) and whose record numbers are
// the offsets of the tags' headers. Each tag has a two-block header (root,
// free list, change counter, key length, index options, signature, ascending
// flag, and the key and FOR expression pool with their positions and lengths)
// and a B+ tree: interior nodes of key, record number and child offset (both
// high byte first), and compact leaf nodes whose entries pack the record
// number, the duplicate-byte count and the trailing-byte count into a few
// bytes with the masks and bit counts given in the leaf header, the key
// remainders stored from the end of the node backwards. Leaves and nodes of a
// level are linked left and right. Freed blocks are chained through their
// first four bytes from the bag header's free pointer.
//
// Keys: character keys as their bytes padded with blanks (trailing blanks are
// compressed), numbers and dates (as the Julian day) as an 8-byte IEEE double,
// high byte first, with the sign bit set for positive values and every bit
// inverted for negative ones (trailing zero bytes are compressed), logicals as
// "T"/"F". Entries order bytewise and, among equal keys, by record number.
//
// A bag and its tags share one lock (shared to read, exclusive to change, at
// byte 0x7FFFFFFE) and one bounded block cache; after taking the lock the bag
// header and the tag's header are read again, and a change made elsewhere
// (the change counters of the bag and the tag moved on) drops the cache,
// reloads the tag directory and finds each cursor again by its key and
// record; otherwise the blocks kept stay good. Held exclusively
// (setExclusive), calls take no lock and read nothing again, and changes stay
// in the cache until sync(), the close, or the cache's bound make them go.
//
// While the file may hold changes not yet all written, bytes 480 to 483 of
// the bag header (reserved in the standard layout) hold a pending mark, set
// and cleared as NTX files do theirs (see ntx.h); a bag found with it is
// refused as damaged. Damage is an IndexError with genCode kErrCorruption.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/rdd/cdx/cdx_leaf.h"
#include "host/rdd/index/call_lock.h"
#include "host/rdd/index/index_error.h"
#include "host/rdd/index/open_mark.h"
#include "host/rdd/index/order_cursor.h"
#include "host/rdd/index/order_walk.h"
#include "host/rdd/index/page_cache.h"
#include "host/rdd/index/page_file.h"
#include "host/rdd/index/seek_result.h"
#include "host/value/value.h"

namespace lk::rdd::cdx {

constexpr off_t kLockOffset = 0x7FFFFFFE;
constexpr int kMaxKeyLen = 240;
constexpr int kTagNameLen = 10;

struct KeyShape {
  char type = 'C';
  int size = 0;
};
// C: the text's length (1 to 240); N and D: 8; L: 1. Other values throw IndexError (kErrDataType).
KeyShape keyShape(const Value& v);
std::string keyBytes(const Value& v, int keyLen);
// Character values as given (a prefix, cut to the key length); others as keyBytes.
std::string seekBytes(const Value& v, int keyLen);
// The value key bytes stand for ('C', 'N', 'D' or 'L').
Value keyValue(std::string_view bytes, char type);

struct TagOptions {
  std::string key;
  std::string forCondition;
  int keyLen = 0;
  char type = 'C';  // the key's type: it decides the filler of trailing bytes
  bool unique = false;
};

struct OpenOptions {
  bool readOnly = false;
  bool verify = true;
  // The type ('C', 'N', 'D', 'L') of a tag's key expression; the file does not
  // record it. Without one every tag counts as character.
  std::function<char(const std::string& keyExpr)> keyType;
};

class CdxBag;

// One tag of a bag: an order over byte keys and record numbers, with a cursor.
class CdxTag final : public OrderCursor {
 public:
  const std::string& name() const override { return name_; }
  const std::string& keyText() const override { return keyExpr_; }
  const std::string& forText() const override { return forExpr_; }
  int keyLen() const override { return keyLen_; }
  char keyType() const { return type_; }
  bool unique() const override { return (options_ & 0x01) != 0; }
  KeyDef def(char type) const override { return KeyDef{keyExpr_, forExpr_, type, keyLen_, 0, unique()}; }
  std::string keyOf(const Value& v) const override { return keyBytes(v, keyLen_); }
  std::string seekOf(const Value& v) const override { return seekBytes(v, keyLen_); }
  // Where the tag's header lies; tags made later lie further on, so this
  // orders a bag's tags as they were created.
  uint32_t headerOffset() const { return headerOff_; }

  // As NtxIndex: false when a unique tag holds the key or the entry is there.
  bool insert(std::string_view key, uint32_t recno) override;
  bool remove(std::string_view key, uint32_t recno) override;
  SeekResult seek(std::string_view key, bool soft = false, bool last = false) override;
  bool goTo(std::string_view key, uint32_t recno) override;
  bool first() override;
  bool last() override;
  bool next() override;
  bool prev() override;
  bool positioned() const override { return state_ == 1; }
  const std::string& currentKey() const override { return curKey_; }
  uint32_t currentRecno() const override { return state_ == 1 ? curRec_ : 0; }
  uint64_t keyNo() override;
  uint64_t count() override;
  void verify();

  // Fills the tag, which must hold no keys, with exactly `count` entries in
  // ascending order (keys distinct for a unique tag): full leaves written
  // from left to right, then each level of interior nodes over them.
  void load(uint64_t count, const Entries& entries) override;

 private:
  friend class CdxBag;
  struct Level {
    uint32_t off;
    int idx;
  };
  CdxTag(CdxBag& bag) : bag_(bag) {}
  void readHeader();
  void writeHeader(bool full);
  void touched();
  void check() const;
  template <class Cmp>
  bool descend(Cmp cmp, std::vector<Level>& path);
  template <class Cmp>
  bool lowerBound(Cmp cmp);
  bool skipEmptyRight();
  bool skipEmptyLeft();
  bool stepNext();
  bool stepPrev();
  void settle(bool on);
  bool locate(std::string_view key, uint32_t recno, std::vector<Level>* path);
  bool relocate();
  bool toLast();
  void insertChunks(std::vector<Level>& path, size_t level, std::vector<uint32_t> extra);
  void fixSeparators(std::vector<Level>& path, size_t level);
  void unlinkNode(uint32_t off);
  void removeChild(std::vector<Level>& path, size_t level);
  void collapseRoot();
  uint64_t subtreeCount(uint32_t off, int depth);
  void freeTree(uint32_t off, int depth);
  struct Walk : OrderWalk {
    std::vector<std::vector<uint32_t>> levels;  // the nodes of each level met so far
    uint64_t entries = 0;
  };
  class Loader;
  void verifyNode(uint32_t off, int depth, const std::string* hi, std::unordered_map<uint32_t, int>& seen, Walk& w);
  std::vector<Level> scratch_;  // the path of a search that keeps none

  CdxBag& bag_;
  std::string name_;
  uint32_t headerOff_ = 0;
  uint32_t root_ = 0;
  uint32_t version_ = 0;
  int keyLen_ = 0;
  uint8_t options_ = 0x60;
  char type_ = 'C';
  char filler_ = ' ';
  std::string keyExpr_, forExpr_;
  bool headerDirty_ = false;
  bool headerNew_ = false;
  bool recnoOrder_ = false;  // as NtxIndex
  bool removed_ = false;

  int state_ = 0;  // 0 bof, 1 on an entry, 2 eof
  uint32_t curLeaf_ = 0;
  int curIdx_ = 0;
  uint64_t posGen_ = 0;
  std::string curKey_;
  uint32_t curRec_ = 0;
  // The number of entries, known while countGen_ is the bag's gen_.
  uint64_t count_ = 0, countGen_ = 0;
};

class CdxBag {
 public:
  // Creates (or replaces) a bag with no tags.
  static std::unique_ptr<CdxBag> create(const std::string& path);
  static std::unique_ptr<CdxBag> open(const std::string& path, const OpenOptions& o = {});
  ~CdxBag();
  CdxBag(const CdxBag&) = delete;
  CdxBag& operator=(const CdxBag&) = delete;

  const std::string& path() const { return file_.path(); }
  // Tag names in the directory's order (alphabetical).
  std::vector<std::string> tagNames();
  // The tag of that name (any case), or nullptr. Tag objects live as long as the bag.
  CdxTag* tag(std::string_view name);
  // Adds an empty tag; one of the same name is replaced.
  CdxTag& addTag(std::string_view name, const TagOptions& o);
  // Removes a tag and frees its blocks; false when there is none of that name.
  bool removeTag(std::string_view name);
  // Walks the directory, every tag and the free list; throws on damage.
  void verify();

  void lockRead();
  void lockWrite();
  void unlock();
  // Writes every change still kept (exclusively held) and makes the file
  // durable, its pending mark cleared.
  void sync();
  // Nobody else can have the file (see NtxIndex::setExclusive).
  void setExclusive();
  // Held exclusively, goes back to the file as the last sync (or the open)
  // left it, forgetting every change since, when nothing written since lies
  // inside what that left: so a tag whose build failed leaves the bag's
  // other tags as they were. False (the bag as it is) otherwise.
  bool restoreSynced();
  bool exclusive() const { return calls_.exclusive(); }
  // Whether another handle has the file open now (see open_mark.h).
  bool othersHaveItOpen() const { return mark_.othersHold(); }
  void setCacheLimit(size_t blocks) { cacheLimit_ = blocks < 16 ? 16 : blocks; }

 private:
  friend class CdxTag;
  // What a search reads of a node first (its tag, marks, the arrays'
  // places and sizes), aligned to lie in one pair of cache lines.
  struct alignas(64) Node {
    const CdxTag* tag = nullptr;
    bool leaf = true;
    bool isFree = false;
    bool isRoot = false;
    bool dirty = false;
    uint32_t off = 0;
    std::string keys;
    std::vector<uint32_t> rec;
    std::vector<uint32_t> child;  // interior nodes only
    uint32_t left = 0xFFFFFFFF, right = 0xFFFFFFFF;
    // A leaf's key bytes as its block would store them (after the shared
    // head and the trailing filler are taken off) and its largest record
    // number, kept up by insert and remove so that the room left needs no
    // walk over the keys; -1 when not known (any other change sets that).
    int stored = -1;
    uint32_t maxRec = 0;
    int n() const { return int(rec.size()); }
  };
  friend class CallLock<CdxBag>;
  using Op = CallLock<CdxBag>::Scope;

  CdxBag();
  // The ends of the calls that hold the lock (see CallLock); a call of a tag
  // looks again at that tag's header too.
  void refresh(CdxTag* tag);
  void commit(bool wrote);
  void rollback();
  void willChange();
  void abandon();
  void checkUsable() const;
  void markPending();
  void quickCheck(CdxTag* tag);
  void loadTags();
  void dropCache();
  Node& node(uint32_t off, const CdxTag& t);
  Node load(uint32_t off, const CdxTag& t);
  Node peek(uint32_t off, const CdxTag& t);
  std::vector<std::pair<std::string, uint32_t>> directory();
  Node decode(uint32_t off, const uint8_t* buf, const CdxTag& t) const;
  static bool encodeLeaf(const Node& nd, const CdxTag& t, uint8_t* buf);
  // Sets nd.stored and nd.maxRec from its entries.
  void measureLeaf(Node& nd, const CdxTag& t) const;
  void encodeInterior(const Node& nd, const CdxTag& t, uint8_t* buf) const;
  // Writes every changed block and header, the pending mark cleared last
  // (with `durable`, the blocks made durable before the headers are written).
  void flushAll(bool durable = false);
  void writeBlock(uint32_t off, const uint8_t* buf, size_t n);
  void writeNode(Node& nd);
  void trimCache();
  Node& newNode(const CdxTag& t, bool leaf);
  uint32_t allocBlock();
  uint32_t allocAtEnd();
  uint32_t allocHeader();
  void freeBlock(uint32_t off);
  void checkOffset(uint32_t off, const std::string& what) const;
  // Asks for what a search reads of the node at off (kept or not) where the
  // hints say it lies, before the node itself is read.
  void prefetchHinted(uint32_t off) const;
  // Notes where a node's keys and links lie now; those the hints did not
  // know are asked for at once.
  void hintNode(uint32_t off, const Node& nd);
  std::unique_ptr<CdxTag> makeTag(const std::string& name, uint32_t headerOff);
  [[noreturn]] void damaged(uint32_t off, const std::string& what) const;

  PageFile file_;
  OpenMark mark_;
  std::unique_ptr<CdxTag> dir_;
  std::vector<std::unique_ptr<CdxTag>> tags_;
  std::function<char(const std::string&)> keyType_;
  uint32_t free_ = 0xFFFFFFFF;
  uint64_t fileEnd_ = 0;
  CallLock<CdxBag> calls_{*this, file_};

  PageCache<Node> cache_{kBlock};
  // By block number: where a node's keys and its links (a leaf's record
  // numbers) lay when a search last read it, each as its address with its
  // size in the top 16 bits. Only ever a hint, so that a search through kept
  // nodes waits for each level's memory once, not for the node and then for
  // its arrays; stale, a hint costs a prefetch of memory nobody reads.
  struct Hint {
    uint64_t keys = 0, links = 0;
  };
  std::vector<Hint> hints_;
  size_t cacheLimit_ = 65536;  // see kExclusiveCache
  uint64_t gen_ = 1;
  bool pending_ = false;  // the file's pending mark is set
  bool broken_ = false;   // a change failed part way while held exclusively
  // The file's end at the last sync, and whether anything before it was written since.
  uint64_t syncedEnd_ = 0;
  bool touchedSynced_ = false;
};

}  // namespace lk::rdd::cdx
