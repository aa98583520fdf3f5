/*
 * Checks the compiler and evaluator for expression texts and code blocks: grammar, operators,
 * field access, references, error texts, nesting limits and caches. Most tests run on FakeFields,
 * a set of work areas in memory that MacroTest installs as the field scope, while MacroTableTest
 * opens real tables on disk. Typical tests walk a table of texts and expected results through
 * show, failure or outcome. The field scope, error block, memory variables and registered
 * functions are shared by the runtime, so what a test or fixture changes there can reach the next
 * one unless it is put back.
 */
#include <gtest/gtest.h>

#include <map>

#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/value/raise.h"
#include "rdd/temp_dir.h"
#include "support.h"

using lk::Value;
using lktest::failure;
using lktest::show;

namespace {

// Work areas of named fields, standing in for the table runtime: each area's
// table has an id for the field caches, and a new table (open()) a new one.
class FakeFields : public lk::macro::FieldScope {
 public:
  struct Table {
    // Drawn anew whenever a Table is constructed, so positions remembered for one table are not
    // applied to another that later takes its area.
    uint64_t id = lk::macro::newTableId();
    std::vector<std::pair<std::string, Value>> fields;
  };
  std::map<int, Table> areas;
  // The keys are in upper case, because selectArea converts the alias it is given before looking
  // it up.
  std::map<std::string, int> aliases;
  int current = 1;
  int lookups = 0;  // field names looked up by name

  // Names only the fields, so the id comes from its default initialiser and is a fresh one. That
  // is what makes the caches treat a reopened area as a new table.
  void open(int area, std::vector<std::pair<std::string, Value>> fields) { areas[area] = Table{.fields = std::move(fields)}; }
  // Adds the field when it is missing but keeps the table's id, so it must be called before a
  // compiled text has remembered that name as absent. The reference holds until another field is
  // added, since the vector may then move its elements.
  Value& field(int area, const std::string& name) {
    for (auto& [n, v] : areas[area].fields)
      if (n == name) return v;
    areas[area].fields.emplace_back(name, Value());
    return areas[area].fields.back().second;
  }

  // A false found tells the caller that the name is no field here, and it may then be tried as a
  // memory variable. A damaged field still counts as found: it exists, and whatever the error
  // block answers becomes its value.
  Value readField(std::string_view name, lk::macro::FieldCache& cache, bool& found) override {
    Value* v = find(name, cache);
    found = v != nullptr;
    if (!v) return Value();
    // A field whose record cannot be read raises, as a damaged table does.
    if (v->isChar() && v->str() == "<damaged>") return lk::raiseArg("FIELDGET", "Data corrupted");
    return *v;
  }
  bool writeField(std::string_view name, lk::macro::FieldCache& cache, const Value& v) override {
    Value* slot = find(name, cache);
    if (!slot) return false;
    if (slot->isChar() && slot->str() == "<damaged>") {
      lk::raiseArg("FIELDPUT", "Data corrupted");
      // True although nothing was stored: the name is a field, so the assignment must not go on to
      // create a memory variable of that name.
      return true;
    }
    *slot = v;
    return true;
  }
  // Takes an area number or an alias, switches to it and returns the area left, which the caller
  // hands to restoreArea. An unknown alias leaves target at 0, which is no open area here, so
  // nullopt comes back and the selection is unchanged.
  std::optional<int> selectArea(const Value& alias) override {
    int target = 0;
    if (alias.isNum()) target = int(alias.num());
    else if (alias.isChar() && aliases.count(lk::upperName(alias.str()))) target = aliases[lk::upperName(alias.str())];
    if (!areas.count(target)) return std::nullopt;
    int prev = current;
    current = target;
    return prev;
  }
  void restoreArea(int previous) override { current = previous; }

