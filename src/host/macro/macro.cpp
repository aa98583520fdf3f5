/*
 * Compiles expression texts into syntax trees and runs them. A text is split into a token list, a
 * recursive-descent parser turns the list into nodes, and evaluating the root node walks the tree
 * with an environment of block parameters. Successful compilations are kept in a per-thread cache
 * keyed by the text, while a failed one becomes a program whose root is the error handler's
 * answer. A thread-local pointer names the running program; it must be set while nodes are
 * evaluated, because blocks created then copy it to keep the tree they point into alive.
 */
#include "host/macro/macro.h"

#include <atomic>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/macro/operators.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/value/compare.h"
#include "host/value/raise.h"

namespace lk::macro {

namespace {
// Not owned: whoever sets it must keep the scope alive while expressions may run. Null means there
// are no work areas, so plain names go straight to memory variables and field access raises an
// error.
std::atomic<FieldScope*> gFieldScope{nullptr};
}

// The store publishes the scope to other threads; with the acquire load below, a thread that sees
// the pointer also sees what was written to the object before it was set.
void setFieldScope(FieldScope* scope) { gFieldScope = scope; }
FieldScope* fieldScope() { return gFieldScope.load(std::memory_order_acquire); }

// ---------------------------------------------------------------------------
// Lexer

namespace {

enum class Tok {
  End,
  Number,
  String,
  Ident,
  True,
  False,
  Nil,
  And,
  Or,
  Not,  // .NOT. and !
  LParen,
  RParen,
  LBrace,
  RBrace,
  LBracket,
  RBracket,
  Comma,
  Pipe,
  Colon,
  Arrow,  // ->
  At,
  Amp,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  Power,  // ** ^
  EqExact,
  EqLoose,
  NotEq,
  Less,
  LessEq,
  Greater,
  GreaterEq,
  Dollar,
  Assign,  // :=
  PlusAssign,
  MinusAssign,
  StarAssign,
  SlashAssign,
  PercentAssign,
  PowerAssign,
  Inc,
  Dec,
};

// For punctuation and dotted words text stays empty and kind says it all. pos is a zero-based
// offset into the source, used both in error messages and to cut a block's source out of the text.
struct Token {
  Tok kind = Tok::End;
  std::string text;  // identifier (upper case), string contents, number text
  size_t pos = 0;
};

// Thrown by the lexer and the parser and caught in compileUncached, which turns it into a raised
// error with the source text and a one-based position.
struct SyntaxError {
  std::string message;
  size_t pos;
};

bool identStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool identChar(char c) { return identStart(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // Reads the whole text before parsing starts. The list ends with one End token, so it is not
  // empty even for an empty text; the parser's peek and take depend on that.
  std::vector<Token> run() {
    std::vector<Token> out;
    for (;;) {
      skipBlanks();
      Token t;
      t.pos = i_;
      if (i_ >= s_.size()) {
        out.push_back(t);
        return out;
      }
      char c = s_[i_];
      // Decides what "[" means: after an operand it is an index, as in a[1], otherwise it opens a
      // text, as in x + [abc]. At the start of the input there is no operand, so it opens a text.
      bool operandBefore = !out.empty() && endsOperand(out.back().kind);
      if (digit(c) || (c == '.' && i_ + 1 < s_.size() && digit(s_[i_ + 1]))) {
        t.kind = Tok::Number;
        size_t b = i_;
        while (i_ < s_.size() && digit(s_[i_])) ++i_;
        // The dot belongs to the number unless it begins a dotted word. "1.5" and "1." are taken
        // whole, but "1.AND.x" gives the number 1 and leaves ".AND." for the next round.
        if (i_ < s_.size() && s_[i_] == '.' && !(i_ + 1 < s_.size() && identStart(s_[i_ + 1]) && dottedWordAt(i_))) {
          ++i_;
          while (i_ < s_.size() && digit(s_[i_])) ++i_;
        }
        t.text = std::string(s_.substr(b, i_ - b));
      } else if (c == '"' || c == '\'' || (c == '[' && !operandBefore)) {
        char close = c == '[' ? ']' : c;
        // The first closing character ends the text, as there are no escapes; line breaks inside
        // are accepted.
        size_t e = s_.find(close, i_ + 1);
        if (e == std::string_view::npos) throw SyntaxError{"unterminated text", i_};
        t.kind = Tok::String;
        t.text = std::string(s_.substr(i_ + 1, e - i_ - 1));
        i_ = e + 1;
      } else if (identStart(c)) {
        size_t b = i_;
        while (i_ < s_.size() && identChar(s_[i_])) ++i_;
        // Names are folded to upper case once here, so later comparisons with parameter names,
        // "IIF" or "FIELD" can be plain equality and names are case-insensitive.
        t.text = upperName(s_.substr(b, i_ - b));
        t.kind = t.text == "NIL" ? Tok::Nil : Tok::Ident;
      } else if (c == '.') {
        size_t e = s_.find('.', i_ + 1);
        // Without a second dot the word is empty, matches none of the names below and ends in the
        // syntax error.
        std::string word = e == std::string_view::npos ? std::string() : upperName(s_.substr(i_ + 1, e - i_ - 1));
        if (word == "T" || word == "Y") t.kind = Tok::True;
        else if (word == "F" || word == "N") t.kind = Tok::False;
        else if (word == "AND") t.kind = Tok::And;
        else if (word == "OR") t.kind = Tok::Or;
        else if (word == "NOT") t.kind = Tok::Not;
        else throw SyntaxError{"unexpected \".\"", i_};
        i_ = e + 1;
      } else {
        t.kind = punct();
      }
      out.push_back(std::move(t));
    }
  }

 private:
  static bool endsOperand(Tok k) {
    switch (k) {
      case Tok::Number:
      case Tok::String:
      case Tok::Ident:
      case Tok::True:
      case Tok::False:
      case Tok::Nil:
      case Tok::RParen:
      case Tok::RBracket:
      case Tok::RBrace:
      case Tok::Inc:
      case Tok::Dec: return true;
      default: return false;
    }
  }

  // Looks ahead without consuming. Its word list must agree with the one in run(), or a number
  // could give up its dot to a word that run() then refuses.
  bool dottedWordAt(size_t dot) const {
    size_t e = s_.find('.', dot + 1);
    if (e == std::string_view::npos) return false;
    std::string w = upperName(s_.substr(dot + 1, e - dot - 1));
    return w == "AND" || w == "OR" || w == "NOT" || w == "T" || w == "F" || w == "Y" || w == "N";
  }

  void skipBlanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }

  // Consumes p when the input continues with it. substr clamps at the end of the text, so a
  // two-character p cannot match a single last character.
  bool next(std::string_view p) {
    if (s_.substr(i_, p.size()) == p) {
      i_ += p.size();
      return true;
    }
    return false;
  }

  Tok punct() {
    struct P {
      std::string_view text;
      Tok kind;
    };
    // The first match wins, so two-character entries must stand before their one-character
    // beginnings. If "-" came before "->", an arrow would be read as Minus and then Greater.
    static const P table[] = {
        {"->", Tok::Arrow},   {":=", Tok::Assign},      {"+=", Tok::PlusAssign}, {"-=", Tok::MinusAssign},
        {"*=", Tok::StarAssign}, {"/=", Tok::SlashAssign}, {"%=", Tok::PercentAssign}, {"^=", Tok::PowerAssign},
        {"**", Tok::Power},   {"++", Tok::Inc},         {"--", Tok::Dec},        {"==", Tok::EqExact},
        {"!=", Tok::NotEq},   {"<>", Tok::NotEq},       {"<=", Tok::LessEq},     {">=", Tok::GreaterEq},
        {"(", Tok::LParen},   {")", Tok::RParen},       {"{", Tok::LBrace},      {"}", Tok::RBrace},
        {"[", Tok::LBracket}, {"]", Tok::RBracket},     {",", Tok::Comma},       {"|", Tok::Pipe},
        {":", Tok::Colon},    {"@", Tok::At},           {"&", Tok::Amp},         {"+", Tok::Plus},
        {"-", Tok::Minus},    {"*", Tok::Star},         {"/", Tok::Slash},       {"%", Tok::Percent},
        {"^", Tok::Power},    {"=", Tok::EqLoose},      {"#", Tok::NotEq},       {"<", Tok::Less},
        {">", Tok::Greater},  {"$", Tok::Dollar},       {"!", Tok::Not},
    };
    for (const P& p : table)
      if (next(p.text)) return p.kind;
    throw SyntaxError{std::string("unexpected character \"") + s_[i_] + "\"", i_};
  }

  std::string_view s_;
  size_t i_ = 0;
};

// ---------------------------------------------------------------------------
// Evaluation environment: block parameters, chained to the enclosing block's.

struct Env {
  // Sized once when a block is called and not resized afterwards, so slot pointers from lookupVar
  // stay valid for the whole call.
  std::vector<Value> vars;
  // Shared ownership lets a block outlive the call that created it and still reach that call's
  // parameters.
  std::shared_ptr<Env> parent;
};

// Walks depth links outwards, then picks the slot. In {|a| {|b| a + b}} the inner block finds b at
// depth 0, index 0 and a at depth 1, index 0. A chain that is too short or an index out of range
// gives null, which ParamRef reads as NIL.
Value* lookupVar(Env* env, int depth, int index) {
  for (int d = 0; d < depth && env; ++d) env = env->parent.get();
  if (!env || size_t(index) >= env->vars.size()) return nullptr;
  return &env->vars[size_t(index)];
}

struct EvalCtx {
  // Null when a program runs at top level, where there are no block parameters.
  std::shared_ptr<Env> env;  // shared so nested blocks can keep it
};

// ---------------------------------------------------------------------------
// Nodes

struct Node {
  virtual ~Node() = default;
  virtual Value eval(EvalCtx& c) const = 0;
  // Assignment target support; the default raises.
  virtual bool assignable() const { return false; }
  // Hands the value back without storing it. The parser asks assignable() before it builds an
  // assignment, an increment or a by-reference argument, so nodes that keep this default do not
  // become targets.
  virtual Value assign(EvalCtx&, Value v) const { return v; }
};
using NodeP = std::unique_ptr<Node>;

// raise may return, and whatever it answers then becomes the value of the expression that named
// the variable. The other error helpers here pass their answers on in the same way.
Value noVariable(const std::string& name) {
  ErrorInfo e;
  e.genCode = kErrNoVar;
  e.operation = name;
  e.description = "Variable does not exist: " + name;
  e.canSubstitute = true;
  return raise(std::move(e));
}

Value noAlias(const Value& alias) {
  ErrorInfo e;
  e.genCode = kErrNoAlias;
  // An alias can be any value, since (expr)->name computes it. When it is not text, the operation
  // is "->" and the description shows the value's valtype() character instead of a name.
  e.operation = alias.isChar() ? alias.str() : std::string("->");
  e.description = "Alias does not exist: " + (alias.isChar() ? alias.str() : std::string(1, alias.valtype()));
  e.canSubstitute = true;
  return raise(std::move(e));
}

Value noField(const std::string& name) {
  ErrorInfo e;
  // Shares its code with a missing variable, so a handler can tell the two apart only by the
  // description.
  e.genCode = kErrNoVar;
  e.operation = name;
  e.description = "Field does not exist: " + name;
  e.canSubstitute = true;
  return raise(std::move(e));
}

struct Literal final : Node {
  Value v;
  explicit Literal(Value x) : v(std::move(x)) {}
  Value eval(EvalCtx&) const override { return v; }
};

struct ArrayLit final : Node {
  std::vector<NodeP> items;
  // Builds a new array on each evaluation, so two runs of the same literal do not share one. Items
  // are evaluated left to right, and a null item, one left out in the text, becomes NIL.
  Value eval(EvalCtx& c) const override {
    std::vector<Value> out;
    out.reserve(items.size());
    for (auto& n : items) out.push_back(n ? n->eval(c) : Value());
    return Value::array(std::move(out));
  }
};

struct Sequence final : Node {
  std::vector<NodeP> items;
  // Runs the items for their effects and answers the last one, so "a := 1, a + 1" gives 2.
  Value eval(EvalCtx& c) const override {
    Value r;
    for (auto& n : items) r = n->eval(c);
    return r;
  }
};

struct ParamRef final : Node {
  int depth, index;
  ParamRef(int d, int i) : depth(d), index(i) {}
  Value eval(EvalCtx& c) const override {
    Value* v = lookupVar(c.env.get(), depth, index);
    return v ? *v : Value();
  }
  bool assignable() const override { return true; }
  Value assign(EvalCtx& c, Value v) const override {
    // Writes into the environment itself, so other blocks that captured the same environment see
    // the new value.
    if (Value* slot = lookupVar(c.env.get(), depth, index)) *slot = v;
    return v;
  }
};

// An identifier that is not a block parameter: a field, else a memory variable.
struct AmbientRef final : Node {
  std::string name;
  explicit AmbientRef(std::string n) : name(std::move(n)) {}
  // Reading tries the field first and then the memory variable; only when both are missing is an
  // error raised.
  Value eval(EvalCtx&) const override {
    if (FieldScope* fs = fieldScope()) {
      Value out;
      if (fs->readField(name, out)) return out;
    }
    if (auto v = memvar::get(name)) return *v;
    return noVariable(name);
  }
  bool assignable() const override { return true; }
  // The order differs from reading: an existing memory variable takes the value first, then a
  // field, and if neither exists memvar::assign gets it. With both a field and a variable called
  // TOTAL, reading TOTAL gives the field while TOTAL := 1 sets the variable.
  Value assign(EvalCtx&, Value v) const override {
    if (!memvar::exists(name))
      if (FieldScope* fs = fieldScope())
        if (fs->writeField(name, v)) return v;
    memvar::assign(name, v);
    return v;
  }
};

struct MemvarRef final : Node {
  std::string name;
  explicit MemvarRef(std::string n) : name(std::move(n)) {}
  Value eval(EvalCtx&) const override {
    if (auto v = memvar::get(name)) return *v;
    return noVariable(name);
  }
  bool assignable() const override { return true; }
  Value assign(EvalCtx&, Value v) const override {
    memvar::assign(name, v);
    return v;
  }
};

// Selects the previous work area again on every way out, a Break included.
struct AreaBack {
  // Used without a null check, so build this only after selectArea has succeeded on the same
  // scope.
  FieldScope* fs;
  int prev;
  ~AreaBack() { fs->restoreArea(prev); }
};

// FIELD->name, or alias->name / (expr)->name when alias is set.
struct FieldRef final : Node {
  NodeP alias;  // null: the current work area
  std::string name;
  Value eval(EvalCtx& c) const override {
    FieldScope* fs = fieldScope();
    if (!fs) return noField(name);
    if (!alias) {
      Value out;
      if (fs->readField(name, out)) return out;
      return noField(name);
    }
    // The alias expression runs before the switch, so names inside it still refer to the area that
    // was current.
    Value a = alias->eval(c);
    auto prev = fs->selectArea(a);
    if (!prev) return noAlias(a);
    Value out;
    bool ok;
    {
      // The inner scope ends before noField is called, so an error handler runs with the caller's
      // work area selected again and not the alias's.
      AreaBack back{fs, *prev};
      ok = fs->readField(name, out);
    }
    return ok ? out : noField(name);
  }
  bool assignable() const override { return true; }
  Value assign(EvalCtx& c, Value v) const override {
    FieldScope* fs = fieldScope();
    if (!fs) return noField(name);
    if (!alias) {
      if (!fs->writeField(name, v)) return noField(name);
      return v;
    }
    // AssignNode has already computed v by now, so in an assignment the right-hand side runs
    // before the alias expression and in the caller's work area.
    Value a = alias->eval(c);
    auto prev = fs->selectArea(a);
    if (!prev) return noAlias(a);
    bool ok;
    {
      AreaBack back{fs, *prev};
      ok = fs->writeField(name, v);
    }
    if (!ok) return noField(name);
    return v;
  }
};

// alias->(expr): the expression evaluated with the alias's work area current.
struct AliasExpr final : Node {
  NodeP alias;
  NodeP expr;
  Value eval(EvalCtx& c) const override {
    FieldScope* fs = fieldScope();
    // Evaluated even when there is no field scope, because the error needs the alias to report.
    Value a = alias->eval(c);
    if (!fs) return noAlias(a);
    auto prev = fs->selectArea(a);
    if (!prev) return noAlias(a);
    // Stays in force until the return value has been computed, so the whole expression sees the
    // alias's area; the destructor then switches back.
    AreaBack back{fs, *prev};
    return expr->eval(c);
  }
};

struct Arg {
  NodeP node;  // null: left out
  bool byRef = false;
};

// Evaluates the arguments, runs `call`, then writes by-reference results back.
template <class F>
Value withArgs(EvalCtx& c, const std::vector<Arg>& args, F&& call) {
  // Up to four arguments live on the stack; more go to the vector. The vector is sized once,
  // before data is taken from it, so the pointer stays valid.
  Value inline_[4];
  std::vector<Value> heap;
  Value* data = inline_;
  if (args.size() > 4) {
    heap.resize(args.size());
    data = heap.data();
  }
  uint64_t refs = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    // All arguments are evaluated left to right before the call. A left-out argument keeps its NIL
    // slot, so later arguments do not shift.
    if (args[i].node) data[i] = args[i].node->eval(c);
    // Bit i marks argument i: in f(a, @b) refs is 2. The bound keeps the shift within the 64 bits
    // of the mask, as a wider shift is undefined.
    if (args[i].byRef && i < 64) refs |= uint64_t(1) << i;
  }
  // Args only views the slots, which end with this function, so a callee must not hold on to it.
  Value r = call(Args(std::span<Value>(data, args.size()), refs));
  // By-reference passing is copy in, copy out. The variable keeps its old value during the call
  // and gets the slot's content here, left to right, so in f(@x, @x) the second slot wins. If the
  // call throws, nothing is written back.
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i].byRef && args[i].node) args[i].node->assign(c, data[i]);
  return r;
}

