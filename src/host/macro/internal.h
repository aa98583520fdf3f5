#pragma once
// What the three parts of the expression compiler share: the tokens the lexer
// (lexer.cpp) hands the parser (parser.cpp), and the syntax tree the parser
// builds and the evaluator (eval.cpp) runs. Nobody outside this folder uses it.
//
// A program's tree lives in the program's arena and is never changed after
// parsing, except for the caches some nodes keep (atomics, so a block shared
// by threads stays sound).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/macro/plain_shape.h"
#include "host/value/value.h"

namespace lk::macro {

namespace detail {

// ---------------------------------------------------------------------------
// Tokens

enum class Tok : uint8_t {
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

struct Token {
  Tok kind = Tok::End;
  // Identifier (as written), text contents without quotes, number as written.
  std::string_view text;
  size_t pos = 0;
};

// A text the compiler refuses: a syntax error, or one nested too deeply.
struct CompileError {
  int genCode;
  std::string message;
  size_t pos;
};

// Reads tokens one at a time. Throws CompileError.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}
  Token next();

 private:
  bool dottedWordAt(size_t dot) const;
  Tok punct();

  std::string_view s_;
  size_t i_ = 0;
  Tok last_ = Tok::End;  // decides whether "[" opens a text or an index
};

// Case-insensitive comparison with an upper-case ASCII word.
bool sameWord(std::string_view text, std::string_view upperWord);

// ---------------------------------------------------------------------------
// Arena: the nodes of one program, freed together.

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  void* allocate(size_t size, size_t align);
  // A new object in the arena. Its destructor runs with the arena's when the
  // type says it holds something (kHolds: a Value, a string); the nodes that
  // hold only views, spans and atomics into the arena need none.
  template <class T, class... A>
  T* make(A&&... a) {
    T* p = new (allocate(sizeof(T), alignof(T))) T(std::forward<A>(a)...);
    if constexpr (T::kHolds) {
      auto* d = new (allocate(sizeof(Dtor), alignof(Dtor))) Dtor{[](void* q) { static_cast<T*>(q)->~T(); }, p, dtors_};
      dtors_ = d;
    }
    return p;
  }
  // A copy of a span of trivially copyable items.
  template <class T>
  std::span<T> copy(std::span<const T> items) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (items.empty()) return {};
    T* p = static_cast<T*>(allocate(sizeof(T) * items.size(), alignof(T)));
    for (size_t i = 0; i < items.size(); ++i) new (p + i) T(items[i]);
    return {p, items.size()};
  }
  std::string_view copy(std::string_view s);

 private:
  struct Dtor {
    void (*fn)(void*);
    void* p;
    Dtor* next;
  };
  struct Chunk {
    Chunk* next;
  };
  alignas(16) unsigned char first_[768];
  unsigned char* cur_ = first_;
  unsigned char* end_ = first_ + sizeof(first_);
  Chunk* chunks_ = nullptr;
  Dtor* dtors_ = nullptr;
};

// ---------------------------------------------------------------------------
// Evaluation

// The parameters of one block invocation, chained to the enclosing block's.
// Held on the stack unless blocks made inside may keep it.
struct Env {
  Value* vars = nullptr;
  size_t count = 0;
  Env* parent = nullptr;
  std::shared_ptr<Env> keepParent;  // held envs only
  std::unique_ptr<Value[]> own;     // held envs only
};

struct EvalCtx {
  Env* env = nullptr;
  std::shared_ptr<Env> held;    // env, when blocks made here may keep it
  const ProgramRef* program;  // keeps the tree alive for blocks made here
};

struct Node {
  // Whether the node holds memory of its own (see Arena::make); a node type
  // with a member that owns anything sets it.
  static constexpr bool kHolds = false;
  virtual ~Node() = default;
  virtual Value eval(EvalCtx& c) const = 0;
  // Assignment targets answer true and take assign().
  virtual bool assignable() const { return false; }
  virtual Value assign(EvalCtx&, Value v) const { return v; }
};

enum class Op : uint8_t { Add, Sub, Mul, Div, Mod, Pow, EqExact, EqLoose, NotEq, Less, LessEq, Greater, GreaterEq, Dollar };

struct Literal final : Node {
  static constexpr bool kHolds = true;
  Value v;
  explicit Literal(Value x) : v(std::move(x)) {}
  Value eval(EvalCtx&) const override;
};

struct ArrayLit final : Node {
  std::span<Node*> items;  // null: left out
  Value eval(EvalCtx& c) const override;
};

struct Sequence final : Node {
  std::span<Node*> items;
  Value eval(EvalCtx& c) const override;
};

struct ParamRef final : Node {
  int depth, index;
  ParamRef(int d, int i) : depth(d), index(i) {}
  Value eval(EvalCtx& c) const override;
  bool assignable() const override { return true; }
  Value assign(EvalCtx& c, Value v) const override;
};

