#pragma once
// The runtime's dynamic value: what every exported function takes and returns.
//
// A Value is NIL, character (code page 852 bytes), numeric (a double with the
// width and decimals the runtime keeps for display), date (a day number, 0 being
// the empty date), logical, array (shared, held by reference), code block or
// object. Copying a Value copies texts and numbers and shares arrays, blocks and
// objects, as the xBase runtime does. Values are not thread-safe when shared
// arrays or objects are mutated from two threads.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lk {

class Value;
class Array;
class Block;
class Object;
using ArrayRef = std::shared_ptr<Array>;
using BlockRef = std::shared_ptr<Block>;
using ObjectRef = std::shared_ptr<Object>;

// A calendar date as a Julian day number; 0 is the empty date.
struct Date {
  int32_t jd = 0;
  bool empty() const { return jd == 0; }
  friend bool operator==(Date a, Date b) = default;
  friend auto operator<=>(Date a, Date b) = default;
};

// A number with the display shape the runtime keeps for it. width 0 means the
// runtime's default width (10 digits before the point, plus the decimals).
struct Number {
  double v = 0;
  int16_t width = 0;
  int16_t dec = 0;
};

enum class Kind : uint8_t { Nil, Char, Num, Date, Logic, Array, Block, Object };

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::in_place_type<std::string>, s) {}
  Value(const char* s) : v_(std::in_place_type<std::string>, s) {}
  Value(bool b) : v_(b) {}
  Value(int n) : v_(Number{double(n), 0, 0}) {}
  Value(long n) : v_(Number{double(n), 0, 0}) {}
  Value(long long n) : v_(Number{double(n), 0, 0}) {}
  Value(unsigned n) : v_(Number{double(n), 0, 0}) {}
  Value(unsigned long n) : v_(Number{double(n), 0, 0}) {}
  // A computed number: whole values carry no decimals, others the SET DECIMALS count.
  Value(double d);
  Value(Number n) : v_(n) {}
  Value(Date d) : v_(d) {}
  Value(ArrayRef a) : v_(std::move(a)) {}
  Value(BlockRef b) : v_(std::move(b)) {}
  Value(ObjectRef o) : v_(std::move(o)) {}
  template <class T>
    requires std::is_base_of_v<Object, T>
  Value(std::shared_ptr<T> o) : v_(ObjectRef(std::move(o))) {}
  template <class T>
    requires(std::is_base_of_v<Block, T> && !std::is_same_v<Block, T>)
  Value(std::shared_ptr<T> b) : v_(BlockRef(std::move(b))) {}

  // A number shown with `dec` decimals at the default width.
  static Value number(double v, int dec) { return Value(Number{v, 0, int16_t(dec)}); }
  static Value number(double v, int width, int dec) { return Value(Number{v, int16_t(width), int16_t(dec)}); }
  // A new array holding the given elements.
  static Value array(std::initializer_list<Value> items = {});
  static Value array(std::vector<Value> items);

  Kind kind() const { return Kind(v_.index()); }
  // The VALTYPE letter: U C N D L A B O.
  char valtype() const;
  bool isNil() const { return kind() == Kind::Nil; }
  bool isChar() const { return kind() == Kind::Char; }
  bool isNum() const { return kind() == Kind::Num; }
  bool isDate() const { return kind() == Kind::Date; }
  bool isLogic() const { return kind() == Kind::Logic; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isBlock() const { return kind() == Kind::Block; }
  bool isObject() const { return kind() == Kind::Object; }

  // Accessors; each requires the matching kind.
  const std::string& str() const { return std::get<std::string>(v_); }
  std::string& str() { return std::get<std::string>(v_); }
  const Number& numInfo() const { return std::get<Number>(v_); }
  double num() const { return std::get<Number>(v_).v; }
  int dec() const { return std::get<Number>(v_).dec; }
  Date date() const { return std::get<Date>(v_); }
  bool logic() const { return std::get<bool>(v_); }
  const ArrayRef& arr() const { return std::get<ArrayRef>(v_); }
  const BlockRef& block() const { return std::get<BlockRef>(v_); }
  const ObjectRef& object() const { return std::get<ObjectRef>(v_); }

  // Lenient readers for C++ callers: the value when the kind matches, else the fallback.
  std::string_view strOr(std::string_view fallback = {}) const { return isChar() ? std::string_view(str()) : fallback; }
  double numOr(double fallback = 0) const { return isNum() ? num() : fallback; }
  bool logicOr(bool fallback = false) const { return isLogic() ? logic() : fallback; }
  // The number as a whole number (truncated toward zero, clamped as toInteger
  // does); fallback for non-numbers, infinities and not-a-number.
  long long intOr(long long fallback = 0) const;

  // Identity of shared values (arrays, blocks, objects); false for others.
  bool sameRef(const Value& o) const;

 private:
  std::variant<std::monostate, std::string, Number, Date, bool, ArrayRef, BlockRef, ObjectRef> v_;
};

