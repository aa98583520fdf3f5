#include "host/value/value.h"

#include <cmath>

#include "host/value/compare.h"
#include "host/value/settings.h"

namespace lk {

Value::Value(double d) {
  int dec = 0;
  if (std::isfinite(d) && d != std::trunc(d)) dec = settings::decimals();
  v_ = Number{d, 0, int16_t(dec)};
}

Value Value::array(std::initializer_list<Value> items) {
  return Value(std::make_shared<Array>(std::vector<Value>(items)));
}

Value Value::array(std::vector<Value> items) { return Value(std::make_shared<Array>(std::move(items))); }

char Value::valtype() const {
  static constexpr char letters[] = {'U', 'C', 'N', 'D', 'L', 'A', 'B', 'O'};
  return letters[v_.index()];
}

long long Value::intOr(long long fallback) const {
  if (!isNum()) return fallback;
  double d = num();
  if (!std::isfinite(d)) return fallback;
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return static_cast<long long>(d);
}

bool Value::sameRef(const Value& o) const {
  if (kind() != o.kind()) return false;
  switch (kind()) {
    case Kind::Array: return arr() == o.arr();
    case Kind::Block: return block() == o.block();
    case Kind::Object: return object() == o.object();
    default: return false;
  }
}

const Value& Args::operator[](size_t i) const { return i < s_.size() ? s_[i] : nil(); }

const Value& nil() {
  static const Value n;
  return n;
}

namespace {
class NativeBlock final : public Block {
 public:
  explicit NativeBlock(std::function<Value(Args)> fn) : fn_(std::move(fn)) {}
  Value eval(Args args) override { return fn_(args); }

 private:
  std::function<Value(Args)> fn_;
};
}  // namespace

BlockRef makeBlock(std::function<Value(Args)> fn) { return std::make_shared<NativeBlock>(std::move(fn)); }

Value evalBlock(const BlockRef& b, std::vector<Value> args) { return b->eval(Args(args)); }

}  // namespace lk
