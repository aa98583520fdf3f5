/*
 * Exercises the registry through its public calls, on hive files in a temporary folder: spelling
 * and length of names, result codes and rights, the 32-bit and 64-bit views, live machine values,
 * and damaged files. The fixture points the user and the machine hive at that folder before each
 * test and undoes this afterwards. The last two tests start a helper program that writes to the
 * same folder from processes of its own; this process then reads the result, so the file on disk
 * is the state they share.
 */
#include "host/os/registry.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "host/os/os.h"
#include "host/os/process.h"
#include "host/text/text.h"
#include "os/os_support.h"

namespace {

namespace reg = lk::os::registry;
using reg::kCurrentUser;
using reg::kLocalMachine;

// The helpers wrap the calls that hand back a handle or data. Handles are plain numbers that a
// test closes itself with closeKey.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg::setUserHiveFolder(dir / "user");
    reg::setMachineHiveFolder(dir / "machine");
  }
  void TearDown() override {
    reg::setUserHiveFolder("");
    reg::setMachineHiveFolder("");
    // Drops the facts a test may have put in place, so that the next one starts without them.
    lk::os::setSystemFacts(std::nullopt);
  }
  // Uses EXPECT because ASSERT cannot stand in a function that returns a value. A failed creation
  // is recorded and the test goes on with whatever k holds.
  uint32_t create(uint32_t root, const std::string& path, reg::View view = reg::View::Both) {
    uint32_t k = 0;
    EXPECT_EQ(reg::createKey(root, path, reg::kAllAccess, k, view), 0u) << path;
    return k;
  }
  // Reports no failure of its own: a test that expects a refusal passes `code` and compares it.
  uint32_t open(uint32_t root, const std::string& path, uint32_t access, uint32_t* code = nullptr) {
    uint32_t k = 0;
    uint32_t r = reg::openKey(root, path, access, k);
    if (code) *code = r;
    return k;
  }
  // Returns the bytes as stored, including a terminating zero if one was written.
  std::string query(uint32_t key, const std::string& name, uint32_t* code = nullptr) {
    reg::ValueData v;
    uint32_t r = reg::queryValue(key, name, v);
    if (code) *code = r;
    return v.data;
  }
  lktest::TempFolder dir;
};

// Registry names are ANSI text.
std::string ansi(const std::string& utf8) { return lk::text::utf8ToAnsi(utf8); }

TEST_F(RegistryTest, KeysAndValuesIgnoreCaseAndKeepIt) {
  uint32_t k = create(kCurrentUser, ansi("Software\\Firma/Dział\\Moduł.."));
  // The length is given because the string constructor would otherwise stop at the zero; the four
  // bytes include the terminator.
  ASSERT_EQ(reg::setValue(k, ansi("Imię"), reg::kSz, std::string("Jan\0", 4)), 0u);
  ASSERT_EQ(reg::setValue(k, "Licznik", reg::kDword, std::string("\x2a\0\0\0", 4)), 0u);
  ASSERT_EQ(reg::setValue(k, ansi("IMIĘ"), reg::kSz, std::string("Ewa\0", 4)), 0u);  // the same value
  reg::closeKey(k);

  uint32_t r;
  uint32_t k2 = open(kCurrentUser, ansi("SOFTWARE\\firma/dział\\MODUŁ.."), reg::kRead, &r);
  ASSERT_EQ(r, 0u);
  reg::ValueData v;
  ASSERT_EQ(reg::queryValue(k2, "licznik", v), 0u);
  EXPECT_EQ(v.type, reg::kDword);
  EXPECT_EQ(v.data, std::string("\x2a\0\0\0", 4));
  std::string name;
  ASSERT_EQ(reg::enumValue(k2, 0, name, &v), 0u);
  // The second write replaced the data but kept the first spelling of the name. Index 2 is
  // therefore past the end: the key holds two values, not three.
  EXPECT_EQ(name, ansi("Imię"));
  EXPECT_EQ(v.data, std::string("Ewa\0", 4));
  EXPECT_EQ(reg::enumValue(k2, 2, name), lk::os::kErrorNoMoreItems);
  reg::closeKey(k2);

  // A slash belongs to the key's name: "Firma/Dział" is one key, no "Firma" exists.
  open(kCurrentUser, "Software\\Firma", reg::kRead, &r);
  EXPECT_EQ(r, lk::os::kErrorFileNotFound);
  uint32_t sw = open(kCurrentUser, "Software", reg::kRead);
  ASSERT_EQ(reg::enumKey(sw, 0, name), 0u);
  EXPECT_EQ(name, ansi("Firma/Dział"));
}

