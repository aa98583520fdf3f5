/*
 * Wraps an NtxIndex, or a CdxBag with one of its tags, in an abstract Order whose entry calls
 * forward to the virtual cursor(), so a subclass supplies just that cursor and the file-level
 * calls. createOrder and openOrder turn a Format and a path into the matching wrapper, which owns
 * the index or bag; the cursor must not be used after the Order is gone. Reopening a CDX order
 * relies on what creation wrote: the tag is found by the name TEST, and cdxTypeOf recovers the key
 * type from the key expression.
 */
#pragma once
// Both index formats behind one face, so that each behaviour is tested once
// for NTX files and CDX tags alike.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/builtins/builtins.h"
#include "host/rdd/cdx/cdx.h"
#include "host/rdd/index/order_cursor.h"
#include "host/rdd/ntx/ntx.h"
#include "rdd/temp_dir.h"

namespace rddidx {

using lk::rdd::SeekResult;
using rddtest::TempDir;

enum class Format { Ntx, Cdx };
// Also names the parameterized tests, so it may hold only letters, digits and underscores.
inline const char* formatName(Format f) { return f == Format::Ntx ? "NTX" : "CDX"; }

// An order of either format: create or open it, then use the same calls. The
// order's own calls are its cursor's; the file's (verify, locks, cache) are
// the NTX file's or the CDX bag's.
class Order {
 public:
  virtual ~Order() = default;
  virtual lk::rdd::OrderCursor& cursor() = 0;
  virtual void verify() = 0;
  virtual void lockWrite() = 0;
  virtual void unlock() = 0;
  virtual void setCacheLimit(size_t n) = 0;
  virtual void setExclusive() = 0;
  virtual void sync() = 0;

  bool insert(const std::string& k, uint32_t r) { return cursor().insert(k, r); }
  bool remove(const std::string& k, uint32_t r) { return cursor().remove(k, r); }
  SeekResult seek(const std::string& k, bool soft, bool last) { return cursor().seek(k, soft, last); }
  bool goTo(const std::string& k, uint32_t r) { return cursor().goTo(k, r); }
  bool first() { return cursor().first(); }
  bool last() { return cursor().last(); }
  bool next() { return cursor().next(); }
  bool prev() { return cursor().prev(); }
  std::string key() { return cursor().currentKey(); }
  uint32_t recno() { return cursor().currentRecno(); }
  uint64_t count() { return cursor().count(); }
  uint64_t keyNo() { return cursor().keyNo(); }
  // Fills the empty order from entries in ascending order.
  void load(const std::vector<std::pair<std::string, uint32_t>>& entries) {
    // The count goes in first and the callback then hands over the entries one by one; both come
    // from the same vector, so they agree.
    cursor().load(entries.size(), [&](const auto& take) {
      for (auto& [k, r] : entries) take(k, r);
    });
  }
  // The key bytes of a value for this order.
  std::string bytes(const lk::Value& v) { return cursor().keyOf(v); }
  int keyLen() { return cursor().keyLen(); }
};

// How an order is made: its key type and, for character keys, length.
struct Spec {
  char type = 'C';
  int len = 8;  // character keys; numbers use width 10 with 2 decimals under NTX
  bool unique = false;
};

class NtxOrder : public Order {
 public:
  explicit NtxOrder(std::unique_ptr<lk::rdd::ntx::NtxIndex> ix) : ix_(std::move(ix)) {}
  lk::rdd::OrderCursor& cursor() override { return *ix_; }
  void verify() override { ix_->verify(); }
  void lockWrite() override { ix_->lockWrite(); }
  void unlock() override { ix_->unlock(); }
  void setCacheLimit(size_t n) override { ix_->setCacheLimit(n); }
  void setExclusive() override { ix_->setExclusive(); }
  void sync() override { ix_->sync(); }
  lk::rdd::ntx::NtxIndex& index() { return *ix_; }

