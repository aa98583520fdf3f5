#include "host/rdd/ntx/ntx.h"

#include <algorithm>
#include <cstring>

#include "host/date/date.h"
#include "host/number/number.h"
#include "host/rdd/index/page_bytes.h"
#include "host/text/text.h"

namespace lk::rdd::ntx {

namespace {

// Header offsets.
constexpr int kHSig = 0, kHVersion = 2, kHRoot = 4, kHFree = 8, kHItemSize = 12, kHKeySize = 14, kHDec = 16,
              kHMaxItem = 18, kHHalf = 20, kHKeyExpr = 22, kHUnique = 278, kHDescend = 280, kHForExpr = 282,
              kHTagName = 538, kHCustom = 550;
constexpr int kExprField = 256;
// The pending mark, in header bytes the standard layout leaves unused.
constexpr int kHPending = 1016;
constexpr uint8_t kPendingMark[4] = {0xA5, 0x5A, 0xC3, 0x3C};
// The byte every open of the file holds shared (see open_mark.h).
constexpr off_t kOpenMarkOffset = kLockOffset - 1;
// Pages an exclusively held order keeps: about 43 MB, the pages of an order
// of a million 18-byte keys.
constexpr size_t kExclusiveCache = 32768;
constexpr int kTagField = 12;
constexpr int kMaxDepth = 64;

std::string cString(const uint8_t* p, size_t max, bool& terminated) {
  size_t n = 0;
  while (n < max && p[n] != 0) ++n;
  terminated = n < max;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Items a page holds for a key size: the count, the offset table and the
// items all fit in the page; kept even so that half a page is exact.
int itemsPerPage(int keySize) {
  int m = (kPageSize - 4) / (keySize + 10) - 1;
  if (m & 1) --m;
  return m;
}

}  // namespace

KeyShape keyShape(const Value& v) {
  switch (v.kind()) {
    case Kind::Char:
      if (v.str().empty() || v.str().size() > size_t(kMaxKeySize)) {
        throw IndexError(kErrDataWidth, "", "a character key must be 1 to 256 characters long");
      }
      return {'C', int(v.str().size()), 0};
    case Kind::Num: {
      const Number& n = v.numInfo();
      int dec = std::max(0, int(n.dec));
      int width = n.width > 0 ? n.width : 10 + (dec > 0 ? dec + 1 : 0);
      return {'N', width, dec};
    }
    case Kind::Date:
      return {'D', 8, 0};
    case Kind::Logic:
      return {'L', 1, 0};
    default:
      throw IndexError(kErrDataType, "", "a key must be a character, numeric, date or logical value");
  }
}

std::string keyBytes(const Value& v, int keySize, int dec) {
  switch (v.kind()) {
    case Kind::Char: {
      std::string s = v.str().substr(0, size_t(keySize));
      s.resize(size_t(keySize), ' ');
      return s;
    }
    case Kind::Num: {
      std::string s = number::str(v.numInfo(), keySize, dec);
      size_t i = 0;
      while (i < s.size() && s[i] == ' ') s[i++] = '0';
      if (i < s.size() && s[i] == '-') {
        s[i] = '0';
        for (char& c : s) {
          if (c >= '0' && c <= '9') c = char(0x2C - (c - '0'));
        }
      }
      return s;
    }
    case Kind::Date: {
      std::string s = date::dtos(v.date());
      s.resize(size_t(keySize), ' ');
      return s;
    }
    case Kind::Logic: {
      std::string s(v.logic() ? "T" : "F");
      s.resize(size_t(keySize), ' ');
      return s;
    }
    default:
      throw IndexError(kErrDataType, "", "a key must be a character, numeric, date or logical value");
  }
}

std::string seekBytes(const Value& v, int keySize, int dec) {
  if (v.isChar()) return v.str().substr(0, size_t(keySize));
  return keyBytes(v, keySize, dec);
}

Value keyValue(std::string_view bytes, char type, int dec) {
  switch (type) {
    case 'N': {
      std::string s(bytes);
      bool negative = std::any_of(s.begin(), s.end(), [](char c) { return c >= 0x23 && c <= 0x2C; });
      if (negative) {
        for (char& c : s) {
          if (c >= 0x23 && c <= 0x2C) c = char('0' + (0x2C - c));
        }
      }
      double v = number::val(s).v;
      return Value(Number{negative ? -v : v, int16_t(bytes.size()), int16_t(dec)});
    }
    case 'D':
      return Value(date::stod(bytes));
    case 'L':
      return Value(!bytes.empty() && bytes[0] == 'T');
    default:
      return Value(std::string(bytes));
  }
}

NtxIndex::~NtxIndex() {
  calls_.release();
  if (exclusive()) {
    try {
      sync();
    } catch (...) {
      // A destructor cannot report; the mark left set refuses the file at its next open.
    }
  }
}

void NtxIndex::damaged(uint32_t off, const std::string& what) const {
  throwDamaged(file_.path(), "page at offset " + std::to_string(off) + ": " + what);
}

std::unique_ptr<NtxIndex> NtxIndex::create(const std::string& path, const CreateOptions& o) {
  if (o.keySize < 1 || o.keySize > kMaxKeySize) {
    throw IndexError(kErrDataWidth, path, "key size " + std::to_string(o.keySize) + " is outside 1 to 256");
  }
  if (o.key.empty() || o.key.size() > size_t(kMaxExprLen)) {
    throw IndexError(kErrArg, path, "the key expression must be 1 to 255 characters long");
  }
  if (o.forCondition.size() > size_t(kMaxExprLen)) {
    throw IndexError(kErrArg, path, "the FOR expression is longer than 255 characters");
  }
  if (o.dec < 0 || (o.dec > 0 && o.dec >= o.keySize)) {
    throw IndexError(kErrArg, path, "the key decimals do not fit the key size");
  }
  if (o.tagName.size() > 10) throw IndexError(kErrArg, path, "the order name is longer than 10 characters");

  std::unique_ptr<NtxIndex> ix(new NtxIndex());
  ix->keyExpr_ = o.key;
  ix->forExpr_ = o.forCondition;
  ix->tagName_ = o.tagName;
  ix->keySize_ = o.keySize;
  ix->keyDec_ = o.dec;
  ix->itemSize_ = o.keySize + 8;
  ix->maxItem_ = itemsPerPage(o.keySize);
  ix->halfPage_ = ix->maxItem_ / 2;
  ix->unique_ = o.unique;
  ix->signature_ = 6;
  ix->version_ = 1;
  ix->root_ = kPageSize;
  ix->nextFree_ = 0;
  ix->fileEnd_ = 2 * kPageSize;
  ix->recnoOrder_ = true;

  ix->file_.open(path, true, false, kLockOffset);
  ix->file_.lock(LockMode::Write);
  uint8_t buf[2 * kPageSize] = {};
  uint8_t* h = buf;
  putLe16(h + kHSig, ix->signature_);
  putLe16(h + kHVersion, ix->version_);
  putLe32(h + kHRoot, ix->root_);
  putLe32(h + kHFree, 0);
  putLe16(h + kHItemSize, uint16_t(ix->itemSize_));
  putLe16(h + kHKeySize, uint16_t(ix->keySize_));
  putLe16(h + kHDec, uint16_t(ix->keyDec_));
  putLe16(h + kHMaxItem, uint16_t(ix->maxItem_));
  putLe16(h + kHHalf, uint16_t(ix->halfPage_));
  std::memcpy(h + kHKeyExpr, o.key.data(), o.key.size());
  h[kHUnique] = o.unique ? 1 : 0;
  h[kHDescend] = 0;
  std::memcpy(h + kHForExpr, o.forCondition.data(), o.forCondition.size());
  for (size_t i = 0; i < o.tagName.size(); ++i) {
    char c = o.tagName[i];
    h[kHTagName + i] = uint8_t(text::upperAscii(char(c)));
  }
  h[kHCustom] = 0;
  ix->encode(*ix->blank(ix->root_, 0), buf + kPageSize);
  ix->file_.write(0, buf, sizeof buf);
  ix->file_.lock(LockMode::None);
  ix->mark_.take(path, kOpenMarkOffset);
  return ix;
}

std::unique_ptr<NtxIndex> NtxIndex::open(const std::string& path, bool readOnly, bool verify) {
  std::unique_ptr<NtxIndex> ix(new NtxIndex());
  ix->file_.open(path, false, readOnly, kLockOffset);
  ix->mark_.take(path, kOpenMarkOffset);
  ix->file_.lock(LockMode::Read);
  try {
    ix->readHeader(true);
  } catch (...) {
    ix->file_.lock(LockMode::None);
    throw;
  }
  ix->file_.lock(LockMode::None);
  if (verify) ix->verify();
  return ix;
}

void NtxIndex::readHeader(bool first) {
  uint8_t h[kPageSize];
  auto cutShort = [&] {
    return std::memcmp(h + kHPending, kPendingMark, sizeof kPendingMark) == 0;
  };
  if (!first) {
    // Every change moves the change counter (or the root or the free list)
    // on: with them as they were, the pages kept are the file's.
    bool whole = false;
    try {
      file_.read(0, h, sizeof h);
      whole = true;
    } catch (const IndexError&) {
      // Cut short: looked at in full below.
    }
    if (whole) {
      if (cutShort()) {
        dropCache();
        throwDamaged(file_.path(), "a change to it was cut short (the order must be built again)");
      }
      if (getLe16(h + kHVersion) == version_ && getLe32(h + kHRoot) == root_ && getLe32(h + kHFree) == nextFree_) {
        return;
      }
    }
    dropCache();
  }
  uint64_t size = file_.size();
  checkFileSize(file_.path(), size, kPageSize, kPageSize, "page");
  file_.read(0, h, sizeof h);
  if (cutShort()) throwDamaged(file_.path(), "a change to it was cut short (the order must be built again)");
  uint16_t sig = getLe16(h + kHSig);
  if (!(sig == 3 || sig == 6 || sig == 7)) {
    throwDamaged(file_.path(), "signature " + std::to_string(sig) + " is not that of an NTX file");
  }
  int keySize = getLe16(h + kHKeySize), itemSize = getLe16(h + kHItemSize), maxItem = getLe16(h + kHMaxItem);
  int dec = getLe16(h + kHDec);
  if (keySize < 1 || keySize > kMaxKeySize) throwDamaged(file_.path(), "key size " + std::to_string(keySize));
  if (itemSize != keySize + 8) throwDamaged(file_.path(), "item size does not match the key size");
  if (maxItem < 2 || 2 + (maxItem + 1) * (itemSize + 2) > kPageSize) {
    throwDamaged(file_.path(), "items per page " + std::to_string(maxItem) + " do not fit a page");
  }
  if (dec > keySize) throwDamaged(file_.path(), "key decimals exceed the key size");
  bool term = false;
  std::string keyExpr = cString(h + kHKeyExpr, kExprField, term);
  if (!term || keyExpr.empty()) throwDamaged(file_.path(), "the key expression is missing");
  std::string forExpr = cString(h + kHForExpr, kExprField, term);
  if (!term) forExpr.clear();
  std::string tag = cString(h + kHTagName, kTagField, term);
  if (!term) tag.clear();
  if (h[kHDescend] != 0) {
    throw IndexError(kErrUnsupported, file_.path(), "descending orders are not supported");
  }
  uint32_t root = getLe32(h + kHRoot), nextFree = getLe32(h + kHFree);
  if (root % kPageSize != 0 || root < uint32_t(kPageSize) || uint64_t(root) + kPageSize > size) {
    throwDamaged(file_.path(), "the root page link " + std::to_string(root) + " is outside the file");
  }
  if (nextFree != 0 &&
      (nextFree % kPageSize != 0 || nextFree < uint32_t(kPageSize) || uint64_t(nextFree) + kPageSize > size)) {
    throwDamaged(file_.path(), "the free page link " + std::to_string(nextFree) + " is outside the file");
  }
  if (!first && (keySize != keySize_ || maxItem != maxItem_)) {
    // Rebuilt by someone else with another shape: the cursor means nothing now.
    state_ = Cursor::Bof;
  }
  signature_ = sig;
  version_ = getLe16(h + kHVersion);
  keySize_ = keySize;
  itemSize_ = itemSize;
  maxItem_ = maxItem;
  halfPage_ = getLe16(h + kHHalf);
  keyDec_ = dec;
  keyExpr_ = keyExpr;
  forExpr_ = forExpr;
  tagName_ = tag;
  unique_ = h[kHUnique] != 0;
  root_ = root;
  nextFree_ = nextFree;
  fileEnd_ = size;
}

void NtxIndex::writeHeader() {
  uint8_t q[12];
  putLe16(q + kHSig, signature_);
  putLe16(q + kHVersion, version_);
  putLe32(q + kHRoot, root_);
  putLe32(q + kHFree, nextFree_);
  file_.write(0, q, sizeof q);
  if (pending_) {
    const uint8_t clear[sizeof kPendingMark] = {};
    file_.write(kHPending, clear, sizeof clear);
    pending_ = false;
  }
}

void NtxIndex::markPending() {
  if (pending_) return;
  file_.write(kHPending, kPendingMark, sizeof kPendingMark);
  pending_ = true;
}

void NtxIndex::commit(bool wrote) {
  if (exclusive()) {
    // Changes stay kept; pages past the cache's bound go to the file.
    trimCache();
    return;
  }
  // Only a change leaves pages to write; a read has nothing to look for.
  if (wrote) flushPages();
  if (headerDirty_) {
    ++version_;
    headerDirty_ = false;
    writeHeader();
  }
  trimCache();
}

void NtxIndex::willChange() {
  checkUsable();
  // The file stops matching its table with this change: marked before it
  // is made, so that a process dying with the change unwritten leaves the
  // file refused.
  markPending();
}

void NtxIndex::abandon() {
  // The file lacks the changes of earlier calls as well, so there is no
  // state to go back to: the mark stays set and nothing more is written.
  broken_ = true;
  cache_.clear();
  ++gen_;
  stack_.clear();
  state_ = Cursor::Bof;
}

void NtxIndex::checkUsable() const {
  if (broken_) throw IndexError(kErrCorruption, file_.path(), "a change to it failed part way (the order must be built again)");
}

void NtxIndex::setExclusive() {
  calls_.setExclusive(true);
  cacheLimit_ = std::max(cacheLimit_, kExclusiveCache);
}

void NtxIndex::sync() {
  if (broken_) return;
  if (exclusive()) {
    flushPages();
    bool header = headerDirty_ || pending_;
    if (headerDirty_) ++version_;
    headerDirty_ = false;
    if (header) {
      // Every page durable before the header says the file is whole.
      file_.sync();
      writeHeader();
    }
  }
  file_.sync();
}

void NtxIndex::rollback() {
  dropCache();
  headerDirty_ = false;
  readHeader(false);
}

void NtxIndex::lockRead() { calls_.begin(false); }
void NtxIndex::lockWrite() { calls_.begin(true); }
void NtxIndex::unlock() { calls_.unlock(); }

void NtxIndex::decode(uint32_t off, const uint8_t* buf, Page& p) const {
  p.off = off;
  p.itemSize = uint16_t(itemSize_);
  int n = getLe16(buf);
  if (n > maxItem_) {
    damaged(off, "item count " + std::to_string(n) + " exceeds the " + std::to_string(maxItem_) + " a page holds");
  }
  const int base = 2 + 2 * (maxItem_ + 1);
  uint16_t offs[kPageSize / 2];
  for (int k = 0; k <= n; ++k) {
    int o = getLe16(buf + 2 + 2 * k);
    if (o < base || o + itemSize_ > kPageSize) damaged(off, "item offset " + std::to_string(o) + " is out of range");
    offs[k] = uint16_t(o);
  }
  uint16_t sorted[kPageSize / 2];
  std::copy(offs, offs + n + 1, sorted);
  std::sort(sorted, sorted + n + 1);
  for (int k = 1; k <= n; ++k) {
    if (sorted[k] - sorted[k - 1] < itemSize_) damaged(off, "items overlap");
  }
  p.count = uint16_t(n);
  int branches = 0;
  for (int k = 0; k <= n; ++k) {
    std::memcpy(p.item(k), buf + offs[k], k < n ? size_t(itemSize_) : 4);
    uint32_t c = p.child(k);
    if (c != 0) {
      ++branches;
      if (!inFile(c) || c == off) {
        damaged(off, "child page link " + std::to_string(c) + " is out of range");
      }
    }
    if (k < n && p.rec(k) == 0) damaged(off, "an item has record number 0");
  }
  if (branches != 0 && branches != n + 1) damaged(off, "the page mixes leaf and branch items");
  for (int k = 1; k < n; ++k) {
    if (std::memcmp(p.keyPtr(k - 1), p.keyPtr(k), size_t(keySize_)) > 0) damaged(off, "keys out of order");
  }
}

void NtxIndex::encode(const Page& p, uint8_t* buf) const {
  std::memset(buf, 0, kPageSize);
  int n = p.n();
  putLe16(buf, uint16_t(n));
  const int base = 2 + 2 * (maxItem_ + 1);
  for (int k = 0; k <= maxItem_; ++k) putLe16(buf + 2 + 2 * k, uint16_t(base + k * itemSize_));
  // The items as kept; of the one after the last only its link.
  std::memcpy(buf + base, p.items, size_t(n) * itemSize_ + 4);
}

// A page offset that lies whole inside the file, past the header.
bool NtxIndex::inFile(uint32_t off) const {
  return off % kPageSize == 0 && off >= uint32_t(kPageSize) && uint64_t(off) + kPageSize <= fileEnd_;
}

// A page of no entries and the one link given.
std::unique_ptr<NtxIndex::Page> NtxIndex::blank(uint32_t off, uint32_t child0) const {
  auto p = std::make_unique<Page>();
  p->off = off;
  p->itemSize = uint16_t(itemSize_);
  p->reset(child0);
  return p;
}

// A page read and decoded from the file, not from the cache.
std::unique_ptr<NtxIndex::Page> NtxIndex::load(uint32_t off) {
  if (!inFile(off)) damaged(off, "page link is outside the file");
  uint8_t buf[kPageSize];
  file_.read(off, buf, sizeof buf);
  auto p = std::make_unique<Page>();
  decode(off, buf, *p);
  return p;
}

NtxIndex::Page& NtxIndex::page(uint32_t off) {
  if (Page* p = cache_.find(off)) return *p;
  return cache_.add(off, load(off));
}

void NtxIndex::writePage(uint32_t off, const Page& p) {
  markPending();
  uint8_t buf[kPageSize];
  encode(p, buf);
  file_.write(off, buf, sizeof buf);
}

void NtxIndex::flushPages() {
  cache_.forEach([&](uint32_t off, Page& p) {
    if (!p.dirty) return;
    writePage(off, p);
    p.dirty = false;
  });
}

void NtxIndex::trimCache() {
  cache_.trim(cacheLimit_, [&](uint32_t off, const Page& p) {
    if (p.dirty) writePage(off, p);
  });
}

void NtxIndex::dropCache() {
  cache_.clear();
  ++gen_;
}

uint32_t NtxIndex::allocPage() {
  uint32_t off;
  if (nextFree_ != 0) {
    off = nextFree_;
    Page& fp = page(off);
    uint32_t next = fp.child(0);
    if (next == off) damaged(off, "the free list links a page to itself");
    nextFree_ = next;
    fp.reset(0);
    fp.dirty = true;
  } else {
    if (fileEnd_ + kPageSize > 0xFFFFFFFFull) throw IndexError(kErrLimit, file_.path(), "the index file is full");
    off = uint32_t(fileEnd_);
    fileEnd_ += kPageSize;
    auto p = blank(off, 0);
    p->dirty = true;
    cache_.add(off, std::move(p));
  }
  headerDirty_ = true;
  return off;
}

void NtxIndex::freePage(uint32_t off) {
  Page& p = page(off);
  p.reset(nextFree_);
  p.dirty = true;
  nextFree_ = off;
  headerDirty_ = true;
}

template <class Cmp>
bool NtxIndex::lowerBound(Cmp cmp) {
  stack_.clear();
  uint32_t off = root_;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) damaged(off, "the tree is deeper than any real one (page links loop)");
    Page& p = page(off);
    prefetch(p);
    int lo = 0, hi = p.n();
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (cmp(p, mid) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    stack_.push_back({off, lo});
    if (p.leaf()) break;
    off = p.child(lo);
  }
  if (stack_.back().idx < page(stack_.back().off).n()) return true;
  return ascendNext();
}

bool NtxIndex::descendLeft(uint32_t off) {
  for (;;) {
    if (stack_.size() > size_t(kMaxDepth)) damaged(off, "the tree is deeper than any real one (page links loop)");
    Page& p = page(off);
    stack_.push_back({off, 0});
    if (p.leaf()) break;
    off = p.child(0);
  }
  if (page(stack_.back().off).n() > 0) return true;
  return ascendNext();
}

// Pushes the way down the right edge of the subtree at off to its last entry.
void NtxIndex::pushRightmost(uint32_t off) {
  for (;;) {
    if (stack_.size() > size_t(kMaxDepth)) damaged(off, "the tree is deeper than any real one (page links loop)");
    Page& p = page(off);
    if (p.leaf()) {
      stack_.push_back({off, p.n() - 1});
      return;
    }
    stack_.push_back({off, p.n()});
    off = p.child(p.n());
  }
}

bool NtxIndex::descendRight(uint32_t off) {
  pushRightmost(off);
  if (stack_.back().idx >= 0) return true;
  return ascendPrev();
}

bool NtxIndex::ascendNext() {
  stack_.pop_back();
  while (!stack_.empty()) {
    Level& l = stack_.back();
    if (l.idx < page(l.off).n()) return true;
    stack_.pop_back();
  }
  return false;
}

bool NtxIndex::ascendPrev() {
  stack_.pop_back();
  while (!stack_.empty()) {
    Level& l = stack_.back();
    if (l.idx > 0) {
      --l.idx;
      return true;
    }
    stack_.pop_back();
  }
  return false;
}

bool NtxIndex::stepNext() {
  Level& top = stack_.back();
  Page& p = page(top.off);
  ++top.idx;
  if (!p.leaf()) return descendLeft(p.child(top.idx));
  if (top.idx < p.n()) return true;
  return ascendNext();
}

bool NtxIndex::stepPrev() {
  Level& top = stack_.back();
  Page& p = page(top.off);
  if (!p.leaf()) return descendRight(p.child(top.idx));
  if (top.idx > 0) {
    --top.idx;
    return true;
  }
  return ascendPrev();
}

void NtxIndex::settle(bool on) {
  if (!on) {
    state_ = Cursor::Eof;
    stack_.clear();
    return;
  }
  const Level& top = stack_.back();
  Page& p = page(top.off);
  curKey_.assign(p.keyPtr(top.idx), size_t(keySize_));
  curRec_ = p.rec(top.idx);
  state_ = Cursor::On;
  stackGen_ = gen_;
}

bool NtxIndex::locate(std::string_view key, uint32_t recno) {
  bool on = lowerBound([&](const Page& p, int i) { return cmpItem(p, i, key, recno); });
  if (on && cmpItem(page(stack_.back().off), stack_.back().idx, key, recno) == 0) return true;
  if (recnoOrder_) return false;
  // Orders written elsewhere may keep equal keys in another record order.
  on = lowerBound([&](const Page& p, int i) { return cmpPrefix(p, i, key); });
  while (on) {
    Page& p = page(stack_.back().off);
    int i = stack_.back().idx;
    if (keyAt(p, i) != key) break;
    if (p.rec(i) == recno) return true;
    on = stepNext();
  }
  return false;
}

bool NtxIndex::insert(std::string_view key, uint32_t recno) {
  if (key.size() != size_t(keySize_)) {
    throw IndexError(kErrDataWidth, file_.path(), "a key of " + std::to_string(key.size()) + " bytes for an order of " +
                                                      std::to_string(keySize_));
  }
  if (recno == 0) throw IndexError(kErrArg, file_.path(), "record number 0");
  Op op(calls_, true);
  bool counted = countGen_ == gen_;
  ++gen_;  // the cursor's path is used for the search below
  if (counted) countGen_ = gen_;
  if (unique_) {
    bool on = lowerBound([&](const Page& p, int i) { return cmpPrefix(p, i, key); });
    if (on && keyAt(page(stack_.back().off), stack_.back().idx) == key) return false;
  }
  stack_.clear();
  uint32_t off = root_;
  bool append = true;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) damaged(off, "the tree is deeper than any real one (page links loop)");
    Page& p = page(off);
    int lo = 0, hi = p.n();
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      int c = cmpItem(p, mid, key, recno);
      if (c == 0) return false;
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo != p.n()) append = false;
    stack_.push_back({off, lo});
    if (p.leaf()) break;
    off = p.child(lo);
  }
  Page& leaf = page(stack_.back().off);
  int i = stack_.back().idx;
  leaf.insertItem(i);  // its link, like every link of a leaf, 0
  leaf.setEntry(i, key, recno);
  leaf.dirty = true;
  headerDirty_ = true;
  if (leaf.n() > maxItem_) splitUp(stack_.size() - 1, append);
  if (counted && countGen_ == gen_) ++count_;
  return true;
}

