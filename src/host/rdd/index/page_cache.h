#pragma once
// The bounded cache of decoded pages an index file keeps between calls: pages
// by their offset in the file (a multiple of the page size), found through a
// table indexed by page number, and let go by a clock sweep that passes over
// pages used since its last turn. The table holds the page's address itself,
// its lowest bit the used mark, so that a lookup in a seek through a tree of
// kept pages costs one read of a small table and no further hop, hashing or
// list move.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lk::rdd {

// Asks for the n bytes at p to be brought into the cache ahead of their use:
// a search through a page then waits for its memory once, not once a probe.
// On x86 the instruction is written out, since GCC removes a loop of
// __builtin_prefetch as a loop without effects. A prefetch never faults,
// so p may be an address that is no longer good (a hint gone stale).
inline void prefetchBytes(const void* p, size_t n) {
  uintptr_t at = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(63), end = reinterpret_cast<uintptr_t>(p) + n;
  for (; at < end; at += 64) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 (%0)" : : "r"(at));
#else
    __builtin_prefetch(reinterpret_cast<const void*>(at));
#endif
  }
}

template <class Page>
class PageCache {
  static_assert(alignof(Page) >= 2, "the used mark takes the lowest bit of a page's address");

 public:
  // `unit`: the size of a page, a power of two; every offset given is a multiple of it.
  explicit PageCache(uint32_t unit) : shift_(uint32_t(std::countr_zero(unit))) {}

  // The page at off, marked as used; nullptr when it is not kept.
  Page* find(uint32_t off) {
    uintptr_t* w = entry(off);
    if (!w) return nullptr;
    uintptr_t v = *w;
    if (!(v & kUsed)) *w = v | kUsed;
    return reinterpret_cast<Page*>(v & ~kUsed);
  }
  // The same without counting as a use.
  Page* peek(uint32_t off) {
    uintptr_t* w = entry(off);
    return w ? reinterpret_cast<Page*>(*w & ~kUsed) : nullptr;
  }
  // Keeps a page at off (in place of one kept there), marked as used.
  Page& add(uint32_t off, std::unique_ptr<Page> page) {
    Page& ref = *page;
    size_t at = off >> shift_;
    if (entry(off)) {
      slots_[slotOf_[at]].page = std::move(page);
      where_[at] = reinterpret_cast<uintptr_t>(&ref) | kUsed;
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
    slots_[i] = Slot{off, std::move(page)};
    if (at >= where_.size()) {
      size_t n = std::max(at + 1, where_.size() * 2);
      where_.resize(n, 0);
      slotOf_.resize(n, 0);
    }
    where_[at] = reinterpret_cast<uintptr_t>(&ref) | kUsed;
    slotOf_[at] = i;
    ++count_;
    return ref;
  }
  void erase(uint32_t off) {
    if (!entry(off)) return;
    size_t at = off >> shift_;
    uint32_t i = slotOf_[at];
    where_[at] = 0;
    slots_[i].page.reset();
    free_.push_back(i);
    --count_;
  }
  void clear() {
    slots_.clear();
    free_.clear();
    where_.clear();
    slotOf_.clear();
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
      if (s.page) {
        uintptr_t& w = where_[s.off >> shift_];
        if (w & kUsed) {
          w &= ~kUsed;
        } else {
          evict(s.off, *s.page);
          erase(s.off);
        }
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
  };
  static constexpr uintptr_t kUsed = 1;

  // The table's entry of the page kept at off; nullptr when none is (or off
  // is no page's offset).
  uintptr_t* entry(uint32_t off) {
    size_t at = off >> shift_;
    if (at >= where_.size() || (off & ((uint32_t(1) << shift_) - 1)) != 0 || where_[at] == 0) return nullptr;
    return &where_[at];
  }

  uint32_t shift_;  // log2 of the page size: a lookup costs no division
  std::vector<Slot> slots_;      // what the sweep walks
  std::vector<uint32_t> free_;   // slots without a page
  std::vector<uintptr_t> where_;    // page number -> the page's address | used mark, 0 when not kept
  std::vector<uint32_t> slotOf_;    // page number -> its slot, while kept
  size_t count_ = 0;
  size_t hand_ = 0;  // where the sweep goes on
};

}  // namespace lk::rdd