TEST_F(RegistryTest, ResultCodesFollowWindows) {
  uint32_t k = create(kCurrentUser, "A\\B");
  reg::closeKey(k);
  ASSERT_EQ(reg::setKeyReadOnly(kCurrentUser, "A\\B", true), 0u);
  // One trailing backslash is accepted, while a leading or doubled one makes a bad path. On the
  // read-only key, reading rights are granted and a request that includes writing is refused as a
  // whole.
  struct Case {
    uint32_t root;
    const char* path;
    uint32_t access;
    uint32_t code;
  } cases[] = {
      {kCurrentUser, "A\\B", reg::kRead, 0},
      {kCurrentUser, "a\\b\\", reg::kQueryValue, 0},
      {kCurrentUser, "A\\B", reg::kAllAccess, lk::os::kErrorAccessDenied},
      {kCurrentUser, "A\\B", reg::kSetValue, lk::os::kErrorAccessDenied},
      {kCurrentUser, "A\\C", reg::kRead, lk::os::kErrorFileNotFound},
      {kCurrentUser, "A\\\\B", reg::kRead, lk::os::kErrorBadPathname},
      {kCurrentUser, "\\A", reg::kRead, lk::os::kErrorBadPathname},
      {0x80000005u, "A", reg::kRead, lk::os::kErrorInvalidHandle},
      {0x1234u, "A", reg::kRead, lk::os::kErrorInvalidHandle},
  };
  for (const Case& c : cases) {
    uint32_t r;
    uint32_t h = open(c.root, c.path, c.access, &r);
    EXPECT_EQ(r, c.code) << c.path << " " << c.access;
    if (r == 0) reg::closeKey(h);
  }
  // A handle without the right answers 5; a missing value 2; a closed handle 6.
  uint32_t ro = open(kCurrentUser, "A\\B", reg::kQueryValue);
  EXPECT_EQ(reg::setValue(ro, "x", reg::kSz, "1"), lk::os::kErrorAccessDenied);
  uint32_t code;
  query(ro, "x", &code);
  EXPECT_EQ(code, lk::os::kErrorFileNotFound);
  std::string n;
  // The right to query values does not include listing subkeys, so this is refused although A\B
  // has none.
  EXPECT_EQ(reg::enumKey(ro, 0, n), lk::os::kErrorAccessDenied);
  reg::closeKey(ro);
  EXPECT_EQ(reg::closeKey(ro), lk::os::kErrorInvalidHandle);
  EXPECT_EQ(reg::deleteKey(kCurrentUser, "A\\B"), lk::os::kErrorAccessDenied);
  EXPECT_EQ(reg::deleteKey(kCurrentUser, "A"), lk::os::kErrorAccessDenied);  // has a subkey
  EXPECT_EQ(reg::deleteKey(kCurrentUser, "A\\Z"), lk::os::kErrorFileNotFound);
}

// The limits are inclusive and a longer name is refused, not cut. The key limit holds for one
// component: "L\" plus the longest name is two characters over it as a whole path and still works.
TEST_F(RegistryTest, NamesOfEveryLengthWindowsAllowsAreKept) {
  std::string longest(reg::kMaxValueName, 'v');
  // One capital among small letters shows that the stored spelling comes back; the query with
  // capitals alone must still find it.
  longest[0] = 'V';
  std::string keyName(reg::kMaxKeyName, 'k');
  uint32_t k = create(kCurrentUser, "L\\" + keyName);
  ASSERT_EQ(reg::setValue(k, longest, reg::kSz, "x"), 0u);
  EXPECT_EQ(reg::setValue(k, longest + "v", reg::kSz, "x"), lk::os::kErrorInvalidParameter);
  reg::closeKey(k);
  uint32_t code;
  open(kCurrentUser, "L\\" + keyName + "k", reg::kRead, &code);
  EXPECT_EQ(code, lk::os::kErrorInvalidParameter);
  uint32_t k2 = open(kCurrentUser, "l\\" + keyName, reg::kRead);
  std::string name;
  ASSERT_EQ(reg::enumValue(k2, 0, name), 0u);
  EXPECT_EQ(name, longest);
  EXPECT_EQ(query(k2, std::string(reg::kMaxValueName, 'V')), "x");
}