struct Call final : Node {
  std::string name;
  // Set by the parser when the function is already registered, otherwise filled by the first call
  // that finds it. It is mutable because eval is const, and atomic so threads may share the node;
  // if two of them miss together, both just do the lookup.
  mutable std::atomic<const FunctionEntry*> entry{nullptr};
  std::vector<Arg> args;
  Value eval(EvalCtx& c) const override {
    const FunctionEntry* e = entry.load(std::memory_order_relaxed);
    if (!e) {
      e = findFunction(name);
      if (e) entry.store(e, std::memory_order_relaxed);
    }
    // Raised before the arguments are evaluated, so their side effects do not happen when the
    // function is unknown.
    if (!e) {
      ErrorInfo info;
      info.genCode = kErrNoFunc;
      info.operation = name;
      info.description = "Undefined function: " + name;
      info.canSubstitute = true;
      return raise(std::move(info));
    }
    return withArgs(c, args, [e](Args a) { return invoke(*e, a); });
  }
};

// IIF(cond, a, b) and IF(cond, a, b): only the chosen branch is evaluated.
struct IfNode final : Node {
  NodeP cond, then, otherwise;
  Value eval(EvalCtx& c) const override {
    Value k = cond->eval(c);
    // Both spellings, IF and IIF, report a condition of the wrong type under the name IIF.
    bool t = ops::truth(k, "IIF");
    const NodeP& n = t ? then : otherwise;
    // A branch left out, as in IIF(c, 1) with c false, answers NIL.
    return n ? n->eval(c) : Value();
  }
};

