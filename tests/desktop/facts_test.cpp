/*
 * Checks the functions that report on the machine and the runtime by evaluating them as
 * expressions and comparing the text or number they give. Three sources feed them: the facts
 * record, which a test edits and then installs with set(), version keys written to the private
 * machine hive, and a replaceable boot clock. The product name is also cached for the whole
 * process, so it needs a reset before a new one can show.
 */
#include "desktop/facts.h"

#include "desktop/desktop_support.h"

namespace {

using lktest::show;
namespace reg = lk::os::registry;

class FactsTest : public lktest::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    facts = lk::os::liveSystemFacts();
    lk::desktop::resetProductNameCache();
  }
  void TearDown() override {
    // Drops a name a test made up, which would otherwise answer for later tests in the same
    // process.
    lk::desktop::resetProductNameCache();
    DesktopTest::TearDown();
  }
  void set() { lk::os::setSystemFacts(facts); }
  void version(const std::string& key, const std::string& text) {
    uint32_t k = 0;
    ASSERT_EQ(reg::createKey(reg::kLocalMachine, "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\" + key, reg::kAllAccess, k), 0u);
    // The stored text carries its terminating zero, as registry strings do.
    ASSERT_EQ(reg::setValue(k, "Version", reg::kSz, text + std::string(1, '\0')), 0u);
    reg::closeKey(k);
  }
  std::string net() {
    return show("{ISNETFRAMEWORK20SUPPORTED(), ISNETFRAMEWORK35SUPPORTED(), ISNETFRAMEWORK4SUPPORTED(), "
                "ISNETFRAMEWORK45SUPPORTED(), ISNETFRAMEWORK46SUPPORTED()}");
  }
  lk::os::SystemFacts facts;
};

TEST_F(FactsTest, DotNetVersionsComeFromTheMachineHive) {
  EXPECT_EQ(net(), "{.F., .F., .F., .F., .F.}");  // as on Linux
  struct Case {
    std::vector<std::pair<const char*, const char*>> keys;
    const char* result;
  } cases[] = {
      {{{"v4\\Client", "4.8.03761"}}, "{.F., .F., .T., .T., .T.}"},
      {{{"v4\\Full", "4.5.51209"}}, "{.F., .F., .T., .T., .F.}"},
      {{{"v4.0\\Client", "4.0.30319"}}, "{.F., .F., .T., .F., .F.}"},
      {{{"v2.0.50727", "2.0.50727.4927"}, {"v3.5", "3.5.30729.4926"}}, "{.T., .T., .F., .F., .F.}"},
      {{{"v3.5", "3.4.9"}, {"v4\\Client", " 4.6"}}, "{.F., .F., .T., .T., .T.}"},
      {{{"v4\\Client", "x4.9"}, {"v4\\Full", "4.61"}}, "{.F., .F., .T., .T., .T.}"},
  };
  for (const Case& c : cases) {
    // Each case needs an empty hive: a 4.8 left under v4\Client could turn the next case's .F. for
    // 4.6 into .T.
    std::filesystem::remove_all(dir / "machine");
    for (auto& [k, v] : c.keys) version(k, v);
    EXPECT_EQ(net(), c.result) << c.keys[0].first << " " << c.keys[0].second;
  }
}

TEST_F(FactsTest, TheComputerNameAndTheProductName) {
  facts.computerName = "KSIEGOWA";
  facts.productName = "Windows 10 Pro";
  set();
  EXPECT_EQ(show("NETNAME()"), "KSIEGOWA");
  EXPECT_EQ(show("OSPRODUCTNAME()"), "Windows 10 Pro");
  EXPECT_EQ(show("ISWINDOWS10()"), ".T.");
  // The product name is read once per process.
  facts.productName = "Windows 8.1";
  set();
  EXPECT_EQ(show("OSPRODUCTNAME()"), "Windows 10 Pro");
  struct Case {
    const char* product;
    const char* name;
    const char* windows10;
  } cases[] = {{"Windows 8.1", "Windows 8.1", ".F."},
               {"Windows", "Windows", ".F."},
               {"Windows 10", "Windows 10", ".T."},
               {"", "Unknown", ".F."}};
  for (const Case& c : cases) {
    // Without this reset the first name read would answer for every row.
    lk::desktop::resetProductNameCache();
    facts.productName = c.product;
    set();
    EXPECT_EQ(show("OSPRODUCTNAME()"), c.name) << c.product;
    EXPECT_EQ(show("ISWINDOWS10()"), c.windows10) << c.product;
  }
  // "Unknown" stays, even once a product name appears.
  facts.productName = "Windows 11";
  set();
  // The last row's empty name was cached as "Unknown", and no reset has followed.
  EXPECT_EQ(show("OSPRODUCTNAME()"), "Unknown");
  facts.computerName = "";
  set();
  EXPECT_EQ(show("NETNAME()"), "");
}

TEST_F(FactsTest, Windows8AndTheRuntimesVersion) {
  struct Case {
    const char* os4;
    const char* os5;
    const char* result;
  } cases[] = {{"Windows 8", "06.02.9200", ".T."},
               {"  Windows  ", "06.02", ".T."},
               {"Windows 8", "06.03.9600", ".F."},
               {"Windows 10", "06.02", ".F."},
               {"Linux", "06.02.0000", ".F."}};
  // Name and version must both fit: 06.03 fails under "Windows 8", and 06.02 fails under "Windows
  // 10". Blanks around the name do not matter.
  for (const Case& c : cases) {
    facts.osName = c.os4;
    facts.osVersion = c.os5;
    set();
    EXPECT_EQ(show("ISWINDOWS8()"), c.result) << c.os4 << " " << c.os5;
  }
  struct V {
    const char *major, *minor, *build, *result;
  } versions[] = {{"1", "90", "355", ".T."}, {"1", "90", "356", ".F."}, {"1", "91", "355", ".F."}, {"0", "1", "0", ".F."}};
  for (const V& v : versions) {
    facts.runtimeMajor = v.major;
    facts.runtimeMinor = v.minor;
    facts.runtimeBuild = v.build;
    set();
    EXPECT_EQ(show("ISALASKA19SL1()"), v.result) << v.minor << " " << v.build;
  }
  // Keep the 0, 1, 0 row last: its facts are still in force here, and the expected text matches
  // them.
  EXPECT_EQ(show("VERSION()"), "0.1.0");
}

TEST_F(FactsTest, MinutesSinceBootFromTheTickCount) {
  uint64_t now = 0;
  // The clock reads the local by reference, so assigning to it moves time; the base TearDown
  // removes the clock once the local is gone.
  lk::os::setBootClock([&] { return now; });
  struct Case {
    uint64_t ms;
    double minutes;
  } cases[] = {{0, 0}, {90000, 1.5}, {2147483647ull, 2147483647.0 / 60000}, {2147483648ull, 9999999}};
  // 90000 ms / 60000 gives 1.5 minutes. The largest signed 32-bit count still converts; one
  // millisecond more gives the fixed 9999999.
  for (const Case& c : cases) {
    now = c.ms;
    EXPECT_DOUBLE_EQ(lktest::eval("MINUTESSINCEBOOTTIME()").num(), c.minutes) << c.ms;
  }
  EXPECT_EQ(show("INT(MINUTESSINCEBOOTTIME())"), "9999999");
}

TEST_F(FactsTest, TheLiveSystemAnswers) {
  // No set() here, so the functions are compared with the real system.
  lk::os::SystemFacts live = lk::os::liveSystemFacts();
  EXPECT_EQ(show("NETNAME()"), live.computerName);
  EXPECT_EQ(lktest::eval("OS(4)").str(), live.osName);
  EXPECT_EQ(show("ISWINDOWS8()"), ".F.");
  EXPECT_NE(show("OSPRODUCTNAME()"), "Unknown");
}

}  // namespace
