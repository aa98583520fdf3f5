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
// Precedence, tightest first: postfix (calls, [ ], :, ++ --), prefix ++ --
// and unary + - (so -2 ** 2 is 4), ** ^, * / %, + -, the comparisons and $,
// .NOT., .AND., .OR., the assignments (right to left). Operators of one level
// go left to right.
//
// Compile errors, unknown functions and variables, and type errors at run time
// are raised through the error block as runtime error objects. Compiled texts
// are cached per thread by their text.
//
// Depth is limited, so that no text and no recursion overflows the machine
// stack: a text nested deeper than the compiler takes is refused as too
// complex (genCode 8), and evaluation that goes too deep (a block calling
// itself, a macro expanding to itself) raises "Stack overflow" (genCode 31);
// one depth count per thread covers blocks, macros and nested expressions.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/value/value.h"

namespace lk::macro {

// Where a compiled field name was found last: the table it was resolved in
// and the field's position there, so that the name is looked up again only
// when it is read in another table. Safe to share between threads.
class FieldCache {
 public:
  // The position remembered for `table` (0: that table has no such field),
  // or -1 when the cache holds another table or nothing.
  int lookup(uint64_t table) const {
    uint64_t p = packed_.load(std::memory_order_relaxed);
    return p >> 16 == table && table ? int(p & 0xFFFF) : -1;
  }
  void remember(uint64_t table, int pos) {
    if (table < (uint64_t(1) << 48) && pos >= 0 && pos < 0xFFFF)
      packed_.store(table << 16 | uint64_t(pos), std::memory_order_relaxed);
  }

 private:
  std::atomic<uint64_t> packed_{0};
};

// A number for a table as one work area holds it open, never given again in
// this process: what field scopes key their FieldCache entries with.
uint64_t newTableId();

// How compiled code reaches the fields of work areas. The table runtime installs
// one; without it, every identifier is a memory variable.
class FieldScope {
 public:
  virtual ~FieldScope() = default;
  // Reads a field of the current work area; `found` false (and NIL) when it
  // has no such field. `cache` belongs to the compiled name and may spare the
  // name lookup. The value is the answer, so that it is built where the
  // caller wants it.
  virtual Value readField(std::string_view upperName, FieldCache& cache, bool& found) = 0;
  // Writes a field of the current work area; false when it has no such field.
  virtual bool writeField(std::string_view upperName, FieldCache& cache, const Value& v) = 0;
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