struct Send final : Node {
  NodeP target;
  std::string message;
  std::vector<Arg> args;
  Value eval(EvalCtx& c) const override {
    // The receiver is evaluated before the arguments and held in a local, so it stays the same
    // object even if an argument assigns to the variable it came from.
    Value obj = target->eval(c);
    return withArgs(c, args, [&](Args a) { return send(obj, message, a); });
  }
  bool assignable() const override { return args.empty(); }
  // Runs after the right-hand side has been computed, and answers what assignMember returns.
  Value assign(EvalCtx& c, Value v) const override {
    Value obj = target->eval(c);
    return assignMember(obj, message, std::move(v));
  }
};

Value boundError(const Value& a, const Value& idx) {
  ErrorInfo e;
  e.genCode = kErrBound;
  e.operation = "array access";
  e.description = "Bound error: array access";
  e.args = {a, idx};
  e.canSubstitute = true;
  return raise(std::move(e));
}

// The element slot a[i], or nullptr after raising (the answer is in `fallback`).
Value* element(const Value& a, const Value& idx, Value& fallback) {
  // Both parts must fit before arr() is touched: anything but an array with a numeric index is a
  // type error, while a numeric index outside the array is a bound error.
  if (!a.isArray() || !idx.isNum()) {
    fallback = raiseType("array access", {a, idx});
    return nullptr;
  }
  long long i = idx.intOr(0);
  auto& items = a.arr()->items;
  // Indexes start at 1: with three items, 1 to 3 are valid and map to items[0] to items[2], while
  // 0 and 4 raise. The test for i < 1 has to come first, as a negative i would turn into a huge
  // size_t.
  if (i < 1 || size_t(i) > items.size()) {
    fallback = boundError(a, idx);
    return nullptr;
  }
  // The pointer leads into the array's storage and is good only until the array is resized, so
  // callers use it at once and keep their own Value of the array meanwhile.
  return &items[size_t(i - 1)];
}

