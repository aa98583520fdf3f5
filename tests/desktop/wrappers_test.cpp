/*
 * Drives the host's desktop wrapper functions through expressions as a program would write them,
 * and compares the results with what the Windows functions of those names return. An expression
 * goes through eval or show; values with Polish letters are put in public variables first, in code
 * page 852, and CONVTOANSICP in the expression turns them into ANSI. By-reference arguments,
 * window handles and registry keys live in variables that outlast one expression, so within a test
 * the order of the calls matters. Message boxes and quits are read back from scripted and
 * recording, so a wrapper that reports a fatal error does not end the test process.
 */
#include "desktop/wrappers.h"

#include <sys/stat.h>
#include <unistd.h>

#include "desktop/desktop_support.h"
#include "host/functions/functions.h"
#include "host/os/process.h"

namespace {

using lktest::eval;
using lktest::failure;
using lktest::show;
using namespace lk::literals;

class WrappersTest : public lktest::DesktopTest {};

// Checks registration alone: a name passes as soon as a function is registered under it, whatever
// it does when called. A non-fatal check lets one run list each missing name.
TEST_F(WrappersTest, EveryExportedNameIsReachable) {
  const char* names[] = {
      "NIEPOWODZENIE", "POWIADOMIENIE", "INFOBOX", "PYTANIE", "BLADKRYTYCZNY", "SHOWHELP", "FINDWINDOWA",
      "GETFOREGROUNDWINDOW", "ISICONIC", "GETLASTACTIVEPOPUP", "SHOWWINDOW", "BRINGWINDOWTOTOP", "SETFOREGROUNDWINDOW",
      "GETWINDOWTHREADPROCESSID", "GETCLASSNAMEA", "GETWINDOWTEXTA", "CREATEMUTEXA", "OPENMUTEXA", "RELEASEMUTEX",
      "WAITFORSINGLEOBJECT", "GETLASTERROR", "DELETEFILEA", "REMOVEDIRECTORYA", "COPYFILEA", "MOVEFILEA", "WINEXEC",
      "SHELLEXECUTEA", "REGOPENKEYEXA", "REGQUERYVALUEEXA", "REGENUMKEYEXA", "REGENUMVALUEA", "REGCLOSEKEY",
      "REGDELETEKEYA", "REGDELETEVALUEA", "REGSETVALUEEXA", "ISUSERANADMIN", "FILEPROTOCOLHANDLER", "CONTROLRUNDLL",
      "SHEXITWINDOWSEX", "GETDEVICECAPS", "GETDC", "RELEASEDC", "GETTICKCOUNT", "GETSYSTEMMETRICS",
      "SETTHEMEAPPPROPERTIES", "SHMESSAGEBOXCHECKA", "UUID", "QUERYREGISTRY", "SETREGISTRY", "QUERYREGISTRYENTRIES",
      "DELETEREGISTRY", "OPENWEB", "SHELLOPENFILE", "RUNAS", "ISNETFRAMEWORK20SUPPORTED", "ISNETFRAMEWORK35SUPPORTED",
      "ISNETFRAMEWORK4SUPPORTED", "ISNETFRAMEWORK45SUPPORTED", "ISNETFRAMEWORK46SUPPORTED", "NETNAME", "OSPRODUCTNAME",
      "ISWINDOWS8", "ISWINDOWS10", "MINUTESSINCEBOOTTIME", "ISALASKA19SL1", "DLLLOAD", "DLLCALL", "DLLUNLOAD", "OS",
      "VERSION", "CURDIR", "CONFIRMBOX", "MSGBOX", "APPEVENT", "NEXTAPPEVENT", "POSTAPPEVENT", "SETAPPFOCUS",
      "APPDESKTOP", "ISTHEMEACTIVE"};
  for (const char* n : names) EXPECT_TRUE(lk::isFunction(n)) << n;
}

TEST_F(WrappersTest, BuffersByReferenceKeepTheirLength) {
  eval("oD := XbpDialog():new(AppDesktop(), , {0, 0}, {200, 100}):create()");
  eval("cB := SPACE(256)");
  EXPECT_EQ(show("GETCLASSNAMEA(oD:getHWND(), @cB, 256)"), "9");
  // The 9 characters of the class name and one terminating zero are written over the start of the
  // buffer; the other 246 spaces stay, so 9 + 1 + 246 = 256 and the string is neither cut nor
  // grown.
  EXPECT_EQ(show("cB == 'XbpDialog' + CHR(0) + SPACE(246)"), ".T.");
  eval("cB := SPACE(256)");
  EXPECT_EQ(show("GETCLASSNAMEA(oD:getHWND(), cB, 256)"), "9");  // a plain value: Windows wrote the wrapper's copy
  EXPECT_EQ(show("cB == SPACE(256)"), ".T.");
  // The count of 256 exceeds the 5 characters of the variable. An empty title writes just the
  // terminator, so one byte changes and four spaces remain.
  eval("cB := SPACE(5)");
  EXPECT_EQ(show("GETWINDOWTEXTA(oD:getHWND(), @cB, 256)"), "0");  // no title
  EXPECT_EQ(show("cB == CHR(0) + SPACE(4)"), ".T.");
  // The thread id comes back; a plain number for the process id stays as it was.
  eval("nPid := 7");
  EXPECT_EQ(show("GETWINDOWTHREADPROCESSID(oD:getHWND(), nPid) == GETWINDOWTHREADPROCESSID(oD:getHWND(), 0)"), ".T.");
  EXPECT_EQ(show("nPid"), "7");
  // With @ the process id is written to the variable. The window belongs to the test process,
  // hence the comparison with getpid().
  EXPECT_EQ(show("GETWINDOWTHREADPROCESSID(oD:getHWND(), @nPid) > 0"), ".T.");
  EXPECT_EQ(eval("nPid").num(), double(::getpid()));
  eval("oD:destroy()");
}

TEST_F(WrappersTest, ArgumentsPassOnAsTheyCame) {
  std::string folder = dir / "Do usunięcia";
  std::filesystem::create_directories(folder);
  // The folder name is held in code page 852 and becomes ANSI only through CONVTOANSICP in the
  // expression; the wrapper itself converts nothing.
  lk::memvar::setPublic("cDir", lk::Value(lk::text::utf8ToCp852(folder)));
  EXPECT_EQ(show("REMOVEDIRECTORYA(CONVTOANSICP(cDir), 0)"), "1");  // the 0 is not passed on
  EXPECT_FALSE(std::filesystem::exists(folder));
  // The folder is already gone, so the same call now fails with 0 and leaves error 2, file not
  // found, for GETLASTERROR.
  EXPECT_EQ(show("REMOVEDIRECTORYA(CONVTOANSICP(cDir))"), "0");
  EXPECT_EQ(show("GETLASTERROR()"), "2");

  // Polish letters reach Windows byte for byte: an unconverted name is another name.
  std::string name = "Księgowość" + std::to_string(::getpid());
  // The process id in the name keeps test processes running side by side from meeting in one
  // mutex.
  lk::memvar::setPublic("cName", lk::Value(lk::text::utf8ToCp852(name)));
  // The second argument, 1, makes the caller the owner at once, which counts as the first hold on
  // the mutex.
  eval("nM := CREATEMUTEXA(0, 1, cName)");
  EXPECT_NE(eval("nM").num(), 0);
  EXPECT_EQ(show("OPENMUTEXA(0, 0, cName) != 0"), ".T.");
  EXPECT_EQ(show("OPENMUTEXA(0, 0, CONVTOANSICP(cName))"), "0");
  EXPECT_EQ(show("GETLASTERROR()"), "2");
  // The owner waits again without blocking, which raises the hold count from 1 to 2.
  EXPECT_EQ(show("WAITFORSINGLEOBJECT(nM, 0)"), "0");
  // Two holds allow two successful releases and the third fails: 1 + 1 + 0 = 2. The failed one
  // leaves error 288, not owner.
  EXPECT_EQ(show("RELEASEMUTEX(nM) + RELEASEMUTEX(nM) + RELEASEMUTEX(nM)"), "2");
  EXPECT_EQ(show("GETLASTERROR()"), "288");
}

TEST_F(WrappersTest, TheTickCountReadsNegativeAfter2147483648Milliseconds) {
  uint64_t now = 2147483647;
  // The clock reads the local variable by reference, so assigning to it moves the time for the
  // next call.
  lk::os::setBootClock([&] { return now; });
  EXPECT_EQ(show("GETTICKCOUNT()"), "2147483647");
  // One past the largest signed 32-bit value: 2147483648 - 4294967296 = -2147483648.
  now = 2147483648ull;
  EXPECT_EQ(show("GETTICKCOUNT()"), "-2147483648");
}

TEST_F(WrappersTest, UuidComesFromTheProgramFoldersExtension) {
  lk::memvar::setPublic("KatalogProgramu", lk::Value(dir.path()));
  // The extension is not in the program folder yet: the call gives NIL, shows one critical box and
  // asks to quit with code 1.
  EXPECT_EQ(show("UUID()"), "NIL");
  auto boxes = scripted->boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, std::string("Błąd UUID"_852));
  EXPECT_EQ(boxes[0].title, std::string("Błąd krytyczny"_852));
  EXPECT_EQ(recording->quits(), std::vector<int>{1});