void NtxIndex::splitUp(size_t level, bool append) {
  Page& p = page(stack_[level].off);
  int n = p.n();
  // Appending in key order leaves full pages behind; elsewhere split in the middle.
  int h = append ? n - 2 : n / 2;
  uint32_t qoff = allocPage();
  Page& q = page(qoff);
  // q takes the entries after h and their links; p keeps those before h, and
  // entry h goes up between them.
  std::memcpy(q.items, p.item(h + 1), size_t(n - h) * itemSize_);
  q.count = uint16_t(n - h - 1);
  q.dirty = true;
  char sepKey[kMaxKeySize];
  std::memcpy(sepKey, p.keyPtr(h), size_t(keySize_));
  std::string_view sep(sepKey, size_t(keySize_));
  uint32_t sepRec = p.rec(h);
  p.count = uint16_t(h);
  p.dirty = true;
  if (level == 0) {
    uint32_t roff = allocPage();
    Page& r = page(roff);
    r.reset(p.off);
    r.insertItem(0);
    r.setEntry(0, sep, sepRec);
    r.setChild(1, qoff);
    r.dirty = true;
    root_ = roff;
    headerDirty_ = true;
    return;
  }
  Page& par = page(stack_[level - 1].off);
  int j = stack_[level - 1].idx;
  par.insertItem(j);
  par.setEntry(j, sep, sepRec);
  par.setChild(j + 1, qoff);
  par.dirty = true;
  if (par.n() > maxItem_) splitUp(level - 1, append);
}