struct Index final : Node {
  NodeP target, index;
  Value eval(EvalCtx& c) const override {
    Value a = target->eval(c);
    Value i = index->eval(c);
    Value fallback;
    Value* slot = element(a, i, fallback);
    return slot ? *slot : fallback;
  }
  bool assignable() const override { return true; }
  Value assign(EvalCtx& c, Value v) const override {
    Value a = target->eval(c);
    Value i = index->eval(c);
    Value fallback;
    Value* slot = element(a, i, fallback);
    // A failed access stores nothing, and the assignment answers what the error handler returned
    // instead of v.
    if (!slot) return fallback;
    *slot = v;
    return v;
  }
};

// Operators that always need both operands. .AND. and .OR. are missing because they may skip the
// right one and have their own node.
enum class Op { Add, Sub, Mul, Div, Mod, Pow, EqExact, EqLoose, NotEq, Less, LessEq, Greater, GreaterEq, Dollar };

// Shared by binary expressions and compound assignments, so x += 1 follows the same type rules as
// x + 1. Comparisons give a bool, which is wrapped here, while the arithmetic functions return a
// Value that may be an error handler's answer.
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

struct Binary final : Node {
  Op op;
  NodeP l, r;
  Value eval(EvalCtx& c) const override {
    // Separate statements fix the order: the left operand's side effects are finished before the
    // right one starts.
    Value a = l->eval(c);
    Value b = r->eval(c);
    return apply(op, a, b);
  }
};

struct AndOr final : Node {
  bool isAnd;
  NodeP l, r;
  // Stops as soon as the left side decides: false for .AND., true for .OR. The right side is then
  // neither run nor type-checked; otherwise its truth value is the result.
  Value eval(EvalCtx& c) const override {
    const char* name = isAnd ? ".AND." : ".OR.";
    bool a = ops::truth(l->eval(c), name);
    if (isAnd && !a) return Value(false);
    if (!isAnd && a) return Value(true);
    return Value(ops::truth(r->eval(c), name));
  }
};

struct Unary final : Node {
  enum Kind { Neg, Plus, Not } kind;
  NodeP operand;
  Value eval(EvalCtx& c) const override {
    Value v = operand->eval(c);
    switch (kind) {
      case Neg: return ops::negate(v);
      case Not: return ops::logicalNot(v);
      // Changes nothing, but insists on a number, so +"a" raises a type error.
      case Plus: return v.isNum() ? v : raiseType("+", {v});
    }
    return v;
  }
};

