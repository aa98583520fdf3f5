/*
 * Keeps a compound index: one file of 512-byte blocks holding a B+tree per tag, plus a directory
 * tree that maps tag names to header offsets. CdxBag owns the file, the block cache, the free list
 * and the change tracking, while CdxTag searches and edits one tree through the nodes the bag
 * decodes. A change edits cached nodes and marks them and the headers dirty; flushAll then writes
 * blocks, tag headers, the directory header and lastly clears the pending mark. The shared counter
 * gen_ moves on with changes, so a cursor or a kept entry count can tell that it has gone stale.
 * Operations run inside an Op on calls_, and Node references must not outlive the node's stay in
 * the cache.
 */
#include "host/rdd/cdx/cdx.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/date/date.h"
#include "host/rdd/cdx/cdx_leaf.h"
#include "host/rdd/index/key_compare.h"
#include "host/rdd/index/page_bytes.h"
#include "host/text/text.h"

namespace lk::rdd::cdx {

namespace {

// Stands for "no block" in sibling links and the free list. Offset 0 could not serve as a sibling
// link, as checkOffset refuses it, but the free list accepts either value as its end.
constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr int kInnerHead = 12;
constexpr int kInnerRoom = kBlock - kInnerHead;  // 500 bytes
// Bound on tree walks that follow child links. Even the widest key, 240 bytes, leaves room for two
// entries in a branch, so a sound tree stays far below 64 levels and passing it means that links
// form a loop.
constexpr int kMaxDepth = 64;
// The pending mark, in bag header bytes the standard layout reserves.
constexpr int kHPending = 480;
constexpr uint8_t kPendingMark[4] = {0xA5, 0x5A, 0xC3, 0x3C};
// The byte every open of the file holds shared (see open_mark.h).
constexpr off_t kOpenMarkOffset = kLockOffset - 1;
// Blocks an exclusively held bag keeps: about 40 MB.
constexpr size_t kExclusiveCache = 65536;
// Bits of the options byte in a tag header. A unique tag with a FOR condition is stored as 0x20 +
// 0x40 + 0x01 + 0x08 = 0x69, and the directory as 0x20 + 0x40 + 0x80 = 0xE0.
constexpr uint8_t kOptUnique = 0x01, kOptFor = 0x08, kOptCompact = 0x20, kOptCompound = 0x40, kOptBag = 0x80;

std::string upperName(std::string_view name) {
  std::string s(name);
  for (char& c : s) {
    c = text::upperAscii(c);
  }
  return s;
}

// Gives the form in which a tag name is a key of the directory: upper case and filled with blanks
// to 10 bytes. Inserting, removing and sorting names must all use this form, or an entry would not
// be found again.
std::string paddedName(std::string_view name) {
  std::string s = upperName(name);
  s.resize(kTagNameLen, ' ');
  return s;
}

// Turns a number into 8 bytes whose byte order is its numeric order. A positive value gets its
// sign bit set and a negative one has all its bits turned over: 1.0 goes from 3FF0... to BFF0...,
// and -1.0 goes from BFF0... to 400FFF..., so -1.0 sorts first. The bytes go out highest first so
// that memcmp can compare them.
std::string doubleKey(double d) {
  if (d == 0) d = 0;  // -0 sorts as 0
  uint64_t u;
  std::memcpy(&u, &d, 8);
  u = (u >> 63) ? ~u : (u | (1ull << 63));
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[size_t(i)] = char(uint8_t(u >> (56 - 8 * i)));
  return s;
}

// Undoes doubleKey. A set top bit means the number was not negative, so just that bit is cleared;
// otherwise all bits are turned back.
double keyDouble(std::string_view b) {
  uint64_t u = 0;
  for (size_t i = 0; i < 8 && i < b.size(); ++i) u = (u << 8) | uint8_t(b[i]);
  u = (u >> 63) ? (u & ~(1ull << 63)) : ~u;
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

}  // namespace

// Derives the key type and length from a sample value. Character keys take the length of that very
// value, so the sample must already have the full key width; dates take 8 bytes because their day
// number is stored like a number.
KeyShape keyShape(const Value& v) {
  switch (v.kind()) {
    case Kind::Char:
      if (v.str().empty() || v.str().size() > size_t(kMaxKeyLen)) {
        throw IndexError(kErrDataWidth, "", "a character key must be 1 to 240 characters long");
      }
      return {'C', int(v.str().size())};
    case Kind::Num:
      return {'N', 8};
    case Kind::Date:
      return {'D', 8};
    case Kind::Logic:
      return {'L', 1};
    default:
      throw IndexError(kErrDataType, "", "a key must be a character, numeric, date or logical value");
  }
}

// Builds a full key of exactly keyLen bytes. A character value is cut or filled with blanks, and a
// logical one becomes T or F, which sorts false before true. The fill byte agrees with the filler_
// that loadTags and addTag choose for the key type.
std::string keyBytes(const Value& v, int keyLen) {
  std::string s;
  switch (v.kind()) {
    case Kind::Char:
      s = v.str().substr(0, size_t(keyLen));
      break;
    case Kind::Num:
      s = doubleKey(v.num());
      break;
    case Kind::Date:
      s = doubleKey(double(v.date().jd));
      break;
    case Kind::Logic:
      s = v.logic() ? "T" : "F";
      break;
    default:
      throw IndexError(kErrDataType, "", "a key must be a character, numeric, date or logical value");
  }
  s.resize(size_t(keyLen), v.isNum() || v.isDate() ? '\0' : ' ');
  return s;
}

// Leaves a short character value unpadded, unlike keyBytes, so that CdxTag::seek can compare just
// the bytes given: "SM" stays two bytes long and can match a longer key that begins with them.
std::string seekBytes(const Value& v, int keyLen) {
  if (v.isChar()) return v.str().substr(0, size_t(keyLen));
  return keyBytes(v, keyLen);
}

// Turns stored bytes back into a value of the tag's type. Character keys keep their trailing
// blanks, so the result has the key's width and not that of the value first indexed.
Value keyValue(std::string_view bytes, char type) {
  switch (type) {
    case 'N':
      return Value(keyDouble(bytes));
    case 'D':
      return Value(Date{int32_t(keyDouble(bytes))});
    case 'L':
      return Value(!bytes.empty() && bytes[0] == 'T');
    default:
      return Value(std::string(bytes));
  }
}

// ---------------------------------------------------------------- bag

CdxBag::CdxBag() { dir_.reset(new CdxTag(*this)); }

// Exclusive use is the case in which commit leaves changes in the cache, so they have to be
// written here. In shared use commit has flushed them already.
CdxBag::~CdxBag() {
  calls_.release();
  if (exclusive()) {
    try {
      sync();
    } catch (...) {
      // A destructor cannot report; the mark left set refuses the file at its next open.
    }
  }
}

void CdxBag::damaged(uint32_t off, const std::string& what) const {
  throwDamaged(file_.path(), "block at offset " + std::to_string(off) + ": " + what);
}

// A block link must be a multiple of 512, lie past the directory's two header blocks (so at least
// 1024) and have its whole block inside the file. The sum is made in 64 bits, since 0xFFFFFE00 +
// 512 would wrap to 0 in 32 bits and pass.
void CdxBag::checkOffset(uint32_t off, const std::string& what) const {
  if (off % kBlock != 0 || off < uint32_t(2 * kBlock) || uint64_t(off) + kBlock > fileEnd_) {
    throwDamaged(file_.path(), what + " " + std::to_string(off) + " is outside the file");
  }
}

// Lays out an empty bag of three blocks: the directory header at 0 to 1023 and its root, an empty
// leaf, at 1024, which puts the end at 1536. The root is encoded and written directly, not through
// the cache, and the header that points to it follows.
std::unique_ptr<CdxBag> CdxBag::create(const std::string& path) {
  std::unique_ptr<CdxBag> bag(new CdxBag());
  bag->file_.open(path, true, false, kLockOffset);
  bag->file_.lock(LockMode::Write);
  CdxTag& d = *bag->dir_;
  d.recnoOrder_ = true;
  d.name_.clear();
  d.headerOff_ = 0;
  d.root_ = 2 * kBlock;
  d.version_ = 1;
  d.keyLen_ = kTagNameLen;
  d.options_ = kOptCompact | kOptCompound | kOptBag;
  d.type_ = 'C';
  d.filler_ = ' ';
  bag->free_ = kNone;
  bag->fileEnd_ = 3 * kBlock;
  Node root;
  root.off = d.root_;
  root.leaf = true;
  root.isRoot = true;
  root.tag = &d;
  uint8_t buf[kBlock];
  bag->encodeLeaf(root, d, buf);
  bag->file_.write(2 * kBlock, buf, kBlock);
  d.writeHeader(true);
  bag->file_.lock(LockMode::None);
  bag->mark_.take(path, kOpenMarkOffset);
  return bag;
}

// Loads the tags under a read lock, which is given up on success and failure alike. The pending
// mark is checked after the tags are read, so damage that stops the reading is reported first.
std::unique_ptr<CdxBag> CdxBag::open(const std::string& path, const OpenOptions& o) {
  std::unique_ptr<CdxBag> bag(new CdxBag());
  bag->keyType_ = o.keyType;
  bag->file_.open(path, false, o.readOnly, kLockOffset);
  bag->mark_.take(path, kOpenMarkOffset);
  bag->file_.lock(LockMode::Read);
  try {
    bag->fileEnd_ = bag->file_.size();
    bag->loadTags();
    uint8_t q[sizeof kPendingMark];
    bag->file_.read(kHPending, q, sizeof q);
    if (std::memcmp(q, kPendingMark, sizeof q) == 0) {
      throwDamaged(path, "a change to it was cut short (its orders must be built again)");
    }
  } catch (...) {
    bag->file_.lock(LockMode::None);
    throw;
  }
  bag->file_.lock(LockMode::None);
  // Runs after the lock is given up, because verify opens an Op of its own.
  if (o.verify) bag->verify();
  return bag;
}

std::unique_ptr<CdxTag> CdxBag::makeTag(const std::string& name, uint32_t headerOff) {
  std::unique_ptr<CdxTag> t(new CdxTag(*this));
  t->name_ = name;
  t->headerOff_ = headerOff;
  return t;
}

// The directory's entries (tag name without its padding, header offset), in order.
std::vector<std::pair<std::string, uint32_t>> CdxBag::directory() {
  std::vector<std::pair<std::string, uint32_t>> out;
  CdxTag& d = *dir_;
  // Follows the first child of each branch down to the leftmost leaf; from there the right links
  // lead through all entries in name order.
  uint32_t off = d.root_;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) damaged(off, "the directory is deeper than any real one (links loop)");
    Node& nd = node(off, d);
    if (nd.leaf) break;
    off = nd.child[0];
  }
  // A chain of leaves cannot be longer than the file has blocks, so using up this count proves a
  // loop. The empty leaf of a bag without tags passes through the loop once and yields nothing.
  size_t guard = size_t(fileEnd_ / kBlock) + 1;
  while (off != kNone) {
    if (guard-- == 0) damaged(off, "the directory's leaf links loop");
    Node& nd = node(off, d);
    if (!nd.leaf) damaged(off, "a directory leaf links to a branch node");
    for (int i = 0; i < nd.n(); ++i) {
      std::string name = nd.keys.substr(size_t(i) * kTagNameLen, kTagNameLen);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
      out.emplace_back(name, nd.rec[size_t(i)]);
    }
    off = nd.right;
  }
  return out;
}

// Brings tags_ into line with the directory on file. Existing CdxTag objects are updated in place
// and never erased, because tag() and addTag() hand out pointers and references to them; a tag
// that has gone is just flagged. The caller must drop stale cache blocks first, as directory()
// reads through the cache.
void CdxBag::loadTags() {
  uint64_t size = file_.size();
  checkFileSize(file_.path(), size, 3 * kBlock, kBlock, "block");
  // Has to be set before any header is read, since readHeader and checkOffset measure links
  // against it.
  fileEnd_ = size;
  dir_->headerOff_ = 0;
  dir_->readHeader();
  if (dir_->keyLen_ != kTagNameLen) throwDamaged(file_.path(), "the tag directory's key length is not 10");
  auto entries = directory();
  // All tags count as removed until the directory names them again below.
  for (auto& t : tags_) t->removed_ = true;
  for (auto& [name, hdr] : entries) {
    CdxTag* t = nullptr;
    for (auto& x : tags_) {
      if (x->name_ == name) t = x.get();
    }
    if (!t) {
      tags_.push_back(makeTag(name, hdr));
      t = tags_.back().get();
      t->readHeader();
      t->type_ = keyType_ ? keyType_(t->keyExpr_) : 'C';
    } else {
      // A header at another place means that the tag was built anew under the same name, so the
      // cursor's old position is given up.
      if (t->headerOff_ != hdr) t->state_ = 0;
      t->headerOff_ = hdr;
      t->readHeader();
    }
    // Depends on type_, which is settled when the tag is first seen, and must be right before a
    // leaf of the tag is decoded, as the filler is part of the leaf's encoding.
    t->filler_ = (t->type_ == 'N' || t->type_ == 'D') ? '\0' : ' ';
    t->removed_ = false;
  }
}

// Forgets kept blocks without writing them, dirty ones included. Moving gen_ on makes cursors look
// up their entry again by key and record number, and makes count() walk the tree anew.
void CdxBag::dropCache() {
  cache_.clear();
  ++gen_;
}

void CdxBag::quickCheck(CdxTag* tag) {
  // Every change moves the bag's change counter on (and the tag's, for a
  // change of the tag): with them as they were, the blocks kept are the file's.
  uint8_t q[kBlock];
  bool same = false;
  try {
    file_.read(0, q, sizeof q);
    same = true;
  } catch (const IndexError&) {
    // Cut short: looked at in full below.
  }
  if (same) {
    if (std::memcmp(q + kHPending, kPendingMark, sizeof kPendingMark) == 0) {
      dropCache();
      throwDamaged(file_.path(), "a change to it was cut short (its orders must be built again)");
    }
    // Compares the first 12 bytes of the header: root, free list head and change counter. They are
    // also what writeHeader stores in its short form.
    same = getLe32(q) == dir_->root_ && getLe32(q + 4) == free_ && getLe32(q + 8) == dir_->version_;
  }
  // The tag's own root and counter are looked at just when its header lies inside the known file;
  // otherwise the directory's counters alone decide.
  if (same && tag && !tag->removed_ && uint64_t(tag->headerOff_) + 2 * kBlock <= fileEnd_) {
    try {
      file_.read(tag->headerOff_, q, 12);
      same = getLe32(q) == tag->root_ && getLe32(q + 8) == tag->version_;
    } catch (const IndexError&) {
      same = false;
    }
  }
  if (same) return;
  // The cache goes first: loadTags walks the directory through node(), which would otherwise serve
  // the old blocks and so the old list of tags.
  dropCache();
  loadTags();
}

void CdxBag::refresh(CdxTag* tag) {
  quickCheck(tag);
  // Another process may have removed the tag (a tag's calls check it before
  // they take the lock, so only a fresh look can find it gone).
  if (tag && tag->removed_) {
    throw IndexError(kErrNoOrder, file_.path(), "the tag " + tag->name_ + " is no longer in the bag");
  }
}

void CdxBag::commit(bool wrote) {
  // Exclusively, changes stay kept; blocks past the cache's bound go to the file.
  // Only a change leaves blocks to write; a read has nothing to look for.
  if (wrote && !exclusive()) flushAll();
  // Trimming takes nodes out of the cache, so it must not run while a caller still holds a
  // reference from node() or newNode().
  trimCache();
}

// Sets the mark that makes open and quickCheck refuse the file. It has to reach the file before
// the first changed block, so that a change cut short can be recognised; pending_ keeps it from
// being written again until flushAll clears it.
void CdxBag::markPending() {
  if (pending_) return;
  file_.write(kHPending, kPendingMark, sizeof kPendingMark);
  pending_ = true;
}

// Notes whether a write falls below syncedEnd_, the file's end at the last sync. With syncedEnd_
// at 4096, a write at 4096 merely extends the file and can be undone by cutting it off, while one
// at 3584 overwrites old content and rules restoreSynced out.
void CdxBag::writeBlock(uint32_t off, const uint8_t* buf, size_t n) {
  markPending();
  if (off < syncedEnd_) touchedSynced_ = true;
  file_.write(off, buf, n);
}

// Takes the file back to its state at the last sync, which works just while nothing below
// syncedEnd_ was overwritten: the added tail is cut off and the mark cleared. Returns false when
// that does not hold or a step fails; after a failed step the bag is also marked broken.
bool CdxBag::restoreSynced() {
  if (!exclusive() || touchedSynced_) return false;
  try {
    file_.truncate(syncedEnd_);
    const uint8_t clear[sizeof kPendingMark] = {};
    file_.write(kHPending, clear, sizeof clear);
    pending_ = false;
    broken_ = false;
    dropCache();
    // Must come before verify, whose flushAll would otherwise write headers on behalf of the
    // change being undone.
    for (auto& t : tags_) {
      t->headerDirty_ = t->headerNew_ = false;
      t->state_ = 0;
    }
    dir_->headerDirty_ = dir_->headerNew_ = false;
    // Rereads roots, counters and the free list from the file. Tags added since the last sync are
    // not in that directory and come out marked as removed.
    loadTags();
    verify();
    return true;
  } catch (...) {
    broken_ = true;
    return false;
  }
}

void CdxBag::willChange() {
  checkUsable();
  // See NtxIndex::willChange.
  markPending();
}

// Gives up after a failed change: cached blocks are dropped unwritten and all cursors lose their
// place. From here on checkUsable throws and sync writes nothing, so the mark on the file stays
// set.
void CdxBag::abandon() {
  broken_ = true;
  cache_.clear();
  ++gen_;
  for (auto& t : tags_) t->state_ = 0;
}

void CdxBag::checkUsable() const {
  if (broken_) throw IndexError(kErrCorruption, file_.path(), "a change to it failed part way (its orders must be built again)");
}

// Raises the cache bound, as changes are now kept in memory until sync or trimming, and takes the
// file's present end as the point restoreSynced cuts back to.
void CdxBag::setExclusive() {
  calls_.setExclusive(true);
  cacheLimit_ = std::max(cacheLimit_, kExclusiveCache);
  syncedEnd_ = fileEnd_;
  touchedSynced_ = false;
}

// Flushes with the blocks forced to disk ahead of the headers, then forces the headers and the
// cleared mark down too. A broken bag is left alone, since flushing it would clear the mark from a
// half-made change.
void CdxBag::sync() {
  if (broken_) return;
  if (exclusive()) flushAll(true);
  file_.sync();
  syncedEnd_ = fileEnd_;
  touchedSynced_ = false;
}

// Forgets changes held in memory and reads roots, counters and the free list back from the file.
// It writes nothing, so the dirty flags must go as well, or a later flush would write those
// headers.
void CdxBag::rollback() {
  dropCache();
  for (auto& t : tags_) t->headerDirty_ = t->headerNew_ = false;
  dir_->headerDirty_ = false;
  loadTags();
}

void CdxBag::lockRead() { calls_.begin(false, nullptr); }
void CdxBag::lockWrite() { calls_.begin(true, nullptr); }
void CdxBag::unlock() { calls_.unlock(); }

// Checks a block and unpacks it into a Node. Later code relies on what is checked here: links
// inside the file, an entry count that fits, and keys that do not fall within the node.
CdxBag::Node CdxBag::decode(uint32_t off, const uint8_t* buf, const CdxTag& t) const {
  Node nd;
  nd.off = off;
  nd.tag = &t;
  // Bit 1 marks a root and bit 2 a leaf, so 3 is a tree that consists of a single leaf and 0 is a
  // branch below the root.
  int attr = getLe16(buf);
  if (attr > 3) damaged(off, "node type " + std::to_string(attr) + " is not that of a tree node");
  nd.leaf = (attr & 2) != 0;
  nd.isRoot = (attr & 1) != 0;
  int n = getLe16(buf + 2);
  nd.left = getLe32(buf + 4);
  nd.right = getLe32(buf + 8);
  for (uint32_t s : {nd.left, nd.right}) {
    if (s != kNone) checkOffset(s, "sibling link");
  }
  const int kl = t.keyLen_;
  nd.keys.resize(size_t(n) * kl);
  nd.rec.resize(size_t(n));
  if (nd.leaf) {
    std::string bad = decodeLeaf(buf, n, kl, t.filler_, nd.keys.data(), nd.rec.data());
    if (!bad.empty()) damaged(off, bad);
  } else {
    // A branch entry holds the key, then the record number and the child offset, both big-endian,
    // unlike the little-endian node head. With 10-byte keys an entry takes 18 bytes, so 27 fit
    // into the 500 available (486) and 28 do not (504). A branch without entries is refused, since
    // descend always needs a child to follow.
    const int es = kl + 8;
    if (n == 0 || n * es > kInnerRoom) damaged(off, "key count " + std::to_string(n) + " does not fit the node");
    nd.child.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
      const uint8_t* e = buf + kInnerHead + i * es;
      std::memcpy(&nd.keys[size_t(i) * kl], e, size_t(kl));
      nd.rec[size_t(i)] = getBe32(e + kl);
      nd.child[size_t(i)] = getBe32(e + kl + 4);
      checkOffset(nd.child[size_t(i)], "child link");
      if (nd.child[size_t(i)] == off) damaged(off, "a node links to itself");
    }
  }
  // Equal neighbours are allowed, as several records may share a key. The order across nodes is
  // not seen here; next, prev and verifyNode look at that.
  for (int i = 1; i < n; ++i) {
    if (std::memcmp(&nd.keys[size_t(i - 1) * kl], &nd.keys[size_t(i) * kl], size_t(kl)) > 0) {
      damaged(off, "keys out of order");
    }
  }
  return nd;
}

// Counts the leaf's stored bytes and largest record number from scratch. insert and remove keep
// both up to date by differences, and a negative stored value tells insert to call this first.
void CdxBag::measureLeaf(Node& nd, const CdxTag& t) const {
  nd.stored = leafStoredBytes(nd.keys, t.keyLen_, t.filler_);
  nd.maxRec = 0;
  for (uint32_t r : nd.rec) nd.maxRec = std::max(nd.maxRec, r);
}

bool CdxBag::encodeLeaf(const Node& nd, const CdxTag& t, uint8_t* buf) {
  return cdx::encodeLeaf(nd.keys, nd.rec, t.keyLen_, t.filler_, {nd.isRoot, nd.left, nd.right}, buf);
}

// The counterpart of decode for branches. The block is cleared first so that the bytes after the
// last entry are zero rather than leftovers from the stack.
void CdxBag::encodeInterior(const Node& nd, const CdxTag& t, uint8_t* buf) const {
  const int kl = t.keyLen_;
  std::memset(buf, 0, kBlock);
  putLe16(buf, uint16_t(nd.isRoot ? 1 : 0));
  putLe16(buf + 2, uint16_t(nd.n()));
  putLe32(buf + 4, nd.left);
  putLe32(buf + 8, nd.right);
  for (int i = 0; i < nd.n(); ++i) {
    uint8_t* e = buf + kInnerHead + i * (kl + 8);
    std::memcpy(e, &nd.keys[size_t(i) * kl], size_t(kl));
    putBe32(e + kl, nd.rec[size_t(i)]);
    putBe32(e + kl + 4, nd.child[size_t(i)]);
  }
}

// A freed block is written as nothing but the offset of the next free one in its first 4 bytes,
// which is where allocBlock and verify read it. The dirty flag falls after the write, so a node
// whose write throws still counts as unwritten.
void CdxBag::writeNode(Node& nd) {
  uint8_t buf[kBlock];
  if (nd.isFree) {
    std::memset(buf, 0, kBlock);
    putLe32(buf, nd.left);
  } else if (nd.leaf) {
    if (!encodeLeaf(nd, *nd.tag, buf)) damaged(nd.off, "internal: a leaf overflowed");
  } else {
    encodeInterior(nd, *nd.tag, buf);
  }
  writeBlock(nd.off, buf, kBlock);
  nd.dirty = false;
}

// Returns the cached node or loads it. Being asked for a freed block, or for one decoded for
// another tag, means that the links of two structures cross, so both are reported as damage.
CdxBag::Node& CdxBag::node(uint32_t off, const CdxTag& t) {
  if (Node* nd = cache_.find(off)) {
    prefetchBytes(nd, 128);
    if (nd->isFree) damaged(off, "a freed block is linked from the tree");
    if (nd->tag != &t) damaged(off, "the block belongs to two tags");
    return *nd;
  }
  return cache_.add(off, std::make_unique<Node>(load(off, t)));
}

namespace {

constexpr uint64_t kHintAddress = (uint64_t(1) << 48) - 1;

// Packs an address and a length into one word: the low 48 bits hold the address and the top 16 the
// byte count, capped at 65535. For 320 bytes the top part is 0x0140. The word serves prefetching
// alone and is never used to read data, so it may be out of date.
uint64_t packHint(const void* p, size_t n) {
  return (uint64_t(reinterpret_cast<uintptr_t>(p)) & kHintAddress) | (uint64_t(std::min<size_t>(n, 0xFFFF)) << 48);
}
void prefetchHint(uint64_t h) {
  if (h) prefetchBytes(reinterpret_cast<const void*>(uintptr_t(h & kHintAddress)), size_t(h >> 48));
}

}  // namespace

// Hints are indexed by block number, so offset 1536 uses slot 3. Called ahead of node(), this lets
// key bytes start loading while the cache is still being searched.
void CdxBag::prefetchHinted(uint32_t off) const {
  size_t b = off / kBlock;
  if (b >= hints_.size()) return;
  prefetchHint(hints_[b].keys);
  prefetchHint(hints_[b].links);
}

void CdxBag::hintNode(uint32_t off, const Node& nd) {
  // Every key the search may read, and the links it takes: a leaf's record
  // numbers (the cursor takes one), a branch's children.
  uint64_t keys = packHint(nd.keys.data(), nd.keys.size());
  uint64_t links = nd.leaf ? packHint(nd.rec.data(), nd.rec.size() * sizeof(uint32_t))
                           : packHint(nd.child.data(), nd.child.size() * sizeof(uint32_t));
  // Growing to at least twice the size keeps resizes rare when blocks are visited in rising order.
  size_t b = off / kBlock;
  if (b >= hints_.size()) hints_.resize(std::max(b + 1, hints_.size() * 2));
  Hint& h = hints_[b];
  // An unchanged hint was already prefetched by prefetchHinted, so just a new address or length is
  // fetched here.
  if (h.keys != keys) {
    prefetchHint(keys);
    h.keys = keys;
  }
  if (h.links != links) {
    prefetchHint(links);
    h.links = links;
  }
}

// A node read and decoded from the file, not from the cache.
CdxBag::Node CdxBag::load(uint32_t off, const CdxTag& t) {
  checkOffset(off, "node link");
  uint8_t buf[kBlock];
  file_.read(off, buf, kBlock);
  return decode(off, buf, t);
}

// Gives a copy and leaves the cache as it is, so that walks over whole trees do not fill it. A
// cached node is preferred because it may hold changes not yet written; a freed one has lost its
// entries, so the file is read instead.
CdxBag::Node CdxBag::peek(uint32_t off, const CdxTag& t) {
  const Node* nd = cache_.peek(off);
  if (nd && !nd->isFree) return *nd;
  return load(off, t);
}

// Writes out all pending changes in an order that keeps the mark truthful: blocks, tag headers,
// directory header, and last the clearing of the mark. A stop anywhere before that last write
// leaves the mark standing.
void CdxBag::flushAll(bool durable) {
  cache_.forEach([&](uint32_t, Node& nd) {
    if (nd.dirty) writeNode(nd);
  });
  // Forces the blocks to disk before headers that may point to them, so a power failure cannot
  // keep a new root link while losing the root.
  if (durable && pending_) file_.sync();
  bool any = dir_->headerDirty_;
  for (auto& t : tags_) {
    // A removed tag's header is not written, as its two blocks are already on the free list.
    if (t->headerDirty_ && !t->removed_) {
      ++t->version_;
      t->writeHeader(t->headerNew_);
      any = true;
    }
    t->headerDirty_ = t->headerNew_ = false;
  }
  if (any) {
    // The directory's counter moves for a change to any tag, so quickCheck finds out about it even
    // when it is given no tag.
    ++dir_->version_;
    dir_->writeHeader(dir_->headerNew_);
    dir_->headerDirty_ = dir_->headerNew_ = false;
  }
  if (pending_) {
    const uint8_t clear[sizeof kPendingMark] = {};
    file_.write(kHPending, clear, sizeof clear);
    pending_ = false;
  }
}

void CdxBag::trimCache() {
  cache_.trim(cacheLimit_, [&](uint32_t, Node& nd) {
    // Dirty nodes are written before they leave the cache. The mark this sets stays until
    // flushAll, since the headers have not followed yet.
    if (nd.dirty) writeNode(nd);
  });
}

// Takes the head of the free list or, when that is empty, extends the file. The list head lives in
// the directory header, hence the dirty flag.
uint32_t CdxBag::allocBlock() {
  dir_->headerDirty_ = true;
  if (free_ != kNone && free_ != 0) {
    uint32_t off = free_;
    checkOffset(off, "free list link");
    uint32_t next;
    // The link to the next free block is in the cached node if there is one, as the file may not
    // have it yet. That node is dropped so that newNode can put its own under the same offset.
    if (const Node* nd = cache_.peek(off)) {
      if (!nd->isFree) damaged(off, "a block on the free list is in use");
      next = nd->left;
      cache_.erase(off);
    } else {
      uint8_t q[4];
      file_.read(off, q, 4);
      next = getLe32(q);
    }
    if (next != kNone && next != 0) checkOffset(next, "free list link");
    if (next == off) damaged(off, "the free list links a block to itself");
    free_ = next;
    return off;
  }
  return allocAtEnd();
}

// Just moves fileEnd_; the block comes into being when it is written. Offsets have 32 bits, so the
// last block given out lies at 0xFFFFFC00, since at 0xFFFFFE00 the new end would be past
// 0xFFFFFFFF.
uint32_t CdxBag::allocAtEnd() {
  dir_->headerDirty_ = true;
  if (fileEnd_ + kBlock > 0xFFFFFFFFull) throw IndexError(kErrLimit, file_.path(), "the index file is full");
  uint32_t off = uint32_t(fileEnd_);
  fileEnd_ += kBlock;
  return off;
}

// A header needs two neighbouring blocks, which the free list cannot promise, so it comes from the
// end of the file. The zeros are written at once; the real content follows with the first flush of
// the new tag.
uint32_t CdxBag::allocHeader() {
  if (fileEnd_ + 2 * kBlock > 0xFFFFFFFFull) throw IndexError(kErrLimit, file_.path(), "the index file is full");
  uint32_t off = uint32_t(fileEnd_);
  fileEnd_ += 2 * kBlock;
  uint8_t zero[2 * kBlock] = {};
  writeBlock(off, zero, sizeof zero);
  return off;
}

CdxBag::Node& CdxBag::newNode(const CdxTag& t, bool leaf) {
  uint32_t off = allocBlock();
  auto p = std::make_unique<Node>();
  p->off = off;
  p->leaf = leaf;
  p->tag = &t;
  p->dirty = true;
  return cache_.add(off, std::move(p));
}

// Puts a block at the head of the free list: with free_ at 2048, freeing 4096 stores 2048 in the
// node's left link and sets free_ to 4096. The node stays in the cache, dirty, until it is written
// or handed out again. A block not in the cache is freed without being read.
void CdxBag::freeBlock(uint32_t off) {
  Node* kept = cache_.peek(off);
  if (!kept) {
    auto p = std::make_unique<Node>();
    p->off = off;
    kept = &cache_.add(off, std::move(p));
  }
  Node& nd = *kept;
  nd.isFree = true;
  nd.rec.clear();
  nd.child.clear();
  nd.keys.clear();
  nd.stored = -1;
  nd.left = free_;
  nd.dirty = true;
  free_ = off;
  dir_->headerDirty_ = true;
}

std::vector<std::string> CdxBag::tagNames() {
  Op op(calls_, false, nullptr);
  std::vector<std::string> names;
  for (auto& t : tags_) {
    if (!t->removed_) names.push_back(t->name_);
  }
  // Compares padded names so that the order is that of the directory's own keys.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return paddedName(a) < paddedName(b);
  });
  return names;
}

// Finds a tag regardless of the letter case of the name. The bag keeps ownership, and the pointer
// stays good even after the tag is removed, as removal merely sets a flag.
CdxTag* CdxBag::tag(std::string_view name) {
  Op op(calls_, false, nullptr);
  std::string u = upperName(name);
  for (auto& t : tags_) {
    if (!t->removed_ && t->name_ == u) return t.get();
  }
  return nullptr;
}

// Creates an empty tag, replacing one of the same name. The object of an earlier tag with that
// name is used again, so pointers to it then refer to the new tag. Arguments are checked before
// the Op begins, so a refusal changes nothing.
CdxTag& CdxBag::addTag(std::string_view name, const TagOptions& o) {
  std::string u = upperName(name);
  if (u.empty() || u.size() > size_t(kTagNameLen) || u.find(' ') != std::string::npos) {
    throw IndexError(kErrArg, file_.path(), "a tag name must be 1 to 10 characters without blanks");
  }
  if (o.keyLen < 1 || o.keyLen > kMaxKeyLen) {
    throw IndexError(kErrDataWidth, file_.path(), "key length " + std::to_string(o.keyLen) + " is outside 1 to 240");
  }
  // Both texts and their terminating zeros share one block: a key of 300 characters leaves at most
  // 210 for the condition, as 301 + 211 = 512.
  if (o.key.empty() || o.key.size() + 1 + o.forCondition.size() + 1 > size_t(kBlock)) {
    throw IndexError(kErrArg, file_.path(), "the key and FOR expressions do not fit the expression pool");
  }
  Op op(calls_, true, nullptr);
  CdxTag* t = nullptr;
  for (auto& x : tags_) {
    if (x->name_ == u) t = x.get();
  }
  if (t && !t->removed_) removeTag(u);
  if (!t) {
    tags_.push_back(makeTag(u, 0));
    t = tags_.back().get();
  }
  t->headerOff_ = allocHeader();
  t->keyLen_ = o.keyLen;
  t->keyExpr_ = o.key;
  t->forExpr_ = o.forCondition;
  t->type_ = o.type;
  t->filler_ = (o.type == 'N' || o.type == 'D') ? '\0' : ' ';
  t->options_ = uint8_t(kOptCompact | kOptCompound | (o.unique ? kOptUnique : 0) | (o.forCondition.empty() ? 0 : kOptFor));
  // flushAll adds one before it writes the header, so the first version on file is 1.
  t->version_ = 0;
  t->state_ = 0;
  t->removed_ = false;
  t->recnoOrder_ = true;
  // The tree starts as a single empty leaf that is also the root; an empty leaf is allowed there,
  // and insert can go to work on it directly.
  Node& root = newNode(*t, true);
  root.isRoot = true;
  t->root_ = root.off;
  t->headerDirty_ = t->headerNew_ = true;
  dir_->headerDirty_ = true;
  ++gen_;
  // Comes last, when the header's place is known. The directory is an ordinary tag whose record
  // number is the header offset, which is never 0 here, so insert accepts it.
  dir_->insert(paddedName(u), t->headerOff_);
  return *t;
}

// Frees the tree and both header blocks, then takes the name out of the directory. The entry is
// matched by name and header offset together, so headerOff_ must still hold the old value at that
// point. Returns false for an unknown name.
bool CdxBag::removeTag(std::string_view name) {
  Op op(calls_, true, nullptr);
  std::string u = upperName(name);
  CdxTag* t = nullptr;
  for (auto& x : tags_) {
    if (!x->removed_ && x->name_ == u) t = x.get();
  }
  if (!t) return false;
  ++gen_;
  t->freeTree(t->root_, 0);
  freeBlock(t->headerOff_);
  freeBlock(t->headerOff_ + kBlock);
  dir_->remove(paddedName(u), t->headerOff_);
  t->removed_ = true;
  t->headerDirty_ = t->headerNew_ = false;
  return true;
}

// Checks the directory, all tags, their headers and the free list against one another. The flush
// comes first because verifyNode and the free list walk read the file and not the cache.
void CdxBag::verify() {
  Op op(calls_, false, nullptr);
  flushAll();
  // Maps a block offset to its use: 1 for a tree node, 2 for a free block, 3 for a header. A
  // second use of the same block shows up as a failed emplace.
  std::unordered_map<uint32_t, int> seen;
  auto walk = [&](CdxTag& t) {
    CdxTag::Walk w;
    t.verifyNode(t.root_, 0, nullptr, seen, w);
    // The walk sees all entries, so it also settles whether equal keys lie in record order, which
    // lets locate skip its slow search, and supplies the entry count.
    t.recnoOrder_ = w.recnoOrder();
    t.count_ = w.entries;
    t.countGen_ = gen_;
  };
  walk(*dir_);
  for (auto& [name, hdr] : directory()) {
    if (hdr % kBlock != 0 || hdr < uint32_t(2 * kBlock) || uint64_t(hdr) + 2 * kBlock > fileEnd_) {
      throwDamaged(file_.path(), "the header of tag " + name + " lies outside the file");
    }
    for (uint32_t b : {hdr, hdr + uint32_t(kBlock)}) {
      if (!seen.emplace(b, 3).second) throwDamaged(file_.path(), "the header of tag " + name + " overlaps another block");
    }
  }
  for (auto& t : tags_) {
    if (!t->removed_) walk(*t);
  }
  uint32_t f = free_;
  while (f != kNone && f != 0) {
    checkOffset(f, "free list link");
    auto [it, fresh] = seen.emplace(f, 2);
    if (!fresh) damaged(f, it->second == 2 ? "the free list loops" : "a free block is also in use");
    uint8_t q[4];
    file_.read(f, q, 4);
    f = getLe32(q);
  }
}

// ---------------------------------------------------------------- tag

void CdxTag::touched() {
  headerDirty_ = true;
  bag_.dir_->headerDirty_ = true;
}

// Reads root, version, key length, options and expressions from the two header blocks and checks
// them before they are used. For the directory, at offset 0, it also sets the bag's free list
// head.
void CdxTag::readHeader() {
  const std::string& file = bag_.file_.path();
  if (headerOff_ % kBlock != 0 || uint64_t(headerOff_) + 2 * kBlock > bag_.fileEnd_) {
    throwDamaged(file, "the header of tag " + name_ + " lies outside the file");
  }
  uint8_t h[2 * kBlock];
  bag_.file_.read(headerOff_, h, sizeof h);
  root_ = getLe32(h);
  if (headerOff_ == 0) bag_.free_ = getLe32(h + 4);
  version_ = getLe32(h + 8);
  keyLen_ = getLe16(h + 12);
  options_ = h[14];
  std::string who = headerOff_ == 0 ? std::string("the tag directory") : "tag " + name_;
  if (keyLen_ < 1 || keyLen_ > kMaxKeyLen) throwDamaged(file, who + ": key length " + std::to_string(keyLen_));
  if (!(options_ & kOptCompact)) throwDamaged(file, who + " is not a compact index");
  if (root_ % kBlock != 0 || root_ < uint32_t(2 * kBlock) || uint64_t(root_) + kBlock > bag_.fileEnd_) {
    throwDamaged(file, who + ": the root link " + std::to_string(root_) + " is outside the file");
  }
  if (getLe16(h + 502) != 0) throw IndexError(kErrUnsupported, file, who + ": descending orders are not supported");
  int keyPos = getLe16(h + 508), keyLen = getLe16(h + 510), forLen = getLe16(h + 506);
  if (keyPos + keyLen > kBlock || forLen > kBlock) throwDamaged(file, who + ": the expression pool lengths do not hold");
  const char* pool = reinterpret_cast<const char*>(h + kBlock);
  // The text ends at its zero byte; strnlen bounds the search by the pool, in case no zero is
  // found.
  keyExpr_.assign(pool + keyPos, strnlen(pool + keyPos, size_t(kBlock - keyPos)));
  // The FOR text follows the key text and its terminating zero.
  size_t forAt = size_t(keyPos) + keyExpr_.size() + 1;
  forExpr_.clear();
  // The stored length counts the terminating zero, so 1 means that there is no condition.
  if (forLen > 1 && forAt < size_t(kBlock)) forExpr_.assign(pool + forAt, strnlen(pool + forAt, kBlock - forAt));
  if (headerOff_ != 0 && keyExpr_.empty()) throwDamaged(file, who + ": the key expression is missing");
}

// The short form writes 12 bytes: root, free list head and version. That leaves the expressions,
// and in the directory header the pending mark at byte 480, untouched. The full form is needed
// once, for a new header.
void CdxTag::writeHeader(bool full) {
  // Headers bypass writeBlock, so the overwriting of synced content has to be noted here too.
  if (headerOff_ < bag_.syncedEnd_) bag_.touchedSynced_ = true;
  uint8_t h[2 * kBlock] = {};
  putLe32(h, root_);
  putLe32(h + 4, headerOff_ == 0 ? bag_.free_ : kNone);
  putLe32(h + 8, version_);
  if (!full) {
    bag_.file_.write(headerOff_, h, 12);
    return;
  }
  putLe16(h + 12, uint16_t(keyLen_));
  h[14] = options_;
  h[15] = 1;
  putLe16(h + 502, 0);
  if (headerOff_ != 0) {
    // Lengths include the terminating zero. For the key text NAME, k is 5 and the condition starts
    // at byte 5 of the pool, which is where readHeader looks for it.
    uint16_t k = uint16_t(keyExpr_.size() + 1), f = uint16_t(forExpr_.size() + 1);
    putLe16(h + 504, k);
    putLe16(h + 506, f);
    putLe16(h + 508, 0);
    putLe16(h + 510, k);
    std::memcpy(h + kBlock, keyExpr_.data(), keyExpr_.size());
    std::memcpy(h + kBlock + k, forExpr_.data(), forExpr_.size());
  }
  bag_.file_.write(headerOff_, h, sizeof h);
}

template <class Cmp>
bool CdxTag::descend(Cmp cmp, std::vector<Level>& path) {
  // Walks from the root to the leaf where an entry belongs and records the index taken at each
  // level. cmp must turn from negative to non-negative once along the order; the binary search
  // finds that turning point. The result is false when it lies past the leaf's last entry.
  path.clear();
  uint32_t off = root_;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) bag_.damaged(off, "the tree is deeper than any real one (links loop)");
    bag_.prefetchHinted(off);
    CdxBag::Node& nd = bag_.node(off, *this);
    bag_.hintNode(off, nd);
    int lo = 0, hi = nd.n();
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (cmp(nd, mid) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (nd.leaf) {
      path.push_back({off, lo});
      return lo < nd.n();
    }
    // A branch entry carries the last key of its child, so the first entry not below the target
    // leads to the right child. With entries 10, 20, 30, a target of 15 takes index 1. A target of
    // 35 is above them all and takes the last child, where a new largest key belongs.
    int ci = lo < nd.n() ? lo : nd.n() - 1;
    path.push_back({off, ci});
    off = nd.child[size_t(ci)];
  }
}

template <class Cmp>
bool CdxTag::lowerBound(Cmp cmp) {
  // The search may end behind the last entry of a leaf; skipEmptyRight then moves on to the next
  // entry. scratch_ is reused so that a search need not allocate a path each time.
  descend(cmp, scratch_);
  curLeaf_ = scratch_.back().off;
  curIdx_ = scratch_.back().idx;
  return skipEmptyRight();
}

// Moves right until the cursor is on an entry. When there is none it returns false and leaves the
// cursor behind the end of the last leaf, which seek relies on when it then looks backwards.
bool CdxTag::skipEmptyRight() {
  size_t guard = size_t(bag_.fileEnd_ / kBlock) + 1;
  for (;;) {
    CdxBag::Node& nd = bag_.node(curLeaf_, *this);
    if (!nd.leaf) bag_.damaged(curLeaf_, "a leaf's sibling link leads to a branch node");
    if (curIdx_ < nd.n()) return true;
    if (nd.right == kNone) return false;
    if (guard-- == 0) bag_.damaged(curLeaf_, "the leaf links loop");
    curLeaf_ = nd.right;
    curIdx_ = 0;
  }
}

bool CdxTag::skipEmptyLeft() {
  size_t guard = size_t(bag_.fileEnd_ / kBlock) + 1;
  for (;;) {
    CdxBag::Node& nd = bag_.node(curLeaf_, *this);
    if (!nd.leaf) bag_.damaged(curLeaf_, "a leaf's sibling link leads to a branch node");
    if (curIdx_ >= 0 && curIdx_ < nd.n()) return true;
    if (nd.left == kNone) return false;
    if (guard-- == 0) bag_.damaged(curLeaf_, "the leaf links loop");
    curLeaf_ = nd.left;
    // Becomes -1 for an empty leaf, which the check above rejects, so the loop goes on to the
    // left.
    curIdx_ = bag_.node(curLeaf_, *this).n() - 1;
  }
}

bool CdxTag::stepNext() {
  ++curIdx_;
  return skipEmptyRight();
}

bool CdxTag::stepPrev() {
  --curIdx_;
  return skipEmptyLeft();
}

// Ends a movement. State 1 means on an entry and 2 means past the end or not found; state 0, set
// elsewhere, means no position. Key and record number are copied so that the entry can be found
// again after the tree has changed.
void CdxTag::settle(bool on) {
  if (!on) {
    state_ = 2;
    return;
  }
  CdxBag::Node& nd = bag_.node(curLeaf_, *this);
  curKey_.assign(nd.keys, size_t(curIdx_) * keyLen_, size_t(keyLen_));
  curRec_ = nd.rec[size_t(curIdx_)];
  state_ = 1;
  posGen_ = bag_.gen_;
}

// Finds the entry with exactly this key and record number and sets the cursor on it. A caller that
// will change the tree passes path and gets the way down to the leaf.
bool CdxTag::locate(std::string_view key, uint32_t recno, std::vector<Level>* path) {
  const int kl = keyLen_;
  std::vector<Level> local;
  std::vector<Level>& p = path ? *path : local;
  auto byItem = [&](const CdxBag::Node& nd, int i) { return compareEntry(nd.keys, kl, nd.rec, i, key, recno); };
  if (descend(byItem, p)) {
    CdxBag::Node& nd = bag_.node(p.back().off, *this);
    if (byItem(nd, p.back().idx) == 0) {
      curLeaf_ = p.back().off;
      curIdx_ = p.back().idx;
      return true;
    }
  }
  // With equal keys in record order the first search is conclusive. Otherwise all entries with the
  // same key are scanned from the first one on.
  if (recnoOrder_) return false;
  // Tags written elsewhere may keep equal keys in another record order.
  bool on = lowerBound([&](const CdxBag::Node& nd, int i) { return comparePrefix(nd.keys, kl, i, key); });
  while (on) {
    CdxBag::Node& nd = bag_.node(curLeaf_, *this);
    if (std::memcmp(&nd.keys[size_t(curIdx_) * kl], key.data(), size_t(kl)) != 0) return false;
    if (nd.rec[size_t(curIdx_)] == recno) {
      if (path) {
        // The path to this leaf: the way its last entry is found.
        uint32_t leaf = curLeaf_;
        int idx = curIdx_;
        int last = nd.n() - 1;
        // The scan reached the leaf through sibling links, so no path exists yet. Searching for
        // the leaf's last entry gives one, because that entry is what its parent holds; the index
        // is then set back to the entry wanted.
        std::string lk = nd.keys.substr(size_t(last) * kl, size_t(kl));
        uint32_t lr = nd.rec[size_t(last)];
        descend([&](const CdxBag::Node& x, int i) { return compareEntry(x.keys, kl, x.rec, i, lk, lr); }, p);
        if (p.back().off != leaf) bag_.damaged(leaf, "the branch keys do not lead to this leaf");
        p.back().idx = idx;
        curLeaf_ = leaf;
        curIdx_ = idx;
      }
      return true;
    }
    on = stepNext();
  }
  return false;
}

void CdxTag::check() const {
  if (removed_) throw IndexError(kErrNoOrder, bag_.file_.path(), "the tag " + name_ + " is no longer in the bag");
}

// Adds an entry, splitting nodes where needed. Returns false without a change to the tree if the
// same pair is present, or if a unique tag already has the key.
bool CdxTag::insert(std::string_view key, uint32_t recno) {
  check();
  if (key.size() != size_t(keyLen_)) {
    throw IndexError(kErrDataWidth, bag_.file_.path(),
                     "a key of " + std::to_string(key.size()) + " bytes for a tag of " + std::to_string(keyLen_));
  }
  if (recno == 0) throw IndexError(kErrArg, bag_.file_.path(), "record number 0");
  CdxBag::Op op(bag_.calls_, true, this);
  // The new gen_ makes cursors look up their entry again. A count that was current is carried over
  // to it and adjusted below, which spares count() a walk through the tree.
  bool counted = countGen_ == bag_.gen_;
  ++bag_.gen_;
  if (counted) countGen_ = bag_.gen_;
  const int kl = keyLen_;
  if (unique()) {
    // A unique tag compares the key alone, so the same key under another record number is turned
    // away as well.
    bool on = lowerBound([&](const CdxBag::Node& nd, int i) { return comparePrefix(nd.keys, kl, i, key); });
    if (on && std::memcmp(&bag_.node(curLeaf_, *this).keys[size_t(curIdx_) * kl], key.data(), size_t(kl)) == 0) {
      return false;
    }
  }
  std::vector<Level> path;
  descend([&](const CdxBag::Node& nd, int i) { return compareEntry(nd.keys, kl, nd.rec, i, key, recno); }, path);
  CdxBag::Node& leaf = bag_.node(path.back().off, *this);
  int i = path.back().idx;
  if (i < leaf.n() && compareEntry(leaf.keys, kl, leaf.rec, i, key, recno) == 0) return false;
  bool atEnd = i == leaf.n();
  bool append = atEnd && leaf.right == kNone;
  if (leaf.stored < 0) bag_.measureLeaf(leaf, *this);
  {
    // The new key's bytes, and those of the key after it, which now follows the new one.
    const char* before = i > 0 ? &leaf.keys[size_t(i - 1) * kl] : nullptr;
    // What a key takes up in a leaf depends on the key before it. Putting one in therefore changes
    // the cost of its follower too, and the difference between that cost after the new key and
    // after the old neighbour is added.
    const char* after = i < leaf.n() ? &leaf.keys[size_t(i) * kl] : nullptr;
    int delta = storedBytes(key.data(), before, kl, filler_);
    if (after) delta += storedBytes(after, key.data(), kl, filler_) - storedBytes(after, before, kl, filler_);
    leaf.stored += delta;
    leaf.maxRec = std::max(leaf.maxRec, recno);
  }
  leaf.rec.insert(leaf.rec.begin() + i, recno);
  leaf.keys.insert(size_t(i) * kl, key);
  leaf.dirty = true;
  // The header counts as changed even when the root stays, because its version has to move for
  // other processes to notice.
  touched();
  if (counted) ++count_;
#ifndef NDEBUG
  {
    // Debug builds hold the running size against a count from scratch.
    CdxBag::Node fresh;
    fresh.rec = leaf.rec;
    fresh.keys = leaf.keys;
    bag_.measureLeaf(fresh, *this);
    if (fresh.stored != leaf.stored || fresh.maxRec != leaf.maxRec) std::abort();
  }
#endif
  if (leafRoom(leaf.n(), leaf.stored, leaf.maxRec, kl)) {
    // Just a new last entry changes what the parent must hold for this leaf.
    if (atEnd) fixSeparators(path, path.size() - 1);
    return true;
  }
  // Split: appending in key order leaves a full leaf behind; elsewhere the
  // entries are shared out so that every part fits.
  std::vector<std::pair<int, int>> parts;  // [from, to) of the entries
  int n = leaf.n();
  auto fits = [&](int from, int to) {
    CdxBag::Node probe;
    probe.rec.assign(leaf.rec.begin() + from, leaf.rec.begin() + to);
    probe.keys = leaf.keys.substr(size_t(from) * kl, size_t(to - from) * kl);
    return leafFits(probe.keys, probe.rec, kl, filler_);
  };
  if (append && fits(0, n - 1) && fits(n - 1, n)) {
    parts = {{0, n - 1}, {n - 1, n}};
  } else {
    // Tries cut points outwards from the middle until both halves fit: with 10 entries these are 5
    // and 6, then 4 and 7, and so on.
    for (int d = 0; d < n && parts.empty(); ++d) {
      for (int k : {n / 2 - d, n / 2 + d + 1}) {
        if (k > 0 && k < n && fits(0, k) && fits(k, n)) {
          parts = {{0, k}, {k, n}};
          break;
        }
      }
    }
    // When no single cut works, each part takes as many entries as fit. It always takes at least
    // one, so the loop ends.
    if (parts.empty()) {
      int from = 0;
      while (from < n) {
        int to = from + 1;
        while (to < n && fits(from, to + 1)) ++to;
        parts.push_back({from, to});
        from = to;
      }
    }
  }
  // Copied before the leaf is cut down to its first part, as the other parts are filled from
  // these.
  std::vector<uint32_t> rec = leaf.rec;
  std::string keys = leaf.keys;
  uint32_t oldRight = leaf.right;
  leaf.rec.assign(rec.begin() + parts[0].first, rec.begin() + parts[0].second);
  leaf.keys = keys.substr(0, size_t(parts[0].second) * kl);
  leaf.stored = -1;
  std::vector<uint32_t> extra;
  uint32_t prevOff = leaf.off;
  for (size_t p = 1; p < parts.size(); ++p) {
    CdxBag::Node& q = bag_.newNode(*this, true);
    q.rec.assign(rec.begin() + parts[p].first, rec.begin() + parts[p].second);
    q.keys = keys.substr(size_t(parts[p].first) * kl, size_t(parts[p].second - parts[p].first) * kl);
    q.stored = -1;
    q.left = prevOff;
    bag_.node(prevOff, *this).right = q.off;
    extra.push_back(q.off);
    prevOff = q.off;
  }
  CdxBag::Node& lastPart = bag_.node(prevOff, *this);
  lastPart.right = oldRight;
  // The old right neighbour must point back to the last new part, or walking left from it would
  // skip the entries moved out.
  if (oldRight != kNone) {
    CdxBag::Node& r = bag_.node(oldRight, *this);
    r.left = prevOff;
    r.dirty = true;
  }
  insertChunks(path, path.size() - 1, extra);
  return true;
}

// The node at path[level] was split: it keeps the first part, `extra` holds the
// nodes of the other parts in order. Their parent gets an entry for each.
void CdxTag::insertChunks(std::vector<Level>& path, size_t level, std::vector<uint32_t> extra) {
  const int kl = keyLen_;
  CdxBag::Node& x = bag_.node(path[level].off, *this);
  x.dirty = true;
  auto maxOf = [&](const CdxBag::Node& nd, std::string& k, uint32_t& r) {
    k.assign(nd.keys, size_t(nd.n() - 1) * kl, size_t(kl));
    r = nd.rec.back();
  };
  std::string k;
  uint32_t r;
  // The root was split, so the tree grows by one level: the old root keeps its block and becomes
  // the first child of a new root. The header has to follow, as root_ changes.
  if (level == 0) {
    x.isRoot = false;
    CdxBag::Node& root = bag_.newNode(*this, false);
    root.isRoot = true;
    std::vector<uint32_t> kids{x.off};
    kids.insert(kids.end(), extra.begin(), extra.end());
    for (uint32_t c : kids) {
      maxOf(bag_.node(c, *this), k, r);
      root.keys += k;
      root.rec.push_back(r);
      root.child.push_back(c);
    }
    root_ = root.off;
    touched();
    return;
  }
  CdxBag::Node& par = bag_.node(path[level - 1].off, *this);
  int j = path[level - 1].idx;
  // Taken before the new entries go in, since they move the end of the branch.
  bool wasLast = j == par.n() - 1;
  // The split node now ends at a smaller key, so its own entry is corrected before those of the
  // new nodes are put in behind it.
  maxOf(x, k, r);
  par.keys.replace(size_t(j) * kl, size_t(kl), k);
  par.rec[size_t(j)] = r;
  for (size_t e = 0; e < extra.size(); ++e) {
    maxOf(bag_.node(extra[e], *this), k, r);
    par.keys.insert(size_t(j + 1 + int(e)) * kl, k);
    par.rec.insert(par.rec.begin() + j + 1 + int(e), r);
    par.child.insert(par.child.begin() + j + 1 + int(e), extra[e]);
  }
  par.dirty = true;
  const int cap = kInnerRoom / (kl + 8);
  if (par.n() <= cap) {
    fixSeparators(path, level - 1);
    return;
  }
  int n = par.n();
  // At the right edge of the tree the left branch stays full, which suits keys arriving in order.
  // With 10-byte keys and one added entry, 28 entries are shared 27 and 1 there, and 14 and 14
  // elsewhere.
  int cut = (wasLast && par.right == kNone) ? n - 1 : n / 2;
  CdxBag::Node& q = bag_.newNode(*this, false);
  q.rec.assign(par.rec.begin() + cut, par.rec.end());
  q.child.assign(par.child.begin() + cut, par.child.end());
  q.keys = par.keys.substr(size_t(cut) * kl);
  par.rec.resize(size_t(cut));
  par.child.resize(size_t(cut));
  par.keys.resize(size_t(cut) * kl);
  q.left = par.off;
  q.right = par.right;
  if (par.right != kNone) {
    CdxBag::Node& rr = bag_.node(par.right, *this);
    rr.left = q.off;
    rr.dirty = true;
  }
  par.right = q.off;
  // The branch was itself split, so its parent is treated the same way one level up; that call
  // also corrects the parent's entry for the shortened branch.
  insertChunks(path, level - 1, {q.off});
}

// Makes each parent's entry for the path's node hold that node's last key.
void CdxTag::fixSeparators(std::vector<Level>& path, size_t level) {
  const int kl = keyLen_;
  for (size_t l = level; l >= 1; --l) {
    CdxBag::Node& c = bag_.node(path[l].off, *this);
    if (c.n() == 0) return;
    CdxBag::Node& par = bag_.node(path[l - 1].off, *this);
    int j = path[l - 1].idx;
    const char* ck = &c.keys[size_t(c.n() - 1) * kl];
    // Once an entry is already right, the levels above hold as well, so the climb ends. This also
    // covers a child that is not its parent's last: the parent's own last key has not changed.
    if (std::memcmp(&par.keys[size_t(j) * kl], ck, size_t(kl)) == 0 && par.rec[size_t(j)] == c.rec.back()) return;
    std::memcpy(&par.keys[size_t(j) * kl], ck, size_t(kl));
    par.rec[size_t(j)] = c.rec.back();
    par.dirty = true;
  }
}

void CdxTag::unlinkNode(uint32_t off) {
  CdxBag::Node& x = bag_.node(off, *this);
  uint32_t l = x.left, r = x.right;
  if (l != kNone) {
    CdxBag::Node& ln = bag_.node(l, *this);
    ln.right = r;
    ln.dirty = true;
  }
  if (r != kNone) {
    CdxBag::Node& rn = bag_.node(r, *this);
    rn.left = l;
    rn.dirty = true;
  }
}

// Takes an emptied or merged node out of the tree. The sibling links are mended before the block
// is freed, because freeBlock uses the left link for the free list.
void CdxTag::removeChild(std::vector<Level>& path, size_t level) {
  unlinkNode(path[level].off);
  bag_.freeBlock(path[level].off);
  CdxBag::Node& par = bag_.node(path[level - 1].off, *this);
  int j = path[level - 1].idx;
  par.rec.erase(par.rec.begin() + j);
  par.child.erase(par.child.begin() + j);
  par.keys.erase(size_t(j) * keyLen_, size_t(keyLen_));
  par.dirty = true;
  if (par.n() == 0) {
    if (level - 1 == 0) {
      par.leaf = true;  // the tree is empty again: its root becomes an empty leaf
      par.left = par.right = kNone;
      return;
    }
    // A branch without entries cannot be stored, so it is removed in turn.
    removeChild(path, level - 1);
    return;
  }
  // The entry erased was the branch's last, so its last key is now a smaller one and the levels
  // above must learn of it.
  if (j == par.n()) fixSeparators(path, level - 1);
}

// A root with a single child adds a level and nothing else, so the child takes its place. The loop
// repeats, as the child may be such a branch too.
void CdxTag::collapseRoot() {
  for (;;) {
    CdxBag::Node& r = bag_.node(root_, *this);
    if (r.leaf || r.n() != 1) return;
    uint32_t c = r.child[0];
    bag_.freeBlock(root_);
    root_ = c;
    CdxBag::Node& nr = bag_.node(c, *this);
    nr.isRoot = true;
    nr.dirty = true;
    touched();
  }
}

