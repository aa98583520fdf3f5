/*
 * Checks how errors travel from RAISEERROR through the current error block to a recovery section
 * or to the host, and also covers the call stack functions, small value helpers and the current
 * folder. Library functions are called directly through core when object identity matters, and
 * through expression texts when the runtime's evaluation is part of the check. The error block,
 * function table, drive mounts and working folder are shared by the process, so code that replaces
 * one of them has to put it back. CurDirExTest does this for the two functions it swaps.
 */
#include <filesystem>

#include "core_support.h"
#include "host/callstack/callstack.h"
#include "host/date/date.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/os/path.h"
#include "os/os_support.h"

using namespace coretest;
using lk::core::call;
namespace core = lk::core;

namespace {

class ErrorsTest : public CoreTest {
 protected:
  // A guarded section as the library writes one: the previous block saved by
  // ERRORBLOCKEX with a breaking block, the recovery receiving the break value,
  // the saved block put back on both paths.
  Value guardedBy(const char* blockText, const std::function<void()>& body, bool* recovered = nullptr) {
    // The call installs the new block and gives back the old one in a single step, so the old one
    // must be kept here for the restore below.
    Value saved = call(core::ERRORBLOCKEX, lk::macro::compileBlock(blockText));
    bool inRecovery = false;
    Value got = lk::sequence(
        [&] {
          body();
          // A marker for the case that nothing broke out; it cannot be mistaken for an error
          // object.
          return Value("body finished");
        },
        [&](Value v) {
          // The break value may be NIL, so the result alone cannot prove that the recovery ran.
          // The flag can.
          inRecovery = true;
          return v;
        });
    // Reached after the body and after the recovery alike, because sequence returns in both cases.
    call(core::ERRORBLOCKEX, saved);
    if (recovered) *recovered = inRecovery;
    return got;
  }
};

TEST_F(ErrorsTest, RaiseErrorOfAValueReachesTheRecoveryAsHandledException) {
  // The description is the raised value as text. A number keeps its decimals, so 1.5 with two
  // decimals becomes "1.50", and an array is written with its quotes and braces.
  struct Case {
    Value raised;
    std::string description;
  } cases[] = {
      {t("Brak pliku żółć.dbf"), "Brak pliku żółć.dbf"},
      {Value(12), "12"},
      {Value::number(1.5, 2), "1.50"},
      {Value(), "NIL"},
      {Value(true), ".T."},
      {Value(lk::date::fromYmd(2024, 1, 31)), "31.01.2024"},
      {Value::array({1, "a"}), "{1, \"a\"}"},
  };
  for (auto& c : cases) {
    bool recovered = false;
    Value err = guardedBy("{|oError|Break(oError)}", [&] { call(core::RAISEERROR, c.raised); }, &recovered);
    // These two checks are fatal, since the lines below send messages to err and need a real error
    // object.
    ASSERT_TRUE(recovered) << c.description;
    ASSERT_TRUE(lk::isErrorObject(err)) << c.description;
    EXPECT_EQ(u8(lk::send(err, "description")), c.description);
    EXPECT_EQ(u8(lk::send(err, "operation")), "Handled Exception");
    EXPECT_TRUE(same(lk::send(err, "canDefault"), Value(false)));
  }
}

TEST_F(ErrorsTest, RaiseErrorOfACaughtErrorPassesTheSameObjectWithCanDefaultOff) {
  Value err = lk::newErrorObject();
  lk::assignMember(err, "description", "Disk full");
  lk::assignMember(err, "operation", "WRITE");
  lk::assignMember(err, "genCode", 24);
  lk::assignMember(err, "osCode", 28);
  // Turned on first, so that finding it off afterwards proves RAISEERROR changed it. The other
  // members get values of their own to show that they are left alone.
  lk::assignMember(err, "canDefault", true);
  Value got = guardedBy("{|xError|Break(xError)}", [&] { call(core::RAISEERROR, err); });
  // Identity, not equality: a caught error that is raised again must not be wrapped in a new one.
  EXPECT_TRUE(got.sameRef(err));
  EXPECT_TRUE(same(lk::send(err, "canDefault"), Value(false)));
  EXPECT_TRUE(same(lk::send(err, "description"), Value("Disk full")));
  EXPECT_TRUE(same(lk::send(err, "operation"), Value("WRITE")));
  EXPECT_EQ(lk::send(err, "genCode").num(), 24);
  EXPECT_EQ(lk::send(err, "osCode").num(), 28);
}

TEST_F(ErrorsTest, BreakWithoutValueGivesTheRecoveryNil) {
  bool recovered = false;
  // The block ignores the error it receives and breaks with nothing, so the error is lost on the
  // way and the recovery sees NIL.
  Value got = guardedBy("{||Break()}", [&] { call(core::RAISEERROR, "x"); }, &recovered);
  EXPECT_TRUE(recovered);
  EXPECT_TRUE(got.isNil());
}

TEST_F(ErrorsTest, UnderAReturningBlockRaiseErrorReturnsNilAndTheCallerCarriesOn) {
  std::vector<Value> seen;
  // The block refers to the local vector seen, so it must not stay installed once this test
  // returns.
  Value saved = call(core::ERRORBLOCKEX, lk::makeBlock([&](lk::Args a) {
                       seen.push_back(a[0]);
                       return Value("ignored answer");
                     }));
  Value r1 = call(core::RAISEERROR, "first");
  Value r2 = call(core::RAISEERROR, 7);
  // The old block goes back before the first fatal check, because a failing ASSERT leaves the
  // function at once.
  call(core::ERRORBLOCKEX, saved);
  // The block's own answer is dropped: RAISEERROR returns NIL, not "ignored answer".
  EXPECT_TRUE(r1.isNil());
  EXPECT_TRUE(r2.isNil());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(u8(lk::send(seen[0], "description")), "first");
  EXPECT_EQ(u8(lk::send(seen[1], "description")), "7");

  // The same from an expression text: the statement after RAISEERROR runs.
  EXPECT_EQ(lktest::show("(b := ERRORBLOCKEX({|e| NIL}), r := RAISEERROR(\"x\"), ERRORBLOCKEX(b), {r, \"after\"})"),
            "{NIL, \"after\"}");
}

TEST_F(ErrorsTest, WithoutAnyBlockOfTheLibraryTheErrorReachesTheHost) {
  // The expression goes in as code page 852 and the message is converted back, so the Polish
  // letters have to survive the whole way.
  lk::api::Outcome o = lk::api::evaluate(lk::text::utf8ToCp852("RAISEERROR(\"Nie można otworzyć\")"));
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(lk::text::cp852ToUtf8(o.message), "Nie można otworzyć");
}

TEST_F(ErrorsTest, ErrorBlockExGetsAndSwapsTheBlock) {
  // Without an argument, or with NIL, the call only reads the block. The repeated calls would give
  // a different block if one of them had replaced it.
  Value current = call(core::ERRORBLOCKEX);
  EXPECT_TRUE(current.isBlock());
  EXPECT_TRUE(call(core::ERRORBLOCKEX).sameRef(current));
  EXPECT_TRUE(call(core::ERRORBLOCKEX, Value()).sameRef(current));

  Value mine(lk::makeBlock([](lk::Args) { return Value(); }));
  // The return value is the block that was in force before the call, not the new one. This is what
  // makes save and restore possible in one call.
  EXPECT_TRUE(call(core::ERRORBLOCKEX, mine).sameRef(current));
  EXPECT_TRUE(lk::errorBlock().sameRef(mine));
  EXPECT_TRUE(call(core::ERRORBLOCKEX, current).sameRef(mine));

  // A value that is no block is refused and leaves the block in place.
  lk::api::Outcome o = callByName("ERRORBLOCKEX", {Value(5)});
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.message.find("ERRORBLOCKEX"), std::string::npos);
  // The argument is checked before the swap, so a refused call changes nothing.
  EXPECT_TRUE(lk::errorBlock().sameRef(current));
}