struct AssignNode final : Node {
  NodeP target, value;
  std::optional<Op> compound;
  // The right-hand side runs first, and a compound form reads the target only afterwards. With x =
  // 5, x += (x := 1) adds 1 and 1 and stores 2. The result is what assign() answers, which lets a
  // := b := 3 pass the value on.
  Value eval(EvalCtx& c) const override {
    Value v = value->eval(c);
    if (compound) v = apply(*compound, target->eval(c), v);
    return target->assign(c, std::move(v));
  }
};

struct IncDec final : Node {
  NodeP target;
  bool increment, prefix;
  // With x = 5 both forms store 6; ++x answers 6 and x++ answers 5.
  Value eval(EvalCtx& c) const override {
    Value old = target->eval(c);
    Value nv = increment ? ops::add(old, Value(1)) : ops::sub(old, Value(1));
    target->assign(c, nv);
    return prefix ? nv : old;
  }
};

// &name or &(expr): the text compiled and evaluated at run time.
struct MacroNode final : Node {
  NodeP source;
  Value eval(EvalCtx& c) const override {
    Value t = source->eval(c);
    if (!t.isChar()) return raiseType("&", {t});
    // The text runs as a program of its own with no block parameters in reach: in {|x| &("x + 1")}
    // the inner x is looked up as a field or memory variable. It goes through the compile cache,
    // so a repeated text is parsed once.
    return evaluate(t.str());
  }
};

// The program being evaluated, so blocks made from it keep it alive.
thread_local std::shared_ptr<const void> tCurrentProgram;

class CompiledBlock;

struct BlockLit final : Node {
  int params = 0;
  // Not null once parsed: an empty body is given a NIL literal, so eval needs no check.
  std::shared_ptr<Sequence> body;
  // The literal exactly as written, from "{" to "}".
  std::string source;
  Value eval(EvalCtx& c) const override;
};

// The runtime value of a block literal. It points into the tree instead of copying it, so it must
// own a reference to the program, and it shares the environment it was created in to reach the
// enclosing parameters.
class CompiledBlock final : public Block {
 public:
  CompiledBlock(const BlockLit* lit, std::shared_ptr<Env> parent, std::shared_ptr<const void> keepAlive)
      : lit_(lit), parent_(std::move(parent)), keep_(std::move(keepAlive)) {}
  Value eval(Args args) override {
    EvalCtx c;
    // Blocks made inside this one must keep the same program alive.
    std::shared_ptr<const void> previous = tCurrentProgram;
    tCurrentProgram = keep_;
    // Puts the caller's program back on every way out, exceptions included. Without it, blocks the
    // caller makes afterwards would keep the wrong program alive and could be left pointing into a
    // freed tree.
    struct Restore {
      std::shared_ptr<const void> previous;
      ~Restore() { tCurrentProgram = std::move(previous); }
    } restore{std::move(previous)};
    // Each call gets its own environment, so recursive calls do not overwrite each other's
    // parameters, and a block made inside captures the values of this one call.
    c.env = std::make_shared<Env>();
    c.env->vars.resize(size_t(lit_->params));
    // Missing arguments stay NIL and surplus ones are ignored: {|a, b| ...} called with one
    // argument has b = NIL. Assigning to a parameter changes this slot and not the caller's args.
    for (size_t i = 0; i < size_t(lit_->params) && i < args.count(); ++i) c.env->vars[i] = args[i];
    // Links to where the block was written, not to its caller, so outer names are resolved
    // lexically as the parser counted them.
    c.env->parent = parent_;
    return lit_->body->eval(c);
  }
  // The view points into the tree, so it is valid only while this block or another owner keeps the
  // program.
  std::string_view source() const override { return lit_->source; }

 private:
  const BlockLit* lit_;
  std::shared_ptr<Env> parent_;
  std::shared_ptr<const void> keep_;  // the program owning lit_
};

Value BlockLit::eval(EvalCtx& c) const {
  // tCurrentProgram must be the program that owns this node. run() and CompiledBlock::eval see to
  // that by setting it before they evaluate anything.
  return Value(BlockRef(std::make_shared<CompiledBlock>(this, c.env, tCurrentProgram)));
}

// ---------------------------------------------------------------------------
// Parser

class Parser {
 public:
  // toks must come from this same src, because token positions are used to cut block sources out
  // of it.
  Parser(std::string_view src, std::vector<Token> toks) : src_(src), t_(std::move(toks)) {}

  // Demands End after the expression, so trailing text such as the 2 in "1 2" is refused instead
  // of ignored.
  NodeP parseAll() {
    NodeP n = exprList();
    expect(Tok::End, "end of expression");
    return n;
  }

 private:
  // Looking past the end gives the last token, which is End, so the grammar methods can look ahead
  // without range checks.
  const Token& peek(size_t k = 0) const { return t_[std::min(p_ + k, t_.size() - 1)]; }
  bool at(Tok k) const { return peek().kind == k; }
  // Returns a copy, so its text can be used after the position has moved on.
  Token take() { return t_[std::min(p_++, t_.size() - 1)]; }
  bool accept(Tok k) {
    if (at(k)) {
      ++p_;
      return true;
    }
    return false;
  }
  [[noreturn]] void fail(const std::string& what) const {
    // Reports the next token not yet taken, so the moment of the call decides which position the
    // message shows.
    throw SyntaxError{what, peek().pos};
  }
  void expect(Tok k, const char* what) {
    if (!accept(k)) fail(std::string("expected ") + what);
  }

  NodeP exprList() {
    auto seq = std::make_unique<Sequence>();
    seq->items.push_back(expr());
    while (accept(Tok::Comma)) seq->items.push_back(expr());
    // A single expression is returned bare, without a Sequence around it. compileBlock relies on
    // this to recognise a text that is just one block literal.
    if (seq->items.size() == 1) return std::move(seq->items[0]);
    return seq;
  }

  // One expression without top-level commas, for places where a comma separates arguments, items
  // or indexes. Precedence grows from assignment through or, and, not, relation, additive,
  // multiplicative and unary to power and postfix, each level calling the next tighter one.
  NodeP expr() { return assignment(); }

