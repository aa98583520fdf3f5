#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "host/builtins/builtins.h"
#include "host/builtins/exports.h"
#include "host/functions/functions.h"
#include "host/macro/operators.h"
#include "host/value/compare.h"

namespace lk::builtins {
namespace {

// Clamped (see kMaxPosition), so arithmetic on a position cannot overflow.
long long whole(const Value& v, long long fallback) {
  return v.isNum() ? floorInteger(v.num(), -kMaxPosition, kMaxPosition) : fallback;
}

// The range [start, start+count) of an array from optional one-based start and count.
bool range(size_t size, const Value& startV, const Value& countV, size_t& from, size_t& to) {
  long long start = whole(startV, 1);
  if (start < 1) start = 1;
  if ((size_t)start > size) {
    from = to = size;
    return size > 0 || start == 1;
  }
  long long n = whole(countV, (long long)size - start + 1);
  if (n < 0) n = 0;
  from = size_t(start - 1);
  to = std::min(size, from + size_t(n));
  return true;
}

// ACLONE: every nested array copied once, so the copy has the original's shape:
// an array held twice is one copy held twice, and an array that holds itself
// gives a copy that holds the copy. A worklist, not recursion, walks the nesting.
Value deepCopy(const Value& v) {
  if (!v.isArray()) return v;
  std::unordered_map<const Array*, ArrayRef> copies;
  std::vector<std::pair<const Array*, Array*>> todo;
  auto copyOf = [&](const ArrayRef& src) {
    auto [it, fresh] = copies.try_emplace(src.get());
    if (fresh) {
      it->second = std::make_shared<Array>();
      it->second->items.reserve(src->size());
      todo.emplace_back(src.get(), it->second.get());
    }
    return it->second;
  };
  ArrayRef root = copyOf(v.arr());
  while (!todo.empty()) {
    auto [src, dst] = todo.back();
    todo.pop_back();
    for (const Value& e : src->items) dst->items.push_back(e.isArray() ? Value(copyOf(e.arr())) : e);
  }
  return Value(root);
}

// A stable sort that stays within the vector whatever `less` answers: a
// comparison block need not be a consistent order (the library sorts may
// then step outside their range). Bottom-up merges; n log n comparisons.
template <class Less>
void mergeSort(std::vector<Value>& v, Less&& less) {
  size_t n = v.size();
  std::vector<Value> out(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) out[k++] = less(v[j], v[i]) ? std::move(v[j++]) : std::move(v[i++]);
      while (i < mid) out[k++] = std::move(v[i++]);
      while (j < hi) out[k++] = std::move(v[j++]);
    }
    v.swap(out);
  }
}

Value makeArray(Args a, size_t dim) {
  long long n = whole(a[dim], 0);
  if (n < 0) n = 0;
  std::vector<Value> items(static_cast<size_t>(n));
  if (dim + 1 < a.count())
    for (auto& e : items) e = makeArray(a, dim + 1);
  return Value::array(std::move(items));
}

}  // namespace

Value ARRAY(Args a) {
  // Every level is made: the limit weighs the elements of all levels together.
  double level = 1, total = 0;
  for (size_t i = 0; i < a.count(); ++i) {
    if (!a[i].isNum()) return argError("ARRAY", a, "expects dimensions");
    level *= double(std::max(0LL, whole(a[i], 0)));
    total += level;
  }
  if (total > double(kMaxArrayLength)) return argError("ARRAY", a, "result too long");
  return makeArray(a, 0);
}

Value AADD(Args a) {
  if (!a[0].isArray()) return argError("AADD", a, "expects an array");
  a[0].arr()->items.push_back(a[1]);
  return a[1];
}

Value ASIZE(Args a) {
  if (!a[0].isArray() || !a[1].isNum()) return argError("ASIZE", a, "expects an array and a size");
  long long n = std::max(0LL, whole(a[1], 0));
  if (n > (long long)kMaxArrayLength) return argError("ASIZE", a, "result too long");
  a[0].arr()->items.resize(size_t(n));
  return a[0];
}

Value ADEL(Args a) {
  if (!a[0].isArray() || !a[1].isNum()) return argError("ADEL", a, "expects an array and a position");
  auto& items = a[0].arr()->items;
  long long p = whole(a[1], 0);
  if (p >= 1 && size_t(p) <= items.size()) {
    items.erase(items.begin() + (p - 1));
    items.emplace_back();
  }
  return a[0];
}