// An identifier that is not a block parameter: a field of the current work
// area, else a memory variable.
struct AmbientRef final : Node {
  std::string_view name;  // upper case
  mutable FieldCache field;
  explicit AmbientRef(std::string_view n) : name(n) {}
  Value eval(EvalCtx& c) const override;
  bool assignable() const override { return true; }
  Value assign(EvalCtx& c, Value v) const override;
};

struct MemvarRef final : Node {
  std::string_view name;
  explicit MemvarRef(std::string_view n) : name(n) {}
  Value eval(EvalCtx& c) const override;
  bool assignable() const override { return true; }
  Value assign(EvalCtx& c, Value v) const override;
};

// FIELD->name, or alias->name / (expr)->name when alias is set.
struct FieldRef final : Node {
  Node* alias = nullptr;  // null: the current work area
  std::string_view name;
  mutable FieldCache field;
  Value eval(EvalCtx& c) const override;
  bool assignable() const override { return true; }
  Value assign(EvalCtx& c, Value v) const override;
};

// alias->(expr): the expression evaluated with the alias's work area current.
struct AliasExpr final : Node {
  Node* alias = nullptr;
  Node* expr = nullptr;
  Value eval(EvalCtx& c) const override;
};

struct Arg {
  Node* node = nullptr;  // null: left out
  bool byRef = false;
};

struct Call final : Node {
  std::string_view name;
  // Found at compile time when the function exists then; else looked up at
  // each call until it is registered. Entries never move, so this stays right.
  mutable std::atomic<const FunctionEntry*> entry{nullptr};
  std::span<Arg> args;
  Value eval(EvalCtx& c) const override;
};

// IIF(cond, a, b) and IF(cond, a, b): only the chosen branch is evaluated.
struct IfNode final : Node {
  Node *cond = nullptr, *then = nullptr, *otherwise = nullptr;
  Value eval(EvalCtx& c) const override;
};

struct Send final : Node {
  Node* target = nullptr;
  std::string_view message;
  std::span<Arg> args;
  bool hasArgs = false;
  Value eval(EvalCtx& c) const override;
  bool assignable() const override { return !hasArgs; }
  Value assign(EvalCtx& c, Value v) const override;
};

struct Index final : Node {
  Node *target = nullptr, *index = nullptr;
  Value eval(EvalCtx& c) const override;
  bool assignable() const override { return true; }
  Value assign(EvalCtx& c, Value v) const override;
};

// operand op operand op ... of one precedence level, left to right; a long
// chain is one node, so evaluating it does not recurse per term.
struct Chain final : Node {
  struct Link {
    Op op;
    Node* operand;
  };
  Node* first = nullptr;
  std::span<Link> rest;
  Value eval(EvalCtx& c) const override;
};

// a .AND. b .AND. ... (or .OR.), short-circuit, left to right.
struct Logic final : Node {
  bool isAnd = true;
  std::span<Node*> terms;
  Value eval(EvalCtx& c) const override;
};

struct Unary final : Node {
  enum Kind { Neg, Plus, Not } kind = Neg;
  Node* operand = nullptr;
  Value eval(EvalCtx& c) const override;
};

struct AssignNode final : Node {
  Node *target = nullptr, *value = nullptr;
  std::optional<Op> compound;
  Value eval(EvalCtx& c) const override;
};

struct IncDec final : Node {
  Node* target = nullptr;
  bool increment = true, prefix = true;
  Value eval(EvalCtx& c) const override;
};

// &name or &(expr): the text compiled and evaluated at run time.
struct MacroNode final : Node {
  Node* source = nullptr;
  Value eval(EvalCtx& c) const override;
};

struct BlockLit final : Node {
  int params = 0;
  int weight = 1;         // evaluation depth one invocation may use
  bool captures = false;  // blocks made inside keep its parameters
  Node* body = nullptr;
  std::string_view source;
  Value eval(EvalCtx& c) const override;
};

Value apply(Op op, const Value& a, const Value& b);

}  // namespace detail

class Program {
 public:
  std::string_view source;  // in the arena
  detail::Node* root = nullptr;
  int weight = 1;       // evaluation depth one run may use
  bool failed = false;  // did not compile; root holds the error block's answer
  detail::Arena arena;
  // The plain shape (plain_shape.cpp), worked out when first asked for;
  // null when the text has none.
  mutable std::once_flag shapeOnce;
  mutable std::unique_ptr<PlainShape> shape;
};

namespace detail {
// Parses a text into a program (the compiler proper, without the cache).
ProgramRef parse(std::string_view text);
// The program of a block compileBlock made from a text without braces, or null.
const Program* programOf(const Block& block);
}  // namespace detail

}  // namespace lk::macro