  NodeP assignment() {
    NodeP left = orExpr();
    std::optional<Op> compound;
    switch (peek().kind) {
      case Tok::Assign: break;
      case Tok::PlusAssign: compound = Op::Add; break;
      case Tok::MinusAssign: compound = Op::Sub; break;
      case Tok::StarAssign: compound = Op::Mul; break;
      case Tok::SlashAssign: compound = Op::Div; break;
      case Tok::PercentAssign: compound = Op::Mod; break;
      case Tok::PowerAssign: compound = Op::Pow; break;
      default: return left;
    }
    // Checked before the operator is taken, so the error position is that of the operator. In "a +
    // 1 := 2" the left side is a sum and is refused.
    if (!left->assignable()) fail("assignment to something that is not a variable");
    take();
    auto n = std::make_unique<AssignNode>();
    n->target = std::move(left);
    // The recursion makes assignment group to the right: a := b := 3 is a := (b := 3).
    n->value = assignment();
    n->compound = compound;
    return n;
  }

  NodeP orExpr() {
    NodeP l = andExpr();
    while (accept(Tok::Or)) {
      auto n = std::make_unique<AndOr>();
      n->isAnd = false;
      n->l = std::move(l);
      // Operands come from the tighter level, so a .OR. b .AND. c means a .OR. (b .AND. c).
      n->r = andExpr();
      l = std::move(n);
    }
    return l;
  }

  NodeP andExpr() {
    NodeP l = notExpr();
    while (accept(Tok::And)) {
      auto n = std::make_unique<AndOr>();
      n->isAnd = true;
      n->l = std::move(l);
      n->r = notExpr();
      l = std::move(n);
    }
    return l;
  }

  NodeP notExpr() {
    if (accept(Tok::Not)) {
      auto n = std::make_unique<Unary>();
      n->kind = Unary::Not;
      // Takes a whole relation as operand, so .NOT. a = b means .NOT. (a = b).
      n->operand = notExpr();
      return n;
    }
    return relation();
  }

  // All comparisons and "$" share one level and group to the left: a = b = c compares the result
  // of a = b with c.
  NodeP relation() {
    NodeP l = additive();
    for (;;) {
      Op op;
      switch (peek().kind) {
        case Tok::EqExact: op = Op::EqExact; break;
        case Tok::EqLoose: op = Op::EqLoose; break;
        case Tok::NotEq: op = Op::NotEq; break;
        case Tok::Less: op = Op::Less; break;
        case Tok::LessEq: op = Op::LessEq; break;
        case Tok::Greater: op = Op::Greater; break;
        case Tok::GreaterEq: op = Op::GreaterEq; break;
        case Tok::Dollar: op = Op::Dollar; break;
        default: return l;
      }
      take();
      l = binary(op, std::move(l), additive());
    }
  }

  static NodeP binary(Op op, NodeP l, NodeP r) {
    auto n = std::make_unique<Binary>();
    n->op = op;
    n->l = std::move(l);
    n->r = std::move(r);
    return n;
  }

  // The loop groups to the left, so 10 - 3 - 2 is (10 - 3) - 2 = 5. Recursing for the right side
  // would give 9.
  NodeP additive() {
    NodeP l = multiplicative();
    for (;;) {
      if (accept(Tok::Plus)) l = binary(Op::Add, std::move(l), multiplicative());
      else if (accept(Tok::Minus)) l = binary(Op::Sub, std::move(l), multiplicative());
      else return l;
    }
  }

  // Also groups to the left: 24 / 4 / 2 is 6 / 2 = 3.
  NodeP multiplicative() {
    NodeP l = unary();
    for (;;) {
      if (accept(Tok::Star)) l = binary(Op::Mul, std::move(l), unary());
      else if (accept(Tok::Slash)) l = binary(Op::Div, std::move(l), unary());
      else if (accept(Tok::Percent)) l = binary(Op::Mod, std::move(l), unary());
      else return l;
    }
  }

  NodeP unary() {
    if (accept(Tok::Minus)) {
      auto n = std::make_unique<Unary>();
      n->kind = Unary::Neg;
      // The operand includes a power, so -2 ** 2 is -(2 ** 2) = -4.
      n->operand = unary();
      return n;
    }
    if (accept(Tok::Plus)) {
      auto n = std::make_unique<Unary>();
      n->kind = Unary::Plus;
      n->operand = unary();
      return n;
    }
    // Reached when "!" follows a comparison or arithmetic operator, as in a = !b = c. Here it
    // takes only the operand, giving (a = (!b)) = c, whereas a "!" at the start of a condition is
    // handled by notExpr and covers the whole relation.
    if (at(Tok::Not)) {  // "!" directly before an operand inside arithmetic
      take();
      auto n = std::make_unique<Unary>();
      n->kind = Unary::Not;
      n->operand = unary();
      return n;
    }
    if (at(Tok::Inc) || at(Tok::Dec)) {
      bool inc = take().kind == Tok::Inc;
      NodeP t = unary();
      // Refuses ++5 at compile time, so IncDec can count on a target whose assign() stores.
      if (!t->assignable()) fail("++/-- needs a variable");
      auto n = std::make_unique<IncDec>();
      n->target = std::move(t);
      n->increment = inc;
      n->prefix = true;
      return n;
    }
    return power();
  }

  // Groups to the left: 2 ** 3 ** 2 is (2 ** 3) ** 2 = 64, not 512.
  NodeP power() {
    NodeP l = postfix();
    while (accept(Tok::Power)) l = binary(Op::Pow, std::move(l), postfix());
    return l;
  }

  std::vector<Arg> arguments() {
    // after "(": a comma list where any position may be empty
    std::vector<Arg> args;
    // f() has no arguments at all, which differs from f(,), where two are left out.
    if (accept(Tok::RParen)) return args;
    for (;;) {
      Arg a;
      // Nothing is consumed here. The empty Arg is still pushed, so f(a,) has two arguments, the
      // second with a null node.
      if (at(Tok::Comma) || at(Tok::RParen)) {
        // left out
      } else if (accept(Tok::At)) {
        // Takes just a postfix expression, so @a[1] and @obj:name work while @a + 1 is refused.
        // The target must be assignable because withArgs writes the result back into it.
        a.node = postfix();
        if (!a.node->assignable()) fail("@ needs a variable");
        a.byRef = true;
      } else {
        a.node = expr();
      }
      args.push_back(std::move(a));
      if (accept(Tok::Comma)) continue;
      expect(Tok::RParen, "\")\"");
      return args;
    }
  }

