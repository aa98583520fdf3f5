// The expression parser: tokens become a syntax tree in the program's arena;
// compile() keeps what it made per thread by text.
//
// Recursive descent, one function per precedence level. Operators of one
// level make one Chain (or Logic) node however many terms follow, so neither
// parsing nor evaluating a long chain recurses per term; what does recurse
// (parentheses, calls, arrays, blocks, prefix operators, assignments) counts
// nesting levels and refuses a text nested deeper than the stack allows.

#include <charconv>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "host/macro/internal.h"
#include "host/text/text.h"
#include "host/value/raise.h"

namespace lk::macro {
namespace detail {

namespace {

// Deep enough for any expression a person or the library writes, and well
// inside the machine stack (a debug build with the address sanitizer uses
// several times the stack per level that a release build does).
constexpr int kMaxNesting = 200;

// Lists under construction; shared by nested constructs as stacks, each
// taking back what it pushed once the list is copied into the arena.
struct Scratch {
  std::vector<Node*> nodes;
  std::vector<Chain::Link> links;
  std::vector<Arg> args;
  std::vector<std::string_view> names;
  void clear() {
    nodes.clear();
    links.clear();
    args.clear();
    names.clear();
  }
};

std::optional<Op> relationOp(Tok k) {
  switch (k) {
    case Tok::EqExact: return Op::EqExact;
    case Tok::EqLoose: return Op::EqLoose;
    case Tok::NotEq: return Op::NotEq;
    case Tok::Less: return Op::Less;
    case Tok::LessEq: return Op::LessEq;
    case Tok::Greater: return Op::Greater;
    case Tok::GreaterEq: return Op::GreaterEq;
    case Tok::Dollar: return Op::Dollar;
    default: return std::nullopt;
  }
}

std::optional<Op> additiveOp(Tok k) {
  if (k == Tok::Plus) return Op::Add;
  if (k == Tok::Minus) return Op::Sub;
  return std::nullopt;
}

std::optional<Op> multiplicativeOp(Tok k) {
  if (k == Tok::Star) return Op::Mul;
  if (k == Tok::Slash) return Op::Div;
  if (k == Tok::Percent) return Op::Mod;
  return std::nullopt;
}

std::optional<Op> powerOp(Tok k) {
  if (k == Tok::Power) return Op::Pow;
  return std::nullopt;
}

class Parser {
 public:
  Parser(std::string_view src, Arena& arena, Scratch& scratch) : src_(src), arena_(arena), s_(scratch), lex_(src) {
    tok_ = lex_.next();
  }

  Node* parseAll() {
    Node* n = exprList();
    expect(Tok::End, "end of expression");
    return n;
  }
  // How deep evaluating the text outside its blocks may go.
  int weight() const { return maxSeen_ + 1; }

 private:
  struct Scope {
    std::span<std::string_view> names;
    BlockLit* block;
  };

  // One level of nesting while it lives.
  class Nest {
   public:
    explicit Nest(Parser& p) : p_(p) { p.deeper(); }
    ~Nest() { --p_.depth_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Parser& p_;
  };

  // One level deeper; the caller takes it back.
  void deeper() {
    if (++depth_ > kMaxNesting)
      throw CompileError{kErrComplexity, "nested deeper than " + std::to_string(kMaxNesting) + " levels", tok_.pos};
    if (depth_ > maxSeen_) maxSeen_ = depth_;
  }

  bool at(Tok k) const { return tok_.kind == k; }
  Token take() {
    Token t = tok_;
    tok_ = lex_.next();
    return t;
  }
  bool accept(Tok k) {
    if (!at(k)) return false;
    take();
    return true;
  }
  [[noreturn]] void fail(const std::string& what) const { throw CompileError{kErrSyntax, what, tok_.pos}; }
  void expect(Tok k, const char* what) {
    if (!accept(k)) fail(std::string("expected ") + what);
  }