 private:
  // Positions count from 1 so that 0 can mean "looked up and not there", while a negative answer
  // from the cache means "not yet looked up for this table". A missing field is therefore
  // remembered too and costs one search.
  Value* find(std::string_view name, lk::macro::FieldCache& cache) {
    auto it = areas.find(current);
    if (it == areas.end()) return nullptr;
    Table& t = it->second;
    // The table's id goes along with the question, so an answer remembered for another table is
    // not used.
    int pos = cache.lookup(t.id);
    if (pos < 0) {
      ++lookups;
      pos = 0;
      for (size_t i = 0; i < t.fields.size(); ++i)
        if (t.fields[i].first == name) pos = int(i + 1);
      cache.remember(t.id, pos);
    }
    // Turns the position back into an index: position 1 is fields[0].
    return pos ? &t.fields[size_t(pos - 1)].second : nullptr;
  }
};

class MacroTest : public lktest::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    previous_ = lk::macro::fieldScope();
    // KWOTA carries two decimals and is negative, F is a plain number, and both areas have a NAZWA
    // with different contents, so a read from the wrong area shows at once.
    fields_.open(1, {{"NAZWA", Value("Kowalski")}, {"KWOTA", Value::number(-12.5, 2)}, {"F", Value(3)}});
    fields_.open(2, {{"NAZWA", Value("Nowak")}});
    fields_.aliases = {{"KLIENT", 2}};
    // The runtime keeps a bare pointer to fields_, so TearDown must install the previous scope
    // before the fixture is destroyed.
    lk::macro::setFieldScope(&fields_);
    // The fake fields stand on a record, so the position tests answer as on one.
    for (const char* name : {"EOF", "BOF"}) {
      const lk::FunctionEntry* e = lk::findFunction(name);
      // The functions are saved before they are replaced. A name with no function gets an empty
      // entry, which TearDown passes over.
      saved_.emplace_back(name, e ? e->fn() : lk::NativeFn());
      lk::registerFunction(name, [](lk::Args) { return Value(false); });
    }
  }
  void TearDown() override {
    for (auto& [name, fn] : saved_)
      if (fn) lk::registerFunction(name, fn);
    lk::macro::setFieldScope(previous_);
    lk::setErrorBlock(lk::initialErrorBlock());
  }
  FakeFields fields_;
  lk::macro::FieldScope* previous_ = nullptr;
  std::vector<std::pair<std::string, lk::NativeFn>> saved_;
};

}  // namespace

// The texts are compiled and not run, so the functions, classes and fields they name need not
// exist, and a text such as AppQuit(1) has no effect.
TEST_F(MacroTest, CompilesTheLibrarysExpressionTexts) {
  const char* texts[] = {
      "{|oError|Break(oError)}",
      "{|xError|Break(xError)}",
      "{|e|Break(e)}",
      "{||Break()}",
      "{||IF(!Eof().AND.!Bof(),Transform(KWOTA,\"99999999.999\"),)}",
      "SToD('20240131')",
      "\"x\"+chr(34)+\"y\"",
      "Diagnostyka():trace(\"a\")",
      "Diagnostyka():zarejestrujWorkSpace()",
      "ProstaPrzegladarka():zarejestrujWorkSpace()",
      "FIELD->NAZWA",
      "IF(F#0,F,\"\")",
      "{||AllTrim(FIELD->NAZWA_SKR)}",
      "{||RTrim(NAZWA)}",
      "{||IF(!Eof().AND.!Bof().AND.!Empty(DATA),DToC(DATA),)}",
      "{||IF(!Eof().AND.!Bof(),IF(AKTYWNY,XbpBitmapYes,XbpBitmapNo),XbpBitmapNo)}",
      "{||IF(!Eof().AND.!Bof(),F,)}",
      "{||IF(!Eof().AND.!Bof(),IF(F>=0,F,\"\"),)}",
      "ErrorLog( xError, 0 )",
      "AppQuit(1)",
      "XmlDocument():new()",
      "UuidCreateStr()",
      "Siec()",
      "KontekstZbioru()",
      "UPPER(NAZWA)+DTOS(DATA)",
      "{|a, b| a[1] < b[1]}",
  };
  // The block breaks with the error, so a syntax error leaves compile and reaches the recovery; a
  // block that returned would let the failure pass as an answer.
  lk::setErrorBlock(Value(lk::macro::compileBlock("{|e| Break(e)}")));
  for (const char* t : texts) {
    Value r = lk::sequence(
        [&] {
          lk::macro::compile(t);
          // Success is a logical value and failure a text, so isLogic tells them apart and the
          // text explains what went wrong.
          return Value(true);
        },
        [&](Value e) { return Value(lk::errorDescription(e)); });
    EXPECT_TRUE(r.isLogic()) << t << ": " << (r.isChar() ? r.str() : "");
  }
}

