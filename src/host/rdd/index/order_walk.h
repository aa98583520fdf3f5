#pragma once
// The checks a walk over every entry of an order makes as it goes.

#include <cstdint>
#include <string>
#include <string_view>

namespace lk::rdd {

// What a walk over every entry of an order checks as it goes: each key at or
// after the one before it, every leaf at one depth. It also learns whether
// equal keys stand in record order.
class OrderWalk {
 public:
  // False when the entry sorts before the one seen last.
  bool inOrder(std::string_view key, uint32_t recno) {
    if (any_) {
      int c = key.compare(prevKey_);
      if (c < 0) return false;
      if (c == 0 && recno <= prevRec_) recnoOrder_ = false;
    }
    any_ = true;
    prevKey_.assign(key);
    prevRec_ = recno;
    return true;
  }
  // False when a leaf lies at another depth than the first one did.
  bool leafDepthHolds(int depth) {
    if (leafDepth_ < 0) leafDepth_ = depth;
    return leafDepth_ == depth;
  }
  bool recnoOrder() const { return recnoOrder_; }

 private:
  int leafDepth_ = -1;
  bool any_ = false;
  bool recnoOrder_ = true;
  std::string prevKey_;
  uint32_t prevRec_ = 0;
};

}  // namespace lk::rdd
