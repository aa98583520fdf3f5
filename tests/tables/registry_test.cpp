// The registry of open work areas: records with the call-stack text of their
// registration, duplicate numbers (the oldest record wins), several registries.

#include <gtest/gtest.h>

#include "host/callstack/callstack.h"
#include "host/object/object.h"
#include "tables/tables_support.h"

namespace tablestest {
namespace {

using lk::Value;

class Registry : public TablesTest {
 protected:
  void SetUp() override {
    TablesTest::SetUp();
    // The registries made by earlier tests live on in the class variable.
    lk::send(cls(), "InitClass");
  }
  static Value cls() { return lk::classObject("OtwartePliki"); }
  static Value make() { return lk::send(cls(), "new"); }
  // Registers from inside a caller named `caller` at line `line`.
  static void registerFrom(const Value& registry, const char* caller, int line, Value area = {}) {
    lk::callstack::Frame outer("HOST", 7);
    lk::callstack::Frame frame(caller, line);
    lk::send(registry, "ZarejestrujWorkSpace", area.isNil() ? std::vector<Value>{} : std::vector<Value>{area});
  }
  static std::string callStack(Value area = {}) {
    return render(lk::send(cls(), "CallStack", area.isNil() ? std::vector<Value>{} : std::vector<Value>{area}));
  }
  static std::string records(const Value& registry) { return render(lk::send(registry, "aPliki")); }
};

TEST_F(Registry, RecordsTheCallStackOfTheRegistration) {
  Value r = make();
  EXPECT_EQ(callStack(Value(3)), "<Nieznany>");
  registerFrom(r, "OTWORZZBIOR", 120, Value(3));
  EXPECT_EQ(callStack(Value(3)), "->HOST(7)->OTWORZZBIOR(120)");
  // Without a number: the current work area.
  ev("DbSelectArea(5)");
  registerFrom(r, "OTWORZZBIOR", 130);
  EXPECT_EQ(records(r), "{{3, ->HOST(7)->OTWORZZBIOR(120)}, {5, ->HOST(7)->OTWORZZBIOR(130)}}");
  EXPECT_EQ(callStack(), "->HOST(7)->OTWORZZBIOR(130)");
  lk::send(r, "WyrejestrujWorkSpace");
  EXPECT_EQ(callStack(), "<Nieznany>");
  EXPECT_EQ(records(r), "{{3, ->HOST(7)->OTWORZZBIOR(120)}}");
  // An area never registered changes nothing.
  lk::send(r, "WyrejestrujWorkSpace", {Value(9)});
  EXPECT_EQ(records(r), "{{3, ->HOST(7)->OTWORZZBIOR(120)}}");
}

TEST_F(Registry, DuplicateNumbersTheOldestRecordWins) {
  Value r = make();
  // An area the pool closed kept its record; the number comes back for another table.
  registerFrom(r, "OTWORZZBIOR", 1, Value(3));
  registerFrom(r, "OTWORZZBIOR", 2, Value(4));
  registerFrom(r, "OTWORZZBIOR", 3, Value(3));
  EXPECT_EQ(callStack(Value(3)), "->HOST(7)->OTWORZZBIOR(1)");
  lk::send(r, "WyrejestrujWorkSpace", {Value(3)});
  EXPECT_EQ(callStack(Value(3)), "->HOST(7)->OTWORZZBIOR(3)");
  EXPECT_EQ(records(r), "{{4, ->HOST(7)->OTWORZZBIOR(2)}, {3, ->HOST(7)->OTWORZZBIOR(3)}}");
}

TEST_F(Registry, CallStackSearchesEveryRegistryInTheOrderOfMaking) {
  Value first = make(), second = make();
  registerFrom(second, "DRUGI", 20, Value(7));
  EXPECT_EQ(callStack(Value(7)), "->HOST(7)->DRUGI(20)");
  registerFrom(first, "PIERWSZY", 10, Value(7));
  EXPECT_EQ(callStack(Value(7)), "->HOST(7)->PIERWSZY(10)");
  EXPECT_EQ(records(second), "{{7, ->HOST(7)->DRUGI(20)}}");
  // InitClass forgets the registries, not their records.
  lk::send(cls(), "InitClass");
  EXPECT_EQ(callStack(Value(7)), "<Nieznany>");
  EXPECT_EQ(records(first), "{{7, ->HOST(7)->PIERWSZY(10)}}");
}

TEST_F(Registry, ThroughTheHostsExpressions) {
  EXPECT_EQ(show("(M->oRej := OTWARTEPLIKI():new(), oRej:ZarejestrujWorkSpace(2), oRej:ZarejestrujWorkSpace(2),"
                 " oRej:WyrejestrujWorkSpace(2), {Len(oRej:aPliki), OtwartePliki():CallStack(2),"
                 " OtwartePliki():CallStack(1)})"),
            "{1, , <Nieznany>}");
  EXPECT_EQ(show("OtwartePliki():classDescribe(4)"),
            "{{InitClass}, {Init}, {ZarejestrujWorkSpace}, {WyrejestrujWorkSpace}, {CallStack}}");
  lk::memvar::releasePublic("oRej");
}

}  // namespace
}  // namespace tablestest
