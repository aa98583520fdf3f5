/*
 * Runs the registry functions of the host language against hives prepared through the
 * lk::os::registry calls. Tests first create keys and values as raw ANSI bytes, then evaluate
 * expressions, and where the stored form matters read the bytes back without the functions under
 * test. Missing keys and values give an empty text, an empty array or .F., while arguments of the
 * wrong type raise an error. Text conversion differs by function: setting converts the value name,
 * querying does not.
 */
#include "desktop/registry.h"

#include "desktop/desktop_support.h"
#include "host/text/text.h"

namespace {

using lktest::eval;
using lktest::failure;
using lktest::show;
namespace reg = lk::os::registry;
using namespace lk::literals;

// Prepares keys and reads raw values directly, so a conversion mistake in the tested functions
// cannot hide itself by being made twice.
class RegistryAccessTest : public lktest::DesktopTest {
 protected:
  // A key of the user's hive with values (names and data as ANSI bytes).
  void key(const std::string& path, std::vector<std::pair<std::string, std::string>> values = {},
           reg::View view = reg::View::Both, uint32_t root = reg::kCurrentUser) {
    uint32_t k = 0;
    // A failed assertion leaves only this helper; the calling test carries on.
    ASSERT_EQ(reg::createKey(root, path, reg::kAllAccess, k, view), 0u) << path;
    // The data is stored exactly as given, with no terminating zero added, so tests can leave it
    // out or double it.
    for (auto& [n, d] : values) ASSERT_EQ(reg::setValue(k, n, reg::kSz, d), 0u);
    reg::closeKey(k);
  }
  // Gives the stored bytes with any terminating zero still on them. A missing key and a missing
  // value get different marker texts, so a test can tell which of the two was absent.
  std::string raw(const std::string& path, const std::string& name) {
    uint32_t k = 0;
    reg::ValueData v;
    if (reg::openKey(reg::kCurrentUser, path, reg::kRead, k) != 0) return "<no key>";
    // The result is kept until the key is closed, so both outcomes release the handle.
    uint32_t r = reg::queryValue(k, name, v);
    reg::closeKey(k);
    return r ? "<no value>" : v.data;
  }
};

// At most one zero is taken off the end: "ab" with two zeros has 4 bytes and comes back with 3,
// and a lone zero comes back empty. A missing value looks the same as an empty one.
TEST_F(RegistryAccessTest, QueryGivesTheTextLessOneTerminatingZero) {
  // The lengths are given because a plain literal would end at its first zero. "Gęś" is stored
  // under two names, in ANSI and in code page 852, so the answer shows which bytes were looked up.
  key("Software\\Test", {{"trzy", std::string("abc\0", 4)},
                         {"bezZera", "abc"},
                         {"pusty", std::string("\0", 1)},
                         {"nic", ""},
                         {"dwaZera", std::string("ab\0\0", 4)},
                         {lk::text::utf8ToAnsi("Gęś"), std::string("ansi\0", 5)},
                         {std::string("Gęś"_852), std::string("oem\0", 4)},
                         {"polskie", lk::text::utf8ToAnsi("zażółć") + std::string(1, '\0')}});
  struct Case {
    const char* expr;
    std::string shown;
  } cases[] = {
      {"QUERYREGISTRY(2147483649, 'Software\\Test', 'trzy')", "abc"},
      {"QUERYREGISTRY(2147483649, 'SOFTWARE\\TEST', 'TRZY')", "abc"},
      {"QUERYREGISTRY(2147483649, 'Software\\Test', 'bezZera')", "abc"},  // the last byte is no zero: kept
      {"QUERYREGISTRY(2147483649, 'Software\\Test', 'pusty')", ""},
      {"QUERYREGISTRY(2147483649, 'Software\\Test', 'nic')", ""},
      {"LEN(QUERYREGISTRY(2147483649, 'Software\\Test', 'dwaZera'))", "3"},
      {"QUERYREGISTRY(2147483649, 'Software\\Test', 'brak')", ""},
      {"QUERYREGISTRY(2147483649, 'Software\\Brak', 'trzy')", ""},
      // The value name goes unconverted: its code page 852 bytes name another value.
      {"QUERYREGISTRY(2147483649, 'Software\\Test', 'Gęś')", "oem"},
      {"QUERYREGISTRY(2147483649, 'Software\\Test', 'polskie')", "zażółć"},
      {"QUERYREGISTRY(2147483651, 'Software\\Test', 'trzy')", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(show(c.expr), c.shown) << c.expr;
}

// Each key exists in one view only. Query, listing and delete reach it there, but a set works in a
// single view and fails for the 64-bit key. The delete comes last because it removes the value
// read before.
TEST_F(RegistryAccessTest, KeysOfOneViewAreFoundInTheirView) {
  key("SOFTWARE\\Tylko64", {{"Version", std::string("4.8\0", 4)}}, reg::View::Only64, reg::kLocalMachine);
  key("SOFTWARE\\Tylko32", {{"Version", std::string("3.5\0", 4)}}, reg::View::Only32, reg::kLocalMachine);
  EXPECT_EQ(show("QUERYREGISTRY(2147483650, 'SOFTWARE\\Tylko64', 'Version')"), "4.8");
  EXPECT_EQ(show("QUERYREGISTRY(2147483650, 'SOFTWARE\\Tylko32', 'Version')"), "3.5");
  EXPECT_EQ(show("QUERYREGISTRYENTRIES(2147483650, 'SOFTWARE\\Tylko64')"), "{\"Version\"}");
  EXPECT_EQ(show("SETREGISTRY(2147483650, 'SOFTWARE\\Tylko64', 'Version', '5')"), ".F.");  // no second try
  EXPECT_EQ(show("DELETEREGISTRY(2147483650, 'SOFTWARE\\Tylko64', 'Version')"), ".T.");
}

// Setting never creates a key. It converts name and text to ANSI and adds the zero, so NO is
// stored as 3 bytes.
TEST_F(RegistryAccessTest, SetWritesIntoAnExistingKeyOnly) {
  EXPECT_EQ(show("SETREGISTRY(2147483649, 'Software\\Nowy', 'x', 'NO')"), ".F.");
  // Confirms that the refused set left no empty key behind.
  EXPECT_EQ(raw("Software\\Nowy", "x"), "<no key>");
  key("Software\\Nowy");
  EXPECT_EQ(show("SETREGISTRY(2147483649, 'Software\\Nowy', 'Korvel.Varto:Czy usunąć?', 'NO')"), ".T.");
  EXPECT_EQ(raw("Software\\Nowy", lk::text::utf8ToAnsi("Korvel.Varto:Czy usunąć?")), std::string("NO\0", 3));
  EXPECT_EQ(show("QUERYREGISTRYENTRIES(2147483649, 'Software\\Nowy')"), "{\"Korvel.Varto:Czy usunąć?\"}");
  EXPECT_EQ(show("SETREGISTRY(2147483649, 'Software\\Nowy', 'wartość', 'żółw')"), ".T.");
  // The set above converted the name, but a query takes it as it stands, so the caller has to
  // convert it to find the same value.
  EXPECT_EQ(show("QUERYREGISTRY(2147483649, 'Software\\Nowy', CONVTOANSICP('wartość'))"), "żółw");
}

// A name of 1022 characters is still listed, while 1023 ends the listing. The short name "po"
// behind it is therefore lost too, and only two entries remain, which makes the order of the
// values here important.
TEST_F(RegistryAccessTest, EntriesAreTrimmedAndStopAtANameTooLong) {
  key("Software\\Lista", {{lk::text::utf8ToAnsi("  z odstępami  "), "1"},
                          {std::string(1022, 'a'), "2"},
                          {std::string(1023, 'b'), "3"},
                          {"po", "4"}});
  eval("a := QUERYREGISTRYENTRIES(2147483649, 'Software\\Lista')");
  EXPECT_EQ(show("LEN(a)"), "2");
  EXPECT_EQ(show("a[1]"), "z odstępami");
  EXPECT_EQ(show("a[2] == REPLICATE('a', 1022)"), ".T.");
  // A missing key gives an empty array, not NIL, so callers can loop over it without a check.
  EXPECT_EQ(show("QUERYREGISTRYENTRIES(2147483649, 'Software\\Brak')"), "{}");
}

// Listing must work without write access; if it asked for more than reading, the locked key would
// look empty. The last check shows that the refused delete left the value in place.
TEST_F(RegistryAccessTest, AKeyThatMayBeReadButNotChangedListsAndRefuses) {
  key("Software\\Zablokowany", {{"a", "1"}, {"b", "2"}});
  ASSERT_EQ(reg::setKeyReadOnly(reg::kCurrentUser, "Software\\Zablokowany", true), 0u);
  EXPECT_EQ(show("QUERYREGISTRYENTRIES(2147483649, 'Software\\Zablokowany')"), "{\"a\", \"b\"}");
  EXPECT_EQ(show("DELETEREGISTRY(2147483649, 'Software\\Zablokowany', 'a')"), ".F.");
  EXPECT_EQ(show("SETREGISTRY(2147483649, 'Software\\Zablokowany', 'c', 'x')"), ".F.");
  EXPECT_EQ(raw("Software\\Zablokowany", "a"), "1");
}

// Names match without regard to case, so JEST removes Jest. Deleting it again gives .F., as do a
// missing key and a root that has no such key.
TEST_F(RegistryAccessTest, DeleteRemovesAnExistingValue) {
  key("Software\\Usun", {{"Jest", "1"}});
  EXPECT_EQ(show("DELETEREGISTRY(2147483649, 'Software\\Usun', 'JEST')"), ".T.");
  EXPECT_EQ(raw("Software\\Usun", "Jest"), "<no value>");
  EXPECT_EQ(show("DELETEREGISTRY(2147483649, 'Software\\Usun', 'Jest')"), ".F.");
  EXPECT_EQ(show("DELETEREGISTRY(2147483649, 'Software\\Brak', 'Jest')"), ".F.");
  EXPECT_EQ(show("DELETEREGISTRY(2147483651, 'Software\\Usun', 'Jest')"), ".F.");
}

// Cutting the hive file to 30 bytes makes it unreadable. The functions must notice this although
// the key was written a moment ago in the same process.
TEST_F(RegistryAccessTest, ADamagedHiveGivesNothingAndStaysAsItWas) {
  key("Software\\Test", {{"a", "1"}});
  std::string file = reg::hiveFile(reg::kCurrentUser);
  std::string damaged = lktest::readText(file).substr(0, 30);
  lktest::writeText(file, damaged);
  EXPECT_EQ(show("QUERYREGISTRY(2147483649, 'Software\\Test', 'a')"), "");
  EXPECT_EQ(show("QUERYREGISTRYENTRIES(2147483649, 'Software\\Test')"), "{}");
  EXPECT_EQ(show("SETREGISTRY(2147483649, 'Software\\Test', 'a', '2')"), ".F.");
  EXPECT_EQ(show("DELETEREGISTRY(2147483649, 'Software\\Test', 'a')"), ".F.");
  // The refused set and delete must not write a fresh hive over the damaged one, so the bytes are
  // compared in full.
  EXPECT_EQ(lktest::readText(file), damaged);
}

// A wrong type or a missing argument is an error, unlike a key that does not exist, which only
// gives an empty result or .F.
TEST_F(RegistryAccessTest, WrongArgumentsAreArgumentErrors) {
  for (const char* expr : {"QUERYREGISTRY('HKCU', 'x', 'y')", "QUERYREGISTRY(2147483649, 5, 'y')",
                           "SETREGISTRY(2147483649, 'x', 'y')", "SETREGISTRY(2147483649, 'x', 'y', 5)",
                           "QUERYREGISTRYENTRIES(NIL, 'x')", "DELETEREGISTRY(2147483649, {}, 'y')"})
    EXPECT_NE(failure(expr).find("Argument error"), std::string::npos) << expr;
}

}  // namespace
