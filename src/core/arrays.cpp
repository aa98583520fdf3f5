/*
 * Implements the array functions callable by name and the deep comparison behind them. The
 * functions check their argument types before touching an array, mostly answering a mismatch with
 * argError(), and then work on the shared array through its reference. Equality comes in three
 * kinds: sameValue() for plain elements, arraysEqual() for nested shapes, and agreesWithStart()
 * for the looser prefix test in ACONTAINS. Functions that call a block copy the element first and
 * check the live size at every step, because the block may shorten the array under them.
 */
#include "core/arrays.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/support.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/functions/functions.h"
#include "host/macro/operators.h"
#include "host/value/compare.h"

namespace lk::core {

using detail::sameValue;

namespace {

using Pairs = std::vector<std::pair<const Array*, const Array*>>;

// Compares size, then type, then content, item by item, and goes into nested arrays with the same
// path. With x = {x} and y = {y} the item pair is (x, y) again, which is on the path, so the two
// count as equal.
bool equalOnPath(const Array& x, const Array& y, Pairs& path) {
  if (&x == &y) return true;
  // A pair already being compared further out is taken as equal: self-holding
  // arrays are then compared by their shape instead of without end.
  for (auto& p : path)
    if (p.first == &x && p.second == &y) return true;
  if (x.size() != y.size()) return false;
  path.emplace_back(&x, &y);
  bool equal = true;
  for (size_t i = 0; equal && i < x.size() && i < y.size(); ++i) {
    const Value& ex = x.items[i];
    const Value& ey = y.items[i];
    if (ex.valtype() != ey.valtype()) equal = false;
    else if (ex.isArray()) equal = equalOnPath(*ex.arr(), *ey.arr(), path);
    else equal = exactEquals(ex, ey);
  }
  path.pop_back();
  return equal;
}

// Nested arrays stay and get their contents replaced: {1, {2, 3}} filled with 0 becomes {0, {0,
// 0}}. The seen set stops at arrays met before, so one that holds itself does not recurse without
// end.
void fill(const ArrayRef& arr, const Value& v, std::unordered_set<const Array*>& seen) {
  if (!seen.insert(arr.get()).second) return;
  for (size_t i = 0; i < arr->size(); ++i) {
    if (arr->items[i].isArray()) {
      ArrayRef inner = arr->items[i].arr();
      fill(inner, v, seen);
    } else {
      arr->items[i] = v;
    }
  }
}

bool blockTrue(const Value& block, std::vector<Value> args) { return evalBlock(block.block(), std::move(args)).logicOr(false); }

// Does the element agree with the beginning of the array value, item by item
// under the non-exact comparison? Items of different types, or an element longer
// than the value, do not agree.
bool agreesWithStart(const Value& element, const Array& value) {
  if (!element.isArray()) return false;
  ArrayRef e = element.arr();
  // An element {1, 2} agrees with the value {1, 2, 3}, an element {1, 2, 3} does not agree with
  // {1, 2}, and an empty element array agrees with any value array.
  if (e->size() > value.size()) return false;
  for (size_t j = 0; j < e->size() && j < value.size(); ++j) {
    const Value& x = e->items[j];
    const Value& y = value.items[j];
    if (x.kind() != y.kind() || ops::notEqual(x, y)) return false;
  }
  return true;
}

}  // namespace

bool arraysEqual(const Value& a, const Value& b) {
  if (!a.isArray() || !b.isArray()) return false;
  Pairs path;
  return equalOnPath(*a.arr(), *b.arr(), path);
}

Value APOP(Args a) {
  LK_FRAME("APOP");
  if (!a[0].isArray()) return argError("APOP", a, "expects an array");
  auto& items = a[0].arr()->items;
  if (items.empty()) return {};
  // Moved out before pop_back(), which destroys the slot that back() refers to.
  Value last = std::move(items.back());
  items.pop_back();
  return last;
}

Value AERASE(Args a) {
  LK_FRAME("AERASE");
  if (!a[0].isArray() || !a[1].isNum()) return argError("AERASE", a, "expects an array and a position");
  auto& items = a[0].arr()->items;
  // Positions count from 1, so position 3 erases begin() + 2. Where intOr() falls back to 0, the
  // range check below turns it down.
  long long p = a[1].intOr(0);
  // Outside the array nothing may be removed: the last element would go instead.
  if (p < 1 || p > (long long)items.size()) {
    detail::boundError("AERASE", a);
    return {};
  }
  items.erase(items.begin() + (p - 1));
  return {};
}

Value ALAST(Args a) {
  LK_FRAME("ALAST");
  // Comes before the type check, so NIL gives NIL and no error; it also keeps an empty array away
  // from back(), which needs an element.
  if (isEmpty(a[0])) return {};
  if (!a[0].isArray()) return argError("ALAST", a, "expects an array");
  return a[0].arr()->items.back();
}

Value AFIRST(Args a) {
  LK_FRAME("AFIRST");
  if (isEmpty(a[0])) return {};
  if (!a[0].isArray()) return argError("AFIRST", a, "expects an array");
  return a[0].arr()->items.front();
}

Value ADISTINCT(Args a) {
  LK_FRAME("ADISTINCT");
  const Value& block = a[1];
  bool useBlock = !isEmpty(block);
  if (!a[0].isArray() || (useBlock && !block.isBlock()))
    return argError("ADISTINCT", a, "expects an array and an optional block");
  ArrayRef src = a[0].arr();
  std::vector<Value> kept;
  for (size_t i = 0, n = src->size(); i < n && i < src->size(); ++i) {
    Value candidate = src->items[i];
    bool seen = false;
    for (size_t k = 0; !seen && k < kept.size(); ++k) {
      LK_LINE();
      // The block gets the kept element first and the candidate second. A candidate meets the kept
      // ones in turn until one matches, so {1, 2, 1} keeps {1, 2}, and the time grows with the
      // elements times the distinct ones.
      if (useBlock) seen = blockTrue(block, {kept[k], candidate});
      else if (candidate.isArray()) seen = arraysEqual(kept[k], candidate);
      else seen = sameValue(kept[k], candidate);
    }
    if (!seen) kept.push_back(std::move(candidate));
  }
  return Value::array(std::move(kept));
}

Value AFILL(Args a) {
  LK_FRAME("AFILL");
  if (!a[0].isArray()) return argError("AFILL", a, "expects an array");
  std::unordered_set<const Array*> seen;
  fill(a[0].arr(), a[1], seen);
  return {};
}

Value AINSORADD(Args a) {
  LK_FRAME("AINSORADD");
  if (!a[0].isArray() || !(isEmpty(a[1]) || a[1].isNum()))
    return argError("AINSORADD", a, "expects an array, a position and a value");
  auto& items = a[0].arr()->items;
  // The end position is size + 1: with three elements, 4 or an empty position appends, and 5 is a
  // bound error that leaves the array as it was.
  long long p = isEmpty(a[1]) ? (long long)items.size() + 1 : a[1].intOr(0);
  if (p < 1 || p > (long long)items.size() + 1) {
    detail::boundError("AINSORADD", a);
    return a[0];
  }
  items.insert(items.begin() + (p - 1), a[2]);
  return a[0];
}

Value ASUM(Args a) {
  LK_FRAME("ASUM");
  if (!a[0].isArray() || !a[1].isArray()) return argError("ASUM", a, "expects two arrays");
  ArrayRef x = a[0].arr(), y = a[1].arr();
  std::vector<Value> out;
  for (size_t i = 0; i < x->size() && i < y->size(); ++i) out.push_back(ops::add(x->items[i], y->items[i]));
  return Value::array(std::move(out));
}

Value ACOMPARE(Args a) {
  LK_FRAME("ACOMPARE");
  if (!a[0].isArray() || !a[1].isArray()) return argError("ACOMPARE", a, "expects two arrays");
  return Value(arraysEqual(a[0], a[1]));
}

Value AINBOUND(Args a) {
  LK_FRAME("AINBOUND");
  if (!a[0].isArray()) return Value(false);
  if (!a[1].isNum()) return argError("AINBOUND", a, "expects a numeric index");
  // Compared without rounding: with three elements, 3 lies inside and 3.5 outside.
  double i = a[1].num();
  return Value(i > 0 && i <= double(a[0].arr()->size()));
}

Value ACONTAINS(Args a) {
  LK_FRAME("ACONTAINS");
  if (!a[0].isArray()) return argError("ACONTAINS", a, "expects an array");
  ArrayRef arr = a[0].arr();
  const Value& v = a[1];
  for (size_t i = 0; i < arr->size(); ++i) {
    const Value& e = arr->items[i];
    if (v.isArray() ? agreesWithStart(e, *v.arr()) : sameValue(e, v)) return Value(true);
  }
  return Value(false);
}

Value ASPLIT(Args a) {
  LK_FRAME("ASPLIT");
  std::vector<Value> out;
  if (!a[0].isChar() || !a[1].isChar()) return Value::array();
  std::string_view s = a[0].str();
  std::string_view sep = a[1].str();
  size_t start = 0;
  for (;;) {
    // For "a,,b" the first p is 1 and gives "a"; then start = 2 and p = 2 give an empty piece, and
    // start = 3 leaves "b". An empty separator is not searched for, as find() would match it at
    // start each time and the loop would not end; the whole text is then the one piece.
    size_t p = sep.empty() ? std::string_view::npos : s.find(sep, start);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(std::min(start, s.size())));
      break;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + sep.size();
  }
  return Value::array(std::move(out));
}