TEST_F(ErrorsTest, SafeMacroSwallowsEveryErrorAndKeepsTheBlock) {
  // The counter makes the one valid text visible, since SAFEMACRO gives NIL for success and
  // failure alike.
  lk::memvar::setPublic("nSafeMacro", 0);
  // The texts fail at different stages: "1 +" does not compile, the unknown names fail when looked
  // up, 1 / 0 and "a" + 1 fail in the calculation, and Break and RAISEERROR leave on purpose.
  const char* texts[] = {"1 +",          "NIEMAFUNKCJI()", "Break(1)", "1 / 0", "\"a\" + 1",
                         "nSafeMacro := nSafeMacro + 1", "UNDEFINEDVAR", "RAISEERROR(\"x\")"};
  Value before = lk::errorBlock();
  for (const char* text : texts) {
    lk::api::Outcome o = callByName("SAFEMACRO", {Value(text)});
    EXPECT_TRUE(o.ok) << text << ": " << o.message;
    EXPECT_TRUE(o.value.isNil()) << text;
    // Checked after each text, because a block left behind by one failure would change how the
    // next one is handled.
    EXPECT_TRUE(lk::errorBlock().sameRef(before)) << text;
  }
  EXPECT_EQ(lk::memvar::get("nSafeMacro")->num(), 1);  // the valid text was evaluated
  EXPECT_TRUE(callByName("SAFEMACRO", {Value(42)}).ok);
}

