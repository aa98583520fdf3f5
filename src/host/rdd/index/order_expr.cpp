/*
 * Compiles an order's key and FOR texts into blocks once and evaluates them on each call.
 */
#include "host/rdd/index/order_expr.h"

#include "host/macro/macro.h"

namespace lk::rdd {

OrderExpr::OrderExpr(std::string_view key, std::string_view forCondition)
    : keyText_(key), forText_(forCondition) {
  key_ = macro::compileBlock(keyText_);
  if (!forText_.empty()) for_ = macro::compileBlock(forText_);
}

Value OrderExpr::key() const { return key_ ? evalBlock(key_) : Value(); }

bool OrderExpr::accepts() const {
  if (!for_) return true;
  Value v = evalBlock(for_);
  // A result that is not logical rejects the record, as .F. does.
  return v.isLogic() && v.logic();
}

}  // namespace lk::rdd