  // An upper-case copy of a name, kept in the arena.
  std::string_view name(std::string_view text) {
    char* p = static_cast<char*>(arena_.allocate(text.size(), 1));
    for (size_t i = 0; i < text.size(); ++i) p[i] = text::upperAscii(text[i]);
    return {p, text.size()};
  }

  template <class T>
  std::span<T> takeFrom(std::vector<T>& stack, size_t mark) {
    std::span<T> out = arena_.copy(std::span<const T>(stack.data() + mark, stack.size() - mark));
    stack.resize(mark);
    return out;
  }

  Node* exprList() {
    Node* first = expr();
    if (!at(Tok::Comma)) return first;
    size_t mark = s_.nodes.size();
    s_.nodes.push_back(first);
    while (accept(Tok::Comma)) {
      Node* n = expr();
      s_.nodes.push_back(n);
    }
    auto* seq = arena_.make<Sequence>();
    seq->items = takeFrom(s_.nodes, mark);
    return seq;
  }

  Node* expr() {
    Nest nest(*this);
    return assignment();
  }

  Node* assignment() {
    Node* left = orExpr();
    std::optional<Op> compound;
    switch (tok_.kind) {
      case Tok::Assign: break;
      case Tok::PlusAssign: compound = Op::Add; break;
      case Tok::MinusAssign: compound = Op::Sub; break;
      case Tok::StarAssign: compound = Op::Mul; break;
      case Tok::SlashAssign: compound = Op::Div; break;
      case Tok::PercentAssign: compound = Op::Mod; break;
      case Tok::PowerAssign: compound = Op::Pow; break;
      default: return left;
    }
    if (!left->assignable()) fail("assignment to something that is not a variable");
    take();
    auto* n = arena_.make<AssignNode>();
    n->target = left;
    n->value = expr();  // right to left
    n->compound = compound;
    return n;
  }

  Node* logic(bool isAnd) {
    Tok op = isAnd ? Tok::And : Tok::Or;
    Node* first = isAnd ? notExpr() : logic(true);
    if (!at(op)) return first;
    size_t mark = s_.nodes.size();
    s_.nodes.push_back(first);
    while (accept(op)) {
      Node* n = isAnd ? notExpr() : logic(true);
      s_.nodes.push_back(n);
    }
    auto* l = arena_.make<Logic>();
    l->isAnd = isAnd;
    l->terms = takeFrom(s_.nodes, mark);
    return l;
  }
  Node* orExpr() { return logic(false); }

  Node* notExpr() {
    if (!at(Tok::Not)) return chain(&Parser::additiveChain, relationOp);
    Nest nest(*this);
    take();
    auto* n = arena_.make<Unary>();
    n->kind = Unary::Not;
    n->operand = notExpr();
    return n;
  }

  // operand (op operand)* over one precedence level.
  Node* chain(Node* (Parser::*operand)(), std::optional<Op> (*opOf)(Tok)) {
    Node* first = (this->*operand)();
    std::optional<Op> op = opOf(tok_.kind);
    if (!op) return first;
    size_t mark = s_.links.size();
    while (op) {
      take();
      Node* r = (this->*operand)();
      s_.links.push_back({*op, r});
      op = opOf(tok_.kind);
    }
    auto* c = arena_.make<Chain>();
    c->first = first;
    c->rest = takeFrom(s_.links, mark);
    return c;
  }
  Node* additiveChain() { return chain(&Parser::multiplicativeChain, additiveOp); }
  Node* multiplicativeChain() { return chain(&Parser::powerChain, multiplicativeOp); }
  Node* powerChain() { return chain(&Parser::unary, powerOp); }