bool NtxIndex::remove(std::string_view key, uint32_t recno) {
  if (key.size() != size_t(keySize_)) return false;
  Op op(calls_, true);
  bool counted = countGen_ == gen_;
  ++gen_;  // the cursor's path is used for the search below
  if (counted) countGen_ = gen_;
  if (!locate(key, recno)) return false;
  if (counted) --count_;
  headerDirty_ = true;
  size_t lvl = stack_.size() - 1;
  Page& p = page(stack_[lvl].off);
  int i = stack_[lvl].idx;
  if (p.leaf()) {
    p.eraseItem(i);
    p.dirty = true;
    fixUnderflow(lvl);
    return true;
  }
  // An inner entry gives way to its predecessor, the last entry of its left subtree.
  pushRightmost(p.child(i));
  Page& lf = page(stack_.back().off);
  int k = lf.n() - 1;
  if (k < 0) damaged(lf.off, "an empty page below an inner entry");
  p.copyEntry(i, lf, k);
  p.dirty = true;
  lf.count = uint16_t(k);  // item k keeps its link, 0 as in every leaf
  lf.dirty = true;
  fixUnderflow(stack_.size() - 1);
  return true;
}

void NtxIndex::fixUnderflow(size_t level) {
  Page& x = page(stack_[level].off);
  if (level == 0) {
    if (x.n() == 0 && !x.leaf()) {
      root_ = x.child(0);
      headerDirty_ = true;
      freePage(x.off);
    }
    return;
  }
  if (x.n() >= maxItem_ / 2) return;
  Page& y = page(stack_[level - 1].off);
  int j = stack_[level - 1].idx;
  // dst takes y's entry `item` as its last, then every entry and link of src.
  auto mergeInto = [&](Page& dst, int item, const Page& src) {
    dst.copyEntry(dst.n(), y, item);
    std::memcpy(dst.item(dst.n() + 1), src.items, size_t(src.n() + 1) * itemSize_);
    dst.count = uint16_t(dst.n() + 1 + src.n());
    dst.dirty = true;
  };
  // y loses its entry `item` and the link after it.
  auto dropFromParent = [&](int item) {
    uint32_t keep = y.child(item);
    y.eraseItem(item);
    y.setChild(item, keep);
    y.dirty = true;
  };
  if (j > 0) {
    Page& ls = page(y.child(j - 1));
    if (ls.n() + 1 + x.n() <= maxItem_) {
      mergeInto(ls, j - 1, x);
      dropFromParent(j - 1);
      freePage(x.off);
      fixUnderflow(level - 1);
      return;
    }
  }
  if (j < y.n()) {
    Page& rs = page(y.child(j + 1));
    if (x.n() + 1 + rs.n() <= maxItem_) {
      mergeInto(x, j, rs);
      dropFromParent(j);
      freePage(rs.off);
      fixUnderflow(level - 1);
      return;
    }
  }
  // Neither neighbour has room to take this page in: borrow one entry through the parent.
  if (j > 0) {
    Page& ls = page(y.child(j - 1));
    int last = ls.n() - 1;
    x.insertItem(0);
    x.setChild(0, ls.child(ls.n()));
    x.copyEntry(0, y, j - 1);
    y.copyEntry(j - 1, ls, last);
    ls.count = uint16_t(last);
    x.dirty = y.dirty = ls.dirty = true;
  } else if (j < y.n()) {
    Page& rs = page(y.child(j + 1));
    x.copyEntry(x.n(), y, j);
    x.count = uint16_t(x.n() + 1);
    x.setChild(x.n(), rs.child(0));
    y.copyEntry(j, rs, 0);
    rs.eraseItem(0);
    x.dirty = y.dirty = rs.dirty = true;
  }
}

