// The expression evaluator: runs the syntax tree the parser built, and the
// code blocks it makes.

#include <cmath>
#include <typeinfo>
#include <vector>

#include "host/error/error.h"
#include "host/macro/internal.h"
#include "host/macro/operators.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/value/raise.h"

namespace lk::macro {

namespace {
std::atomic<FieldScope*> gFieldScope{nullptr};
}

void setFieldScope(FieldScope* scope) { gFieldScope = scope; }
FieldScope* fieldScope() { return gFieldScope.load(std::memory_order_acquire); }

uint64_t newTableId() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace detail {

namespace {

// ---------------------------------------------------------------------------
// Depth: one count per thread of how deep evaluation has gone, in nesting
// levels of the trees being evaluated (a program or block adds the depth its
// tree may reach). A level costs about 600 bytes of machine stack in a release
// build when a block calls itself through EVAL, ASORT or AEVAL, and about three
// times that in an unoptimised build with the address sanitizer; the limits
// keep both near 2.5 MB, well inside a thread's 8 MB.

#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
constexpr int kMaxDepth = 1500;
#else
constexpr int kMaxDepth = 4000;
#endif
// Room the error block gets to handle a stack overflow (report it, Break).
constexpr int kOverflowRoom = kMaxDepth / 10;

thread_local int tDepth = 0;
thread_local int tLimit = kMaxDepth;

class Depth {
 public:
  explicit Depth(int weight) : w_(weight) { tDepth += weight; }
  ~Depth() { tDepth -= w_; }
  Depth(const Depth&) = delete;
  Depth& operator=(const Depth&) = delete;
  static bool fits(int weight) { return tDepth + weight <= tLimit; }

 private:
  int w_;
};

Value stackOverflow(std::string_view what) {
  ErrorInfo e;
  e.genCode = kErrLimit;
  e.operation = std::string(what);
  e.description = "Stack overflow";
  e.canSubstitute = true;
  // The first overflow gives the error block room to run; one inside that
  // room raises again without more, and the error module stops a chain of
  // raises that never ends.
  bool grant = tLimit == kMaxDepth;
  if (grant) tLimit += kOverflowRoom;
  struct Back {
    bool granted;
    ~Back() {
      if (granted) tLimit -= kOverflowRoom;
    }
  } back{grant};
  return raise(std::move(e));
}

// ---------------------------------------------------------------------------
// Errors

// A name that stands for nothing: "<what> does not exist: NAME" and the like.
Value missing(int genCode, const char* what, std::string_view name) {
  ErrorInfo e;
  e.genCode = genCode;
  e.operation = std::string(name);
  e.description = what + e.operation;
  e.canSubstitute = true;
  return raise(std::move(e));
}
Value noVariable(std::string_view name) { return missing(kErrNoVar, "Variable does not exist: ", name); }
Value noField(std::string_view name) { return missing(kErrNoVar, "Field does not exist: ", name); }
Value noFunction(std::string_view name) { return missing(kErrNoFunc, "Undefined function: ", name); }

Value noAlias(const Value& alias) {
  ErrorInfo e;
  e.genCode = kErrNoAlias;
  e.operation = alias.isChar() ? alias.str() : std::string("->");
  e.description = "Alias does not exist: " + (alias.isChar() ? alias.str() : std::string(1, alias.valtype()));
  e.canSubstitute = true;
  return raise(std::move(e));
}

Value boundError(const Value& a, const Value& idx) {
  ErrorInfo e;
  e.genCode = kErrBound;
  e.operation = "array access";
  e.description = "Bound error: array access";
  e.args = {a, idx};
  e.canSubstitute = true;
  return raise(std::move(e));
}

// ---------------------------------------------------------------------------

Value* lookupVar(Env* env, int depth, int index) {
  for (int d = 0; d < depth && env; ++d) env = env->parent;
  if (!env || size_t(index) >= env->count) return nullptr;
  return &env->vars[size_t(index)];
}

// Selects the previous work area again on every way out, a Break included.
struct AreaBack {
  FieldScope* fs;
  int prev;
  ~AreaBack() { fs->restoreArea(prev); }
};

// Evaluates the arguments, runs `call`, then writes by-reference results back.
// Up to four arguments live in the frame, made in place and destroyed once.
template <class F>
Value withArgs(EvalCtx& c, std::span<const Arg> args, F&& call) {
  // One argument by value, as most calls in keys and conditions have.
  if (args.size() == 1 && !args[0].byRef) {
    Value only = args[0].node ? args[0].node->eval(c) : Value();
    return call(Args(std::span<Value>(&only, 1), 0, /*owned=*/true));
  }
  constexpr size_t kInline = 4;
  struct Slots {
    alignas(Value) unsigned char inline_[kInline * sizeof(Value)];
    std::unique_ptr<unsigned char[]> heap;
    Value* data;
    size_t made = 0;
    explicit Slots(size_t n) {
      unsigned char* raw = inline_;
      if (n > kInline) {
        heap.reset(new unsigned char[n * sizeof(Value)]);
        raw = heap.get();
      }
      data = reinterpret_cast<Value*>(raw);
    }
    ~Slots() {
      for (size_t i = 0; i < made; ++i) data[i].~Value();
    }
  } slots(args.size());
  uint64_t refs = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].node) new (slots.data + i) Value(args[i].node->eval(c));
    else new (slots.data + i) Value();
    ++slots.made;
    if (args[i].byRef && i < 64) refs |= uint64_t(1) << i;
  }
  Value r = call(Args(std::span<Value>(slots.data, args.size()), refs, /*owned=*/true));
  if (refs)
    for (size_t i = 0; i < args.size(); ++i)
      if (args[i].byRef && args[i].node) args[i].node->assign(c, slots.data[i]);
  return r;
}