  NodeP postfix() {
    NodeP n = primary();
    for (;;) {
      if (accept(Tok::LBracket)) {
        for (;;) {
          auto ix = std::make_unique<Index>();
          // The expression so far becomes the target of the next index, so a[1, 2] builds the same
          // tree as a[1][2].
          ix->target = std::move(n);
          ix->index = expr();
          n = std::move(ix);
          if (accept(Tok::Comma)) continue;
          expect(Tok::RBracket, "\"]\"");
          break;
        }
      } else if (accept(Tok::Colon)) {
        if (!at(Tok::Ident)) fail("expected a message name after \":\"");
        auto s = std::make_unique<Send>();
        s->target = std::move(n);
        s->message = take().text;
        // Without parentheses the message is sent with no arguments, and the node can also serve
        // as an assignment target.
        if (accept(Tok::LParen)) s->args = arguments();
        n = std::move(s);
      } else if (at(Tok::Inc) || at(Tok::Dec)) {
        // The token is left for the caller. The new IncDec node is not assignable either, so a
        // second ++ in x++ ++ ends here as well.
        if (!n->assignable()) return n;
        bool inc = take().kind == Tok::Inc;
        auto d = std::make_unique<IncDec>();
        d->target = std::move(n);
        d->increment = inc;
        d->prefix = false;
        n = std::move(d);
      } else {
        return n;
      }
    }
  }

  NodeP identifier(const std::string& name) {
    // Searches from the innermost block outwards, so an inner parameter hides an outer one of the
    // same name. depth counts scopes exactly as lookupVar counts environments; both must grow by
    // one per block, even for a block without parameters.
    for (int depth = 0, s = int(scopes_.size()) - 1; s >= 0; --s, ++depth) {
      const auto& names = scopes_[size_t(s)];
      for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return std::make_unique<ParamRef>(depth, int(i));
    }
    return std::make_unique<AmbientRef>(name);
  }

  NodeP aliased(NodeP aliasNode, const std::string* aliasName) {
    // after "->"
    if (accept(Tok::LParen)) {
      auto a = std::make_unique<AliasExpr>();
      a->alias = std::move(aliasNode);
      a->expr = exprList();
      expect(Tok::RParen, "\")\"");
      return a;
    }
    if (!at(Tok::Ident)) fail("expected a field name after \"->\"");
    std::string field = take().text;
    // M->x and MEMVAR->x skip the field lookup that a plain x does first. aliasName is null for
    // (expr)->x, whose alias is known only at run time.
    if (aliasName && (*aliasName == "M" || *aliasName == "MEMVAR")) return std::make_unique<MemvarRef>(field);
    auto f = std::make_unique<FieldRef>();
    // FIELD->x leaves alias null, which means the current work area. For CUST->x the literal
    // "CUST" is kept and selected at run time.
    if (!(aliasName && (*aliasName == "FIELD" || *aliasName == "_FIELD"))) f->alias = std::move(aliasNode);
    f->name = field;
    return f;
  }

  NodeP primary() {
    const Token& t = peek();
    switch (t.kind) {
      case Tok::Number: {
        std::string s = take().text;
        size_t dot = s.find('.');
        // Keeps the number of decimals as written: "1.50" has its dot at 1 and length 4, so dec is
        // 2; "1." and "1" give 0.
        int dec = dot == std::string::npos ? 0 : int(s.size() - dot - 1);
        return std::make_unique<Literal>(Value::number(std::strtod(s.c_str(), nullptr), dec));
      }
      case Tok::String: return std::make_unique<Literal>(Value(take().text));
      case Tok::True: take(); return std::make_unique<Literal>(Value(true));
      case Tok::False: take(); return std::make_unique<Literal>(Value(false));
      case Tok::Nil: take(); return std::make_unique<Literal>(Value());
      case Tok::LParen: {
        take();
        NodeP n = exprList();
        expect(Tok::RParen, "\")\"");
        // The parentheses may turn out to hold a computed alias, which shows only when "->"
        // follows.
        if (accept(Tok::Arrow)) return aliased(std::move(n), nullptr);
        return n;
      }
      case Tok::LBrace: return braces();
      case Tok::Amp: {
        take();
        auto m = std::make_unique<MacroNode>();
        if (accept(Tok::LParen)) {
          m->source = expr();
          expect(Tok::RParen, "\")\"");
        } else if (at(Tok::Ident)) {
          // The name is resolved now, so &p inside a block can take its text from the parameter p,
          // although the text itself cannot see parameters.
          m->source = identifier(take().text);
        } else {
          fail("expected a name or \"(\" after \"&\"");
        }
        return m;
      }
      case Tok::Ident: {
        std::string name = take().text;
        // Tested before anything else, so a name in front of "->" is an alias even if a block
        // parameter has the same name.
        if (accept(Tok::Arrow)) {
          auto aliasNode = std::make_unique<Literal>(Value(name));
          return aliased(std::move(aliasNode), &name);
        }
        if (accept(Tok::LParen)) {
          // Only the call form is special; without "(" IF and IIF are ordinary names. They cannot
          // be normal calls, as withArgs would evaluate both branches.
          if (name == "IIF" || name == "IF") {
            auto n = std::make_unique<IfNode>();
            std::vector<Arg> args = arguments();
            if (args.empty() || !args[0].node) fail("IIF needs a condition");
            n->cond = std::move(args[0].node);
            if (args.size() > 1) n->then = std::move(args[1].node);
            if (args.size() > 2) n->otherwise = std::move(args[2].node);
            return n;
          }
          auto c = std::make_unique<Call>();
          c->name = name;
          // May be null if the function is not registered yet; Call::eval then looks again at run
          // time, so this is not a syntax error.
          c->entry = findFunction(name);
          c->args = arguments();
          return c;
        }
        return identifier(name);
      }
      case Tok::End: fail("unexpected end of expression");
      default: fail("unexpected symbol");
    }
  }

