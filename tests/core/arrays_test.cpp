/*
 * Feeds expression texts to the runtime and compares the VAR2CHAR form of each result with an
 * expected text, so that values, order and nesting are checked in one string. Most tests hand a
 * table of such pairs to expectShown. The expressions build their arrays inline and use comma
 * sequences, whose last part is the result, to show an array after a call has changed it. Argument
 * errors go through callByName instead, because the Outcome carries the message. The EXACT setting
 * outlives a single expression, so the test that turns it on also turns it off.
 */
#include "core_support.h"
#include "host/value/settings.h"

using namespace coretest;
namespace core = lk::core;

namespace {

class ArraysTest : public CoreTest {};

// Each expression is evaluated by the runtime and shown with VAR2CHAR.
void expectShown(std::initializer_list<std::pair<const char*, const char*>> cases) {
  // EXPECT_EQ lets the remaining rows run after a failure, and the expression is printed as the
  // label. A character result shows without quotes at the top level but with quotes inside an
  // array, so a bare "1" does not tell text from number; rows where the type matters wrap the
  // value in an array.
  for (auto& [expr, shown] : cases) EXPECT_EQ(lktest::show(expr), shown) << expr;
}

TEST_F(ArraysTest, DistinctComparesWholeValuesExactly) {
  // The first of equal elements stays and the order is kept. Type counts, so 1 and "1" both
  // remain, while 1.0 equals 1 and is dropped. The last row proves the argument order: "AB" = "A"
  // is true in a non-exact comparison and drops "A", but "AB" = "ABC" is false and keeps "ABC".
  // With the arguments swapped the result would be {"AB", "A"}.
  expectShown({
      // A shorter name after a longer one that begins with it is a name of its own.
      {"ADISTINCT({\"KLIENTG\", \"KLIENT\", \"TOWAR\", \"KLIENTG\", \"KLIENT\", \"KLIENTGR\"})",
       "{\"KLIENTG\", \"KLIENT\", \"TOWAR\", \"KLIENTGR\"}"},
      {"ADISTINCT({\"KLIENT\", \"KLIENTG\", \"KLIENT\"})", "{\"KLIENT\", \"KLIENTG\"}"},
      {"ADISTINCT({\"A\", \"A \", \"\", \"\", \"A\"})", "{\"A\", \"A \", \"\"}"},
      {"ADISTINCT({{1, 2}, {1, 2}, {1, 3}})", "{{1, 2}, {1, 3}}"},
      {"ADISTINCT({1, \"1\", 1, NIL, NIL, .T., .T., 1.0})", "{1, \"1\", NIL, .T.}"},
      {"ADISTINCT({})", "{}"},
      {"ADISTINCT({\"KLIENT\", \"Towar\", \"klient\", \"TOWAR\"}, {|a, b| UPPER(a) == UPPER(b)})",
       "{\"KLIENT\", \"Towar\"}"},
      // The block is given the kept element first, then the candidate.
      {"ADISTINCT({\"AB\", \"A\", \"ABC\"}, {|kept, cand| kept = cand})", "{\"AB\", \"ABC\"}"},
  });
  // Independent of EXACT.
  lk::settings::setExact(true);
  EXPECT_EQ(lktest::show("ADISTINCT({\"KLIENTG\", \"KLIENT\"})"), "{\"KLIENTG\", \"KLIENT\"}");
  // EXACT is turned off again here, because a failed EXPECT above does not leave the function and
  // later comparisons depend on the setting.
  lk::settings::setExact(false);
}

TEST_F(ArraysTest, FunctionsThatChangeTheArrayTheyAreGiven) {
  // Two names for one array show that the change happens in place: APOP(b) shortens what a shows.
  // AINSORADD inserts before a position inside the array and appends for NIL, 0 or length + 1.
  // AFILL goes down into nested arrays and fills them rather than replacing them, hence b == a[2]
  // still holds. ADICTVALUE with a third argument overwrites the value of an existing key, and an
  // unknown key gives NIL without adding a row.
  expectShown({
      {"(a := {1, 2, 3}, b := a, {APOP(b), a})", "{3, {1, 2}}"},
      {"(a := {}, {APOP(a), a})", "{NIL, {}}"},
      // parallel stacks stay aligned
      {"(s1 := {1, 2}, s2 := {\"a\", \"b\"}, {APOP(s1), APOP(s2), s1, s2})", "{2, \"b\", {1}, {\"a\"}}"},
      {"(a := {\"a\", \"b\", \"c\"}, AERASE(a, 1), a)", "{\"b\", \"c\"}"},
      {"(a := {\"a\", \"b\", \"c\"}, AERASE(a, 3), a)", "{\"a\", \"b\"}"},
      {"(a := {\"a\", \"b\"}, AINSORADD(a, 2, \"x\"))", "{\"a\", \"x\", \"b\"}"},
      {"(a := {\"a\", \"b\"}, AINSORADD(a, NIL, \"x\"), a)", "{\"a\", \"b\", \"x\"}"},
      {"(a := {\"a\", \"b\"}, AINSORADD(a, 0, \"x\"))", "{\"a\", \"b\", \"x\"}"},
      {"(a := {\"a\"}, AINSORADD(a, 2, \"x\"))", "{\"a\", \"x\"}"},
      {"(a := {}, AINSORADD(a, 1, {1}))", "{{1}}"},
      {"(a := {1, {2, 3}}, b := a[2], AFILL(a, 0), {a, b == a[2]})", "{{0, {0, 0}}, .T.}"},
      {"(a := {}, AFILL(a, 1), a)", "{}"},
      {"(r := {{\"A\", 1}, {\"B\", 2}}, {ADICTVALUE(r, \"A\", 5), r})", "{5, {{\"A\", 5}, {\"B\", 2}}}"},
      {"(r := {{\"AB\", 1}, {\"A\", 2}}, {ADICTVALUE(r, \"A\"), r})", "{2, {{\"AB\", 1}, {\"A\", 2}}}"},
      {"(r := {{\"A\", 1}}, {ADICTVALUE(r, \"C\", 5), r})", "{NIL, {{\"A\", 1}}}"},
      {"ADICTVALUE({{1, \"x\"}, {\"1\", \"y\"}}, \"1\")", "y"},
  });
}

TEST_F(ArraysTest, APositionOutsideTheArrayIsABoundErrorAndChangesNothing) {
  // For three elements, position 4 would still append in AINSORADD, so 5 is the first one refused;
  // AERASE already refuses 4.
  for (const char* expr : {"AERASE(a, 0)", "AERASE(a, 4)", "AINSORADD(a, 5, 1)", "AINSORADD(a, -1, 1)"}) {
    // The array is built anew in each round, so a change made by one expression cannot hide in the
    // check of the next.
    lktest::eval("a := {1, 2, 3}");
    std::string err = lktest::failure(expr);
    EXPECT_NE(err.find("Bound error"), std::string::npos) << expr << ": " << err;
    EXPECT_EQ(lktest::show("a"), "{1, 2, 3}") << expr;
  }
  // The key matches, but the row has no second element to give as its value.
  EXPECT_NE(lktest::failure("ADICTVALUE({{\"A\"}}, \"A\")").find("Bound error"), std::string::npos);
}

TEST_F(ArraysTest, FunctionsThatBuildANewArray) {
  // ASUM stops at the shorter array: {1, 2, 3} and {10, 20} give 1+10 and 2+20. AEXCEPT compares
  // exactly and keeps duplicates of what remains. AWHERE treats a block result that is not logical
  // as a refusal. AANY without a block looks for an element that is not empty, so 0, "" and NIL do
  // not count. AJOIN answers wrong types with an empty text instead of an error.
  expectShown({
      {"ALAST({1, 2})", "2"},
      {"ALAST({})", "NIL"},
      {"ALAST(NIL)", "NIL"},
      {"AFIRST({1, 2})", "1"},
      {"AFIRST({})", "NIL"},
      {"ASUM({1, 2, 3}, {10, 20})", "{11, 22}"},
      {"ASUM({\"a\"}, {\"b\", \"c\"})", "{\"ab\"}"},
      {"ASUM({}, {1})", "{}"},
      {"ACONCAT({1, 2}, {}, {{3}})", "{1, 2, {3}}"},
      {"ACONCAT()", "{}"},
      {"AEXCEPT({\"KLIENT\", \"KLIENTG\", \"A\", \"A\", 1}, {\"KLIENTG\", \"1\"})", "{\"KLIENT\", \"A\", \"A\", 1}"},
      {"AWHERE({1, 2, 3, 4}, {|x| x % 2 == 0})", "{2, 4}"},
      {"AWHERE({1, 2}, {|x| \"not logical\"})", "{}"},
      {"ASELECT({1, 2}, {|x| x * 10})", "{10, 20}"},
      {"AANY({0, \"\", 2})", ".T."},
      {"AANY({0, \"\", NIL})", ".F."},
      {"AANY({1, 2}, {|x| x > 1})", ".T."},
      {"AANY({1, 2}, {|x| x > 5})", ".F."},
      {"AANY({}, NIL)", ".F."},
      {"AJOIN({1, \"a\", .T., NIL}, \",\")", "1,a,.T.,NIL"},
      {"AJOIN({}, \",\")", ""},
      {"AJOIN({1}, 1)", ""},
      {"AJOIN(\"x\", \",\")", ""},
  });
  // The new arrays hold the same nested arrays, not copies.
  EXPECT_EQ(lktest::show("(n := {1}, r := ACONCAT({n}), r[1] == n)"), ".T.");
}

TEST_F(ArraysTest, SplitKeepsEveryPiece) {
  // A text with n separators gives n + 1 pieces, so "a,,b" gives three and "" gives one empty
  // piece. An empty separator leaves the text whole, and an argument that is no text gives an
  // empty array. In the last row the line end before GO is not part of the separator and stays
  // with the first piece.
  expectShown({
      {"ASPLIT(\"a,,b\", \",\")", "{\"a\", \"\", \"b\"}"},
      {"ASPLIT(\"a,\", \",\")", "{\"a\", \"\"}"},
      {"ASPLIT(\",a\", \",\")", "{\"\", \"a\"}"},
      {"ASPLIT(\"\", \",\")", "{\"\"}"},
      {"ASPLIT(\"abc\", \"\")", "{\"abc\"}"},
      {"ASPLIT(\"a,b\", 1)", "{}"},
      {"ASPLIT(5, \",\")", "{}"},
      {"ASPLIT(\"SELECT 1\" + CHR(13) + CHR(10) + \"GO\" + CHR(13) + CHR(10) + \"SELECT 2\", \"GO\" + CHR(13) + CHR(10))",
       "{\"SELECT 1\r\n\", \"SELECT 2\"}"},
  });
}

TEST_F(ArraysTest, CompareContainsAndBounds) {
  // When the value sought is an array, ACONTAINS compares only as many items as the element has:
  // {1, 2} matches {1, 2, 3}, and {} matches anything that is an array. AINBOUND answers .F. for
  // something that is no array, while a position of the wrong type raises an error, as
  // WrongTypesRaiseAnArgumentError shows.
  expectShown({
      {"ACOMPARE({\"A\"}, {\"A \"})", ".F."},
      {"ACOMPARE({1}, {\"1\"})", ".F."},
      {"ACOMPARE({}, {})", ".T."},
      {"ACOMPARE({{\"ID\", \"N\", 10, 0}, {\"NAZWA\", \"C\", 40, 0}}, {{\"ID\", \"N\", 10, 0}, {\"NAZWA\", \"C\", 40, 0}})",
       ".T."},
      {"ACOMPARE({{\"ID\", \"N\", 10, 0}}, {{\"ID\", \"N\", 10, 2}})", ".F."},
      {"ACOMPARE({1, 2}, {1})", ".F."},
      {"ACOMPARE({\"KLIENTG\"}, {\"KLIENT\"})", ".F."},
      {"ACONTAINS({{1, 2}}, {1, 2, 3})", ".T."},
      {"ACONTAINS({{1, 2}}, 2)", ".F."},
      {"ACONTAINS({2}, 2)", ".T."},
      {"ACONTAINS({{}}, {5})", ".T."},
      {"ACONTAINS({{1, 2, 3, 4}}, {1, 2})", ".F."},  // longer than the value: no match
      {"ACONTAINS({{\"ABC\"}}, {\"AB\"})", ".T."},   // items non-exact: "ABC" != "AB" is false
      {"ACONTAINS({{\"AB\"}}, {\"ABC\"})", ".F."},
      {"ACONTAINS({\"ABC\"}, \"AB\")", ".F."},       // plain values exact
      {"ACONTAINS({1, \"a\"}, \"a\")", ".T."},
      {"ACONTAINS({{1}}, {\"1\"})", ".F."},
      {"AINBOUND({1, 2}, 1)", ".T."},
      {"AINBOUND({1, 2}, 2)", ".T."},
      {"AINBOUND({1, 2}, 0)", ".F."},
      {"AINBOUND({1, 2}, 3)", ".F."},
      {"AINBOUND(\"ab\", 1)", ".F."},
      {"AINBOUND(NIL, 1)", ".F."},
  });
}

TEST_F(ArraysTest, SelfHoldingArraysAndBlocksThatChangeTheArrayDoNotHang) {
  // The loops go no further than the starting length and also stop where the array now ends:
  // growing it in ASELECT adds nothing to {1, 2}, and emptying it leaves only the element already
  // read. In ADISTINCT the second 1 has been read before the block empties the array, so it is
  // still kept. For ASORT, {9, 3, 1, 2} sorted from position 2 gives 1, 2, 3, but only position 2
  // still exists, hence {9, 1}.
  expectShown({
      {"(a := {1, 2}, AADD(a, a), AFILL(a, 0), {a[1], a[2], a[3] == a})", "{0, 0, .T.}"},
      {"(a := {1}, AADD(a, a), b := {1}, AADD(b, b), ACOMPARE(a, b))", ".T."},
      {"(a := {1, 2}, ASELECT(a, {|x| AADD(a, x), x}))", "{1, 2}"},
      {"(a := {1, 2, 3}, ASELECT(a, {|x| ASIZE(a, 0), x}))", "{1}"},
      {"(a := {1, 2, 3}, AWHERE(a, {|x| ASIZE(a, 1), .T.}))", "{1}"},
      {"(a := {1, 1, 2}, ADISTINCT(a, {|k, c| ASIZE(a, 0), .F.}))", "{1, 1}"},
      // ASORT writes its sorted range back where the array still has it.
      {"(a := {3, 1, 2}, ASORT(a, NIL, NIL, {|x, y| ASIZE(a, 0), x < y}), a)", "{}"},
      {"(a := {5, 3, 1, 4, 2}, ASORT(a, NIL, NIL, {|x, y| IIF(LEN(a) > 2, ASIZE(a, 2), NIL), x < y}))", "{1, 2}"},
      {"(a := {9, 3, 1, 2}, ASORT(a, 2, NIL, {|x, y| ASIZE(a, 2), x < y}))", "{9, 1}"},
      {"(a := {3, 1, 2}, ASORT(a, NIL, NIL, {|x, y| IIF(LEN(a) < 5, AADD(a, 0), NIL), x < y}))", "{1, 2, 3, 0, 0}"},
      // A block that is no consistent order still leaves every element once.
      {"(n := 0, a := {9, 17, 3, 12, 0, 8, 15, 1, 11, 6, 14, 2, 16, 5, 10, 4, 13, 7}, "
       "ASORT(ASORT(a, NIL, NIL, {|x, y| (n := n + 1) % 3 == 0})))",
       "{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}"},
      {"ASORT({\"b\", 2, \"a\", 1, .T.})", "{\"a\", \"b\", 1, 2, .T.}"},
  });
}

TEST_F(ArraysTest, WrongTypesRaiseAnArgumentError) {
  // ADICTVALUE tells two faults apart: a row that is no array is an argument error here, a row
  // that is too short is a bound error. AANY refuses 5 as its block although it accepts NIL.
  struct {
    const char* fn;
    std::vector<Value> args;
  } cases[] = {
      {"APOP", {Value("abc")}},         {"AERASE", {Value::array({1}), Value("1")}},
      {"ALAST", {Value("abc")}},        {"AFIRST", {5}},
      {"ADISTINCT", {Value("abc")}},    {"ADISTINCT", {Value::array({1}), 5}},
      {"AFILL", {Value()}},             {"AINSORADD", {Value::array(), Value("2"), 1}},
      {"ASUM", {Value::array(), 1}},    {"ACOMPARE", {Value::array(), Value("a")}},
      {"AINBOUND", {Value::array({1}), Value("1")}}, {"ACONTAINS", {Value(), 1}},
      {"ACONCAT", {Value::array(), 1}}, {"AEXCEPT", {Value::array(), Value()}},
      {"AWHERE", {Value::array({1}), Value("x")}}, {"AANY", {Value::array({1}), 5}},
      {"ASELECT", {Value::array({1})}}, {"ADICTVALUE", {Value("x"), Value("a")}},
      {"ADICTVALUE", {Value::array({1}), Value("a")}},
  };
  for (auto& c : cases) {
    lk::api::Outcome o = callByName(c.fn, c.args);
    EXPECT_FALSE(o.ok) << c.fn;
    // The message has to name the function directly after the prefix, so an error raised under
    // another function's name would fail here.
    EXPECT_NE(o.message.find(std::string("Argument error: ") + c.fn), std::string::npos) << c.fn << ": " << o.message;
  }
}

}  // namespace
