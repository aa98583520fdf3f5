#pragma once
// The bounded cache of decoded pages an index file keeps between calls: pages
// by their offset in the file (a multiple of the page size), found through a
// table indexed by page number, and let go by a clock sweep that passes over
// pages used since its last turn. A lookup costs an index and a flag, so that
// a seek through a tree of kept pages does no hashing and no list moves.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lk::rdd {

template <class Page>
class PageCache {
 public:
  // `unit`: the size of a page, a power of two; every offset given is a multiple of it.
  explicit PageCache(uint32_t unit) : shift_(uint32_t(std::countr_zero(unit))) {}

  // The page at off, marked as used; nullptr when it is not kept.
  Page* find(uint32_t off) {
    Slot* s = slot(off);
    if (!s) return nullptr;
    s->used = true;
    return s->page.get();
  }
  // The same without counting as a use.
  Page* peek(uint32_t off) {
    Slot* s = slot(off);
    return s ? s->page.get() : nullptr;
  }
  // Keeps a page at off (in place of one kept there), marked as used.
  Page& add(uint32_t off, std::unique_ptr<Page> page) {
    Page& ref = *page;
    if (Slot* s = slot(off)) {
      s->page = std::move(page);
      s->used = true;
      return ref;
    }
    uint32_t i;
    if (!free_.empty()) {
      i = free_.back();
      free_.pop_back();
    } else {
      i = uint32_t(slots_.size());
      slots_.emplace_back();
    }
    slots_[i] = Slot{off, std::move(page), true};
    size_t at = off >> shift_;
    if (at >= where_.size()) where_.resize(std::max(at + 1, where_.size() * 2), kNone);
    where_[at] = i;
    ++count_;
    return ref;
  }
  void erase(uint32_t off) {
    Slot* s = slot(off);
    if (!s) return;
    uint32_t i = where_[off >> shift_];
    where_[off >> shift_] = kNone;
    s->page.reset();
    s->used = false;
    free_.push_back(i);
    --count_;
  }
  void clear() {
    slots_.clear();
    free_.clear();
    where_.clear();
    count_ = 0;
    hand_ = 0;
  }
  size_t size() const { return count_; }

  // Lets pages go until at most `limit` are kept, those used since the
  // sweep last passed them last; evict(off, page) sees each first (to write
  // it back when it changed). A page whose evict throws stays.
  template <class Evict>
  void trim(size_t limit, Evict evict) {
    while (count_ > limit) {
      if (hand_ >= slots_.size()) hand_ = 0;
      Slot& s = slots_[hand_];
      if (s.page && s.used) {
        s.used = false;
      } else if (s.page) {
        evict(s.off, *s.page);
        erase(s.off);
      }
      ++hand_;
    }
  }
  // Every page kept, in no particular order.
  template <class Visit>
  void forEach(Visit visit) {
    for (Slot& s : slots_)
      if (s.page) visit(s.off, *s.page);
  }

 private:
  struct Slot {
    uint32_t off = 0;
    std::unique_ptr<Page> page;
    bool used = false;
  };
  static constexpr uint32_t kNone = 0xFFFFFFFF;

  Slot* slot(uint32_t off) {
    size_t at = off >> shift_;
    if (at >= where_.size() || where_[at] == kNone) return nullptr;
    Slot& s = slots_[where_[at]];
    return s.off == off ? &s : nullptr;
  }

  uint32_t shift_;  // log2 of the page size: a lookup costs no division
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;   // slots without a page
  std::vector<uint32_t> where_;  // page number -> slot, kNone when not kept
  size_t count_ = 0;
  size_t hand_ = 0;  // where the sweep goes on
};

}  // namespace lk::rdd