// The 1/0 operands prove that IIF, .OR. and .AND. leave the unneeded side alone, since running it
// would raise an error. Precedence shows in the numbers: -2 ** 2 + -3 * 2 is 4 - 6 = -2, 2 ** 3 **
// 2 is 8 ** 2 = 64, and 2 + 3 * 4 - 6 / 2 is 2 + 12 - 3, shown as 11.00 because the division
// brings decimals. Text minus text moves the trailing blanks of the left side to the end.
TEST_F(MacroTest, EvaluatesExpressionsAndBlocks) {
  struct Case {
    const char* expr;
    const char* shown;
  } cases[] = {
      {"EVAL({||IF(!Eof().AND.!Bof(),Transform(KWOTA,\"99999999.999\"),)})", "     -12.500"},
      {"SToD('20240131')", "31.01.2024"},
      {"\"x\"+chr(34)+\"y\"", "x\"y"},
      {"FIELD->NAZWA", "Kowalski"},
      {"NAZWA", "Kowalski"},
      {"KLIENT->NAZWA", "Nowak"},
      {"KLIENT->(NAZWA + \"!\")", "Nowak!"},
      {"(2)->NAZWA", "Nowak"},
      {"IF(F#0,F,\"\")", "3"},
      {"IIF(.F., 1/0, \"lazy\")", "lazy"},
      {".T. .OR. 1/0", ".T."},
      {".F. .AND. 1/0", ".F."},
      {"!.F. .AND. 1 < 2", ".T."},
      {"-2 ** 2", "4"},  // a unary sign binds tighter than **
      {"2 ** -1", "0.50"},
      {"-2 ** 2 + -3 * 2", "-2"},
      {"2 ** 3 ** 2", "64"},  // left to right
      {"2 + 3 * 4 - 6 / 2", "11.00"},
      {"\"abc\" $ \"xxabcxx\"", ".T."},
      {"\"ab  \" - \"cd\"", "abcd  "},
      {"{1, , 3}[2]", "NIL"},
      {"{{1, 2}, {3, 4}}[2, 1]", "3"},
      {"{{1, 2}, {3, 4}}[2][2]", "4"},
      {"EVAL({|a, b| a + b}, 1, 2)", "3"},
      {"EVAL({|a| EVAL({|b| a * b}, 3)}, 5)", "15"},
      {"EVAL({|a| a}, 1, 2, 3)", "1"},  // arguments beyond those a block takes are ignored
      {"EVAL({|a, b| b == NIL}, 1)", ".T."},  // a left-out one is NIL
      {"SUBSTR(\"abcdef\", 2)", "bcdef"},
      {"LEFT(\"abc\", 2, \"extra\", 4)", "ab"},
      {"(x := 5, x += 2, x)", "7"},
      {"(n := 1, n++, ++n)", "3"},
      {"(t := \"EVAL({|| 6 * 7})\", &t)", "42"},
      {"&(\"1\" + \"+1\")", "2"},
      {"[bracket] + 'single'", "bracketsingle"},
      {"UPPER(\"zażółć\") + STR(1234.5, 10, 2)", "ZAŻÓŁĆ   1234.50"},
      // The text a case change takes in place is its own: variables, fields,
      // by-reference arguments and the joined text keep theirs.
      {"(s := 'abc', UPPER(s) + s)", "ABCabc"},
      {"(s := 'abc', UPPER(@s) + LOWER(@s) + s)", "ABCabcabc"},
      {"UPPER(NAZWA) + NAZWA + LOWER(NAZWA + 'X')", "KOWALSKIKowalskikowalskix"},
  };
  for (auto& c : cases) EXPECT_EQ(show(c.expr), c.shown) << c.expr;
}

