/*
 * Runs DllLoad, DllCall and DllUnload from expressions of the runtime's own language and compares
 * the shown results as text. The fixture loads a sample shared object, KERNEL32 and ADVAPI32 and
 * keeps their handles in the runtime variables nS, nK and nA, which the expressions of the tests
 * then use. Calls through nS check how values cross the boundary. Those through nK and nA check
 * that the built-in replacements keep the result and error codes of Windows.
 */
#include "host/win/dll.h"

#include <sys/stat.h>
#include <unistd.h>

#include "host/memvar/memvar.h"
#include "host/os/os.h"
#include "host/os/registry.h"
#include "host/support.h"
#include "os/os_support.h"

namespace {

using lktest::eval;
using lktest::failure;
using lktest::show;

class DllTest : public lktest::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // Registry writes go to a folder of the test, so the user's hive is neither read nor changed.
    lk::os::registry::setUserHiveFolder(dir / "user");
    // The sample library under a Windows name: "SAMPLE.dll" is found as "sample.so".
    std::filesystem::copy_file(LK_FFI_SAMPLE, dir / "sample.so");
    lk::memvar::setPublic("cDir", lk::Value(dir.path()));
    eval("nS := DllLoad(cDir + '\\SAMPLE.dll')");
    eval("nK := DllLoad('C:\\Windows\\System32\\KERNEL32.DLL')");
    eval("nA := DllLoad('advapi32')");
  }
  void TearDown() override {
    eval("DllUnload(nS)");
    eval("DllUnload(nK)");
    eval("DllUnload(nA)");
    lk::os::registry::setUserHiveFolder("");
    // The tick test installs a clock that captures one of its local variables by reference, so it
    // must not outlive the test body.
    lk::os::setBootClock(nullptr);
  }
  // Destroyed with the fixture, after TearDown, so the library files still exist while the handles
  // are unloaded.
  lktest::TempFolder dir;
};

TEST_F(DllTest, LibrariesAreFoundByBaseNameOrAsSharedObjects) {
  EXPECT_NE(eval("nS").num(), 0);
  EXPECT_NE(eval("nK").num(), 0);
  // Loading a library again under another spelling gives the same handle. The unload gives back
  // only this second load: nK still works in the calls below.
  EXPECT_EQ(show("nK == DllLoad('kernel32') .AND. DllUnload(nK)"), ".T.");
  EXPECT_EQ(show("DllLoad(cDir + '\\no such.dll')"), "0");
  // 126 is Windows' "module not found", left by the failed load just above, so no other call may
  // come between them.
  EXPECT_EQ(show("DllCall(nK, 32, 'GetLastError')"), "126");
  EXPECT_EQ(show("DllLoad('')"), "0");
  EXPECT_EQ(show("DllUnload(12345)"), ".F.");
}