// Removes the exact pair of key and record number. A key of the wrong length cannot be in the tree
// and gives false, whereas insert throws for it.
bool CdxTag::remove(std::string_view key, uint32_t recno) {
  check();
  if (key.size() != size_t(keyLen_)) return false;
  CdxBag::Op op(bag_.calls_, true, this);
  bool counted = countGen_ == bag_.gen_;
  ++bag_.gen_;
  if (counted) countGen_ = bag_.gen_;
  const int kl = keyLen_;
  std::vector<Level> path;
  if (!locate(key, recno, &path)) return false;
  if (counted) --count_;
  CdxBag::Node& leaf = bag_.node(path.back().off, *this);
  int i = path.back().idx;
  bool wasLast = i == leaf.n() - 1;
  // The running size can be adjusted just while the largest record number stays. The follower's
  // cost is counted anew against the key before the one removed.
  if (leaf.stored >= 0 && recno < leaf.maxRec) {
    const char* gone = &leaf.keys[size_t(i) * kl];
    const char* before = i > 0 ? gone - kl : nullptr;
    const char* after = i + 1 < leaf.n() ? gone + kl : nullptr;
    int delta = -storedBytes(gone, before, kl, filler_);
    if (after) delta += storedBytes(after, before, kl, filler_) - storedBytes(after, gone, kl, filler_);
    leaf.stored += delta;
  } else {
    leaf.stored = -1;  // the largest record number may be the one going
  }
  leaf.rec.erase(leaf.rec.begin() + i);
  leaf.keys.erase(size_t(i) * kl, size_t(kl));
  leaf.dirty = true;
  touched();
  if (leaf.n() == 0) {
    // A root leaf is left empty rather than removed, since a tag always needs a root.
    if (path.size() > 1) removeChild(path, path.size() - 1);
    collapseRoot();
    return true;
  }
  if (wasLast) fixSeparators(path, path.size() - 1);
  // A thin leaf goes into its left neighbour under the same parent when that has room.
  if (path.size() > 1 && leaf.n() * 4 < kLeafRoom / (kl + 4) + 1) {
    CdxBag::Node& par = bag_.node(path[path.size() - 2].off, *this);
    int j = path[path.size() - 2].idx;
    if (j > 0) {
      CdxBag::Node& ln = bag_.node(par.child[size_t(j - 1)], *this);
      CdxBag::Node probe;
      probe.rec = ln.rec;
      probe.rec.insert(probe.rec.end(), leaf.rec.begin(), leaf.rec.end());
      probe.keys = ln.keys + leaf.keys;
      if (leafFits(probe.keys, probe.rec, kl, filler_)) {
        ln.rec = std::move(probe.rec);
        ln.keys = std::move(probe.keys);
        ln.stored = -1;
        ln.dirty = true;
        // The left neighbour now ends where the thin leaf ended, so it takes over that leaf's
        // entry before removeChild erases the old one.
        std::memcpy(&par.keys[size_t(j - 1) * kl], &par.keys[size_t(j) * kl], size_t(kl));
        par.rec[size_t(j - 1)] = par.rec[size_t(j)];
        path.back().off = leaf.off;
        removeChild(path, path.size() - 1);
      }
    }
  }
  collapseRoot();
  return true;
}

// Writes a tag's tree from sorted entries: each leaf takes entries while
// they fit it, then the level above gets an entry for it (its last key and
// record, and where it lies), and so on up; the one node left at the top is
// the root. A node goes to the file once the next node of its level has its
// place, so that its right link is known.
class CdxTag::Loader {
 public:
  explicit Loader(CdxTag& t) : t_(t), bag_(t.bag_), kl_(t.keyLen_) {
    levels_.reserve(kMaxDepth);  // references into it stay good while levels are added
  }

  // Entries have to come in tree order, as they are appended without a comparison. When the
  // current leaf has no room, a new one is started and the call repeated, which works out the
  // key's size again without a key before it. An empty leaf takes its entry unchecked, so the
  // repetition goes no deeper.
  void add(std::string_view key, uint32_t recno) {
    Level& lv = level(0);
    const char* prev = lv.node.n() > 0 ? &lv.node.keys[size_t(lv.node.n() - 1) * kl_] : nullptr;
    uint32_t maxRec = std::max(lv.maxRec, recno);
    size_t stored = size_t(storedBytes(key.data(), prev, kl_, t_.filler_));
    if (lv.node.n() > 0 && !leafRoom(lv.node.n() + 1, int(lv.stored + stored), maxRec, kl_)) {
      next(0);
      add(key, recno);
      return;
    }
    if (lv.nodes == 0) start(0);
    Level& cur = levels_[0];
    cur.node.rec.push_back(recno);
    cur.node.keys.append(key);
    cur.maxRec = maxRec;
    cur.stored += stored;
  }

  // The root's offset.
  uint32_t finish() {
    for (size_t l = 0; l < levels_.size(); ++l) {
      Level& lv = levels_[l];
      bool top = l + 1 == levels_.size();
      if (top && lv.nodes == 1) {
        lv.node.isRoot = true;
        write(lv.node);
        break;
      }
      lift(l);
      write(levels_[l].node);
    }
    flushOut();
    return levels_.back().node.off;
  }

 private:
  struct Level {
    CdxBag::Node node;
    int nodes = 0;  // nodes begun at this level
    uint32_t maxRec = 0;
    size_t stored = 0;  // key bytes a leaf stores
  };

  Level& level(size_t l) {
    while (levels_.size() <= l) levels_.emplace_back();
    return levels_[l];
  }

  // A new node at level l, the one before it (complete) written. New nodes
  // go past the end of the file, never on its free list, so that a build
  // that fails has written nothing over what the file held.
  void start(size_t l) {
    // Taken before lift, which may allocate a block for the parent level, so the nodes of one
    // level need not lie side by side.
    uint32_t off = bag_.allocAtEnd();
    Level& lv = levels_[l];
    uint32_t left = kNone;
    if (lv.nodes > 0) {
      lv.node.right = off;
      left = lv.node.off;
      lift(l);
      write(levels_[l].node);
    }
    Level& cur = levels_[l];
    // The arrays keep what they hold room for: every node of a level is about as full.
    std::string keys = std::move(cur.node.keys);
    std::vector<uint32_t> rec = std::move(cur.node.rec), child = std::move(cur.node.child);
    keys.clear();
    rec.clear();
    child.clear();
    cur.node = CdxBag::Node();
    cur.node.keys = std::move(keys);
    cur.node.rec = std::move(rec);
    cur.node.child = std::move(child);
    cur.node.off = off;
    cur.node.leaf = l == 0;
    cur.node.tag = &t_;
    cur.node.left = left;
    cur.node.right = kNone;
    cur.maxRec = 0;
    cur.stored = 0;
    ++cur.nodes;
  }

  // The node of level l is full: the next one starts.
  void next(size_t l) { start(l); }

  // The parent level gets the entry of level l's node.
  void lift(size_t l) {
    const CdxBag::Node& nd = levels_[l].node;
    uint32_t rec = nd.rec.back();
    uint32_t child = nd.off;
    const int cap = kInnerRoom / (kl_ + 8);
    Level& up = level(l + 1);
    // A branch is filled to its capacity, 27 entries with 10-byte keys, before the next one
    // starts.
    if (up.nodes == 0 || up.node.n() >= cap) start(l + 1);
    // Starting a node above leaves this level alone (levels_ never moves: see the constructor).
    Level& p = levels_[l + 1];
    p.node.keys.append(nd.keys, size_t(nd.n() - 1) * kl_, size_t(kl_));
    p.node.rec.push_back(rec);
    p.node.child.push_back(child);
  }

  void write(const CdxBag::Node& nd) {
    uint8_t buf[kBlock];
    if (nd.leaf) {
      if (!bag_.encodeLeaf(nd, t_, buf)) bag_.damaged(nd.off, "internal: a leaf overflowed");
    } else {
      bag_.encodeInterior(nd, t_, buf);
    }
    // Nodes that follow one another in the file are gathered up to 256 KB and written in one go; a
    // gap in the offsets or a full buffer sends out what is there.
    if (!out_.empty() && (nd.off != outAt_ + out_.size() || out_.size() >= kOutBuffer)) flushOut();
    if (out_.empty()) outAt_ = nd.off;
    out_.insert(out_.end(), buf, buf + kBlock);
  }

  void flushOut() {
    if (out_.empty()) return;
    bag_.writeBlock(uint32_t(outAt_), out_.data(), out_.size());
    out_.clear();
  }

  static constexpr size_t kOutBuffer = size_t(256) << 10;
  CdxTag& t_;
  CdxBag& bag_;
  const int kl_;
  std::vector<Level> levels_;
  std::vector<uint8_t> out_;
  uint64_t outAt_ = 0;
};

// Fills an empty tag from entries already in key and record order. The count must be given
// beforehand and is checked against what arrives.
void CdxTag::load(uint64_t count, const Entries& entries) {
  check();
  CdxBag::Op op(bag_.calls_, true, this);
  CdxBag::Node& r = bag_.node(root_, *this);
  if (!r.leaf || r.n() != 0) throw IndexError(kErrArg, bag_.file_.path(), "a tag is loaded only while it is empty");
  ++bag_.gen_;
  state_ = 0;
  uint64_t given = 0;
  if (count == 0) {
    // The source is still run, so that entries turning up against a count of 0 are noticed.
    entries([&](std::string_view, uint32_t) { ++given; });
    if (given != 0) throw IndexError(kErrArg, bag_.file_.path(), "more entries than the tag was built for");
    return;
  }
  // The empty root's block goes back to the free list; the tree is written anew.
  uint32_t oldRoot = root_;
  bag_.cache_.erase(oldRoot);
  bag_.freeBlock(oldRoot);
  Loader loader(*this);
  entries([&](std::string_view key, uint32_t recno) {
    if (key.size() != size_t(keyLen_) || recno == 0) {
      throw IndexError(kErrArg, bag_.file_.path(), "an entry that does not fit the tag");
    }
    ++given;
    loader.add(key, recno);
  });
  if (given != count) throw IndexError(kErrArg, bag_.file_.path(), "fewer entries than the tag was built for");
  // root_ is set to the new tree after the count has been confirmed, with all its nodes handed to
  // the file by then.
  root_ = loader.finish();
  touched();
  ++bag_.gen_;
  count_ = count;
  countGen_ = bag_.gen_;
}