TEST_F(MacroTest, AssignmentsReachFieldsVariablesAndElements) {
  EXPECT_EQ(show("(FIELD->NAZWA := \"Zieliński\", NAZWA)"), "Zieliński");
  EXPECT_EQ(show("(KLIENT->NAZWA := \"X\", KLIENT->NAZWA)"), "X");
  EXPECT_EQ(show("(F := 10, FIELD->F)"), "10");  // a bare field name is assigned as a field
  // M-> picks the memory variable although a field F exists, and the bare F still reads the field,
  // now 10: "memvar" followed by 10 in a width of 3.
  EXPECT_EQ(show("(M->F := \"memvar\", M->F + STR(F, 3))"), "memvar 10");
  EXPECT_EQ(show("(a := {1, 2}, a[2] := \"b\", a)"), "{1, \"b\"}");
  // A memory variable F would otherwise stay behind for later tests.
  lk::memvar::releasePublic("F");
}

TEST_F(MacroTest, ByReferenceArgumentsAreWrittenBack) {
  lk::registerFunction("TEST_FILLREF", [](lk::Args a) {
    // set reaches the caller's variable where the argument was given with @. In the first call n
    // goes from 1 to 2, so the text ends in 2 at width 2; in the second s was passed by value and
    // stays as it was.
    a.set(0, Value("filled"));
    a.set(1, Value(a[1].numOr() + 1));
    return Value();
  });
  EXPECT_EQ(show("(s := \"\", n := 1, TEST_FILLREF(@s, @n), s + STR(n, 2))"), "filled 2");
  EXPECT_EQ(show("(s := \"\", TEST_FILLREF(s), s)"), "");  // by value: untouched
}

// Positions count from 1 and an unexpected end lies one past the last character: "1 +" has three
// characters, so its error is at 4. In "1 := 2" the operator itself is at 3. The descriptions are
// compared whole, so changing a message means changing it here too.
TEST_F(MacroTest, BadInputRaisesClearErrors) {
  struct Case {
    const char* expr;
    const char* description;
  } cases[] = {
      {"1 +", "Syntax error: unexpected end of expression at position 4 in \"1 +\""},
      {"(1, 2", "Syntax error: expected \")\" at position 6 in \"(1, 2\""},
      {"\"open", "Syntax error: unterminated text at position 1 in \"\"open\""},
      {"1 := 2", "Syntax error: assignment to something that is not a variable at position 3 in \"1 := 2\""},
      {"a ? b", "Syntax error: unexpected character \"?\" at position 3 in \"a ? b\""},
      {"NOSUCHFN(1)", "Undefined function: NOSUCHFN"},
      {"NOSUCHVAR + 1", "Variable does not exist: NOSUCHVAR"},
      {"FIELD->NOSUCH", "Field does not exist: NOSUCH"},
      {"NOALIAS->NAZWA", "Alias does not exist: NOALIAS"},
      {"1 + \"a\"", "Argument error: + cannot take values of type N and C"},
      {"\"a\" == 1", "Argument error: == cannot take values of type C and N"},
      {"1 < \"a\"", "Argument error: < cannot take values of type N and C"},
      {"1 .AND. .T.", "Argument error: .AND. cannot take values of type N"},
      {"1 / 0", "Zero divide: /"},
      {"{1}[5]", "Bound error: array access"},
      {"SUBSTR()", "Argument error: SUBSTR expects a text, a start and an optional length"},
      {"UPPER(5)", "Argument error: UPPER expects a text"},
      {"STR(\"x\")", "Argument error: STR expects a number, an optional width and optional decimals"},
      {"EVAL(1)", "Argument error: EVAL expects a code block as argument 1"},
  };
  for (auto& c : cases) EXPECT_EQ(failure(c.expr), c.description) << c.expr;
}

TEST_F(MacroTest, CompileErrorGoesThroughTheErrorBlock) {
  lk::setErrorBlock(Value(lk::macro::compileBlock("{|e| \"answer: \" + STR(e:genCode, 1)}")));
  // A text compiled at run time fails during evaluation, so the block's answer takes the place of
  // the whole & expression.
  EXPECT_EQ(show("&(\"1 +\")"), "answer: 7");
  // A failed text is not cached: it raises again on the next use.
  EXPECT_EQ(show("&(\"1 +\")"), "answer: 7");
}