  // Copied in after the failed call, so a failure must not be remembered: the next call has to
  // look for the extension again.
  std::filesystem::copy_file(LK_UUID_EXTENSION, dir / "ot4xb.so");
  std::string a = show("UUID()"), b = show("UUID()");
  // 36 characters are the 32 hex digits and 4 hyphens of a UUID in text form.
  EXPECT_EQ(a.size(), 36u) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(scripted->boxes().size(), 1u);
}

TEST_F(WrappersTest, ShellAndSystemOddsAndEnds) {
  // The effective user decides, so root counts as the administrator.
  EXPECT_EQ(show("ISUSERANADMIN()"), ::geteuid() == 0 ? "1" : "0");
  EXPECT_EQ(show("CONTROLRUNDLL(0, 0, 'desk.cpl')"), "0");
  EXPECT_EQ(show("SHEXITWINDOWSEX(0)"), "0");
  EXPECT_EQ(show("GETSYSTEMMETRICS(30)"), "36");
  EXPECT_EQ(show("GETDEVICECAPS(GETDC(0), 90)"), "96");
  EXPECT_EQ(show("SETTHEMEAPPPROPERTIES(7)"), "0");
  // 31 is the shell's code for a file type with no associated program.
  EXPECT_EQ(show("SHELLEXECUTEA(0, 'print', 'x.txt', NIL, NIL, 1)"), "31");
}