// The element slot a[i], or nullptr after raising (the answer is in `fallback`).
Value* element(const Value& a, const Value& idx, Value& fallback) {
  if (!a.isArray() || !idx.isNum()) {
    fallback = raiseType("array access", {a, idx});
    return nullptr;
  }
  long long i = idx.intOr(0);
  auto& items = a.arr()->items;
  if (i < 1 || size_t(i) > items.size()) {
    fallback = boundError(a, idx);
    return nullptr;
  }
  return &items[size_t(i - 1)];
}

class CompiledBlock final : public Block {
 public:
  CompiledBlock(const BlockLit* lit, std::shared_ptr<Env> parent, ProgramRef program)
      : lit_(lit), parent_(std::move(parent)), program_(std::move(program)) {}

  Value eval(Args args) override {
    if (!Depth::fits(lit_->weight)) return stackOverflow(lit_->source);
    Depth depth(lit_->weight);
    EvalCtx c;
    c.program = &program_;
    size_t n = size_t(lit_->params);
    if (lit_->captures) {
      // Blocks made inside keep these parameters: they live on the heap.
      auto env = std::make_shared<Env>();
      env->own = std::make_unique<Value[]>(n);
      env->vars = env->own.get();
      env->count = n;
      env->parent = parent_.get();
      env->keepParent = parent_;
      for (size_t i = 0; i < n && i < args.count(); ++i) env->vars[i] = args[i];
      c.env = env.get();
      c.held = std::move(env);
      return lit_->body->eval(c);
    }
    Value local[4];
    std::unique_ptr<Value[]> more;
    Value* vars = local;
    if (n > 4) {
      more = std::make_unique<Value[]>(n);
      vars = more.get();
    }
    for (size_t i = 0; i < n && i < args.count(); ++i) vars[i] = args[i];
    Env env;
    env.vars = vars;
    env.count = n;
    env.parent = parent_.get();
    c.env = &env;
    return lit_->body->eval(c);
  }
  std::string_view source() const override { return lit_->source; }

 private:
  const BlockLit* lit_;
  std::shared_ptr<Env> parent_;
  ProgramRef program_;  // owns lit_
};

}  // namespace

Value apply(Op op, const Value& a, const Value& b) {
  switch (op) {
    case Op::Add: return ops::add(a, b);
    case Op::Sub: return ops::sub(a, b);
    case Op::Mul: return ops::mul(a, b);
    case Op::Div: return ops::div(a, b);
    case Op::Mod: return ops::mod(a, b);
    case Op::Pow: return ops::power(a, b);
    case Op::EqExact: return Value(ops::eqExact(a, b));
    case Op::EqLoose: return Value(ops::eqLoose(a, b));
    case Op::NotEq: return Value(ops::notEqual(a, b));
    case Op::Less: return Value(ops::less(a, b));
    case Op::LessEq: return Value(ops::lessEq(a, b));
    case Op::Greater: return Value(ops::greater(a, b));
    case Op::GreaterEq: return Value(ops::greaterEq(a, b));
    case Op::Dollar: return Value(ops::contains(a, b));
  }
  return Value();
}

// ---------------------------------------------------------------------------
// Nodes

Value Literal::eval(EvalCtx&) const { return v; }

Value ArrayLit::eval(EvalCtx& c) const {
  std::vector<Value> out;
  out.reserve(items.size());
  for (Node* n : items) out.push_back(n ? n->eval(c) : Value());
  return Value::array(std::move(out));
}

Value Sequence::eval(EvalCtx& c) const {
  Value r;
  for (Node* n : items) r = n->eval(c);
  return r;
}

Value ParamRef::eval(EvalCtx& c) const {
  Value* v = lookupVar(c.env, depth, index);
  return v ? *v : Value();
}

Value ParamRef::assign(EvalCtx& c, Value v) const {
  if (Value* slot = lookupVar(c.env, depth, index)) *slot = v;
  return v;
}

Value AmbientRef::eval(EvalCtx&) const {
  // One named result on every path, so it is built in place.
  bool found = false;
  FieldScope* fs = fieldScope();
  Value out = fs ? fs->readField(name, field, found) : Value();
  if (!found) {
    if (auto v = memvar::get(name)) out = std::move(*v);
    else out = noVariable(name);
  }
  return out;
}

Value AmbientRef::assign(EvalCtx&, Value v) const {
  if (!memvar::exists(name))
    if (FieldScope* fs = fieldScope())
      if (fs->writeField(name, field, v)) return v;
  memvar::assign(name, v);
  return v;
}

Value MemvarRef::eval(EvalCtx&) const {
  if (auto v = memvar::get(name)) return *v;
  return noVariable(name);
}

Value MemvarRef::assign(EvalCtx&, Value v) const {
  memvar::assign(name, v);
  return v;
}

Value FieldRef::eval(EvalCtx& c) const {
  FieldScope* fs = fieldScope();
  if (!fs) return noField(name);
  bool found = false;
  if (!alias) {
    Value out = fs->readField(name, field, found);
    if (!found) out = noField(name);
    return out;
  }
  Value a = alias->eval(c);
  auto prev = fs->selectArea(a);
  if (!prev) return noAlias(a);
  Value out;
  {
    AreaBack back{fs, *prev};
    out = fs->readField(name, field, found);
  }
  if (!found) out = noField(name);
  return out;
}

Value FieldRef::assign(EvalCtx& c, Value v) const {
  FieldScope* fs = fieldScope();
  if (!fs) return noField(name);
  if (!alias) {
    if (!fs->writeField(name, field, v)) return noField(name);
    return v;
  }
  Value a = alias->eval(c);
  auto prev = fs->selectArea(a);
  if (!prev) return noAlias(a);
  bool ok;
  {
    AreaBack back{fs, *prev};
    ok = fs->writeField(name, field, v);
  }
  if (!ok) return noField(name);
  return v;
}

Value AliasExpr::eval(EvalCtx& c) const {
  FieldScope* fs = fieldScope();
  Value a = alias->eval(c);
  if (!fs) return noAlias(a);
  auto prev = fs->selectArea(a);
  if (!prev) return noAlias(a);
  AreaBack back{fs, *prev};
  return expr->eval(c);
}

Value Call::eval(EvalCtx& c) const {
  const FunctionEntry* e = entry.load(std::memory_order_acquire);
  if (!e) {
    e = findFunction(name);
    if (!e) return noFunction(name);
    entry.store(e, std::memory_order_release);
  }
  return withArgs(c, args, [e](Args a) { return invoke(*e, a); });
}

Value IfNode::eval(EvalCtx& c) const {
  Value k = cond->eval(c);
  bool t = ops::truth(k, "IIF");
  Node* n = t ? then : otherwise;
  return n ? n->eval(c) : Value();
}

Value Send::eval(EvalCtx& c) const {
  Value obj = target->eval(c);
  return withArgs(c, args, [&](Args a) { return send(obj, message, a); });
}

Value Send::assign(EvalCtx& c, Value v) const {
  Value obj = target->eval(c);
  return assignMember(obj, message, std::move(v));
}

Value Index::eval(EvalCtx& c) const {
  Value a = target->eval(c);
  Value i = index->eval(c);
  Value fallback;
  Value* slot = element(a, i, fallback);
  return slot ? *slot : fallback;
}

Value Index::assign(EvalCtx& c, Value v) const {
  Value a = target->eval(c);
  Value i = index->eval(c);
  Value fallback;
  Value* slot = element(a, i, fallback);
  if (!slot) return fallback;
  *slot = v;
  return v;
}

Value Chain::eval(EvalCtx& c) const {
  Value v = first->eval(c);
  for (const Link& l : rest) {
    Value b = l.operand->eval(c);
    // Texts joined grow the running text, which is the chain's own, in place.
    if (l.op == Op::Add && v.isChar() && b.isChar()) v.str() += b.str();
    else v = apply(l.op, v, b);
  }
  return v;
}

Value Logic::eval(EvalCtx& c) const {
  const char* name = isAnd ? ".AND." : ".OR.";
  for (Node* t : terms)
    if (ops::truth(t->eval(c), name) != isAnd) return Value(!isAnd);
  return Value(isAnd);
}

Value Unary::eval(EvalCtx& c) const {
  Value v = operand->eval(c);
  switch (kind) {
    case Neg: return ops::negate(v);
    case Not: return ops::logicalNot(v);
    case Plus: return v.isNum() ? v : raiseType("+", {v});
  }
  return v;
}

Value AssignNode::eval(EvalCtx& c) const {
  Value v = value->eval(c);
  if (compound) v = apply(*compound, target->eval(c), v);
  return target->assign(c, std::move(v));
}

Value IncDec::eval(EvalCtx& c) const {
  Value old = target->eval(c);
  Value nv = increment ? ops::add(old, Value(1)) : ops::sub(old, Value(1));
  target->assign(c, nv);
  return prefix ? nv : old;
}

Value MacroNode::eval(EvalCtx& c) const {
  Value t = source->eval(c);
  if (!t.isChar()) return raiseType("&", {t});
  return evaluate(t.str());
}

Value BlockLit::eval(EvalCtx& c) const {
  return Value(BlockRef(std::make_shared<CompiledBlock>(this, c.held, *c.program)));
}

}  // namespace detail

Value run(const ProgramRef& p) {
  if (!detail::Depth::fits(p->weight)) return detail::stackOverflow(p->source);
  detail::Depth depth(p->weight);
  detail::EvalCtx c;
  c.program = &p;
  return p->root->eval(c);
}

Value evaluate(std::string_view text) {
  ProgramRef p = compile(text);
  return run(p);
}

namespace {
// A text that is not a block literal, as a block without parameters.
class ProgramBlock final : public Block {
 public:
  explicit ProgramBlock(ProgramRef p) : p_(std::move(p)) {}
  Value eval(Args) override { return run(p_); }
  const Program& program() const { return *p_; }

 private:
  ProgramRef p_;
};
}  // namespace

const Program* detail::programOf(const Block& block) {
  // The class is this file's own, so the type test compares two addresses.
  if (typeid(block) != typeid(ProgramBlock)) return nullptr;
  return &static_cast<const ProgramBlock&>(block).program();
}

bool depthFits(int weight) { return detail::Depth::fits(weight); }

BlockRef compileBlock(std::string_view text) {
  ProgramRef p = compile(text);
  if (dynamic_cast<const detail::BlockLit*>(p->root)) {
    Value v = run(p);
    if (v.isBlock()) return v.block();
  }
  return std::make_shared<ProgramBlock>(std::move(p));
}

std::string_view sourceOf(const ProgramRef& p) { return p->source; }

}  // namespace lk::macro