// Writes a tree of `count` entries from its leaves up. The shape is planned
// from the count: the least height that holds it, and in each page the least
// number of children that holds its share, the shares spread evenly. So
// every page but the root is at least half full, as a tree kept by inserts
// and removals is, and the leaves are as full as that spread allows. Pages
// are written when they are complete, one after another: the first where the
// empty root was, the others from the end of the file on.
class NtxIndex::Loader {
 public:
  Loader(NtxIndex& ix, uint64_t count) : ix_(ix), left_(count) {
    uint64_t m = uint64_t(ix.maxItem_);
    cap_.push_back(m);
    while (cap_.back() < count) cap_.push_back(m + (m + 1) * cap_.back());
    next_ = ix.root_;
    frames_.reserve(cap_.size() + 1);
    open(count, int(cap_.size()) - 1);
  }

  void add(std::string_view key, uint32_t recno) {
    if (frames_.empty()) throw IndexError(kErrArg, ix_.file_.path(), "more entries than the order was built for");
    --left_;
    Frame& f = frames_.back();
    Page& p = *f.page;
    p.setEntry(p.n(), key, recno);
    p.count = uint16_t(p.n() + 1);
    if (f.height > 0) {
      // A separator between two children: the next child starts.
      open(f.share(f.kids), f.height - 1);
      return;
    }
    p.setChild(p.n() - 1, 0);
    if (uint64_t(p.n()) == f.want) close();
  }