// UUID is not in the list: without its extension it quits with code 1, which would break the
// closing check that nothing quit.
TEST_F(WrappersTest, NoArgumentOfAnyKindBringsAWrapperDown) {
  // Every wrapper with arguments of every kind: a result or a clear error, never a crash.
  const char* wrappers[] = {
      "FINDWINDOWA", "GETFOREGROUNDWINDOW", "ISICONIC", "GETLASTACTIVEPOPUP", "SHOWWINDOW", "BRINGWINDOWTOTOP",
      "SETFOREGROUNDWINDOW", "GETWINDOWTHREADPROCESSID", "GETCLASSNAMEA", "GETWINDOWTEXTA", "CREATEMUTEXA",
      "OPENMUTEXA", "RELEASEMUTEX", "WAITFORSINGLEOBJECT", "GETLASTERROR", "DELETEFILEA", "REMOVEDIRECTORYA",
      "COPYFILEA", "MOVEFILEA", "WINEXEC", "SHELLEXECUTEA", "REGOPENKEYEXA", "REGQUERYVALUEEXA", "REGENUMKEYEXA",
      "REGENUMVALUEA", "REGCLOSEKEY", "REGDELETEKEYA", "REGDELETEVALUEA", "REGSETVALUEEXA", "ISUSERANADMIN",
      "FILEPROTOCOLHANDLER", "CONTROLRUNDLL", "SHEXITWINDOWSEX", "GETDEVICECAPS", "GETDC", "RELEASEDC",
      "GETTICKCOUNT", "GETSYSTEMMETRICS", "SETTHEMEAPPPROPERTIES", "SHMESSAGEBOXCHECKA", "QUERYREGISTRY",
      "SETREGISTRY", "QUERYREGISTRYENTRIES", "DELETEREGISTRY"};
  // Eight arguments a set, enough for the longest signature called here. The sets cover missing,
  // NIL, negative, out of range, text, by-reference and wrongly typed values, and the last one is
  // a plausible registry call on the current user's key.
  const char* argumentSets[] = {
      "",
      "NIL, NIL, NIL, NIL, NIL, NIL, NIL, NIL",
      "-1, -1, -1, -1, -1, -1, -1, -1",
      "2147483650, 4294967295, 1e20, -1e20, 0.5, 0, 0, 0",
      "'lk-no-such-thing', '', 'x', '', 'y', '', 'z', ''",
      "@c1, @c2, @n1, @n2, @c1, @n1, @c2, @n2",
      "{}, DATE(), {|| 1}, .T., AppDesktop(), .F., {1}, CTOD('')",
      "2147483649, 'Software', 0, 983103, @n1, @c1, @n2, @c2",
  };
  // The variables are made once and shared by all calls, so what one wrapper writes into them is
  // the input of the next.
  eval("c1 := SPACE(3)");
  eval("c2 := ''");
  eval("n1 := 0");
  eval("n2 := 5");
  for (const char* w : wrappers)
    for (const char* args : argumentSets) {
      std::string expr = std::string(w) + "(" + args + ")";
      // The outcome carries an error as a message instead of throwing it, so the loop goes on to
      // the next combination.
      lk::api::Outcome o = lk::api::evaluate(expr);
      if (!o.ok) {
        EXPECT_FALSE(o.message.empty()) << expr;
      }
      EXPECT_EQ(show("LEN(c1)"), "3") << expr;  // a buffer keeps its length
    }
  EXPECT_TRUE(recording->quits().empty());
}