  // Prefix operators bind tighter than **: -2 ** 2 is (-2) ** 2.
  Node* unary() {
    Unary::Kind kind;
    switch (tok_.kind) {
      case Tok::Minus: kind = Unary::Neg; break;
      case Tok::Plus: kind = Unary::Plus; break;
      case Tok::Not: kind = Unary::Not; break;  // "!" directly before an operand inside arithmetic
      case Tok::Inc:
      case Tok::Dec: {
        Nest nest(*this);
        bool inc = take().kind == Tok::Inc;
        Node* t = unary();
        if (!t->assignable()) fail("++/-- needs a variable");
        auto* n = arena_.make<IncDec>();
        n->target = t;
        n->increment = inc;
        n->prefix = true;
        return n;
      }
      default: return postfix();
    }
    Nest nest(*this);
    take();
    auto* n = arena_.make<Unary>();
    n->kind = kind;
    n->operand = unary();
    return n;
  }

  // After "(": a comma list where any position may be left out.
  std::span<Arg> arguments() {
    if (accept(Tok::RParen)) return {};
    size_t mark = s_.args.size();
    for (;;) {
      Arg a;
      if (at(Tok::Comma) || at(Tok::RParen)) {
        // left out
      } else if (accept(Tok::At)) {
        Nest nest(*this);
        a.node = postfix();
        if (!a.node->assignable()) fail("@ needs a variable");
        a.byRef = true;
      } else {
        a.node = expr();
      }
      s_.args.push_back(a);
      if (accept(Tok::Comma)) continue;
      expect(Tok::RParen, "\")\"");
      return takeFrom(s_.args, mark);
    }
  }

  // Each postfix operator nests the tree one level deeper (a[1][1]... is
  // evaluated inside out), so each counts as a level until the operand ends.
  Node* postfix() {
    Node* n = primary();
    struct Levels {
      Parser& p;
      int n = 0;
      ~Levels() { p.depth_ -= n; }
      void add() {
        p.deeper();
        ++n;
      }
    } levels{*this};
    for (;;) {
      if (at(Tok::LBracket) || at(Tok::Colon) || at(Tok::Inc) || at(Tok::Dec)) levels.add();
      if (accept(Tok::LBracket)) {
        for (;;) {
          auto* ix = arena_.make<Index>();
          ix->target = n;
          ix->index = expr();
          n = ix;
          if (accept(Tok::Comma)) continue;
          expect(Tok::RBracket, "\"]\"");
          break;
        }
      } else if (accept(Tok::Colon)) {
        if (!at(Tok::Ident)) fail("expected a message name after \":\"");
        auto* s = arena_.make<Send>();
        s->target = n;
        s->message = name(take().text);
        if (accept(Tok::LParen)) {
          s->hasArgs = true;
          s->args = arguments();
        }
        n = s;
      } else if (at(Tok::Inc) || at(Tok::Dec)) {
        if (!n->assignable()) return n;
        bool inc = take().kind == Tok::Inc;
        auto* d = arena_.make<IncDec>();
        d->target = n;
        d->increment = inc;
        d->prefix = false;
        n = d;
      } else {
        return n;
      }
    }
  }

  Node* identifier(std::string_view upper) {
    for (int depth = 0, s = int(scopes_.size()) - 1; s >= 0; --s, ++depth) {
      const auto& names = scopes_[size_t(s)].names;
      for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == upper) return arena_.make<ParamRef>(depth, int(i));
    }
    return arena_.make<AmbientRef>(upper);
  }

  // After "->"; aliasText is the alias as written when it was a name.
  Node* aliased(Node* aliasNode, std::string_view aliasText) {
    if (accept(Tok::LParen)) {
      auto* a = arena_.make<AliasExpr>();
      a->alias = aliasNode;
      a->expr = exprList();
      expect(Tok::RParen, "\")\"");
      return a;
    }
    if (!at(Tok::Ident)) fail("expected a field name after \"->\"");
    std::string_view field = name(take().text);
    if (sameWord(aliasText, "M") || sameWord(aliasText, "MEMVAR")) return arena_.make<MemvarRef>(field);
    auto* f = arena_.make<FieldRef>();
    if (!(sameWord(aliasText, "FIELD") || sameWord(aliasText, "_FIELD"))) f->alias = aliasNode;
    f->name = field;
    return f;
  }

