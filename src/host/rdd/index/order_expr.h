#pragma once
// An order's key expression and FOR condition, compiled once and evaluated
// for the current record.

#include <string>
#include <string_view>

#include "host/value/value.h"

namespace lk::rdd {

// A key expression and its FOR condition, compiled by the macro compiler and
// evaluated with the work area that should be current already current.
class OrderExpr {
 public:
  OrderExpr() = default;
  OrderExpr(std::string_view key, std::string_view forCondition);
  const std::string& keyText() const { return keyText_; }
  const std::string& forText() const { return forText_; }
  Value key() const;
  // True when there is no FOR condition or it evaluates to .T.
  bool accepts() const;

 private:
  std::string keyText_, forText_;
  BlockRef key_, for_;
};

}  // namespace lk::rdd