TEST_F(MacroTest, CompiledTextsAreCached) {
  // Compares addresses, so the second call must give back the very same compiled program and not
  // an equal one.
  EXPECT_EQ(lk::macro::compile("1 + 2").get(), lk::macro::compile("1 + 2").get());
  EXPECT_EQ(lk::macro::sourceOf(lk::macro::compile("1 + 2")), "1 + 2");
}

TEST_F(MacroTest, BlocksOutliveTheTextThatMadeThem) {
  lk::BlockRef b = lk::macro::compileBlock("{|x| {|y| x + y}}");
  // Called without arguments x is NIL, and making the inner block must still work because x is not
  // used until that block runs. The result is replaced by the one made with x = 1.
  Value inner = b->eval(lk::Args());
  std::vector<Value> args{Value(1)};
  inner = b->eval(lk::Args(args));
  ASSERT_TRUE(inner.isBlock());
  // Drops the test's hold on the outer block. The inner one must still have its own code and the x
  // it was made with: 1 + 2 = 3.
  b.reset();
  std::vector<Value> args2{Value(2)};
  EXPECT_EQ(inner.block()->eval(lk::Args(args2)).num(), 3);
  // A nested block's source is its own part of the text, not the whole it was cut from.
  EXPECT_EQ(inner.block()->source(), "{|y| x + y}");
}

TEST_F(MacroTest, AliasedReadThatBreaksSelectsTheCallersAreaAgain) {
  // Adds a field to area 2 whose content makes FakeFields raise an error on reading and on
  // writing.
  fields_.field(2, "USZK") = Value("<damaged>");
  lk::setErrorBlock(Value(lk::macro::compileBlock("{|e| Break(e)}")));
  for (const char* expr : {"KLIENT->USZK", "KLIENT->(USZK)", "KLIENT->USZK := 1"}) {
    // Set anew for each text, so that one which failed to restore the area does not spoil the
    // next.
    fields_.current = 1;
    Value r = lk::sequence([&] { return lk::macro::evaluate(expr); }, [](Value e) { return Value(lk::errorDescription(e)); });
    EXPECT_EQ(r.strOr(), "Data corrupted") << expr;
    // The break leaves the aliased expression while area 2 is selected, so area 1 has to be
    // restored during unwinding and not just after a normal result.
    EXPECT_EQ(fields_.current, 1) << expr;
  }
}

namespace {

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// What an expression gives at the boundary: its value shown, or "Error: " and
// the description of the error that reached it.
std::string outcome(const std::string& expr) {
  lk::api::Outcome o = lk::api::evaluate(expr);
  return o.ok ? lk::var2char(o.value) : "Error: " + o.message;
}

}  // namespace