Value AJOIN(Args a) {
  LK_FRAME("AJOIN");
  if (!a[0].isArray() || !a[1].isChar()) return Value("");
  ArrayRef arr = a[0].arr();
  std::string out;
  for (size_t i = 0; i < arr->size(); ++i) {
    if (i) out += a[1].str();
    out += var2char(arr->items[i]);
  }
  return Value(std::move(out));
}

Value ACONCAT(Args a) {
  LK_FRAME("ACONCAT");
  std::vector<Value> out;
  for (const Value& v : a.span()) {
    if (!v.isArray()) return argError("ACONCAT", a, "expects arrays");
    const auto& items = v.arr()->items;
    out.insert(out.end(), items.begin(), items.end());
  }
  return Value::array(std::move(out));
}

Value AEXCEPT(Args a) {
  LK_FRAME("AEXCEPT");
  if (!a[0].isArray() || !a[1].isArray()) return argError("AEXCEPT", a, "expects two arrays");
  const auto& drop = a[1].arr()->items;
  std::vector<Value> out;
  // Duplicates in the first array survive: {1, 1, 2} without {2} is {1, 1}.
  for (const Value& e : a[0].arr()->items)
    if (std::none_of(drop.begin(), drop.end(), [&](const Value& d) { return sameValue(e, d); })) out.push_back(e);
  return Value::array(std::move(out));
}

