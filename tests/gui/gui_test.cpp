/*
 * Evaluates expression texts against the runtime with a scripted GUI installed, so that boxes and
 * menus are answered from answers queued beforehand and nobody has to click. A test queues
 * answers, runs expressions through show, eval or failure, and then reads back the boxes and menus
 * the scripted GUI recorded. Variables assigned in one expression are read by later ones, so the
 * lines of a test depend on their order. The event queue, the current GUI and the folder settings
 * are shared by the whole process, which is why the fixture sets them before a test and puts them
 * back after it. One test starts a second process on the same runtime folder to show that window
 * calls reach across processes.
 */
#include "host/gui/gui.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

#include "host/gui/events.h"
#include "host/gui/scripted.h"
#include "host/gui/tree.h"
#include "host/memvar/memvar.h"
#include "host/os/os.h"
#include "host/os/process.h"
#include "host/os/registry.h"
#include "host/support.h"
#include "os/os_support.h"

namespace {

using lktest::eval;
using lktest::failure;
using lktest::show;
using namespace lk::literals;

class GuiTest : public lktest::RuntimeTest {
 protected:
  // Both folders lie under this test's own temporary folder, so window records and registry values
  // left by another test or by the user's real runtime cannot be found here.
  void SetUp() override {
    RuntimeTest::SetUp();
    lk::os::setRuntimeFolder(dir / "rt");
    lk::os::registry::setUserHiveFolder(dir / "user");
    // setGui hands back the GUI it replaces; it is kept so that TearDown can install it again.
    previous = lk::gui::setGui(scripted);
    // The queue outlives a test, and an event left in it would be taken by the first APPEVENT
    // here.
    lk::gui::eventQueue().clear();
  }
  void TearDown() override {
    lk::gui::setGui(previous);
    lk::gui::eventQueue().clear();
    // The hive and runtime folders point into dir, which is removed with the fixture's members, so
    // they are let go first.
    lk::os::registry::setUserHiveFolder("");
    lk::os::setRuntimeFolder("");
  }
  lktest::TempFolder dir;
  // Held by the test as well as by the runtime: answers are queued and records read on the same
  // object that setGui installed.
  std::shared_ptr<lk::gui::ScriptedGui> scripted = std::make_shared<lk::gui::ScriptedGui>();
  std::shared_ptr<lk::gui::Gui> previous;
};

// The queued 7 is used up by the first box. The later ones fall back to their first button, which
// depends on the button set: 1 for the default set, but 4 for set 5.
TEST_F(GuiTest, BoxesAreShownAndAnswered) {
  scripted->answer(7);
  EXPECT_EQ(show("CONFIRMBOX(NIL, 'Usunąć?', 'Pytanie', 4, 32 + 69632)"), "7");
  EXPECT_EQ(show("CONFIRMBOX(NIL, 'Gotowe')"), "1");           // no answer queued: the first button
  EXPECT_EQ(show("CONFIRMBOX(NIL, 'Ponowić?', 'Blokada', 5, 48)"), "4");
  EXPECT_EQ(show("MSGBOX('Nie udało się', 'Niepowodzenie')"), "NIL");
  auto boxes = scripted->boxes();
  ASSERT_EQ(boxes.size(), 4u);
  // The runtime keeps its texts in code page 852 while this source is UTF-8, so a literal with
  // Polish letters needs the _852 suffix to match byte for byte.
  EXPECT_EQ(boxes[0].text, std::string("Usunąć?"_852));
  EXPECT_EQ(boxes[0].title, "Pytanie");
  EXPECT_EQ(boxes[0].buttons, 4);
  EXPECT_EQ(boxes[0].style, 32 + 69632);
  EXPECT_EQ(boxes[1].title, "");
  EXPECT_EQ(boxes[3].kind, lk::gui::Box::Kind::Message);
  EXPECT_EQ(boxes[3].title, "Niepowodzenie");
  // Wrong arguments must raise an error that names the function; the rest of the wording is left
  // open.
  EXPECT_NE(failure("CONFIRMBOX(NIL, 12)").find("CONFIRMBOX"), std::string::npos);
  EXPECT_NE(failure("MSGBOX()").find("MSGBOX"), std::string::npos);
}

TEST_F(GuiTest, EventsComeInOrderWithTheirParameters) {
  eval("p1 := p2 := o := NIL");
  EXPECT_EQ(show("NEXTAPPEVENT()"), "0");
  eval("POSTAPPEVENT(1048580, 27, NIL, AppDesktop())");
  eval("POSTAPPEVENT(134217732, 'a', 'b')");
  // NEXTAPPEVENT fills the parameters but leaves the event in the queue: the APPEVENT two lines on
  // gets the same 1048580 and takes it out, so the next call reaches 134217732.
  EXPECT_EQ(show("NEXTAPPEVENT(@p1, @p2, @o)"), "1048580");
  EXPECT_EQ(show("p1"), "27");
  EXPECT_EQ(show("APPEVENT(@p1, @p2, @o)"), "1048580");
  EXPECT_EQ(show("o == AppDesktop()"), ".T.");
  EXPECT_EQ(show("APPEVENT(@p1, @p2, @o)"), "134217732");
  // The second event was posted without an object, so o is overwritten with NIL and does not keep
  // the desktop from the event before.
  EXPECT_EQ(show("{p1, p2, o}"), "{\"a\", \"b\", NIL}");
  // An empty queue: a time-out gives 0; without one, a scripted queue cannot wait.
  EXPECT_EQ(show("APPEVENT(@p1, @p2, @o, 1)"), "0");
  EXPECT_NE(failure("APPEVENT(@p1, @p2, @o)").find("no event is queued"), std::string::npos);
  EXPECT_NE(failure("POSTAPPEVENT('x')").find("POSTAPPEVENT"), std::string::npos);
}

TEST_F(GuiTest, AWaitingAppEventWakesWhenAnotherThreadPosts) {
  // Without this an APPEVENT on an empty scripted queue raises an error at once and does not
  // block.
  scripted->setMayWaitForEvents(true);
  eval("p1 := p2 := o := NIL");
  // The pause makes it likely that the main thread is already waiting when the event arrives. The
  // result is the same if it is not, since a posted event stays queued.
  std::thread poster([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    lk::gui::eventQueue().post({42, lk::Value(1), lk::Value(2), lk::Value()});
  });
  EXPECT_EQ(show("APPEVENT(@p1, @p2, @o)"), "42");
  // A std::thread destroyed while still joinable ends the process, so the check above is an
  // EXPECT, which lets the test go on to this join.
  poster.join();
  EXPECT_EQ(show("SETAPPFOCUS(AppDesktop())"), "NIL");
  // The call returns what had the focus before it: NIL the first time, then the desktop set by the
  // line above.
  EXPECT_EQ(show("SETAPPFOCUS(NIL) == AppDesktop()"), ".T.");
}

TEST_F(GuiTest, TheObjectTreeKeepsParentsChildrenAndStatus) {
  eval("oD := XbpDialog():new(AppDesktop(), , {100, 50}, {208, 160})");
  EXPECT_EQ(show("oD:status()"), "0");
  EXPECT_EQ(show("oD:getHWND()"), "0");
  eval("oD:title := 'Okno główne'");
  eval("oD:create()");
  EXPECT_EQ(show("oD:status()"), "1");
  EXPECT_EQ(show("oD:getHWND() > 0 .AND. oD:getHWND() != AppDesktop():getHWND()"), ".T.");
  EXPECT_EQ(show("oD:setParent() == AppDesktop()"), ".T.");
  // The drawing area sits 4 units inside the dialog on each side: 208 - 2 * 4 = 200 wide and 160 -
  // 2 * 4 = 152 high.
  EXPECT_EQ(show("oD:drawingArea:currentPos()"), "{4, 4}");
  EXPECT_EQ(show("oD:drawingArea:currentSize()"), "{200, 152}");
  EXPECT_EQ(show("oD:drawingArea:setParent() == oD"), ".T.");
  eval("oW := XbpWindow():new(oD:drawingArea, , {10, 20}, {50, 10}):create()");
  eval("oW2 := XbpWindow():new(oD:drawingArea):create()");
  EXPECT_EQ(show("LEN(oD:drawingArea:childList())"), "2");
  EXPECT_EQ(show("oD:drawingArea:childList()[2] == oW2"), ".T.");
  EXPECT_EQ(show("oW:isDerivedFrom('XbpPartHandler') .AND. !oW:isDerivedFrom('XbpDialog')"), ".T.");
  EXPECT_EQ(show("AppDesktop():getHWND()"), "65552");
  EXPECT_EQ(show("AppDesktop():currentSize()"), "{1920, 1080}");
  // Re-parenting moves the child between the lists.
  EXPECT_EQ(show("oW2:setParent(oD) == oD:drawingArea"), ".T.");
  // One child (oW) is left in the drawing area, and the dialog now holds two, the drawing area and
  // oW2. A child listed twice or dropped would change the sum.
  EXPECT_EQ(show("LEN(oD:drawingArea:childList()) + LEN(oD:childList())"), "3");
  // Destroying the dialog destroys its children and takes it off the desktop.
  eval("oD:destroy()");
  EXPECT_EQ(show("{oD:status(), oW:status(), oD:getHWND()}"), "{0, 0, 0}");
  EXPECT_EQ(show("ASCAN(AppDesktop():childList(), {|x| x == oD})"), "0");
  EXPECT_NE(failure("oD:setParent(5)").find("SETPARENT"), std::string::npos);
  // Created again, it comes back with its drawing area and a new handle.
  eval("oD:create()");
  EXPECT_EQ(show("{oD:status(), oD:drawingArea:status(), oD:childList()[1] == oD:drawingArea, oD:getHWND() > 0}"),
            "{1, 1, .T., .T.}");
}

TEST_F(GuiTest, AMenuPopsUpAndRunsTheChosenItem) {
  eval("nWybrane := 0");
  eval("oM := XbpMenu():new(AppDesktop()):create()");
  // An item is either an array of caption and block or a bare caption. The block receives the
  // number of the chosen item, which is how nWybrane becomes 1.
  eval("oM:addItem({'Otwórz', {|n| nWybrane := n}})");
  eval("oM:addItem('Zamknij')");
  scripted->choose(1);
  // The one queued choice is used up here, so the second popUp gives 0 and the block does not run
  // again.
  EXPECT_EQ(show("oM:popUp(AppDesktop(), {0, 0})"), "1");
  EXPECT_EQ(show("nWybrane"), "1");
  EXPECT_EQ(show("oM:popUp(AppDesktop(), {0, 0})"), "0");  // nothing chosen
  ASSERT_EQ(scripted->menus().size(), 2u);
  EXPECT_EQ(scripted->menus()[0].captions[0], std::string("Otwórz"_852));
  EXPECT_NE(failure("oM:addItem(5)").find("ADDITEM"), std::string::npos);
}

TEST_F(GuiTest, WindowFunctionsSeeTheTree) {
  eval("nU := DllLoad('USER32.DLL')");
  eval("oD := XbpDialog():new(AppDesktop(), , {0, 0}, {300, 200}):create()");
  eval("oD:setTitle('Księga Główna')");
  eval("nH := oD:getHWND()");
  // Class names and titles compare ignoring case; what is not given matches anything.
  EXPECT_EQ(show("DllCall(nU, 32, 'FindWindowA', 'xbpdialog', CONVTOANSICP('KSIĘGA GŁÓWNA')) == nH"), ".T.");
  EXPECT_EQ(show("DllCall(nU, 32, 'FindWindowA', NIL, CONVTOANSICP('Księga Główna')) == nH"), ".T.");
  EXPECT_EQ(show("DllCall(nU, 32, 'FindWindowA', 'XbpDialog', 'Inne')"), "0");
  // The callee writes into the text in place and cannot lengthen it, so the buffer gets its full
  // size beforehand.
  eval("cB := SPACE(256)");
  // The count is the 13 characters of the title without the closing zero, which lands at position
  // 14. The title comes back in the ANSI code page and is converted before it is compared.
  EXPECT_EQ(show("DllCall(nU, 32, 'GetWindowTextA', nH, @cB, 256)"), "13");
  EXPECT_EQ(show("CONVTOOEMCP(LEFT(cB, 13)) == 'Księga Główna' .AND. SUBSTR(cB, 14, 1) == CHR(0) .AND. LEN(cB) == 256"),
            ".T.");
  eval("cB := SPACE(4)");
  EXPECT_EQ(show("DllCall(nU, 32, 'GetClassNameA', nH, @cB, 256)"), "4");  // never past its length
  EXPECT_EQ(show("cB"), "XbpD");
  // A count of 3 leaves room for two characters and the zero. The fourth byte keeps the D of the
  // previous call.
  EXPECT_EQ(show("DllCall(nU, 32, 'GetClassNameA', nH, @cB, 3)"), "2");
  EXPECT_EQ(show("cB == 'Xb' + CHR(0) + 'D'"), ".T.");
  EXPECT_EQ(show("DllCall(nU, 32, 'IsIconic', nH)"), "0");
  EXPECT_EQ(show("DllCall(nU, 32, 'ShowWindow', nH, 6)"), "1");
  EXPECT_EQ(show("DllCall(nU, 32, 'IsIconic', nH)"), "1");
  // The operands run left to right: ShowWindow restores and gives 1, then IsIconic gives 0, so the
  // sum is 1.
  EXPECT_EQ(show("DllCall(nU, 32, 'ShowWindow', nH, 9) + DllCall(nU, 32, 'IsIconic', nH)"), "1");
  EXPECT_EQ(show("DllCall(nU, 32, 'SetForegroundWindow', nH) + 0 == 1 .AND. DllCall(nU, 32, 'GetForegroundWindow') == nH"),
            ".T.");
  eval("nP := 0");
  EXPECT_EQ(show("DllCall(nU, 32, 'GetWindowThreadProcessId', nH, @nP) > 0"), ".T.");
  EXPECT_EQ(eval("nP").num(), double(::getpid()));
  EXPECT_EQ(show("DllCall(nU, 32, 'GetLastActivePopup', nH) == nH"), ".T.");
  EXPECT_EQ(show("DllCall(nU, 32, 'IsIconic', 12345)"), "0");
  EXPECT_EQ(show("DllCall(nU, 32, 'GetClassNameA', 12345, @cB, 4)"), "0");
  // The failed call on the unknown handle left this error code, so no other window call may come
  // between the two.
  EXPECT_EQ(show("DllCall(DllLoad('KERNEL32'), 32, 'GetLastError')"), "1400");
  eval("nDC := DllCall(nU, 32, 'GetDC', nH)");
  EXPECT_EQ(show("DllCall(DllLoad('gdi32'), 32, 'GetDeviceCaps', nDC, 88)"), "96");
  // The first release succeeds with 1 and the repeated one gives 0, so a device context can be
  // released once.
  EXPECT_EQ(show("DllCall(nU, 32, 'ReleaseDC', nH, nDC) + DllCall(nU, 32, 'ReleaseDC', nH, nDC)"), "1");
  eval("oD:destroy()");
  EXPECT_EQ(show("DllCall(nU, 32, 'FindWindowA', 'XbpDialog', CONVTOANSICP('Księga Główna'))"), "0");
}

TEST_F(GuiTest, AnotherProcessesWindowIsFoundAndOperatedByItsOwner) {
  std::string ready = dir / "ready";
  lk::os::SpawnOptions o;
  // The peer converts its title argument from UTF-8, so the arguments have to reach it in that
  // encoding.
  o.codePage = lk::os::CodePage::Utf8;
  auto p = lk::os::spawnProcess({LK_GUI_PEER, dir / "rt", "OknoGlowne", "Księgowość 2024", ready}, o);
  ASSERT_TRUE(p.started);
  ASSERT_TRUE(lktest::waitForFile(ready));
  // The peer creates the ready file before the handle is written into it, so the file can exist
  // while still empty; the pause gives the write time to finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string hwnd = lktest::readText(ready);
  eval("nU := DllLoad('user32')");
  EXPECT_EQ(show("DllCall(nU, 32, 'FindWindowA', 'OKNOGLOWNE', CONVTOANSICP('Księgowość 2024'))"), hwnd);
  eval("nH := " + hwnd);
  EXPECT_EQ(show("DllCall(nU, 32, 'IsIconic', nH)"), "1");
  eval("nP := 0");
  // The left side runs first and fills nP, which the right side then reads.
  EXPECT_EQ(show("DllCall(nU, 32, 'GetWindowThreadProcessId', nH, @nP) == nP"), ".T.");  // one thread: tid == pid
  EXPECT_EQ(eval("nP").num(), double(p.pid));
  // Restored, raised and made the foreground window by its own process.
  EXPECT_EQ(show("DllCall(nU, 32, 'ShowWindow', nH, 9)"), "1");
  EXPECT_EQ(show("DllCall(nU, 32, 'IsIconic', nH)"), "0");
  EXPECT_EQ(show("DllCall(nU, 32, 'SetForegroundWindow', nH)"), "1");
  EXPECT_EQ(show("DllCall(nU, 32, 'GetForegroundWindow')"), hwnd);
  eval("cB := SPACE(20)");
  EXPECT_EQ(show("DllCall(nU, 32, 'GetClassNameA', nH, @cB, 20)"), "10");
  ::kill(p.pid, SIGKILL);
  // Waits until the killed process has really ended; checked earlier, its window could still count
  // as alive.
  lk::os::waitProcess(p.pid, 10000);
  // A window of an ended process is gone.
  EXPECT_EQ(show("DllCall(nU, 32, 'FindWindowA', 'OknoGlowne', NIL)"), "0");
  EXPECT_EQ(show("DllCall(nU, 32, 'IsIconic', nH)"), "0");
  EXPECT_EQ(show("DllCall(nU, 32, 'ShowWindow', nH, 6)"), "0");
}

TEST_F(GuiTest, TheCheckBoxRemembersWhatTheUserTicked) {
  namespace reg = lk::os::registry;
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DontShowMeThisDialogAgain";
  eval("nL := DllLoad('shlwapi.dll')");
  // Answered without the tick: shown again next time.
  scripted->answer(7);
  EXPECT_EQ(show("DllCall(nL, 32, 'SHMessageBoxCheckA', 0, 'Tekst', CONVTOANSICP('Tytuł'), 68, 0, 'Korvel.Varto:Tekst')"), "7");
  uint32_t k = 0, code = reg::openKey(reg::kCurrentUser, key, reg::kRead, k);
  // A plain answer without the tick must leave no trace in the registry, not even the empty key.
  EXPECT_EQ(code, 2u);  // the key is made only by a tick
  scripted->answer(2, true);  // ticked but cancelled: nothing remembered
  EXPECT_EQ(show("DllCall(nL, 32, 'SHMessageBoxCheckA', 0, 'Tekst', 'Tytuł', 68, 0, 'Korvel.Varto:Tekst')"), "2");
  EXPECT_EQ(reg::openKey(reg::kCurrentUser, key, reg::kRead, k), 2u);
  scripted->answer(6, true);
  EXPECT_EQ(show("DllCall(nL, 32, 'SHMessageBoxCheckA', 0, 'Tekst', 'Tytuł', 68, 0, 'Korvel.Varto:Tekst')"), "6");
  ASSERT_EQ(reg::openKey(reg::kCurrentUser, key, reg::kRead, k), 0u);
  reg::ValueData v;
  // The value was stored under the mixed-case name given to the call and is found by a lower-case
  // one, so names compare ignoring case.
  EXPECT_EQ(reg::queryValue(k, "korvel.varto:tekst", v), 0u);
  reg::closeKey(k);
  // From now on the box is suppressed and gives the default.
  EXPECT_EQ(show("DllCall(nL, 32, 'SHMessageBoxCheckA', 0, 'Tekst', 'Tytuł', 68, 99, 'Korvel.Varto:Tekst')"), "99");
  auto boxes = scripted->boxes();
  // Four calls were made but three boxes shown: the last call returned its default of 99 without
  // reaching the GUI.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].kind, lk::gui::Box::Kind::Check);
  // The call's 68 is split into 4 for the buttons and 64 for the style.
  EXPECT_EQ(boxes[0].buttons, 4);
  EXPECT_EQ(boxes[0].style, 64);
  EXPECT_EQ(boxes[0].title, std::string("Tytuł"_852));
}

TEST_F(GuiTest, TheThemeSwitchAndTheRuntimesThemeTest) {
  eval("DllCall(DllLoad('UXTHEME.DLL'), 32, 'SetThemeAppProperties', 1)");
  EXPECT_EQ(lk::gui::themeAppProperties(), 1);
  EXPECT_EQ(show("ISTHEMEACTIVE()"), ".T.");
  // ISTHEMEACTIVE must ask the current GUI on each call; an answer kept from the line above would
  // still be .T. here.
  scripted->setThemeActive(false);
  EXPECT_EQ(show("ISTHEMEACTIVE()"), ".F.");
  EXPECT_EQ(show("DllCall(DllLoad('USER32'), 32, 'GetSystemMetrics', 30)"), "36");
}

}  // namespace