// Two limits are told apart. Nesting in a text is refused when it is compiled: 199 brackets pass,
// 10000 do not. Recursion between blocks or texts is caught while running, even when each text is
// shallow enough to compile. A chain of one operator adds no nesting, so 70000 times "1+" and a
// last 1 give 70001; the chain of < fails on types, as its first comparison yields a logical
// value.
TEST_F(MacroTest, DeepTextsAndRunawayRecursionGiveClearErrors) {
  const std::string tooComplex = "Error: Expression too complex: nested deeper than 200 levels";
  const std::string overflow = "Error: Stack overflow";
  struct Case {
    std::string expr;
    std::string starts;  // what the outcome starts with
  } cases[] = {
      {repeat("(", 10000) + "1" + repeat(")", 10000), tooComplex},
      {repeat("(", 199) + "1" + repeat(")", 199), "1"},
      {repeat("{", 10000) + "1" + repeat("}", 10000), tooComplex},
      {repeat("!", 10000) + ".T.", tooComplex},
      {repeat("-", 10000) + "1", tooComplex},
      {repeat("UPPER(", 10000) + "'a'" + repeat(")", 10000), tooComplex},
      {repeat("UPPER(", 199) + "'a'" + repeat(")", 199), "A"},
      {repeat("{||", 10000) + "1" + repeat("}", 10000), tooComplex},
      {repeat("IIF(.T.,", 10000) + "1" + repeat(",0)", 10000), tooComplex},
      {repeat("x := ", 10000) + "1", tooComplex},
      {"{1}" + repeat("[1]", 10000), tooComplex},
      {"ERRORBLOCK()" + repeat(":cargo", 10000), tooComplex},
      {"a := {{{1}}}, a" + repeat("[1]", 3), "1"},
      // Long chains of one operator are not nesting: they evaluate.
      {"&(REPLICATE('1+', 70000) + '1')", "70001"},
      {"&(REPLICATE('.T. .AND. ', 70000) + '.F.')", ".F."},
      {"&(REPLICATE('2 < ', 70000) + '3')", "Error: Argument error: < cannot take values of type L and N"},
      {"b := {|n| EVAL(b, n)}, EVAL(b, 1)", overflow},
      {"ERRORBLOCK({|e| EVAL(ERRORBLOCK(), e)}), 1/0", overflow},
      {"ERRORBLOCK({|e| 1/0}), 1/0", "Error: Zero divide"},
      {"m := '&m', &m", overflow},
      {"b := {|a| ASORT({3, 2, 1},,, {|x, y| EVAL(b, a), x < y})}, EVAL(b, 1)", overflow},
      {"b := {|n| " + repeat("(", 150) + "EVAL(b, n)" + repeat(")", 150) + "}, EVAL(b, 1)", overflow},
      // The count is back where it was after each overflow.
      {"b := {|n| IIF(n > 0, EVAL(b, n - 1), 0)}, EVAL(b, 250)", "0"},
  };
  for (auto& c : cases) {
    // Some of the texts install an error block of their own, which would otherwise answer the
    // errors of the following cases.
    lk::setErrorBlock(lk::initialErrorBlock());
    std::string got = outcome(c.expr);
    // The start of the outcome is compared, so a message may go on after it. The text in the
    // failure report is cut to 80 characters because some cases are tens of thousands long.
    EXPECT_EQ(got.substr(0, c.starts.size()), c.starts) << c.expr.substr(0, 80);
  }
}

TEST_F(MacroTest, TheErrorBlockHandlesAStackOverflow) {
  // A block that breaks takes the error to the recovery.
  lk::setErrorBlock(Value(lk::macro::compileBlock("{|e| Break(e)}")));
  Value e = lk::sequence([] { return lk::macro::evaluate("b := {|n| EVAL(b, n + 1)}, EVAL(b, 1)"); },
                         [](Value err) { return err; });
  ASSERT_TRUE(lk::isErrorObject(e));
  EXPECT_EQ(lk::errorDescription(e), "Stack overflow");
  // The overflow has a code of its own kind, so a block can recognise it without comparing texts.
  EXPECT_EQ(lk::send(e, "genCode").num(), lk::kErrLimit);
  // A block that returns gives its answer in place of the call that went too deep.
  lk::setErrorBlock(Value(lk::macro::compileBlock("{|e| 'too deep'}")));
  // The answer becomes the result of the deepest EVAL, and the calls above it pass it on
  // unchanged, since each returns what its inner call gave.
  EXPECT_EQ(show("b := {|n| EVAL(b, n)}, EVAL(b, 1)"), "too deep");
}

TEST_F(MacroTest, FieldNamesAreLookedUpOncePerTable) {
  // One compiled block serves the whole test, so its reads of NAZWA share one field cache.
  lk::BlockRef name = lk::macro::compileBlock("NAZWA");
  auto read = [&] { return lk::var2char(name->eval(lk::Args())); };
  // Starts the count at zero just before the reads that are measured.
  fields_.lookups = 0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read(), "Kowalski");
  EXPECT_EQ(fields_.lookups, 1);
  // Area 2 holds a table with another id, so the position remembered for area 1 does not count and
  // the name is looked up again.
  fields_.current = 2;
  EXPECT_EQ(read(), "Nowak");
  // A new table in the area, the field elsewhere in it.
  fields_.current = 1;
  // NAZWA moves from the first place to the second. With the old position still in use the read
  // would give A1.
  fields_.open(1, {{"KOD", Value("A1")}, {"NAZWA", Value("Wiśniewski")}});
  EXPECT_EQ(read(), "Wiśniewski");
  // A table without the field: the name is a memory variable again.
  fields_.open(1, {{"KOD", Value("A1")}});
  EXPECT_EQ(failure("NAZWA"), "Variable does not exist: NAZWA");
  lk::memvar::assign("NAZWA", Value("memvar"));
  EXPECT_EQ(read(), "memvar");
  // Releases the variable so that a later test expecting NAZWA to be unknown does not find it.
  lk::memvar::releasePublic("NAZWA");
}