Value AWHERE(Args a) {
  LK_FRAME("AWHERE");
  if (!a[0].isArray() || !a[1].isBlock()) return argError("AWHERE", a, "expects an array and a block");
  ArrayRef arr = a[0].arr();
  std::vector<Value> out;
  for (size_t i = 0, n = arr->size(); i < n && i < arr->size(); ++i) {
    // A copy, since the block may erase or overwrite this slot while it runs and the element may
    // still have to be kept afterwards.
    Value e = arr->items[i];
    LK_LINE();
    if (blockTrue(a[1], {e})) out.push_back(std::move(e));
  }
  return Value::array(std::move(out));
}

Value AANY(Args a) {
  LK_FRAME("AANY");
  bool useBlock = !isEmpty(a[1]);
  if (!a[0].isArray() || (useBlock && !a[1].isBlock()))
    return argError("AANY", a, "expects an array and an optional block");
  ArrayRef arr = a[0].arr();
  for (size_t i = 0, n = arr->size(); i < n && i < arr->size(); ++i) {
    Value e = arr->items[i];
    LK_LINE();
    if (useBlock ? blockTrue(a[1], {e}) : !isEmpty(e)) return Value(true);
  }
  return Value(false);
}

Value ASELECT(Args a) {
  LK_FRAME("ASELECT");
  if (!a[0].isArray() || !a[1].isBlock()) return argError("ASELECT", a, "expects an array and a block");
  ArrayRef arr = a[0].arr();
  std::vector<Value> out;
  for (size_t i = 0, n = arr->size(); i < n && i < arr->size(); ++i) {
    Value e = arr->items[i];
    LK_LINE();
    out.push_back(evalBlock(a[1].block(), {e}));
  }
  return Value::array(std::move(out));
}

Value ADICTVALUE(Args a) {
  LK_FRAME("ADICTVALUE");
  if (!a[0].isArray()) return argError("ADICTVALUE", a, "expects name and value rows");
  ArrayRef rows = a[0].arr();
  for (size_t i = 0; i < rows->size(); ++i) {
    Value row = rows->items[i];
    // Rows are checked as they are reached, so a malformed row after the match goes unnoticed. A
    // row with a name alone is an error only when its name is the one sought.
    if (!row.isArray() || row.arr()->size() < 1) return argError("ADICTVALUE", a, "expects rows of {name, value}");
    if (!sameValue(row.arr()->items[0], a[1])) continue;
    auto& cells = row.arr()->items;
    if (cells.size() < 2) return detail::boundError("ADICTVALUE", a);
    // A third argument of NIL means read only, so NIL cannot be stored this way.
    if (!a[2].isNil()) cells[1] = a[2];
    return cells[1];
  }
  return {};
}

}  // namespace lk::core