TEST_F(DllTest, SharedObjectsGetTheRuntimesValueRules) {
  // Worked values: 1.9, -2.9 and .T. arrive as 1, -2 and 1, which add up to 0. 2147483649 is
  // 0x80000001, whose upper 16 bits are 0x8000, or 32768. The Polish word takes 10 bytes in this
  // UTF-8 source but has length 6 in the callee, so it arrives with one byte per letter.
  struct Case {
    const char* expr;
    const char* shown;
  } cases[] = {
      {"DllCall(nS, 32, 'add3', 1, 2, 3)", "6"},
      {"DllCall(nS, 32, 'add3', 1, 2, 3, 'extra', 7)", "6"},        // extra arguments are ignored
      {"DllCall(nS, 32, 'add3', 1.9, -2.9, .T.)", "0"},             // whole parts; .T. is 1
      {"DllCall(nS, 32, 'highHalf', 2147483649)", "32768"},        // the 32-bit pattern
      {"DllCall(nS, 32, 'textLength', 'zażółć')", "6"},            // the caller's bytes
      {"DllCall(nS, 32, 'textLength')", "-1"},                      // left out: a null pointer
      {"DllCall(nS, 32, 'isNull', NIL) + DllCall(nS, 32, 'isNull', 0)", "2"},
      {"DllCall(nS, 32, 'isNull', 'x')", "0"},
      {"DllCall(nS, 32, 'negative')", "-5"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(c.expr), c.shown) << c.expr;
}

TEST_F(DllTest, ByReferenceArgumentsReachTheCallersVariables) {
  eval("cB := 'abcdef'");
  // 97 is the code of 'a': the callee sees the old content before it writes. The variable keeps
  // all six bytes afterwards, with the zero inside it and 'def' untouched.
  EXPECT_EQ(show("DllCall(nS, 32, 'fillOk', @cB)"), "97");
  EXPECT_EQ(show("cB == 'ok' + CHR(0) + 'def'"), ".T.");
  eval("cB := 'abcdef'");
  EXPECT_EQ(show("DllCall(nS, 32, 'fillOk', cB)"), "97");  // a copy: the variable stays
  EXPECT_EQ(show("cB"), "abcdef");
  eval("nC := 5");
  EXPECT_EQ(show("DllCall(nS, 32, 'setCell', @nC)"), "5");
  EXPECT_EQ(show("nC"), "11");
  // NIL by reference goes in as a cell holding 0, and the variable comes back as a number.
  eval("nC := NIL");
  EXPECT_EQ(show("DllCall(nS, 32, 'setCell', @nC)"), "0");
  EXPECT_EQ(show("nC"), "1");
}

TEST_F(DllTest, ACalleeWritingPastItsBufferIsCaughtNotSuffered) {
  eval("cB := SPACE(10)");
  // The overrun becomes a runtime error that names the argument, and the variable keeps its length
  // of 10. Writing 11 bytes is accepted, as the buffer has one byte more than the text.
  EXPECT_NE(failure("DllCall(nS, 32, 'overrun', @cB, 200)").find("wrote past the end of argument 1"), std::string::npos);
  EXPECT_EQ(show("LEN(cB)"), "10");
  EXPECT_EQ(show("DllCall(nS, 32, 'overrun', @cB, 11)"), "11");  // its terminator may be written
}

TEST_F(DllTest, BadCallsRaiseClearErrors) {
  struct Case {
    const char* expr;
    const char* message;
  } cases[] = {
      {"DllCall(nS, 32, 'noSuchFunction')", "function noSuchFunction not found"},
      {"DllCall(nK, 32, 'NoSuchFunction')", "function NoSuchFunction not found in KERNEL32"},
      {"DllCall(424242, 32, 'add3')", "invalid DLL handle"},
      {"DllCall(nS, 32, 'add3', DATE())", "cannot be passed"},
      {"DllCall(nS, 32, 'add3', {1})", "cannot be passed"},
      {"DllCall(nS, 32, 17)", "function name must be a text"},
      {"DllCall()", "function name must be a text"},
      {"DllCall(.T., 32, 'add3')", "must be a DLL handle"},
      {"DllLoad(7)", "Argument error"},
  };
  for (const Case& c : cases) EXPECT_NE(failure(c.expr).find(c.message), std::string::npos) << c.expr << ": " << failure(c.expr);
  EXPECT_EQ(show("DllCall('user32.dll', 32, 'GetSystemMetrics', 31)"), "22");  // a name for the handle
}

TEST_F(DllTest, AnExtensionAddsRuntimeFunctionsUntilUnloaded) {
  std::filesystem::copy_file(LK_UUID_EXTENSION, dir / "ot4xb.so");
  // The third argument loads the library as an extension: its functions are then called by plain
  // name, without DllCall.
  eval("nX := DllLoad(cDir + '\\ot4xb.dll', NIL, .T.)");
  ASSERT_NE(eval("nX").num(), 0);
  std::string u = show("UuidCreateStr()");
  // Stops the test on a wrong length, so that u[8] below is not read past the end.
  ASSERT_EQ(u.size(), 36u) << u;
  EXPECT_EQ(u[8], '-');
  EXPECT_NE(u, show("UuidCreateStr()"));
  eval("DllUnload(nX)");
  EXPECT_NE(failure("UuidCreateStr()").find("not loaded"), std::string::npos);
}

TEST_F(DllTest, FileFunctionsKeepWindowsRules) {
  lktest::writeText(dir / "a.txt", "A");
  lktest::writeText(dir / "b.txt", "B");
  // Makes "sub" a folder that is not empty, for the 145 below, and gives the copies a target that
  // already exists.
  lktest::writeText(dir / "sub/c.txt", "C");
  ::chmod((dir / "a.txt").c_str(), 0444);
  // The rows run in order on the same files. The refused calls come first and must leave b.txt in
  // place; then one copy puts "B" into c.txt and the move takes b.txt away. The last argument of
  // CopyFileA decides about an existing target: 1 refuses it, 0 replaces it.
  struct Case {
    const char* expr;
    const char* result;
    const char* lastError;
  } cases[] = {
      {"DllCall(nK, 32, 'DeleteFileA', cDir + '\\A.TXT')", "0", "5"},          // read-only
      {"DllCall(nK, 32, 'DeleteFileA', cDir + '\\none.txt')", "0", "2"},
      {"DllCall(nK, 32, 'DeleteFileA', cDir + '\\nodir\\none.txt')", "0", "3"},
      {"DllCall(nK, 32, 'DeleteFileA', cDir + '\\sub')", "0", "5"},
      {"DllCall(nK, 32, 'MoveFileA', cDir + '\\b.txt', cDir + '\\a.txt')", "0", "183"},  // never replaces
      {"DllCall(nK, 32, 'CopyFileA', cDir + '\\b.txt', cDir + '\\sub\\c.txt', 1)", "0", "80"},
      {"DllCall(nK, 32, 'CopyFileA', cDir + '\\b.txt', cDir + '\\a.txt', 0)", "0", "5"},  // read-only target
      {"DllCall(nK, 32, 'RemoveDirectoryA', cDir + '\\SUB')", "0", "145"},
      {"DllCall(nK, 32, 'RemoveDirectoryA', cDir + '\\b.txt')", "0", "267"},
      {"DllCall(nK, 32, 'CopyFileA', cDir + '\\b.txt', cDir + '\\sub\\c.txt', 0)", "1", "0"},
      {"DllCall(nK, 32, 'MoveFileA', cDir + '\\b.txt', cDir + '\\sub\\d.txt')", "1", "0"},
      {"DllCall(nK, 32, 'DeleteFileA', 5)", "0", "998"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(c.expr), c.result) << c.expr;
    // Read straight after the call it belongs to. The successful copy must give 0 although the row
    // before it left 267.
    EXPECT_EQ(show("DllCall(nK, 32, 'GetLastError')"), c.lastError) << c.expr;
  }
  EXPECT_EQ(lktest::readText(dir / "a.txt"), "A");
  EXPECT_EQ(lktest::readText(dir / "sub/c.txt"), "B");
  EXPECT_EQ(lktest::readText(dir / "sub/d.txt"), "B");
  EXPECT_FALSE(std::filesystem::exists(dir / "b.txt"));
}

TEST_F(DllTest, TheTickCountWrapsAsWindowsKeepsIt) {
  uint64_t now = 0;
  // The clock reads the local variable by reference, so each case only has to assign it.
  lk::os::setBootClock([&] { return now; });
  struct Case {
    uint64_t ms;
    const char* shown;
  } cases[] = {{0, "0"}, {2147483647ull, "2147483647"}, {2147483648ull, "-2147483648"}, {4294967296ull + 5, "5"}};
  for (const Case& c : cases) {
    now = c.ms;
    EXPECT_EQ(show("DllCall(nK, 32, 'GetTickCount')"), c.shown) << c.ms;
  }
}

TEST_F(DllTest, WinExecStartsWithoutAShell) {
  std::string script = dir / "rec";
  // Writes each argument followed by a bar, which shows where one ends. A shell would have
  // expanded $HOME and cut the command at the semicolon.
  lktest::writeText(script, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/out\"\n");
  ::chmod(script.c_str(), 0755);
  EXPECT_EQ(show("DllCall(nK, 32, 'WinExec', cDir + '\\rec \"a b\" $HOME;x', 1)"), "33");
  ASSERT_TRUE(lktest::waitForFile(dir / "out"));
  // The redirection creates the file before printf fills it, so its existence alone does not mean
  // the text is there.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(lktest::readText(dir / "out"), "a b|$HOME;x|");
  EXPECT_EQ(show("DllCall(nK, 32, 'WinExec', cDir + '\\missing.exe', 1)"), "2");
}

TEST_F(DllTest, RegistryBuffersAreNeverWrittenPastTheirLength) {
  uint32_t k = 0;
  ASSERT_EQ(lk::os::registry::createKey(lk::os::registry::kCurrentUser, "T", lk::os::registry::kAllAccess, k), 0u);
  // The stored length of 7 counts the closing zero, which is why the size comes back as 7 in every
  // case below.
  ASSERT_EQ(lk::os::registry::setValue(k, "name", lk::os::registry::kSz, std::string("abcdef\0", 7)), 0u);
  lk::os::registry::closeKey(k);
  eval("nKey := 0");
  EXPECT_EQ(show("DllCall(nA, 32, 'RegOpenKeyExA', 2147483649, 'T', 0, 1, @nKey)"), "0");
  EXPECT_NE(eval("nKey").num(), 0);
  // The size is what the caller claims, which may differ from the buffer's real length. With
  // SPACE(9), seven bytes are written and the last two spaces stay.
  struct Case {
    const char* buffer;
    int size;
    const char* result;
    std::string after;
    const char* sizeAfter;
  } cases[] = {
      {"''", 0, "234", "", "7"},            // asks for the size
      {"SPACE(3)", 3, "234", "   ", "7"},   // too small for the data
      {"SPACE(3)", 7, "998", "   ", "7"},   // smaller than it claims: nothing written
      {"SPACE(6)", 7, "0", "abcdef", "7"},  // the zero goes in the terminator's place
      {"SPACE(9)", 9, "0", std::string("abcdef\0  ", 9), "7"},
  };
  for (const Case& c : cases) {
    eval(std::string("cBuf := ") + c.buffer);
    // Set again for each case, because the call overwrites the size with the length of the data.
    eval("nSize := " + std::to_string(c.size));
    eval("nType := 0");
    // The value was stored as "name": the lookup ignores case.
    EXPECT_EQ(show("DllCall(nA, 32, 'RegQueryValueExA', nKey, 'NAME', 0, @nType, @cBuf, @nSize)"), c.result) << c.buffer;
    EXPECT_EQ(eval("cBuf").str(), c.after) << c.buffer;
    EXPECT_EQ(show("nSize"), c.sizeAfter) << c.buffer;
    // The type is given even when the data does not fit.
    EXPECT_EQ(show("nType"), "1");
  }
  EXPECT_EQ(show("DllCall(nA, 32, 'RegQueryValueExA', nKey, 'name', 0, 0, 0, 5)"), "998");  // size as a plain number
  EXPECT_EQ(show("DllCall(nA, 32, 'RegCloseKey', nKey)"), "0");
  // A key already closed is refused with 6, Windows' "invalid handle".
  EXPECT_EQ(show("DllCall(nA, 32, 'RegCloseKey', nKey)"), "6");
}

}  // namespace
