#include "host/value/value.h"

#include <algorithm>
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

long long toInteger(double d, long long lo, long long hi, long long nan) {
  if (std::isnan(d)) return std::clamp(nan, lo, hi);
  d = std::trunc(d);
  // Compared as doubles first: a double at or past 2^63 has no long long to become.
  if (d <= double(lo)) return lo;
  if (d >= double(hi)) return hi;
  return static_cast<long long>(d);
}

long long floorInteger(double d, long long lo, long long hi, long long nan) {
  return toInteger(std::isnan(d) ? d : std::floor(d), lo, hi, nan);
}

long long Value::intOr(long long fallback) const {
  if (!isNum() || !std::isfinite(num())) return fallback;
  return toInteger(num());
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

Array::~Array() {
  // The arrays among the elements go to one list per thread, which the outermost
  // dying array empties; an element array that dies there only adds its own
  // elements to the list, so nesting depth never becomes recursion depth.
  thread_local std::vector<Value>* pending = nullptr;
  bool outermost = pending == nullptr;
  std::vector<Value> local;
  if (outermost) pending = &local;
  for (Value& v : items)
    if (v.isArray()) pending->push_back(std::move(v));
  items.clear();
  if (!outermost) return;
  while (!local.empty()) {
    Value v = std::move(local.back());
    local.pop_back();
  }
  pending = nullptr;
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