TEST_F(WrappersTest, EachWrapperReachesItsWindowsFunction) {
  lktest::writeText(dir / "a.txt", "A");
  lktest::writeText(dir / "b.txt", "B");
  lk::memvar::setPublic("cDir", lk::Value(dir.path()));
  uint32_t k = 0;
  namespace reg = lk::os::registry;
  ASSERT_EQ(reg::createKey(reg::kCurrentUser, lk::text::utf8ToAnsi("Software\\Firma\\Moduł"), reg::kAllAccess, k), 0u);
  reg::closeKey(k);
  std::string opener = dir / "opener";
  // The script stores its first argument in the file "opened" beside itself, which shows what
  // address the wrapper handed over without starting a browser.
  lktest::writeText(opener, "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened\"\n");
  ::chmod(opener.c_str(), 0755);
  lk::os::setDocumentOpener({opener});
  eval("oD := XbpDialog():new(AppDesktop(), , {0, 0}, {200, 100}):create()");
  eval("oD:setTitle('Główne')");
  eval("nH := oD:getHWND()");
  eval("cKlasa := 'XbpDialog'");
  eval("nKey := 0");
  eval("cName := SPACE(20)");
  eval("nSize := 20");
  // The cases form one sequence: b.txt is overwritten, renamed and deleted, and nKey opened by one
  // line is used by the following ones and then closed. SHOWWINDOW returns the earlier visibility,
  // so minimizing gives 1 + 1 = 2 and restoring gives 1 + 0 = 1. REGENUMKEYEXA takes nSize as 20
  // and returns it as 5, the length of the key's name.
  struct Case {
    const char* expr;
    const char* shown;
  } cases[] = {
      {"FINDWINDOWA(@cKlasa, CONVTOANSICP('Główne')) == nH", ".T."},
      {"SHOWWINDOW(nH, 6) + ISICONIC(nH)", "2"},
      {"SHOWWINDOW(nH, 9) + ISICONIC(nH)", "1"},
      {"BRINGWINDOWTOTOP(nH) + SETFOREGROUNDWINDOW(nH)", "2"},
      {"GETFOREGROUNDWINDOW() == nH .AND. GETLASTACTIVEPOPUP(nH) == nH", ".T."},
      {"RELEASEDC(nH, GETDC(nH))", "1"},
      {"COPYFILEA(cDir + '\\a.txt', cDir + '\\b.txt')", "1"},  // no third argument: the target is replaced
      {"MOVEFILEA(cDir + '\\b.txt', cDir + '\\c.txt')", "1"},
      {"DELETEFILEA(cDir + '\\C.TXT')", "1"},
      {"WINEXEC('lk-no-such-program')", "2"},
      {"REGOPENKEYEXA(2147483649, 'Software\\Firma', 0, 131097, @nKey)", "0"},
      {"REGENUMKEYEXA(nKey, 0, @cName, @nSize, 0, 0, 0, 0)", "0"},
      {"LEFT(cName, nSize) == CONVTOANSICP('Moduł') .AND. LEN(cName) == 20", ".T."},
      {"REGENUMKEYEXA(nKey, 1, @cName, @nSize, 0, 0, 0, 0)", "259"},
      {"REGDELETEKEYA(nKey, CONVTOANSICP('MODUŁ'))", "0"},
      {"REGCLOSEKEY(nKey)", "0"},
      {"FILEPROTOCOLHANDLER('https://firma.pl')", "33"},
      {"SHMESSAGEBOXCHECKA(0, 'Tekst', 'Tytul', 64, 0, 'Korvel.Varto:Tekst')", "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(c.expr), c.shown) << c.expr;
  EXPECT_EQ(lktest::readText(dir / "a.txt"), "A");
  EXPECT_FALSE(std::filesystem::exists(dir / "c.txt"));
  EXPECT_TRUE(lktest::waitForFile(dir / "opened"));
  // The shell creates the file when it sets up the redirection, before printf writes to it, so the
  // file may exist while still empty.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(lktest::readText(dir / "opened"), "https://firma.pl");
  // Error 2 proves that the key was deleted, although the call named it in capitals.
  EXPECT_EQ(reg::openKey(reg::kCurrentUser, lk::text::utf8ToAnsi("Software\\Firma\\Moduł"), reg::kRead, k), 2u);
  lk::os::setDocumentOpener({});
  eval("oD:destroy()");
}

}  // namespace