  Node* number(std::string_view s) {
    double v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    size_t dot = s.find('.');
    int dec = dot == std::string_view::npos ? 0 : int(s.size() - dot - 1);
    return arena_.make<Literal>(Value::number(v, dec));
  }

  Node* primary() {
    switch (tok_.kind) {
      case Tok::Number: return number(take().text);
      case Tok::String: return arena_.make<Literal>(Value(take().text));
      case Tok::True: take(); return arena_.make<Literal>(Value(true));
      case Tok::False: take(); return arena_.make<Literal>(Value(false));
      case Tok::Nil: take(); return arena_.make<Literal>(Value());
      case Tok::LParen: {
        take();
        Node* n = exprList();
        expect(Tok::RParen, "\")\"");
        if (accept(Tok::Arrow)) return aliased(n, {});
        return n;
      }
      case Tok::LBrace: return braces();
      case Tok::Amp: {
        take();
        auto* m = arena_.make<MacroNode>();
        if (accept(Tok::LParen)) {
          m->source = expr();
          expect(Tok::RParen, "\")\"");
        } else if (at(Tok::Ident)) {
          m->source = identifier(name(take().text));
        } else {
          fail("expected a name or \"(\" after \"&\"");
        }
        return m;
      }
      case Tok::Ident: {
        std::string_view text = take().text;
        if (accept(Tok::Arrow)) return aliased(arena_.make<Literal>(Value(name(text))), text);
        if (accept(Tok::LParen)) {
          if (sameWord(text, "IIF") || sameWord(text, "IF")) {
            std::span<Arg> args = arguments();
            if (args.empty() || !args[0].node) fail("IIF needs a condition");
            auto* n = arena_.make<IfNode>();
            n->cond = args[0].node;
            if (args.size() > 1) n->then = args[1].node;
            if (args.size() > 2) n->otherwise = args[2].node;
            return n;
          }
          auto* c = arena_.make<Call>();
          c->name = name(text);
          c->entry.store(findFunction(c->name), std::memory_order_relaxed);
          c->args = arguments();
          return c;
        }
        return identifier(name(text));
      }
      case Tok::End: fail("unexpected end of expression");
      default: fail("unexpected symbol");
    }
  }

  Node* braces() {
    size_t start = tok_.pos;
    expect(Tok::LBrace, "\"{\"");
    if (accept(Tok::Pipe)) return block(start);
    auto* arr = arena_.make<ArrayLit>();
    if (accept(Tok::RBrace)) return arr;
    size_t mark = s_.nodes.size();
    for (;;) {
      Node* n = at(Tok::Comma) || at(Tok::RBrace) ? nullptr : expr();
      s_.nodes.push_back(n);
      if (accept(Tok::Comma)) continue;
      expect(Tok::RBrace, "\"}\"");
      arr->items = takeFrom(s_.nodes, mark);
      return arr;
    }
  }

  // After "{|".
  Node* block(size_t start) {
    size_t mark = s_.names.size();
    if (!accept(Tok::Pipe)) {
      for (;;) {
        if (!at(Tok::Ident)) fail("expected a parameter name");
        s_.names.push_back(name(take().text));
        if (accept(Tok::Comma)) continue;
        expect(Tok::Pipe, "\"|\"");
        break;
      }
    }
    auto* lit = arena_.make<BlockLit>();
    // The enclosing block's parameters may be kept by this one.
    if (!scopes_.empty()) scopes_.back().block->captures = true;
    scopes_.push_back({takeFrom(s_.names, mark), lit});
    lit->params = int(scopes_.back().names.size());
    int outerMax = maxSeen_;
    maxSeen_ = depth_;
    lit->body = at(Tok::RBrace) ? arena_.make<Literal>(Value()) : exprList();
    lit->weight = maxSeen_ - depth_ + 1;
    // Making the block does not evaluate its body.
    maxSeen_ = outerMax;
    size_t endPos = tok_.pos;
    expect(Tok::RBrace, "\"}\"");
    scopes_.pop_back();
    lit->source = src_.substr(start, endPos + 1 - start);
    return lit;
  }