  // The root's offset once every entry came.
  uint32_t finish() {
    if (left_ != 0 || !frames_.empty()) throw IndexError(kErrArg, ix_.file_.path(), "fewer entries than the order was built for");
    flushOut();
    return root_;
  }
  uint64_t end() const { return end_; }

 private:
  struct Frame {
    int height = 0;
    uint64_t want = 0;      // a leaf: its entries
    uint64_t children = 0;  // an inner page: its children
    uint64_t spread = 0;    // an inner page: the entries its children share
    uint64_t kids = 0;      // an inner page: its children linked so far
    std::unique_ptr<Page> page;
    uint64_t share(uint64_t i) const { return spread / children + (i < spread % children ? 1 : 0); }
  };

  // Starts a subtree of n entries and the given height, and its leftmost pages.
  void open(uint64_t n, int height) {
    for (;;) {
      Frame f;
      f.height = height;
      f.page = ix_.blank(0, 0);
      if (height == 0) {
        f.want = n;
        frames_.push_back(std::move(f));
        if (n == 0) close();
        return;
      }
      f.children = (n + 1 + cap_[size_t(height - 1)]) / (cap_[size_t(height - 1)] + 1);
      if (f.children < 2) f.children = 2;  // cannot happen for the least height; kept safe
      f.spread = n - (f.children - 1);
      uint64_t first = f.share(0);
      frames_.push_back(std::move(f));
      n = first;
      --height;
    }
  }