 private:
  std::unique_ptr<lk::rdd::ntx::NtxIndex> ix_;
};

// The bag owns the tag; t_ only points to it and must belong to bag_. Locks, cache limit and
// verify go to the bag as a whole, not to this tag alone.
class CdxOrder : public Order {
 public:
  CdxOrder(std::unique_ptr<lk::rdd::cdx::CdxBag> bag, lk::rdd::cdx::CdxTag* tag) : bag_(std::move(bag)), t_(tag) {}
  lk::rdd::OrderCursor& cursor() override { return *t_; }
  void verify() override { bag_->verify(); }
  void lockWrite() override { bag_->lockWrite(); }
  void unlock() override { bag_->unlock(); }
  void setCacheLimit(size_t n) override { bag_->setCacheLimit(n); }
  void setExclusive() override { bag_->setExclusive(); }
  void sync() override { bag_->sync(); }
  lk::rdd::cdx::CdxBag& bag() { return *bag_; }

 private:
  std::unique_ptr<lk::rdd::cdx::CdxBag> bag_;
  lk::rdd::cdx::CdxTag* t_;
};

inline std::string keyExprFor(char type) {
  switch (type) {
    case 'N': return "AMOUNT";
    case 'D': return "DTOS(DAY)";
    case 'L': return "FLAG";
    default: return "NAME";
  }
}

// Undoes the expressions createOrder writes for CDX, where a date key is plain DAY. Anything
// unknown, DTOS(DAY) included, counts as character.
inline char cdxTypeOf(const std::string& expr) {
  if (expr == "AMOUNT") return 'N';
  if (expr == "DAY") return 'D';
  if (expr == "FLAG") return 'L';
  return 'C';
}

inline std::unique_ptr<Order> createOrder(Format f, const std::string& path, const Spec& s) {
  if (f == Format::Ntx) {
    lk::rdd::ntx::CreateOptions o;
    o.key = keyExprFor(s.type);
    // s.len counts only for character keys; Spec{'N', 12} still gives width 10 here and 8 bytes in
    // a CDX tag.
    o.keySize = s.type == 'N' ? 10 : s.type == 'D' ? 8 : s.type == 'L' ? 1 : s.len;
    o.dec = s.type == 'N' ? 2 : 0;
    o.unique = s.unique;
    o.tagName = "TEST";
    return std::make_unique<NtxOrder>(lk::rdd::ntx::NtxIndex::create(path, o));
  }
  auto bag = lk::rdd::cdx::CdxBag::create(path);
  lk::rdd::cdx::TagOptions o;
  o.key = s.type == 'D' ? "DAY" : keyExprFor(s.type);
  o.keyLen = s.type == 'N' || s.type == 'D' ? 8 : s.type == 'L' ? 1 : s.len;
  o.type = s.type;
  o.unique = s.unique;
  // Taken before the bag is moved; the move passes on ownership but leaves the bag object at the
  // same address, so the pointer stays good.
  lk::rdd::cdx::CdxTag* t = &bag->addTag("TEST", o);
  return std::make_unique<CdxOrder>(std::move(bag), t);
}

inline std::unique_ptr<Order> openOrder(Format f, const std::string& path, bool verify = true) {
  if (f == Format::Ntx) return std::make_unique<NtxOrder>(lk::rdd::ntx::NtxIndex::open(path, false, verify));
  lk::rdd::cdx::OpenOptions o;
  o.verify = verify;
  o.keyType = cdxTypeOf;
  auto bag = lk::rdd::cdx::CdxBag::open(path, o);
  lk::rdd::cdx::CdxTag* t = bag->tag("TEST");
  // A missing tag comes back as null and is refused here, since cursor() would dereference it.
  if (!t) throw std::runtime_error("no tag TEST");
  return std::make_unique<CdxOrder>(std::move(bag), t);
}

inline std::string fileName(Format f) { return f == Format::Ntx ? "order.ntx" : "order.cdx"; }

}  // namespace rddidx
