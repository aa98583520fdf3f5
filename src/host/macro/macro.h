#pragma once
// The expression compiler: an xBase expression text becomes a code block.
//
// The language: numbers, "…" '…' […] texts, .T. .F. .Y. .N., NIL, arrays {…},
// blocks {|a, b| e1, e2}, the operators + - * / % ** ^ == = != <> # < <= > >= $
// .AND. .OR. .NOT. ! := += -= *= /= ++ --, alias->field (FIELD->, M->,
// MEMVAR->, and alias->(expr)), function calls with left-out (NIL) and @by-
// reference arguments, IIF/IF evaluated lazily, obj:method(…), obj:member,
// obj:member := x, indexing a[i][j] and a[i, j], and the macro operator &name /
// &(expr). An identifier is a block parameter, else a field of the current work
// area, else a memory variable.
//
// Compile errors, unknown functions and variables, and type errors at run time
// are raised through the error block as runtime error objects. Compiled texts
// are cached per thread by their text.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/value/value.h"

namespace lk::macro {

// How compiled code reaches the fields of work areas. The table runtime installs
// one; without it, every identifier is a memory variable.
class FieldScope {
 public:
  virtual ~FieldScope() = default;
  // Reads a field of the current work area; false when it has no such field.
  virtual bool readField(std::string_view upperName, Value& out) = 0;
  // Writes a field of the current work area; false when it has no such field.
  virtual bool writeField(std::string_view upperName, const Value& v) = 0;
  // Makes the work area of an alias (text) or number current; gives what
  // restoreArea needs to go back, or nullopt when there is no such area.
  virtual std::optional<int> selectArea(const Value& alias) = 0;
  virtual void restoreArea(int previous) = 0;
};
void setFieldScope(FieldScope* scope);
FieldScope* fieldScope();

class Program;
using ProgramRef = std::shared_ptr<const Program>;

// Compiles a text. A malformed text raises a syntax error through the error
// block; when the block returns, the program evaluates to the block's answer.
ProgramRef compile(std::string_view text);
// Evaluates a compiled program (the value of its expression).
Value run(const ProgramRef& p);
// &(text): compiles (cached) and evaluates.
Value evaluate(std::string_view text);
// The text as a block: a block literal gives that block; any other expression
// gives a block without parameters that evaluates it.
BlockRef compileBlock(std::string_view text);

// The source text of a program.
std::string_view sourceOf(const ProgramRef& p);

}  // namespace lk::macro