  // The page on top is complete: written, and linked into its parent.
  void close() {
    for (;;) {
      Frame& f = frames_.back();
      if (f.height == 0) f.page->setChild(f.page->n(), 0);  // a leaf's n + 1 links, all 0
      uint32_t off = place();
      f.page->off = off;
      put(*f.page);
      frames_.pop_back();
      if (frames_.empty()) {
        root_ = off;
        return;
      }
      Frame& parent = frames_.back();
      parent.page->setChild(int(parent.kids++), off);
      if (parent.kids < parent.children) return;  // the parent's next separator comes
      // The last child: the parent is complete too.
    }
  }

  uint32_t place() {
    uint32_t off = next_;
    if (off == ix_.root_ && !rootUsed_) {
      rootUsed_ = true;
      next_ = uint32_t(ix_.fileEnd_);
      end_ = ix_.fileEnd_;
      return off;
    }
    if (uint64_t(next_) + kPageSize > 0xFFFFFFFFull) throw IndexError(kErrLimit, ix_.file_.path(), "the index file is full");
    next_ += kPageSize;
    end_ = next_;
    return off;
  }

  void put(const Page& p) {
    if (!out_.empty() && (p.off != outAt_ + out_.size() || out_.size() >= kOutBuffer)) flushOut();
    if (out_.empty()) outAt_ = p.off;
    size_t at = out_.size();
    out_.resize(at + kPageSize);
    ix_.encode(p, out_.data() + at);
  }

