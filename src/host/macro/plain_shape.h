#pragma once
// The plain shape of a compiled text: what most index keys are, a text built
// from fields of the current work area alone, as a chain of "+" over terms:
//
//   NAME          a field read by name (or FIELD->NAME)
//   'text'        a text literal
//   DTOS(NAME)    UPPER(NAME)    STR(NAME[, w[, d]])
//   LEFT(NAME, n) SUBSTR(NAME, s[, n])     (numbers written as literals)
//
// The shape says only what the text is written as. Whether it means there
// what it seems to (each name a field of the right type in the area, each
// function the runtime's own) is for whoever reads the record to decide; the
// general evaluator stays the judge of every other case.

#include <string_view>
#include <vector>

#include "host/value/value.h"

namespace lk::macro {

struct PlainTerm {
  enum Kind : uint8_t { Field, Text, Dtos, Upper, Str, Left, Substr };
  Kind kind = Field;
  std::string_view name;       // the field's name, upper case (Text: the literal's bytes)
  std::string_view function;   // the called function's name, upper case (none for Field, Text)
  int argCount = 0;            // the number literals after the field
  Value args[2];               // those literals' values
};

struct PlainShape {
  std::vector<PlainTerm> terms;
  int weight = 1;  // the evaluation depth the general evaluator takes for it
};

// The plain shape of a block that compileBlock made from a text without
// braces, or nullptr when the block is another one or its text has another
// shape. Worked out once per compiled text; the answer lives as long as the
// block.
const PlainShape* plainShape(const Block& block);

// Whether evaluating a text of `weight` now stays within the depth limit;
// where it does not, the general evaluator raises "Stack overflow".
bool depthFits(int weight);

}  // namespace lk::macro