TEST_F(RegistryTest, ViewsHideKeysOfTheOtherView) {
  reg::closeKey(create(kLocalMachine, "SOFTWARE\\Only64", reg::View::Only64));
  reg::closeKey(create(kLocalMachine, "SOFTWARE\\Only32", reg::View::Only32));
  // Without a view flag a key is looked up as in the 32-bit view: Only64 answers 2 until
  // kWow64_64Key is given, then 0. SOFTWARE, the parent of both, opens either way.
  struct Case {
    const char* path;
    uint32_t access;
    uint32_t code;
  } cases[] = {
      {"SOFTWARE\\Only64", reg::kQueryValue, 2},
      {"SOFTWARE\\Only64", reg::kQueryValue | reg::kWow64_32Key, 2},
      {"SOFTWARE\\Only64", reg::kQueryValue | reg::kWow64_64Key, 0},
      {"SOFTWARE\\Only32", reg::kQueryValue, 2},
      {"SOFTWARE\\Only32", reg::kQueryValue | reg::kWow64_32Key, 0},
      {"SOFTWARE", reg::kQueryValue, 0},
      {"SOFTWARE", reg::kQueryValue | reg::kWow64_64Key, 0},
  };
  for (const Case& c : cases) {
    uint32_t code;
    uint32_t h = open(kLocalMachine, c.path, c.access, &code);
    EXPECT_EQ(code, c.code) << c.path << " " << c.access;
    if (!code) reg::closeKey(h);
  }
}

TEST_F(RegistryTest, TheMachineHiveAnswersLiveFacts) {
  lk::os::SystemFacts f = lk::os::liveSystemFacts();
  f.computerName = "KSIEGOWA";
  f.productName = "Debian GNU/Linux 12 (bookworm)";
  lk::os::setSystemFacts(f);
  uint32_t k = open(kLocalMachine, "System\\CurrentControlSet\\Control\\ComputerName\\ComputerName", reg::kQueryValue);
  // Nine bytes: the eight letters and the terminating zero.
  EXPECT_EQ(query(k, "ComputerName"), std::string("KSIEGOWA\0", 9));
  EXPECT_EQ(reg::setValue(k, "ComputerName", reg::kSz, "X"), lk::os::kErrorAccessDenied);
  uint32_t code;
  open(kLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", reg::kAllAccess, &code);
  EXPECT_EQ(code, lk::os::kErrorAccessDenied);
  // Live values are never written to the file.
  reg::closeKey(create(kLocalMachine, "SOFTWARE\\Other"));
  EXPECT_EQ(lktest::readText(reg::hiveFile(kLocalMachine)).find("KSIEGOWA"), std::string::npos);
  f.productName = "";
  lk::os::setSystemFacts(f);
  uint32_t cv = open(kLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", reg::kQueryValue);
  query(cv, "ProductName", &code);
  EXPECT_EQ(code, lk::os::kErrorFileNotFound);
}

TEST_F(RegistryTest, ADamagedHiveIsRefusedAndKeptAsItIs) {
  uint32_t k = create(kCurrentUser, "Keep");
  ASSERT_EQ(reg::setValue(k, "v", reg::kSz, "value"), 0u);
  reg::closeKey(k);
  std::string file = reg::hiveFile(kCurrentUser);
  // The valid bytes are taken once, and the damaged contents are derived from them: the first
  // half, one flipped bit in byte 12, or the tail from "END" on.
  std::string good = lktest::readText(file);
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"cut short", good.substr(0, good.size() / 2)},
      {"a byte changed", [&] { std::string s = good; s[12] ^= 1; return s; }()},
      {"empty", ""},
      {"another file", "[Ustawienia]\nx=1\n"},
      {"checksum only", good.substr(good.find("END"))},
  };
  for (const Case& c : cases) {
    // The file changes behind the registry's back on each pass, so the open that follows must
    // judge what is on disk now.
    lktest::writeText(file, c.content);
    uint32_t code;
    uint32_t h = open(kCurrentUser, "Keep", reg::kRead, &code);
    EXPECT_EQ(code, lk::os::kErrorBadDb) << c.what;
    if (!code) reg::closeKey(h);
    h = 0;
    // Writing must fail too. If a damaged hive were taken for a new one, the creation would
    // replace the file, which the comparison below would show.
    EXPECT_EQ(reg::createKey(kCurrentUser, "New", reg::kAllAccess, h), lk::os::kErrorBadDb) << c.what;
    EXPECT_EQ(lktest::readText(file), c.content) << c.what;
  }
}

