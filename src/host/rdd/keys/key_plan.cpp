#include "host/rdd/keys/key_plan.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "host/builtins/exports.h"
#include "host/date/date.h"
#include "host/functions/functions.h"
#include "host/macro/plain_shape.h"
#include "host/text/text.h"

namespace lk::rdd {

namespace {

using macro::PlainShape;
using macro::PlainTerm;

// One piece of the result, in order.
struct Step {
  enum Op : uint8_t { Copy, Upper, Dtos, Str } op = Copy;
  uint32_t offset = 0, len = 0;  // the bytes in the record (Copy from `text` when it is set)
  std::string_view text;         // a literal's bytes, in the block's program
  int pos = 0;                   // Str: the field
  int argCount = 0;              // Str: the number literals after it
  Value args[2];
};

struct Binding {
  BlockRef block;  // held, so that its address names this binding and no other block's
  uint64_t version = 0;
  bool plain = false;
  bool fixed = true;  // every step's length is known (no STR)
  int weight = 1;
  size_t length = 0;  // with `fixed`, the result's length
  std::vector<Step> steps;
};

// The bindings of one area, a few at most: the keys of its orders.
struct Plans {
  static constexpr size_t kMost = 16;
  std::vector<Binding> bound;
  size_t next = 0;  // the one replaced when they are all taken
};

using Builtin = Value (*)(Args);

// Whether a function name still calls the built-in the term stands for.
bool runtimeOwn(std::string_view name, Builtin expected) {
  const FunctionEntry* e = findFunction(name);
  if (!e || e->isClass) return false;
  const Builtin* fn = e->fn().target<Builtin>();
  return fn && *fn == expected;
}

Builtin builtinOf(PlainTerm::Kind k) {
  switch (k) {
    case PlainTerm::Dtos: return &builtins::DTOS;
    case PlainTerm::Upper: return &builtins::UPPER;
    case PlainTerm::Str: return &builtins::STR;
    case PlainTerm::Left: return &builtins::LEFT;
    case PlainTerm::Substr: return &builtins::SUBSTR;
    default: return nullptr;
  }
}

// The bytes LEFT or SUBSTR takes of a field of `len` bytes, asked of the
// built-in itself over two texts that number their bytes (low and high
// byte of each position); false when the answer is no such run of bytes.
bool range(const PlainTerm& t, uint32_t len, uint32_t& from, uint32_t& n) {
  if (len > 0xFFFF) return false;
  std::string low(len, ' '), high(len, ' ');
  for (uint32_t i = 0; i < len; ++i) {
    low[i] = char(i & 0xFF);
    high[i] = char(i >> 8);
  }
  Builtin fn = builtinOf(t.kind);
  auto ask = [&](const std::string& probe) {
    Value args[3] = {Value(probe), t.args[0], t.args[1]};
    return fn(Args(std::span<Value>(args, size_t(t.argCount) + 1)));
  };
  Value a = ask(low), b = ask(high);
  if (!a.isChar() || !b.isChar() || a.str().size() != b.str().size()) return false;
  n = uint32_t(a.str().size());
  from = n ? uint32_t(uint8_t(a.str()[0])) | uint32_t(uint8_t(b.str()[0])) << 8 : 0;
  return from + n <= len && a.str() == low.substr(from, n) && b.str() == high.substr(from, n);
}

bool bindTerm(WorkArea& area, const PlainTerm& t, Step& s) {
  if (t.kind == PlainTerm::Text) {
    s.op = Step::Copy;
    s.text = t.name;
    s.len = uint32_t(t.name.size());
    return true;
  }
  if (t.kind != PlainTerm::Field && !runtimeOwn(t.function, builtinOf(t.kind))) return false;
  int pos = area.fieldPos(t.name);
  if (pos <= 0 || size_t(pos) > area.fields().size()) return false;
  char type = area.fields()[size_t(pos - 1)].type;
  if (t.kind == PlainTerm::Str) {
    if (type != 'N' && type != 'I') return false;
    s.op = Step::Str;
    s.pos = pos;
    s.argCount = t.argCount;
    s.args[0] = t.args[0];
    s.args[1] = t.args[1];
    return true;
  }
  uint32_t offset = 0, len = 0;
  if (!area.storedField(pos, offset, len)) return false;
  if (type != (t.kind == PlainTerm::Dtos ? 'D' : 'C')) return false;
  s.offset = offset;
  s.len = len;
  switch (t.kind) {
    case PlainTerm::Field: s.op = Step::Copy; return true;
    case PlainTerm::Upper: s.op = Step::Upper; return true;
    case PlainTerm::Dtos: s.op = Step::Dtos; s.len = 8; return true;
    case PlainTerm::Left:
    case PlainTerm::Substr: {
      uint32_t from = 0, n = 0;
      if (!range(t, len, from, n)) return false;
      s.op = Step::Copy;
      s.offset = offset + from;
      s.len = n;
      return true;
    }
    default: return false;
  }
}

void bind(WorkArea& area, const BlockRef& block, Binding& b) {
  b.block = block;
  b.version = functionsVersion();
  b.plain = false;
  b.steps.clear();
  const PlainShape* shape = macro::plainShape(*block);
  if (!shape) return;
  b.weight = shape->weight;
  b.fixed = true;
  b.length = 0;
  for (const PlainTerm& t : shape->terms) {
    Step s;
    if (!bindTerm(area, t, s)) {
      b.steps.clear();
      return;
    }
    if (s.op == Step::Str) b.fixed = false;
    else b.length += s.len;
    b.steps.push_back(s);
  }
  b.plain = true;
}

// The area's binding of a block, or null when the block has no plain shape
// (those are not kept: a filter's block stays the caller's alone).
const Binding* bindingOf(WorkArea& area, const BlockRef& block) {
  if (!area.keyPlans) area.keyPlans = std::make_shared<Plans>();
  auto& plans = *static_cast<Plans*>(area.keyPlans.get());
  for (Binding& b : plans.bound)
    if (b.block.get() == block.get()) {
      if (b.version != functionsVersion()) bind(area, block, b);
      return &b;
    }
  if (!macro::plainShape(*block)) return nullptr;
  Binding* b;
  if (plans.bound.size() < Plans::kMost) {
    b = &plans.bound.emplace_back();
  } else {
    b = &plans.bound[plans.next];
    plans.next = (plans.next + 1) % Plans::kMost;
  }
  bind(area, block, *b);
  return b;
}

// Writes one step's bytes at p (a fixed step: s.len of them).
inline void put(const Step& s, const uint8_t* rec, char* p) {
  const char* from = s.text.data() ? s.text.data() : reinterpret_cast<const char*>(rec + s.offset);
  switch (s.op) {
    case Step::Copy: std::memcpy(p, from, s.len); break;
    case Step::Upper:
      std::memcpy(p, from, s.len);
      text::upperInPlace(p, s.len);
      break;
    case Step::Dtos:
      // The field reads as the date its bytes spell, and anything else as
      // the empty date; a date spelt so gives those bytes back.
      if (date::spellsDate(std::string_view(from, 8))) std::memcpy(p, from, 8);
      else std::memset(p, ' ', 8);
      break;
    case Step::Str: break;
  }
}

}  // namespace

bool evalPlain(WorkArea& area, const BlockRef& block, std::string& out) {
  const uint8_t* rec = area.recordBytes();
  if (!rec || !block) return false;
  const Binding* found = bindingOf(area, block);
  if (!found || !found->plain || !macro::depthFits(found->weight)) return false;
  const Binding& b = *found;
  if (b.fixed) {
    out.resize(b.length);
    char* p = out.data();
    for (const Step& s : b.steps) {
      put(s, rec, p);
      p += s.len;
    }
    return true;
  }
  out.clear();
  for (const Step& s : b.steps) {
    if (s.op == Step::Str) {
      // The built-in itself, over the field's value as the area reads it.
      Value args[3] = {area.getValue(s.pos), s.args[0], s.args[1]};
      Value text = builtins::STR(Args(std::span<Value>(args, size_t(s.argCount) + 1)));
      if (!text.isChar()) return false;
      out += text.str();
      continue;
    }
    size_t at = out.size();
    out.resize(at + s.len);
    put(s, rec, out.data() + at);
  }
  return true;
}

}  // namespace lk::rdd