// The one conversion of a double to a whole number wherever an argument becomes
// an integer: truncated toward zero (floored with `floor`), then clamped to
// [lo, hi], so a huge, infinite or negative number never overflows a cast or the
// arithmetic after it. Not-a-number gives `nan` (clamped too).
long long toInteger(double d, long long lo = INT64_MIN, long long hi = INT64_MAX, long long nan = 0);
long long floorInteger(double d, long long lo = INT64_MIN, long long hi = INT64_MAX, long long nan = 0);
// The bound positions and counts are clamped to (2^53, where doubles stop being
// whole numbers): far beyond any text or array, and sums of a few of them still fit.
inline constexpr long long kMaxPosition = 1LL << 53;

// The runtime's limits: the longest text and the most elements of one array a
// built-in makes; beyond them it raises "result too long" or "Memory low".
inline constexpr size_t kMaxTextLength = 256u * 1024 * 1024;
inline constexpr size_t kMaxArrayLength = 16u * 1024 * 1024;

// An xBase array: one-based at the xBase surface, a plain vector here. An array
// may hold itself (directly or further down); walkers of nested arrays keep the
// arrays on their path to stop at such a cycle. Freeing a deeply nested array
// takes no stack: the elements that die with it are freed in a loop.
class Array {
 public:
  std::vector<Value> items;
  Array() = default;
  explicit Array(std::vector<Value> v) : items(std::move(v)) {}
  Array(const Array&) = default;
  Array& operator=(const Array&) = default;
  ~Array();
  size_t size() const { return items.size(); }
};

// The arguments of a call. Positions past the end read as NIL. The span is
// mutable so a by-reference argument (@x) can be written back by the callee.
class Args {
 public:
  Args() = default;
  Args(std::span<Value> s) : s_(s) {}
  Args(std::vector<Value>& v) : s_(v) {}
  // `refs` marks the positions passed by reference (@x), one bit per position
  // from the first; positions past 63 never count as by reference.
  Args(std::span<Value> s, uint64_t refs) : s_(s), refs_(refs) {}
  // `owned`: the values were made for this call alone (the evaluator's
  // argument slots), so the callee may take the ones not passed by reference.
  Args(std::span<Value> s, uint64_t refs, bool owned) : s_(s), refs_(refs), owned_(owned) {}
  size_t count() const { return s_.size(); }
  // Whether the caller passed position i by reference, so a write lands in its variable.
  bool byRef(size_t i) const { return i < 64 && ((refs_ >> i) & 1) != 0; }
  // Whether the callee may move position i's value out: nobody reads it after the call.
  bool takeable(size_t i) const { return owned_ && i < s_.size() && !byRef(i); }
  uint64_t refs() const { return refs_; }
  const Value& operator[](size_t i) const;
  // Writes a by-reference result; ignored when the caller passed fewer arguments.
  void set(size_t i, Value v) const {
    if (i < s_.size()) s_[i] = std::move(v);
  }
  std::span<Value> span() const { return s_; }
  Args from(size_t i) const { return i < s_.size() ? Args(s_.subspan(i), i < 64 ? refs_ >> i : 0) : Args(); }

 private:
  std::span<Value> s_;
  uint64_t refs_ = 0;
  bool owned_ = false;  // not passed on by from(): a callee's callee may not take
};

// A code block: a callable over values.
class Block {
 public:
  virtual ~Block() = default;
  virtual Value eval(Args args) = 0;
  // The source text of a compiled block, empty for native ones.
  virtual std::string_view source() const { return {}; }
};

// A native block around a C++ callable.
BlockRef makeBlock(std::function<Value(Args)> fn);

// Evaluates a block with the given argument values.
Value evalBlock(const BlockRef& b, std::vector<Value> args = {});

const Value& nil();

// A text's bytes, "" for any other value.
inline std::string textOf(const Value& v) { return std::string(v.strOr()); }

}  // namespace lk