TEST_F(ErrorsTest, CallStackListsTheCallersCallersOutermostFirst) {
  {
    // The frame lasts until the closing brace, so it is gone before the three levels below are
    // built.
    lk::callstack::Frame c("C", 12);
    EXPECT_TRUE(same(call(core::CALLSTACK), Value("")));  // no level 2
  }
  lk::callstack::Frame a("A", 3);
  lk::callstack::Frame b(" B ", 7);
  lk::callstack::Frame c("C", 12);
  // C is the direct caller and is left out, the rest is listed from the outside in, and " B "
  // appears trimmed.
  EXPECT_TRUE(same(call(core::CALLSTACK), Value("->A(3)->B(7)")));
  // Reached from inside a library function, that function is the direct caller and stays out.
  EXPECT_EQ(lktest::show("ASELECT({1}, {|x| CALLSTACK()})"), "{\"->A(3)->B(7)->C(12)\"}");
}

TEST_F(ErrorsTest, LibraryFunctionsOpenFramesThatProcNameAndIsCalledFromSee) {
  // Stands further out than ASELECT, so the search has to look past the direct caller to find it.
  lk::callstack::Frame outer("WYDRUK", 40);
  EXPECT_EQ(lktest::show("ASELECT({1}, {|x| PROCNAME(0)})"), "{\"ASELECT\"}");
  struct Case {
    const char* name;
    bool found;
  } cases[] = {
      {"aselect", true},    // the direct caller counts, in any case
      {"Wydruk", true},     // further out
      {"ASELECT ", false},  // the given name is not trimmed
      {"AWHERE", false},
      {"", false},
  };
  for (auto& c : cases) {
    std::string expr = std::string("ASELECT({1}, {|x| ISCALLEDFROM(\"") + c.name + "\")})";
    EXPECT_EQ(lktest::show(expr), c.found ? "{.T.}" : "{.F.}") << c.name;
  }
  EXPECT_FALSE(callByName("ISCALLEDFROM", {Value(1)}).ok);
}

TEST_F(ErrorsTest, NvlIsEqualXnorAndMemberValue) {
  Value arr = Value::array({1});
  // NVL replaces a value that is empty in the language's sense, which includes blanks, 0, .F. and
  // {}, not just NIL; "x " is not empty and keeps its blank. ISEQUAL is true when the left text
  // begins with the right one, but only at the top level. MEMBERVALUE gives NIL for an unknown
  // member or a value that is no object. A backslash is an ordinary character in the expression
  // language, so "C:\" is a complete text there.
  struct Case {
    const char* expr;
    const char* result;
  } cases[] = {
      {"NVL(\"\", \"d\")", "d"},
      {"NVL(\"   \", \"d\")", "d"},
      {"NVL(0, 5)", "5"},
      {"NVL(.F., .T.)", ".T."},
      {"NVL(NIL, 1)", "1"},
      {"NVL({}, {2})", "{2}"},
      {"NVL(CTOD(\"\"), 1)", "1"},
      {"NVL(\"x \", \"d\")", "x "},
      {"NVL(0, NIL)", "NIL"},
      {"ISEQUAL(1, \"1\")", ".F."},
      {"ISEQUAL(\"abc\", \"ab\")", ".T."},  // non-exact with EXACT off
      {"ISEQUAL(\"ab\", \"abc\")", ".F."},
      {"ISEQUAL(\"abc\", \"\")", ".T."},
      {"ISEQUAL({\"abc\"}, {\"a\"})", ".F."},  // texts inside arrays are compared exactly
      {"ISEQUAL({1, {\"a\", 2}}, {1, {\"a\", 2}})", ".T."},
      {"ISEQUAL(NIL, NIL)", ".T."},
      {"ISEQUAL(2, 2.0)", ".T."},
      {"XNOR(.T., .T.)", ".T."},
      {"XNOR(.F., .F.)", ".T."},
      {"XNOR(.T., .F.)", ".F."},
      {"XNOR(.F., .T.)", ".F."},
      {"MEMBERVALUE(ERROR():new(), \"operation\")", ""},
      {"MEMBERVALUE(ERROR():new(), \"nosuchmember\")", "NIL"},
      {"MEMBERVALUE(5, \"x\")", "NIL"},
      // The current drive is the one the current folder lies under: C for the default mounts.
      {"CURDRIVE()", "C"},
      {"CURDIREX() == \"C:\\\" + CURDIR(\"C:\")", ".T."},
      {"FILE(CURDIREX(), \"D\")", ".T."},
      {"FILE(CURDIREX() + \"\\.\", \"D\")", ".T."},
  };
  for (auto& c : cases) EXPECT_EQ(lktest::show(c.expr), c.result) << c.expr;
  // XNOR refuses a number instead of treating it as a truth value.
  EXPECT_NE(lktest::failure("XNOR(1, .T.)"), "");
}

// CURDIREX stands on the runtime's CURDRIVE and CURDIR; they are replaced here
// by fixed answers and put back afterwards.
class CurDirExTest : public ErrorsTest {
 protected:
  // The functions in force are saved here before a test can replace them.
  void SetUp() override {
    ErrorsTest::SetUp();
    for (const char* n : {"CURDRIVE", "CURDIR"})
      if (const lk::FunctionEntry* e = lk::findFunction(n)) saved_.emplace_back(n, e->fn());
  }
  void TearDown() override {
    for (auto& [n, fn] : saved_) lk::registerFunction(n, fn);
  }
  // Makes the replaced CURDIR repeat the drive it was asked for, so the result of CURDIREX shows
  // which argument was passed on.
  void answer(std::string drive) {
    lk::registerFunction("CURDRIVE", [drive](lk::Args) { return Value(drive); });
    lk::registerFunction("CURDIR", [](lk::Args a) {
      return Value(a[0].isNil() ? "home\\ksiegowa" : "folder of " + a[0].str());
    });
  }
  // Names with the functions that stood under them, put back by TearDown.
  std::vector<std::pair<std::string, lk::NativeFn>> saved_;
};

// The drive whose folder holds the current folder, the deepest one among several.
TEST_F(CurDirExTest, TheCurrentDriveIsTheOneTheCurrentFolderLiesUnder) {
  lktest::TempFolder dir;
  std::filesystem::create_directories(dir / "Dane/2025");
  std::string back = std::filesystem::current_path();
  // D lies inside the folder of C, so a path under Dane belongs to both drives and the deeper
  // mount has to win.
  lk::os::setDriveMount('C', dir.path());
  lk::os::setDriveMount('D', dir / "Dane");
  struct Case {
    const char* folder;  // below the temporary folder
    const char* drive;
    const char* curDirEx;
  } cases[] = {
      {"", "C", "C:\\"},  // at the root of a drive
      {"Dane/2025", "D", "D:\\2025"},
      {"Dane", "D", "D:\\"},
  };
  for (const Case& c : cases) {
    std::filesystem::current_path(dir / c.folder);
    EXPECT_EQ(lktest::show("CURDRIVE()"), c.drive) << c.folder;
    EXPECT_EQ(lktest::show("CURDIREX()"), c.curDirEx) << c.folder;
    EXPECT_EQ(lktest::show("FILE(CURDIREX(), \"D\")"), ".T.") << c.folder;
  }
  // Outside every drive's folder there is no current drive, and the folder comes alone.
  std::filesystem::current_path("/");
  // All letters point to Dane, so that no mount is left that could contain the root folder.
  for (char d = 'A'; d <= 'Z'; ++d) lk::os::setDriveMount(d, dir / "Dane");
  EXPECT_EQ(lktest::show("CURDRIVE()"), "");
  EXPECT_EQ(lktest::show("CURDIREX()"), "");
  // The working folder and the mounts belong to the process and have to be put back for later
  // tests.
  std::filesystem::current_path(back);
  lk::os::resetMounts();
}

TEST_F(CurDirExTest, DriveColonBackslashAndTheFolderOfTheCurrentDrive) {
  answer("C");
  // The drive is passed on with its colon, as "C:", and the answer is appended after "C:\".
  EXPECT_TRUE(same(call(core::CURDIREX), Value("C:\\folder of C:")));
  EXPECT_TRUE(same(call(core::CURDIREX, "D"), Value("C:\\folder of C:")));  // always the current drive
  // With no current drive, CURDIR is asked without one and its answer comes back with no prefix.
  answer("");
  EXPECT_TRUE(same(call(core::CURDIREX), Value("home\\ksiegowa")));
}

}  // namespace