  void flushOut() {
    if (out_.empty()) return;
    ix_.markPending();
    ix_.file_.write(outAt_, out_.data(), out_.size());
    out_.clear();
  }

  static constexpr size_t kOutBuffer = size_t(256) << 10;
  NtxIndex& ix_;
  uint64_t left_;
  std::vector<uint64_t> cap_;  // entries a subtree of each height holds at most
  std::vector<Frame> frames_;
  uint32_t next_ = 0, root_ = 0;
  bool rootUsed_ = false;
  uint64_t end_ = 0;
  std::vector<uint8_t> out_;
  uint64_t outAt_ = 0;
};

void NtxIndex::load(uint64_t count, const Entries& entries) {
  Op op(calls_, true);
  const Page& r = page(root_);
  if (r.n() != 0 || !r.leaf() || nextFree_ != 0) {
    throw IndexError(kErrArg, file_.path(), "an order is loaded only while it is empty");
  }
  if (count == 0) {
    entries([&](std::string_view, uint32_t) {
      throw IndexError(kErrArg, file_.path(), "more entries than the order was built for");
    });
    return;
  }
  Loader loader(*this, count);
  entries([&](std::string_view key, uint32_t recno) {
    if (key.size() != size_t(keySize_) || recno == 0) {
      throw IndexError(kErrArg, file_.path(), "an entry that does not fit the order");
    }
    loader.add(key, recno);
  });
  uint32_t root = loader.finish();
  // The pages went to the file past the cache: what it kept is gone.
  cache_.clear();
  ++gen_;
  stack_.clear();
  state_ = Cursor::Bof;
  root_ = root;
  fileEnd_ = std::max<uint64_t>(fileEnd_, loader.end());
  headerDirty_ = true;
  count_ = count;
  countGen_ = gen_;
}

SeekResult NtxIndex::seek(std::string_view key, bool soft, bool last) {
  Op op(calls_, false);
  auto prefixAtTop = [&]() { return cmpPrefix(page(stack_.back().off), stack_.back().idx, key); };
  if (!last) {
    bool on = lowerBound([&](const Page& p, int i) { return cmpPrefix(p, i, key); });
    if (on && (prefixAtTop() == 0 || soft)) {
      bool found = prefixAtTop() == 0;
      settle(true);
      return {found, false, curRec_};
    }
    settle(false);
    return {};
  }
  bool on = lowerBound([&](const Page& p, int i) { return cmpPrefix(p, i, key) <= 0 ? -1 : 1; });
  std::vector<Level> after = stack_;
  bool found = on ? stepPrev() : (stack_.clear(), descendRight(root_));
  if (found && prefixAtTop() == 0) {
    settle(true);
    return {true, false, curRec_};
  }
  if (soft && on) {
    stack_ = after;
    settle(true);
    return {false, false, curRec_};
  }
  settle(false);
  return {};
}

bool NtxIndex::goTo(std::string_view key, uint32_t recno) {
  if (key.size() != size_t(keySize_)) {
    settle(false);
    return false;
  }
  Op op(calls_, false);
  bool on = locate(key, recno);
  settle(on);
  return on;
}