Value AINS(Args a) {
  if (!a[0].isArray() || !a[1].isNum()) return argError("AINS", a, "expects an array and a position");
  auto& items = a[0].arr()->items;
  long long p = whole(a[1], 0);
  if (p >= 1 && size_t(p) <= items.size()) {
    items.insert(items.begin() + (p - 1), Value());
    items.pop_back();
  }
  return a[0];
}

Value ATAIL(Args a) {
  if (!a[0].isArray()) return argError("ATAIL", a, "expects an array");
  return a[0].arr()->items.empty() ? Value() : a[0].arr()->items.back();
}

Value ACLONE(Args a) {
  if (!a[0].isArray()) return Value();
  return deepCopy(a[0]);
}

Value AFILL(Args a) {
  if (!a[0].isArray()) return argError("AFILL", a, "expects an array");
  auto& items = a[0].arr()->items;
  size_t from, to;
  range(items.size(), a[2], a[3], from, to);
  for (size_t i = from; i < to; ++i) items[i] = a[1];
  return a[0];
}

Value ACOPY(Args a) {
  if (!a[0].isArray() || !a[1].isArray()) return argError("ACOPY", a, "expects two arrays");
  auto src = a[0].arr()->items;  // a copy, so copying an array onto itself is safe
  auto& dst = a[1].arr()->items;
  size_t from, to;
  range(src.size(), a[2], a[3], from, to);
  long long at = std::max(1LL, whole(a[4], 1)) - 1;
  for (size_t i = from; i < to && size_t(at) < dst.size(); ++i, ++at) dst[size_t(at)] = src[i];
  return a[1];
}

Value ASCAN(Args a) {
  if (!a[0].isArray()) return Value(0);
  auto& items = a[0].arr()->items;
  size_t from, to;
  range(items.size(), a[2], a[3], from, to);
  const Value& x = a[1];
  for (size_t i = from; i < to && i < items.size(); ++i) {
    if (x.isBlock()) {
      Value e = items[i];
      std::vector<Value> args{e, Value((long long)i + 1)};
      if (x.block()->eval(Args(args)).logicOr(false)) return Value((long long)i + 1);
    } else if (items[i].kind() == x.kind() && !x.isArray() && !x.isObject() && !x.isBlock()) {
      if (looseEquals(items[i], x)) return Value((long long)i + 1);
    } else if (items[i].kind() == x.kind() && items[i].sameRef(x)) {
      return Value((long long)i + 1);
    }
  }
  return Value(0);
}

Value AEVAL(Args a) {
  if (!a[0].isArray() || !a[1].isBlock()) return argError("AEVAL", a, "expects an array and a block");
  ArrayRef arr = a[0].arr();
  size_t from, to;
  range(arr->size(), a[2], a[3], from, to);
  for (size_t i = from; i < to && i < arr->size(); ++i) {
    std::vector<Value> args{arr->items[i], Value((long long)i + 1)};
    a[1].block()->eval(Args(args));
  }
  return a[0];
}

// The range is sorted as a copy and written back where the array still
// has it: a comparison block may resize or fill the array meanwhile.
Value ASORT(Args a) {
  if (!a[0].isArray()) return argError("ASORT", a, "expects an array");
  ArrayRef arr = a[0].arr();
  size_t from, to;
  range(arr->size(), a[1], a[2], from, to);
  std::vector<Value> part(arr->items.begin() + long(from), arr->items.begin() + long(to));
  if (a[3].isBlock()) {
    BlockRef b = a[3].block();
    mergeSort(part, [&](const Value& x, const Value& y) {
      std::vector<Value> args{x, y};
      return b->eval(Args(args)).logicOr(false);
    });
  } else {
    // Without a block: by kind, then ascending within a kind.
    mergeSort(part, [](const Value& x, const Value& y) {
      if (x.kind() != y.kind()) return x.kind() < y.kind();
      auto c = compareValues(x, y);
      if (!c) return false;
      if (x.isChar()) return x.str() < y.str();
      return *c < 0;
    });
  }
  for (size_t i = from; i < to && i < arr->size(); ++i) arr->items[i] = std::move(part[i - from]);
  return a[0];
}


}  // namespace lk::builtins