// The table runtime's field scope: compiled names follow the table an area
// holds, through closing, reopening with another structure and aliases.
class MacroTableTest : public lktest::RuntimeTest {
 protected:
  rddtest::TempDir dir_;
  // Puts the temporary folder's path in for each @DIR@ and evaluates the text. The search starts
  // from the beginning after each replacement, so the path itself must not contain the marker or
  // the loop would not end.
  std::string run(const std::string& expr) {
    std::string text = expr;
    for (size_t at; (at = text.find("@DIR@")) != std::string::npos;) text.replace(at, 5, dir_.path());
    return outcome(text);
  }
  // Closes the tables while their folder still exists, since dir_ is removed later, with the
  // fixture. It also keeps open areas from reaching the next test.
  void TearDown() override { lk::api::evaluate("DbCloseAll()"); }
};

TEST_F(MacroTableTest, CompiledFieldNamesFollowTheTableOfTheArea) {
  // NAZWA is the second field of table a and the first of table b, so a position kept from the
  // wrong table would read KOD or ILOSC. The text ends in .T. to give a plain result to check, and
  // it is an ASSERT because the steps below need both tables and the block k.
  ASSERT_EQ(run("DbCreate('@DIR@/a', {{'KOD','C',3,0},{'NAZWA','C',8,0}}), "
                "DbCreate('@DIR@/b', {{'NAZWA','C',8,0},{'ILOSC','N',3,0}}), "
                "DbUseArea(.T.,, '@DIR@/a',, .T.), DbAppend(), KOD := 'k1', NAZWA := 'first', DbCommit(), "
                "DbUseArea(.T.,, '@DIR@/b',, .T.), DbAppend(), NAZWA := 'second', ILOSC := 7, DbCommit(), "
                "k := {|| TRIM(NAZWA)}, .T."),
            ".T.");
  // The steps build on one another: each starts with the area and tables the one before it left,
  // so they cannot be reordered or run singly.
  struct Step {
    const char* expr;
    const char* shown;
  } steps[] = {
      {"EVAL(k)", "second"},
      {"DbSelectArea(1), EVAL(k)", "first"},
      {"A->(EVAL(k)) + B->(EVAL(k))", "firstsecond"},
      {"DbSelectArea(2), EVAL(k)", "second"},
      // The area's table replaced by one with the field in another place.
      {"DbCloseArea(), DbUseArea(.F.,, '@DIR@/a',, .T.), EVAL(k)", "first"},
      {"DbCloseArea(), DbUseArea(.F.,, '@DIR@/b',, .T.), EVAL(k)", "second"},
      {"(DbRLock(), NAZWA := 'third', EVAL(k))", "third"},
      {"DbCloseAll(), EVAL(k)", "Error: Variable does not exist: NAZWA"},
  };
  for (auto& s : steps) EXPECT_EQ(run(s.expr), s.shown) << s.expr;
}

TEST_F(MacroTest, AFunctionRegisteredAfterTheTextCompiledIsCalled) {
  // The same text is the same compiled program (the cache), so its call
  // first finds nothing, then the function, then the one that replaced it.
  EXPECT_EQ(failure("TEST_LATER(2)"), "Undefined function: TEST_LATER");
  // The text compiled while the function was unknown must find it now, which gives 2 * 10 = 20.
  lk::registerFunction("TEST_LATER", [](lk::Args a) { return Value(a[0].numOr() * 10); });
  EXPECT_EQ(show("TEST_LATER(2)"), "20");
  // Registering a name again replaces its function. If the compiled call held on to the first one,
  // the result would stay 20 and not become 2 * 100 = 200.
  lk::registerFunction("TEST_LATER", [](lk::Args a) { return Value(a[0].numOr() * 100); });
  EXPECT_EQ(show("TEST_LATER(2)"), "200");
}