bool NtxIndex::first() {
  Op op(calls_, false);
  stack_.clear();
  bool on = descendLeft(root_);
  settle(on);
  if (!on) state_ = Cursor::Bof;
  return on;
}

bool NtxIndex::last() {
  Op op(calls_, false);
  stack_.clear();
  bool on = descendRight(root_);
  settle(on);
  return on;
}

// Finds the cursor's entry again after a change; false when it is gone.
bool NtxIndex::relocate() {
  std::string key = curKey_;
  return locate(key, curRec_);
}

bool NtxIndex::next() {
  if (state_ != Cursor::On) return false;
  Op op(calls_, false);
  bool on;
  if (stackGen_ == gen_ || relocate()) {
    on = stepNext();
  } else {
    // The entry went away: the one after where it stood is next.
    on = lowerBound([&](const Page& p, int i) { return cmpItem(p, i, curKey_, curRec_); });
  }
  if (on && keyAt(page(stack_.back().off), stack_.back().idx) < std::string_view(curKey_)) {
    damaged(stack_.back().off, "keys out of order with the entry before");
  }
  settle(on);
  return on;
}

bool NtxIndex::prev() {
  if (state_ != Cursor::On) return false;
  Op op(calls_, false);
  bool on;
  if (stackGen_ == gen_ || relocate()) {
    on = stepPrev();
  } else if (lowerBound([&](const Page& p, int i) { return cmpItem(p, i, curKey_, curRec_); })) {
    on = stepPrev();
  } else {
    stack_.clear();
    on = descendRight(root_);
  }
  if (on && keyAt(page(stack_.back().off), stack_.back().idx) > std::string_view(curKey_)) {
    damaged(stack_.back().off, "keys out of order with the entry after");
  }
  settle(on);
  if (!on) state_ = Cursor::Bof;
  return on;
}

uint64_t NtxIndex::subtreeCount(uint32_t off, int depth) {
  if (depth > kMaxDepth) damaged(off, "the tree is deeper than any real one (page links loop)");
  std::unique_ptr<Page> tmp;
  const Page* p = cache_.peek(off);
  if (!p) {
    tmp = load(off);
    p = tmp.get();
  }
  uint64_t n = uint64_t(p->n());
  if (!p->leaf()) {
    std::vector<uint32_t> kids;
    for (int k = 0; k <= p->n(); ++k) kids.push_back(p->child(k));
    tmp.reset();
    for (uint32_t c : kids) n += subtreeCount(c, depth + 1);
  }
  return n;
}

uint64_t NtxIndex::count() {
  Op op(calls_, false);
  if (countGen_ != gen_) {
    count_ = subtreeCount(root_, 0);
    countGen_ = gen_;
  }
  return count_;
}

uint64_t NtxIndex::keyNo() {
  if (state_ != Cursor::On) return 0;
  Op op(calls_, false);
  if (stackGen_ != gen_ && !relocate()) return 0;
  uint64_t pos = 0;
  for (size_t l = 0; l < stack_.size(); ++l) {
    Page& p = page(stack_[l].off);
    int j = stack_[l].idx;
    bool lastLevel = l + 1 == stack_.size();
    pos += uint64_t(j) + (lastLevel ? 1 : 0);
    if (!p.leaf()) {
      std::vector<uint32_t> kids;
      for (int k = 0; k < j + (lastLevel ? 1 : 0); ++k) kids.push_back(p.child(k));
      for (uint32_t c : kids) pos += subtreeCount(c, int(l) + 1);
    }
  }
  return pos;
}

void NtxIndex::visit(uint32_t off, std::string_view key, uint32_t rec, Walk& w) {
  if (!w.inOrder(key, rec)) damaged(off, "keys out of order with the pages around it");
  ++w.entries;
}

void NtxIndex::verifyPage(uint32_t off, int depth, Walk& w) {
  if (depth > kMaxDepth) damaged(off, "the tree is deeper than any real one (page links loop)");
  if (!w.seen.emplace(off, 1).second) damaged(off, "the page is linked twice");
  std::unique_ptr<Page> pp = load(off);
  const Page& p = *pp;
  if (p.leaf()) {
    if (!w.leafDepthHolds(depth)) damaged(off, "leaf pages at different depths");
    for (int i = 0; i < p.n(); ++i) visit(off, keyAt(p, i), p.rec(i), w);
    return;
  }
  for (int k = 0; k <= p.n(); ++k) {
    verifyPage(p.child(k), depth + 1, w);
    if (k < p.n()) visit(off, keyAt(p, k), p.rec(k), w);
  }
}

void NtxIndex::verify() {
  Op op(calls_, false);
  flushPages();
  Walk w;
  verifyPage(root_, 0, w);
  recnoOrder_ = w.recnoOrder();
  count_ = w.entries;
  countGen_ = gen_;
  auto& seen = w.seen;
  uint32_t f = nextFree_;
  while (f != 0) {
    if (!inFile(f)) damaged(f, "free list link is outside the file");
    auto [it, fresh] = seen.emplace(f, 2);
    if (!fresh) damaged(f, it->second == 1 ? "a free page is also in the tree" : "the free list loops");
    uint8_t buf[kPageSize];
    file_.read(f, buf, sizeof buf);
    int o = getLe16(buf + 2);
    if (o + 4 > kPageSize) damaged(f, "free page item offset is out of range");
    f = getLe32(buf + o);
  }
}

}  // namespace lk::rdd::ntx