// Looks for the first or, with last set, the last entry that matches key, which may be shorter
// than the tag's keys. When nothing matches, soft leaves the cursor on the next higher entry, if
// there is one, and reports it as not found.
SeekResult CdxTag::seek(std::string_view key, bool soft, bool last) {
  check();
  CdxBag::Op op(bag_.calls_, false, this);
  const int kl = keyLen_;
  auto prefix = [&](const CdxBag::Node& nd, int i) { return comparePrefix(nd.keys, kl, i, key); };
  auto atTop = [&]() { return prefix(bag_.node(curLeaf_, *this), curIdx_); };
  if (!last) {
    bool on = lowerBound(prefix);
    if (on && (atTop() == 0 || soft)) {
      bool found = atTop() == 0;
      settle(true);
      return {found, false, curRec_};
    }
    settle(false);
    return {};
  }
  // Matching entries count as lower here, so the search stops at the first entry above them and
  // one step back gives the last match. For AB, AB, AC and key AB it stops at index 2 and steps
  // back to index 1.
  bool on = lowerBound([&](const CdxBag::Node& nd, int i) { return prefix(nd, i) <= 0 ? -1 : 1; });
  uint32_t afterLeaf = curLeaf_;
  int afterIdx = curIdx_;
  bool found;
  if (on) {
    found = stepPrev();
  } else {
    CdxBag::Node& nd = bag_.node(curLeaf_, *this);
    // No entry lies above the match, so the candidate is the last entry of the tree, reached from
    // the end where lowerBound left the cursor.
    curIdx_ = nd.n() - 1;
    found = skipEmptyLeft();
  }
  if (found && atTop() == 0) {
    settle(true);
    return {true, false, curRec_};
  }
  if (soft && on) {
    // The step back found no match, so the higher entry noted before it is taken up again.
    curLeaf_ = afterLeaf;
    curIdx_ = afterIdx;
    settle(true);
    return {false, false, curRec_};
  }
  settle(false);
  return {};
}

bool CdxTag::goTo(std::string_view key, uint32_t recno) {
  check();
  if (key.size() != size_t(keyLen_)) {
    settle(false);
    return false;
  }
  CdxBag::Op op(bag_.calls_, false, this);
  bool on = locate(key, recno, nullptr);
  settle(on);
  return on;
}

bool CdxTag::first() {
  check();
  CdxBag::Op op(bag_.calls_, false, this);
  // A comparison that always says "not below" leads to the leftmost entry.
  bool on = lowerBound([](const CdxBag::Node&, int) { return 1; });
  settle(on);
  // An empty tag leaves the cursor without a position, where settle alone would have put it past
  // the end.
  if (!on) state_ = 0;
  return on;
}

bool CdxTag::last() {
  check();
  CdxBag::Op op(bag_.calls_, false, this);
  bool on = toLast();
  settle(on);
  return on;
}

// Puts the cursor on the tag's last entry; false when the tag is empty.
bool CdxTag::toLast() {
  std::vector<Level> path;
  // All entries count as lower, so the search takes the last child at each level and ends behind
  // the last entry.
  descend([](const CdxBag::Node&, int) { return -1; }, path);
  curLeaf_ = path.back().off;
  curIdx_ = bag_.node(curLeaf_, *this).n() - 1;
  return skipEmptyLeft();
}

// Finds the cursor's entry again after a change; false when it is gone, the
// cursor then standing on the entry after it (or nowhere).
bool CdxTag::relocate() {
  std::string key = curKey_;
  uint32_t rec = curRec_;
  return locate(key, rec, nullptr);
}

bool CdxTag::next() {
  check();
  if (state_ != 1) return false;
  CdxBag::Op op(bag_.calls_, false, this);
  bool on;
  // With an unchanged gen_ the leaf and index still hold. Otherwise the entry is looked up again,
  // and a step is taken just if it is still there.
  if (posGen_ == bag_.gen_ || relocate()) {
    on = stepNext();
  } else {
    const int kl = keyLen_;
    std::string key = curKey_;
    uint32_t rec = curRec_;
    // The cursor's entry is gone, so the first entry above its old place is already the next one.
    // If B is removed from A, B, C, a cursor that stood on B goes to C.
    on = lowerBound([&](const CdxBag::Node& nd, int i) { return compareEntry(nd.keys, kl, nd.rec, i, key, rec); });
  }
  // decode checks the order inside a node; this catches a fall in keys from one leaf to the next.
  if (on && std::memcmp(&bag_.node(curLeaf_, *this).keys[size_t(curIdx_) * keyLen_], curKey_.data(),
                        size_t(keyLen_)) < 0) {
    bag_.damaged(curLeaf_, "keys out of order with the entry before");
  }
  settle(on);
  return on;
}

bool CdxTag::prev() {
  check();
  if (state_ != 1) return false;
  CdxBag::Op op(bag_.calls_, false, this);
  bool on;
  if (posGen_ == bag_.gen_ || relocate()) {
    on = stepPrev();
  } else {
    const int kl = keyLen_;
    std::string key = curKey_;
    uint32_t rec = curRec_;
    if (lowerBound([&](const CdxBag::Node& nd, int i) { return compareEntry(nd.keys, kl, nd.rec, i, key, rec); })) {
      // The entry found lies after the old place, so one step back gives the one before it: A in
      // the same example. If nothing lies after it, the last entry of the tree is the answer.
      on = stepPrev();
    } else {
      on = toLast();
    }
  }
  if (on && std::memcmp(&bag_.node(curLeaf_, *this).keys[size_t(curIdx_) * keyLen_], curKey_.data(),
                        size_t(keyLen_)) > 0) {
    bag_.damaged(curLeaf_, "keys out of order with the entry after");
  }
  settle(on);
  // Moving before the first entry gives up the position, while next leaves the cursor past the
  // end.
  if (!on) state_ = 0;
  return on;
}

uint64_t CdxTag::subtreeCount(uint32_t off, int depth) {
  if (depth > kMaxDepth) bag_.damaged(off, "the tree is deeper than any real one (links loop)");
  CdxBag::Node nd = bag_.peek(off, *this);
  if (nd.leaf) return uint64_t(nd.n());
  uint64_t n = 0;
  for (uint32_t c : nd.child) n += subtreeCount(c, depth + 1);
  return n;
}

uint64_t CdxTag::count() {
  check();
  CdxBag::Op op(bag_.calls_, false, this);
  // The kept count holds for as long as gen_ has not moved, so repeated calls do not walk the
  // tree.
  if (countGen_ != bag_.gen_) {
    count_ = subtreeCount(root_, 0);
    countGen_ = bag_.gen_;
  }
  return count_;
}

// Gives the cursor's position counted from 1, or 0 when it is on no entry or its entry has gone.
// To the place in the leaf it adds all entries in subtrees left of the path: index 2 with two
// earlier leaves of 10 and 12 entries gives 3 + 22 = 25. Those subtrees are walked, so the cost
// grows with the position.
uint64_t CdxTag::keyNo() {
  check();
  if (state_ != 1) return 0;
  CdxBag::Op op(bag_.calls_, false, this);
  std::vector<Level> path;
  std::string key = curKey_;
  if (!locate(key, curRec_, &path)) return 0;
  uint64_t pos = uint64_t(curIdx_) + 1;
  for (size_t l = 0; l + 1 < path.size(); ++l) {
    std::vector<uint32_t> kids = bag_.node(path[l].off, *this).child;
    for (int k = 0; k < path[l].idx; ++k) pos += subtreeCount(kids[size_t(k)], int(l) + 1);
  }
  return pos;
}

void CdxTag::freeTree(uint32_t off, int depth) {
  if (depth > kMaxDepth) bag_.damaged(off, "the tree is deeper than any real one (links loop)");
  // A copy, because freeBlock clears the child list of the cached node.
  CdxBag::Node nd = bag_.peek(off, *this);
  if (!nd.leaf) {
    for (uint32_t c : nd.child) freeTree(c, depth + 1);
  }
  bag_.freeBlock(off);
}

// Checks a node and everything below it against the file. hi is the key its parent holds for it,
// or null at the root, and no key may exceed it; seen catches blocks linked twice. The caller must
// have flushed the cache, as nodes are loaded from the file.
void CdxTag::verifyNode(uint32_t off, int depth, const std::string* hi, std::unordered_map<uint32_t, int>& seen,
                        Walk& w) {
  if (depth > kMaxDepth) bag_.damaged(off, "the tree is deeper than any real one (links loop)");
  if (!seen.emplace(off, 1).second) bag_.damaged(off, "the block is linked twice");
  CdxBag::Node nd = bag_.load(off, *this);
  const int kl = keyLen_;
  if ((depth == 0) != nd.isRoot) bag_.damaged(off, depth == 0 ? "the root lacks its root mark" : "a second root mark");
  for (int i = 0; i < nd.n(); ++i) {
    std::string_view k(&nd.keys[size_t(i) * kl], size_t(kl));
    if (hi && k > std::string_view(*hi)) bag_.damaged(off, "a key above its branch key");
  }
  if (w.levels.size() <= size_t(depth)) w.levels.resize(size_t(depth) + 1);
  std::vector<uint32_t>& row = w.levels[size_t(depth)];
  // Children are visited from left to right, so the node seen last at this depth must be the left
  // sibling. The first of a level has none, and its left link must be empty.
  uint32_t prevOff = row.empty() ? kNone : row.back();
  if (nd.left != prevOff) bag_.damaged(off, "the left sibling link does not hold");
  if (!row.empty() && bag_.peek(prevOff, *this).right != off) {
    bag_.damaged(prevOff, "the right sibling link does not hold");
  }
  row.push_back(off);
  if (nd.leaf) {
    if (!w.leafDepthHolds(depth)) bag_.damaged(off, "leaves at different depths");
    for (int i = 0; i < nd.n(); ++i) {
      std::string_view k(&nd.keys[size_t(i) * kl], size_t(kl));
      if (!w.inOrder(k, nd.rec[size_t(i)])) bag_.damaged(off, "keys out of order with the leaves around it");
    }
    w.entries += uint64_t(nd.n());
    return;
  }
  for (int i = 0; i < nd.n(); ++i) {
    std::string khi = nd.keys.substr(size_t(i) * kl, size_t(kl));
    verifyNode(nd.child[size_t(i)], depth + 1, &khi, seen, w);
  }
  // Back at the root all levels are complete, so the rightmost node of each can be checked for a
  // link that leads on.
  if (depth == 0) {
    for (auto& r : w.levels) {
      if (!r.empty() && bag_.peek(r.back(), *this).right != kNone) {
        bag_.damaged(r.back(), "the last node of a level links further right");
      }
    }
  }
}

// Checks this tag alone; blocks shared with other tags, headers or the free list show up in
// CdxBag::verify, which keeps one map for them all.
void CdxTag::verify() {
  check();
  CdxBag::Op op(bag_.calls_, false, this);
  bag_.flushAll();
  std::unordered_map<uint32_t, int> seen;
  Walk w;
  verifyNode(root_, 0, nullptr, seen, w);
  recnoOrder_ = w.recnoOrder();
  count_ = w.entries;
  countGen_ = bag_.gen_;
}

}  // namespace lk::rdd::cdx