// The path of the helper program, expected from the build as a macro.
std::string peer() { return LK_OS_PEER; }

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  // The key must exist first: the helper only opens it, and exits with 4 if that fails.
  reg::closeKey(create(kCurrentUser, "Shared"));
  lk::os::SpawnOptions o;
  o.codePage = lk::os::CodePage::Utf8;
  // Each process makes 150 separate writes, a0 to a149 and b0 to b149, while the other is running.
  // If one saved a hive it had read before the other's last write, a value would be missing below.
  auto a = lk::os::spawnProcess({peer(), "hive-write", dir / "user", "a", "150"}, o);
  auto b = lk::os::spawnProcess({peer(), "hive-write", dir / "user", "b", "150"}, o);
  ASSERT_TRUE(a.started && b.started);
  // The helper's exit code tells the step that failed: 4 for opening the key, 5 for setting a
  // value.
  EXPECT_EQ(lk::os::waitProcess(a.pid, 60000), 0);
  EXPECT_EQ(lk::os::waitProcess(b.pid, 60000), 0);
  uint32_t k = open(kCurrentUser, "Shared", reg::kRead);
  for (const char* p : {"a", "b"})
    for (int i = 0; i < 150; ++i) EXPECT_EQ(query(k, p + std::to_string(i)), std::to_string(i)) << p << i;
}

TEST_F(RegistryTest, AKillInTheMiddleOfAWriteLeavesTheOldOrTheNewHive) {
  lk::os::SpawnOptions o;
  o.codePage = lk::os::CodePage::Utf8;
  for (int round = 0; round < 6; ++round) {
    std::string ready = dir / ("ready" + std::to_string(round));
    auto p = lk::os::spawnProcess({peer(), "hive-churn", dir / "user", ready}, o);
    ASSERT_TRUE(p.started);
    // The helper writes this file after its first complete write, so "big" exists by the time of
    // the kill and a missing value is a real loss.
    ASSERT_TRUE(lktest::waitForFile(ready));
    // The delay grows from 5 to 40 ms over the six rounds, so that the kills fall at different
    // moments of a write.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 7));
    ::kill(p.pid, SIGKILL);
    // Waits for the killed process to end, so that no writer is left when the hive is opened.
    lk::os::waitProcess(p.pid, 10000);
    uint32_t code;
    uint32_t k = open(kCurrentUser, "Churn", reg::kRead, &code);
    ASSERT_EQ(code, 0u) << "round " << round;
    std::string v = query(k, "big", &code);
    ASSERT_EQ(code, 0u);
    ASSERT_EQ(v.size(), 1u << 20);
    // Each write fills the whole value with one letter, so a mixture would mean that parts of two
    // writes were joined.
    EXPECT_TRUE(v == std::string(1u << 20, 'A') || v == std::string(1u << 20, 'B')) << "round " << round;
    reg::closeKey(k);
  }
  // The next write clears what the killed writers left behind.
  reg::closeKey(create(kCurrentUser, "After"));
  for (const auto& e : std::filesystem::directory_iterator(dir / "user"))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace
