/*
 * Exercises the class system, the memory variables and the call stack, mostly through expression
 * texts, with a few direct C++ calls. The test classes are registered once per process by the
 * fixture and then shared by the tests, and so are their class variables. That makes order matter:
 * one test expects nCount to be 100 and a later one leaves it at 5. The memory variable and call
 * stack tests use no fixture and initialise the runtime themselves.
 */
#include <gtest/gtest.h>

#include "host/callstack/callstack.h"
#include "host/functions/functions.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "support.h"

using lk::Args;
using lk::Value;
using lktest::show;

namespace {

// A native class keeps C++ state behind its instances.
struct Counter : lk::Object {
  using lk::Object::Object;
  // Lives in the native object behind an instance, so it keeps its value from one send to the
  // next.
  int hits = 0;
};

// Counts runs of TestShape's class initialiser across the whole process; it is not reset between
// tests, so a second run anywhere before the check would show.
int gInitClassRuns = 0;

void defineTestClasses() {
  // SetUp calls this before every ObjectTest case, while the definitions outlive a single test;
  // the flag lets only the first call register them.
  static bool done = false;
  if (done) return;
  done = true;
  lk::defineClass("TestShape")
      .var("cName", "shape")
      .var("aTags", Value::array())
      .classVar("nCount", 0)
      .onInitClass([](lk::ClassDef& c) {
        // Replaces the declared 0 with 100, so reading 100 from nCount proves that this ran after
        // the variable got its initial value. The looked-up pointer is used directly, so the name
        // has to be one declared with classVar.
        ++gInitClassRuns;
        *c.findClassVar("NCOUNT") = Value(100);
      })
      .method("init", [](const Value& self, Args a) {
        // Without a text argument the declared default stays, which is why new() gives "shape" and
        // new("box") gives "box".
        if (a[0].isChar()) lk::assignMember(self, "cName", a[0]);
        return self;
      })
      .method("describe", [](const Value& self, Args) {
        // Reads cName by sending a message to self, so it works on whatever instance received
        // describe.
        return Value("I am " + lk::send(self, "cName").str());
      })
      .classMethod("make", [](const Value& cls, Args a) { return lk::send(cls, "new", {a[0]}); });
  // Overrides describe alone; init and cName still come from TestShape, so new("c"):describe()
  // gives "circle c".
  lk::defineClass("TestCircle").inherit("TestShape").method("describe", [](const Value& self, Args) {
    return Value("circle " + lk::send(self, "cName").str());
  });
  // Undeclared members land in a list of {name, value} rows, as a record object keeps its fields.
  lk::defineClass("TestBag")
      .var("cKind", "bag")
      .var("aSeen", Value::array())
      .method("getNoIVar", [](const Value& self, Args a) {
        // A linear search by exact comparison, which is enough because reads and assignments both
        // deliver the name in upper case.
        for (const Value& row : lk::send(self, "aSeen").arr()->items)
          if (row.arr()->items[0].str() == a[0].str()) return row.arr()->items[1];
        // An unknown name gives a text instead of an error, so a test can see that the read was
        // routed here and with which name.
        return Value("no " + a[0].str());
      })
      .method("setNoIVar", [](const Value& self, Args a) {
        // Arrays are held by reference, so pushing to the one that send returns changes the
        // instance's own list.
        lk::send(self, "aSeen").arr()->items.push_back(Value::array({a[0], a[1]}));
        // A marker that must not become the result of the assignment expression.
        return Value("ignored");
      });
  lk::defineClass("TestSmallBag").inherit("TestBag");
  // nativeOf reaches the Counter behind self. The increment comes before the value is taken, so
  // the first hit answers 1 and the second 2.
  lk::defineClass("TestCounter").native<Counter>().method("hit", [](const Value& self, Args) {
    return Value(++lk::nativeOf<Counter>(self)->hits);
  });
}

class ObjectTest : public lktest::RuntimeTest {
 protected:
  // The base SetUp initialises the runtime, which happens before any class is defined in it.
  void SetUp() override {
    RuntimeTest::SetUp();
    defineTestClasses();
  }
};

}  // namespace

TEST_F(ObjectTest, NewRunsInitAndClassInitialiserRunsOnce) {
  EXPECT_EQ(show("TestShape():new(\"box\"):describe()"), "I am box");
  EXPECT_EQ(show("TestShape():new():cName"), "shape");
  EXPECT_EQ(show("TestShape():nCount"), "100");
  // make receives the class object and sends new to it, so the argument travels on to init.
  EXPECT_EQ(show("TestShape():make(\"m\"):describe()"), "I am m");
  EXPECT_EQ(gInitClassRuns, 1);
}

TEST_F(ObjectTest, MembersAssignAndInstancesDoNotShareInitialArrays) {
  EXPECT_EQ(show("(o := TestShape():new(), o:cName := \"x\", o:cName)"), "x");
  // The default array is built once, in the class definition; each instance needs its own copy, or
  // the element added to a would make b's length 1.
  EXPECT_EQ(show("(a := TestShape():new(), b := TestShape():new(), AADD(a:aTags, 1), LEN(b:aTags))"), "0");
  // Set through the class object and read through a fresh instance. The 5 stays for the rest of
  // the process.
  EXPECT_EQ(show("(TestShape():nCount := 5, TestShape():new():nCount)"), "5");  // class variables are shared
}

TEST_F(ObjectTest, InheritanceAndIsDerivedFrom) {
  EXPECT_EQ(show("TestCircle():new(\"c\"):describe()"), "circle c");
  EXPECT_EQ(show("TestCircle():new():isDerivedFrom(TestShape())"), ".T.");
  // The parent may be given as a class object or by name, and the relation holds in one direction
  // only.
  EXPECT_EQ(show("TestCircle():new():isDerivedFrom(\"TestShape\")"), ".T.");
  EXPECT_EQ(show("TestShape():new():isDerivedFrom(TestCircle())"), ".F.");
  EXPECT_EQ(show("TestCircle():new():className()"), "TestCircle");
}

TEST_F(ObjectTest, ByNameLookups) {
  EXPECT_EQ(show("VALTYPE(CLASSOBJECT(\"testshape\"))"), "O");
  EXPECT_EQ(show("CLASSOBJECT(\"NoSuchClass\")"), "NIL");
  // The class name also counts as a function, in line with the TestShape() calls used throughout.
  EXPECT_EQ(show("ISFUNCTION(\"TestShape\")"), ".T.");
  EXPECT_EQ(show("ISMEMBERVAR(TestShape():new(), \"CNAME\")"), ".T.");
  EXPECT_EQ(show("ISMEMBERVAR(TestShape():new(), \"describe\")"), ".F.");
  EXPECT_EQ(show("TESTSHAPE():NEW(\"q\"):DESCRIBE()"), "I am q");  // sends ignore case
}

TEST_F(ObjectTest, UnknownMessageRaises) {
  EXPECT_EQ(lktest::failure("TestShape():new():fly()"), "No exported method: TestShape:FLY");
  EXPECT_EQ(lktest::failure("TestShape():new():nope := 1"), "No exported variable: NOPE");
  // A receiver that is not an object is named by its VALTYPE letter, here N for a number.
  EXPECT_EQ(lktest::failure("(1):foo()"), "No exported method: N:FOO");
}

TEST_F(ObjectTest, UndeclaredMembersGoToGetNoIVarAndSetNoIVar) {
  // The name arrives upper-cased; the assignment gives the assigned value, not setNoIVar's answer.
  EXPECT_EQ(show("(o := TestBag():new(), {o:Nazwa := 5, o:NAZWA, o:nazwa, o:other, o:aSeen[1][1]})"),
            "{5, 5, 5, \"no OTHER\", \"NAZWA\"}");
  // Declared members, methods and the universal messages are not routed.
  EXPECT_EQ(show("(o := TestBag():new(), o:cKind := 'box', {o:cKind, o:className(), Len(o:aSeen)})"),
            "{\"box\", \"TestBag\", 0}");
  // A subclass inherits the routing; a call with arguments still raises.
  EXPECT_EQ(show("(o := TestSmallBag():new(), o:x := 1, o:X)"), "1");
  EXPECT_EQ(lktest::failure("TestBag():new():fly(1)"), "No exported method: TestBag:FLY");
  // The class object itself is not routed.
  EXPECT_EQ(lktest::failure("TestBag():nope := 1"), "No exported variable: NOPE");
}

TEST_F(ObjectTest, NativeInstancesKeepTheirState) {
  EXPECT_EQ(show("(o := TestCounter():new(), o:hit(), o:hit())"), "2");
}

TEST(Memvar, PublicsPrivatesAndVisibility) {
  lk::api::initialise();
  lk::memvar::setPublic("TESTPUB", Value(1));
  EXPECT_TRUE(lk::memvar::exists("testpub"));
  {
    // Privates last as long as this frame: when the block ends, TESTPRIV is gone and TESTPUB shows
    // the public 1 again.
    lk::memvar::PrivateFrame frame;
    lk::memvar::declarePrivate("TESTPUB", Value(2));
    EXPECT_EQ(lk::memvar::get("TestPub")->num(), 2);  // a private hides the public
    lk::memvar::declarePrivate("TESTPRIV", Value("p"));
    EXPECT_EQ(show("TESTPRIV + \"!\""), "p!");
  }
  EXPECT_EQ(lk::memvar::get("TESTPUB")->num(), 1);
  EXPECT_FALSE(lk::memvar::exists("TESTPRIV"));
  lk::memvar::declarePublic("TESTPUB");  // an existing public keeps its value
  EXPECT_EQ(lk::memvar::get("TESTPUB")->num(), 1);
  lk::memvar::declarePublic("TESTNEW");
  // A newly declared public starts as .F. and not as NIL.
  EXPECT_EQ(show("TESTNEW"), ".F.");
  EXPECT_EQ(show("ISMEMVAR(\"TESTNEW\")"), ".T.");
  EXPECT_EQ(show("ISMEMVAR(\"TESTNONE\")"), ".F.");
}

TEST(CallStack, LevelsCountFromTheInnermostFrame) {
  lk::api::initialise();
  std::string names;
  {
    lk::callstack::Frame a("OUTER", 3);
    {
      // Each Frame is a level for as long as it is in scope, so leaving the inner block makes
      // OUTER level 0 again.
      lk::callstack::Frame b("INNER", 7);
      EXPECT_EQ(lk::callstack::procName(0), "INNER");
      EXPECT_EQ(lk::callstack::procName(1), "OUTER");
      EXPECT_EQ(lk::callstack::procLine(1), 3);
      EXPECT_EQ(lk::callstack::procName(2), "");
      // Evaluating an expression adds no level of its own, so PROCNAME(0) still names INNER.
      EXPECT_EQ(show("PROCNAME(0) + \"/\" + STR(PROCLINE(0), 1)"), "INNER/7");
      b.setLine(9);
      EXPECT_EQ(lk::callstack::procLine(0), 9);
    }
    EXPECT_EQ(lk::callstack::procName(0), "OUTER");
  }
  EXPECT_EQ(lk::callstack::depth(), 0u);
}
