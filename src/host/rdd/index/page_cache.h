#pragma once
// The bounded cache of decoded pages an index file keeps between calls: pages
// by their offset in the file, the least recently used let go first.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

namespace lk::rdd {

template <class Page>
class PageCache {
 public:
  // The page at off, now the most recently used; nullptr when it is not kept.
  Page* find(uint32_t off) {
    auto it = pages_.find(off);
    if (it == pages_.end()) return nullptr;
    lru_.splice(lru_.begin(), lru_, it->second.pos);
    return it->second.page.get();
  }
  // The same without counting as a use.
  Page* peek(uint32_t off) {
    auto it = pages_.find(off);
    return it == pages_.end() ? nullptr : it->second.page.get();
  }
  // Keeps a page at off (in place of one kept there) as the most recently used.
  Page& add(uint32_t off, std::unique_ptr<Page> page) {
    Page& ref = *page;
    auto it = pages_.find(off);
    if (it != pages_.end()) {
      it->second.page = std::move(page);
      lru_.splice(lru_.begin(), lru_, it->second.pos);
    } else {
      lru_.push_front(off);
      pages_.emplace(off, Entry{std::move(page), lru_.begin()});
    }
    return ref;
  }
  void erase(uint32_t off) {
    auto it = pages_.find(off);
    if (it == pages_.end()) return;
    lru_.erase(it->second.pos);
    pages_.erase(it);
  }
  void clear() {
    pages_.clear();
    lru_.clear();
  }
  size_t size() const { return pages_.size(); }

  // Lets the least recently used pages go until at most `limit` are kept;
  // evict(off, page) sees each first (to write it back when it changed). A
  // page whose evict throws stays.
  template <class Evict>
  void trim(size_t limit, Evict evict) {
    while (pages_.size() > limit) {
      uint32_t off = lru_.back();
      auto it = pages_.find(off);
      evict(off, *it->second.page);
      pages_.erase(it);
      lru_.pop_back();
    }
  }
  // Every page kept, in no particular order.
  template <class Visit>
  void forEach(Visit visit) {
    for (auto& [off, e] : pages_) visit(off, *e.page);
  }

 private:
  struct Entry {
    std::unique_ptr<Page> page;
    std::list<uint32_t>::iterator pos;  // its place in lru_
  };
  std::unordered_map<uint32_t, Entry> pages_;
  std::list<uint32_t> lru_;  // most recently used first
};

}  // namespace lk::rdd