  // "{" followed by "|" starts a block, anything else an array. The two bars of {|| ...} are
  // separate Pipe tokens, which gives the empty parameter list.
  NodeP braces() {
    size_t start = peek().pos;
    expect(Tok::LBrace, "\"{\"");
    if (accept(Tok::Pipe)) {
      std::vector<std::string> names;
      if (!accept(Tok::Pipe)) {
        for (;;) {
          if (!at(Tok::Ident)) fail("expected a parameter name");
          names.push_back(take().text);
          if (accept(Tok::Comma)) continue;
          expect(Tok::Pipe, "\"|\"");
          break;
        }
      }
      // Must happen before the body is parsed, so that its names resolve to these parameters, and
      // be undone after it. A syntax error in between leaves the scope pushed, which does no harm
      // because the parser is then discarded.
      scopes_.push_back(names);
      auto lit = std::make_unique<BlockLit>();
      lit->params = int(names.size());
      lit->body = std::make_shared<Sequence>();
      if (!at(Tok::RBrace)) {
        lit->body->items.push_back(expr());
        while (accept(Tok::Comma)) lit->body->items.push_back(expr());
      } else {
        lit->body->items.push_back(std::make_unique<Literal>(Value()));
      }
      // Noted before "}" is taken, while peek() still shows it. For "{|x| x}" start is 0 and
      // endPos is 6, so the source has 7 characters, both braces included.
      size_t endPos = peek().pos;
      expect(Tok::RBrace, "\"}\"");
      scopes_.pop_back();
      lit->source = std::string(src_.substr(start, endPos + 1 - start));
      return lit;
    }
    auto arr = std::make_unique<ArrayLit>();
    if (accept(Tok::RBrace)) return arr;
    for (;;) {
      // Each comma separates two positions, so {1,} has two items, the second NIL, and {,} has two
      // NILs. {} was already answered above as an empty array.
      if (at(Tok::Comma) || at(Tok::RBrace)) arr->items.push_back(nullptr);
      else arr->items.push_back(expr());
      if (accept(Tok::Comma)) continue;
      expect(Tok::RBrace, "\"}\"");
      return arr;
    }
  }

  std::string_view src_;
  std::vector<Token> t_;
  size_t p_ = 0;
  // Parameter names of the blocks now being parsed, the innermost last.
  std::vector<std::vector<std::string>> scopes_;
};

}  // namespace

// Owns the tree. Blocks hold raw pointers into it, so it must live as long as the longest-lived
// block made from it; their shared references see to that.
class Program {
 public:
  std::string source;
  NodeP root;
  bool failed = false;  // did not compile; root holds the error block's answer
};

namespace {

ProgramRef compileUncached(std::string_view text) {
  auto prog = std::make_shared<Program>();
  prog->source = std::string(text);
  try {
    // Lexer and parser view the program's own copy, so the caller's text need not outlive this
    // call. Nodes keep strings of their own.
    Lexer lx(prog->source);
    Parser ps(prog->source, lx.run());
    prog->root = ps.parseAll();
  } catch (const SyntaxError& e) {
    ErrorInfo info;
    info.genCode = kErrSyntax;
    info.subSystem = "MACRO";
    info.operation = prog->source;
    // Positions are zero-based inside and shown one-based, so an error at the first character
    // reads "position 1".
    info.description = "Syntax error: " + e.message + " at position " + std::to_string(e.pos + 1) + " in \"" +
                       prog->source + "\"";
    info.args = {Value(prog->source)};
    info.canSubstitute = true;
    // A returning error block makes the program stand for its answer.
    Value answer = raise(std::move(info));
    auto failed = std::make_shared<Program>();
    failed->source = prog->source;
    failed->root = std::make_unique<Literal>(answer);
    // Tells compile() not to cache this program, since its root is one handler's answer and not
    // the meaning of the text.
    failed->failed = true;
    return failed;
  }
  return prog;
}

struct Cache {
  std::unordered_map<std::string, ProgramRef> map;
};

}  // namespace

ProgramRef compile(std::string_view text) {
  // One cache per thread needs no lock; the price is that each thread compiles a text for itself.
  thread_local Cache cache;
  // The key is the exact text, so "a+b" and "a + b" are compiled and stored separately.
  auto it = cache.map.find(std::string(text));
  if (it != cache.map.end()) return it->second;
  ProgramRef p = compileUncached(text);
  // Only programs that compiled go into the cache; a failed text raises each time.
  if (!p->failed) {
    // Limits memory by dropping everything at once. Programs still running or held by blocks
    // survive through their own references and are merely compiled again when next asked for.
    if (cache.map.size() > 20000) cache.map.clear();
    cache.map.emplace(std::string(text), p);
  }
  return p;
}

Value run(const ProgramRef& p) {
  EvalCtx c;
  std::shared_ptr<const void> previous = std::move(tCurrentProgram);
  // Also holds a reference of its own, so the program survives the run even if the cache is
  // cleared by a nested compile.
  tCurrentProgram = p;
  // Runs can nest, as a macro inside an expression starts another one, so the outer program has to
  // be put back afterwards, also when an exception passes through.
  struct Restore {
    std::shared_ptr<const void>& slot;
    std::shared_ptr<const void> previous;
    ~Restore() { slot = std::move(previous); }
  } restore{tCurrentProgram, std::move(previous)};
  return p->root->eval(c);
}

Value evaluate(std::string_view text) { return run(compile(text)); }

// Accepts both forms: a text that is one block literal gives that block, with its parameters,
// while another text becomes the body of a new block that ignores its arguments. "{|x| x + 1}"
// takes the first way, "a + 1" the second.
BlockRef compileBlock(std::string_view text) {
  ProgramRef p = compile(text);
  if (dynamic_cast<const BlockLit*>(p->root.get())) {
    Value v = run(p);
    if (v.isBlock()) return v.block();
  }
  // The lambda holds p, so the program lives as long as the block. A text that failed to compile
  // also ends here, and its block answers what the error handler returned.
  return makeBlock([p](Args) { return run(p); });
}

// The view is valid only while some reference keeps the program alive.
std::string_view sourceOf(const ProgramRef& p) { return p->source; }

}  // namespace lk::macro