  std::string_view src_;
  Arena& arena_;
  Scratch& s_;
  Lexer lex_;
  Token tok_;
  int depth_ = 0;
  int maxSeen_ = 0;
  std::vector<Scope> scopes_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Arena

Arena::~Arena() {
  for (Dtor* d = dtors_; d; d = d->next) d->fn(d->p);
  while (chunks_) {
    Chunk* next = chunks_->next;
    ::operator delete(chunks_);
    chunks_ = next;
  }
}

void* Arena::allocate(size_t size, size_t align) {
  auto at = reinterpret_cast<uintptr_t>(cur_);
  uintptr_t aligned = (at + align - 1) & ~uintptr_t(align - 1);
  if (aligned + size > reinterpret_cast<uintptr_t>(end_)) {
    size_t want = std::max<size_t>(size + align + sizeof(Chunk) + 16, 4096);
    auto* chunk = static_cast<Chunk*>(::operator new(want));
    chunk->next = chunks_;
    chunks_ = chunk;
    cur_ = reinterpret_cast<unsigned char*>(chunk) + sizeof(Chunk);
    end_ = reinterpret_cast<unsigned char*>(chunk) + want;
    at = reinterpret_cast<uintptr_t>(cur_);
    aligned = (at + align - 1) & ~uintptr_t(align - 1);
  }
  cur_ = reinterpret_cast<unsigned char*>(aligned + size);
  return reinterpret_cast<void*>(aligned);
}

std::string_view Arena::copy(std::string_view s) {
  if (s.empty()) return {};
  char* p = static_cast<char*>(allocate(s.size(), 1));
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

// ---------------------------------------------------------------------------

ProgramRef parse(std::string_view text) {
  thread_local Scratch scratch;
  auto prog = std::make_shared<Program>();
  prog->source = prog->arena.copy(text);
  try {
    scratch.clear();
    Parser ps(prog->source, prog->arena, scratch);
    prog->root = ps.parseAll();
    prog->weight = ps.weight();
  } catch (const CompileError& e) {
    std::string source(prog->source);
    ErrorInfo info;
    info.genCode = e.genCode;
    info.subSystem = "MACRO";
    info.operation = source;
    info.description = std::string(e.genCode == kErrComplexity ? "Expression too complex: " : "Syntax error: ") +
                       e.message + " at position " + std::to_string(e.pos + 1) + " in \"" + source + "\"";
    info.args = {Value(source)};
    info.canSubstitute = true;
    // A returning error block makes the program stand for its answer.
    Value answer = raise(std::move(info));
    prog->root = prog->arena.make<Literal>(std::move(answer));
    prog->weight = 1;
    prog->failed = true;
  }
  return prog;
}

}  // namespace detail

ProgramRef compile(std::string_view text) {
  // Two generations of recently compiled texts: a text found in the older one
  // moves to the young one, and a full young generation becomes the old one,
  // dropping what was not used since. Keyed by each program's own copy of its
  // text, which lives as long as the entry.
  constexpr size_t kGeneration = 1024;
  using Map = std::unordered_map<std::string_view, ProgramRef>;
  thread_local Map young, old;
  auto it = young.find(text);
  if (it != young.end()) return it->second;
  ProgramRef p;
  if (auto o = old.find(text); o != old.end()) {
    p = o->second;
  } else {
    p = detail::parse(text);
    // Only programs that compiled are kept; a failed text raises each time.
    if (p->failed) return p;
  }
  if (young.size() >= kGeneration) {
    old = std::move(young);
    young = Map();
    young.reserve(kGeneration);
  }
  young.emplace(p->source, p);
  return p;
}

}  // namespace lk::macro
