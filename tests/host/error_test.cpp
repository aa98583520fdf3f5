/*
 * Checks the path a runtime error takes. The failing operation calls the current error block with
 * an error object; if the block returns, its answer replaces the failed result, and if it breaks,
 * control goes to the recovery part of the enclosing lk::sequence or lk::guarded. What nobody
 * handles ends at lk::api::evaluate, which reports it in an Outcome. Most tests install a block
 * compiled from text first and then run an expression that fails.
 */
#include <gtest/gtest.h>

#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/object/object.h"
#include "host/value/raise.h"
#include "support.h"

using lk::Value;
using lktest::show;

class ErrorTest : public lktest::RuntimeTest {
 protected:
  // The error block is shared by the whole runtime; one left behind would answer the errors of
  // later tests.
  void TearDown() override { lk::setErrorBlock(lk::initialErrorBlock()); }
};

TEST_F(ErrorTest, ErrorObjectHasEveryMember) {
  Value e = lk::newErrorObject();
  for (const char* m : {"args", "canDefault", "canRetry", "canSubstitute", "cargo", "description", "filename",
                        "genCode", "operation", "osCode", "severity", "subCode", "subSystem", "thread", "tries"})
    EXPECT_TRUE(lk::isMemberVar(e, m)) << m;
  EXPECT_TRUE(lk::isDerivedFrom(e, lk::errorClass()));
  EXPECT_EQ(lk::send(e, "className").str(), "Error");
}

TEST_F(ErrorTest, ReturningBlockLetsTheRaiserCarryOnWithItsAnswer) {
  // The block answers 99 for every error: the failed "+" takes it as its result.
  lk::setErrorBlock(Value(lk::macro::compileBlock("{|e| 99}")));
  // The inner sum fails and becomes 99, and the evaluation goes on from there: 99 + 1 = 100.
  EXPECT_EQ(show("(1 + \"a\") + 1"), "100");
  EXPECT_EQ(show("UNKNOWNFN(1)"), "99");
  EXPECT_EQ(show("LEFT(5, 1)"), "99");  // a built-in with a wrong argument type
}

TEST_F(ErrorTest, BlockSeesTheErrorObject) {
  lk::setErrorBlock(Value(lk::macro::compileBlock("{|e| e:description + \"|\" + e:operation}")));
  EXPECT_EQ(show("1 + \"a\""), "Argument error: + cannot take values of type N and C|+");
  // The variable's name comes twice because the description already ends with it and the
  // operation, shown after the bar, is the name alone.
  EXPECT_EQ(show("NOSUCHVARIABLE"), "Variable does not exist: NOSUCHVARIABLE|NOSUCHVARIABLE");
}

TEST_F(ErrorTest, BreakReachesTheRecoveryPartWithItsValue) {
  // breakWith does not return, so the lambda has no return statement and must state its result
  // type.
  Value got = lk::sequence([]() -> Value { lk::breakWith(Value(42)); }, [](Value v) { return v; });
  EXPECT_EQ(got.num(), 42);
  // Break() from a compiled text, through EVAL.
  got = lk::sequence([] { return lk::macro::evaluate("EVAL({|| Break(\"x\")})"); },
                     [](Value v) { return Value("recovered " + v.str()); });
  EXPECT_EQ(got.str(), "recovered x");
}

TEST_F(ErrorTest, GuardedSectionPutsTheBlockBackOnBothPaths) {
  Value outer(lk::macro::compileBlock("{|e| \"outer\"}"));
  lk::setErrorBlock(outer);
  // Catches the block in force inside the guarded section, to show further down that it is not the
  // outer one.
  Value inside;
  // The path without an error: the body's value comes back, the recovery does not run, and the
  // outer block must be in place again.
  Value r = lk::guarded([&] { return Value("fine"); }, [](Value) { return Value("recovered"); });
  EXPECT_EQ(r.str(), "fine");
  EXPECT_TRUE(lk::errorBlock().sameRef(outer));

  r = lk::guarded(
      [&] {
        inside = lk::errorBlock();
        return lk::macro::evaluate("1 + \"a\"");
      },
      [&](Value e) {
        // The outer block is back before the recovery runs, so the error can be handed on.
        EXPECT_TRUE(lk::errorBlock().sameRef(outer));
        return Value(lk::errorDescription(e));
      });
  EXPECT_FALSE(inside.sameRef(outer));
  EXPECT_EQ(r.str(), "Argument error: + cannot take values of type N and C");
  EXPECT_TRUE(lk::errorBlock().sameRef(outer));
}

TEST_F(ErrorTest, RuntimeErrorInsideACompiledBlockGoesThroughTheErrorBlock) {
  lk::setErrorBlock(Value(lk::macro::compileBlock("{|e| Break(e)}")));
  // The error arises two levels down, inside the block that EVAL runs, and the break must unwind
  // both. The operand order shows in the text: x is "a", hence C and N.
  Value r = lk::sequence([] { return lk::macro::evaluate("EVAL({|x| x + 1}, \"a\")"); },
                         [](Value e) { return Value(lk::errorDescription(e)); });
  EXPECT_EQ(r.str(), "Argument error: + cannot take values of type C and N");
}

TEST_F(ErrorTest, UnhandledErrorsStopAtTheHostBoundary) {
  lk::api::Outcome o = lk::api::evaluate("1 + \"a\"");
  EXPECT_FALSE(o.ok);
  EXPECT_TRUE(lk::isErrorObject(o.error));
  // The host receives the error object itself, so it can tell errors apart by code without reading
  // the message.
  EXPECT_EQ(lk::send(o.error, "genCode").num(), lk::kErrArg);
  // A Break outside any sequence is reported too, not thrown into the host.
  o = lk::api::evaluate("Break(7)");
  EXPECT_FALSE(o.ok);
  // With Break the outcome carries the value that was broken with, which need not be an error
  // object.
  EXPECT_EQ(o.error.num(), 7);
}

TEST_F(ErrorTest, ErrorBlockThatFailsItselfDoesNotRecurseForever) {
  // Answering the first error raises a second one inside the block. The test asks that evaluation
  // ends and is reported as failed, and leaves the message open.
  lk::setErrorBlock(Value(lk::macro::compileBlock("{|e| 1 + \"again\"}")));
  lk::api::Outcome o = lk::api::evaluate("1 + \"a\"");
  EXPECT_FALSE(o.ok);
}

TEST_F(ErrorTest, FaultsInsideAFunctionBecomeRuntimeErrors) {
  // A C++ exception leaving a native function is turned into an error object holding the
  // function's name and the exception's text, so error blocks see it like any other error.
  lk::registerFunction("TEST_FAULTY", [](lk::Args) -> Value { throw std::out_of_range("index 7"); });
  lk::setErrorBlock(Value(lk::macro::compileBlock("{|e| e:description}")));
  EXPECT_EQ(show("TEST_FAULTY()"), "Internal error in TEST_FAULTY: index 7");
}
