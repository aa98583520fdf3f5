// Finding the plain shape in a program's tree (see plain_shape.h).

#include "host/macro/plain_shape.h"

#include "host/macro/internal.h"

namespace lk::macro {

namespace {

using detail::Node;

// A number written as a literal (a sign makes it an expression: not plain).
bool numberLiteral(const Node* n, Value& out) {
  const auto* lit = dynamic_cast<const detail::Literal*>(n);
  if (!lit || !lit->v.isNum()) return false;
  out = lit->v;
  return true;
}

// A field named without an alias: NAME or FIELD->NAME.
bool fieldName(const Node* n, std::string_view& out) {
  // The parser makes an AmbientRef only for a name that no enclosing block declares as a
  // parameter, so a block parameter does not pass for a field here. M->NAME becomes a MemvarRef
  // and is refused too.
  if (const auto* a = dynamic_cast<const detail::AmbientRef*>(n)) {
    out = a->name;
    return true;
  }
  if (const auto* f = dynamic_cast<const detail::FieldRef*>(n); f && !f->alias) {
    out = f->name;
    return true;
  }
  return false;
}

// How many number literals a function takes after its field; maxNumbers must stay within the two
// slots of PlainTerm::args.
struct Form {
  std::string_view name;
  PlainTerm::Kind kind;
  int minNumbers, maxNumbers;
};
constexpr Form kForms[] = {
    {"DTOS", PlainTerm::Dtos, 0, 0},     {"UPPER", PlainTerm::Upper, 0, 0}, {"STR", PlainTerm::Str, 0, 2},
    {"LEFT", PlainTerm::Left, 1, 1},     {"SUBSTR", PlainTerm::Substr, 1, 2},
};

// On false, t may already be partly filled, so the caller must drop it.
bool term(const Node* n, PlainTerm& t) {
  if (fieldName(n, t.name)) {
    t.kind = PlainTerm::Field;
    return true;
  }
  if (const auto* lit = dynamic_cast<const detail::Literal*>(n)) {
    if (!lit->v.isChar()) return false;
    t.kind = PlainTerm::Text;
    t.name = lit->v.str();
    return true;
  }
  const auto* call = dynamic_cast<const detail::Call*>(n);
  if (!call || call->args.empty()) return false;
  for (const Form& f : kForms) {
    if (call->name != f.name) continue;
    // The first argument is the field and the rest are numbers: SUBSTR(NAME, 2, 3) has two.
    int numbers = int(call->args.size()) - 1;
    if (numbers < f.minNumbers || numbers > f.maxNumbers) return false;
    for (const detail::Arg& a : call->args)
      if (!a.node || a.byRef) return false;
    if (!fieldName(call->args[0].node, t.name)) return false;
    for (int i = 0; i < numbers; ++i)
      if (!numberLiteral(call->args[size_t(i) + 1].node, t.args[i])) return false;
    t.kind = f.kind;
    t.function = call->name;
    t.argCount = numbers;
    return true;
  }
  return false;
}

std::unique_ptr<PlainShape> find(const Program& p) {
  if (p.failed || !p.root) return nullptr;
  auto shape = std::make_unique<PlainShape>();
  shape->weight = p.weight;
  PlainTerm t;
  if (const auto* chain = dynamic_cast<const detail::Chain*>(p.root)) {
    if (!term(chain->first, t)) return nullptr;
    shape->terms.push_back(t);
    for (const detail::Chain::Link& l : chain->rest) {
      // A fresh term for each link: in DTOS(D) + NAME the second would otherwise keep the function
      // DTOS.
      t = PlainTerm();
      // A Chain also holds comparisons and subtractions, so each link's operator is checked. A +
      // (B + C) is refused because its second operand is itself a Chain.
      if (l.op != detail::Op::Add || !term(l.operand, t)) return nullptr;
      shape->terms.push_back(t);
    }
  } else {
    // One term alone; a lone literal is no key worth a plan.
    if (!term(p.root, t) || t.kind == PlainTerm::Text) return nullptr;
    shape->terms.push_back(t);
  }
  return shape;
}

}  // namespace

const PlainShape* plainShape(const Block& block) {
  const Program* p = detail::programOf(block);
  if (!p) return nullptr;
  // Threads sharing one program run find once between them, and a null answer is kept as well. The
  // program owns the shape.
  std::call_once(p->shapeOnce, [p] { p->shape = find(*p); });
  return p->shape.get();
}

}  // namespace lk::macro
