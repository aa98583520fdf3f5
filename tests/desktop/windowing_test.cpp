// Window placement, menus, the previous-instance check and the GUI-tree searches,
// on trees of the runtime's own windows.
#include "desktop/gui_tree.h"
#include "desktop/windowing.h"


#include <mutex>

#include "desktop/desktop_support.h"
#include "host/gui/tree.h"
#include "host/gui/windows.h"
#include "host/object/object.h"
#include "host/win/dll.h"

namespace {

using lk::Value;
using lktest::eval;
using lktest::failure;
using lktest::show;
namespace windows = lk::gui::windows;

// Class definitions outlive a single test while SetUp runs before each one, so the flag lets only
// the first call define them. The three plain classes add nothing to XbpWindow; they exist to be
// told apart by name in the tree searches.
void defineTestClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    lk::gui::defineGuiClasses();
    lk::defineClass("Grupa").inherit("XbpWindow");
    lk::defineClass("Przycisk").inherit("XbpWindow");
    lk::defineClass("Pole").inherit("XbpWindow");
    // A window that reports another position than it has.
    lk::defineClass("Klamca").inherit("XbpWindow").method("currentPos", [](const Value&, lk::Args) {
      // Far from any position used in the tests, so a sum that included it would be obvious.
      return Value::array({Value(1000), Value(1000)});
    });
  });
}

class WindowingTest : public lktest::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    defineTestClasses();
  }
  void TearDown() override {
    // Windows made by a test hang below a top-level one, so this clears whole trees. It runs
    // before the base teardown, the reverse of the order in SetUp.
    lktest::destroyTopLevelWindows();
    DesktopTest::TearDown();
  }
  // cls():new(parent, NIL, pos, size):create()
  Value make(const char* cls, const Value& parent, std::array<double, 2> pos, std::array<double, 2> size) {
    std::vector<Value> a{parent, Value(), Value::array({Value(pos[0]), Value(pos[1])}),
                         Value::array({Value(size[0]), Value(size[1])})};
    Value o = lk::findClass(cls)->create(lk::Args(a));
    // Creation takes two steps: the class builds the object, then this message creates its window.
    // An object that has had only the first step has no handle, which the minimising test relies
    // on.
    lk::send(o, "create");
    return o;
  }
  // Calls the native function directly, so a test can pass the window objects it holds without
  // first giving them a name in an evaluated expression.
  Value call(Value (*fn)(lk::Args), std::vector<Value> args) { return fn(lk::Args(args)); }
  std::string text(const Value& v) { return lk::var2char(v); }

};

TEST_F(WindowingTest, CentringAndAbsolutePositionsFollowTheWindowsTheyAreGiven) {
  Value window = make("XbpWindow", lk::gui::appDesktop(), {0, 0}, {400, 300});
  // Half of what is left on each axis: (400 - 100) / 2 = 150 and (300 - 51) / 2 = 124.5. The odd
  // height shows that the half is kept and not rounded.
  EXPECT_EQ(text(call(lk::desktop::SRODEKOKNA, {window, Value::array({Value(100), Value(51)})})), "{150, 124.50}");
  // A size without its two numbers gives NIL, not an error.
  EXPECT_EQ(text(call(lk::desktop::SRODEKOKNA, {window, Value::array()})), "NIL");
  EXPECT_EQ(text(call(lk::desktop::SRODEKOKNA, {window, Value()})), "NIL");

  // A control at {10, 20} on the drawing area ({4, 4}) of a dialog 208 wide
  // (its area 200 wide) at {100, 50} on the desktop.
  Value dialog = make("XbpDialog", lk::gui::appDesktop(), {100, 50}, {208, 150});
  Value area = lk::send(dialog, "drawingArea");
  // These two checks pin the geometry that the sums below build on: a border of 4 on each side
  // leaves 208 - 8 = 200 by 150 - 8 = 142.
  ASSERT_EQ(text(lk::send(area, "currentPos")), "{4, 4}");
  ASSERT_EQ(text(lk::send(area, "currentSize")), "{200, 142}");
  Value control = make("XbpWindow", area, {10, 20}, {50, 20});
  // With no reference window both functions add up to the top and must agree.
  EXPECT_EQ(text(call(lk::desktop::ABSPOS, {control})), "{116, 76}");
  EXPECT_EQ(text(call(lk::desktop::PRAWDZIWAPOZYCJA, {control})), "{116, 76}");
  // The sum stops at the dialog: 10 + 4 and 20 + 4. Going on to the top adds {102, 52} for this
  // dialog at {100, 50}, which is 2 more on each axis than its position.
  EXPECT_EQ(text(call(lk::desktop::ABSPOS, {control, dialog})), "{14, 24}");
  // The walk ends before anything is added when the reference is the control itself.
  EXPECT_EQ(text(call(lk::desktop::ABSPOS, {control, control})), "{0, 0}");
  // The caller's array is changed in place and is the result.
  Value pos = Value::array({Value(1), Value(2)});
  // The third argument is the starting value of the sum. Measured against itself the control adds
  // nothing, so {1, 2} stays as it was.
  Value r = call(lk::desktop::ABSPOS, {control, control, pos});
  EXPECT_TRUE(r.sameRef(pos));
  EXPECT_EQ(text(pos), "{1, 2}");
  // Here the array is the second argument. It still holds {1, 2}, so the result is 116 + 1 and 76
  // + 2.
  r = call(lk::desktop::PRAWDZIWAPOZYCJA, {control, pos});
  EXPECT_TRUE(r.sameRef(pos));
  EXPECT_EQ(text(pos), "{117, 78}");
  // An ancestor that is not on the chain: everything up to the top is added.
  Value stranger = make("XbpWindow", lk::gui::appDesktop(), {7, 7}, {10, 10});
  // The stranger's own position {7, 7} plays no part in the result.
  EXPECT_EQ(text(call(lk::desktop::ABSPOS, {control, stranger})), "{116, 76}");
  // A class's own currentPos does not change the sum.
  Value liar = make("Klamca", area, {10, 20}, {50, 20});
  // Same place and size as the first control, so the sum must match although currentPos would
  // answer {1000, 1000}.
  EXPECT_EQ(text(call(lk::desktop::PRAWDZIWAPOZYCJA, {liar})), "{116, 76}");
  // A number in place of a window is an error, unlike the unusable sizes above.
  EXPECT_NE(failure("ABSPOS(5)"), "");
}

TEST_F(WindowingTest, TitleButtonsMinimisingAndMenus) {
  EXPECT_EQ(show("GETWINDOWTITLEBUTTONSIZE()"), "{36, 22}");
  Value dialog = make("XbpDialog", lk::gui::appDesktop(), {0, 0}, {300, 200});
  EXPECT_EQ(text(call(lk::desktop::MINIMIZE, {dialog})), "NIL");
  // The state is read from the window record, as MINIMIZE itself returns NIL whether or not it did
  // anything.
  EXPECT_TRUE(windows::find(lk::gui::handleOf(dialog))->iconic);
  // A window not yet created has no handle: nothing to minimise, still NIL.
  Value uncreated = lk::findClass("XbpWindow")->create(lk::Args());
  EXPECT_EQ(text(call(lk::desktop::MINIMIZE, {uncreated})), "NIL");

  // Collects what the menu item's code block receives, so the test can see both that it ran and
  // with which argument.
  eval("aWybor := {}");
  eval("oOkno := XbpDialog():new(AppDesktop(), NIL, {0, 0}, {300, 200}):create()");
  // The choice must be set before the call, because POPUPMENU has already finished with the menu
  // when it returns. Item 2 is the one that carries a block; the other two are bare captions.
  scripted->choose(2);
  EXPECT_EQ(show("POPUPMENU(oOkno, {'Kopiuj', {'Wklej', {|n| AADD(aWybor, n)}}, 'Usuń'})"), "NIL");
  auto menus = scripted->menus();
  ASSERT_EQ(menus.size(), 1u);
  // Captions are held in code page 852, so the accented one is converted from UTF-8 before
  // comparing.
  EXPECT_EQ(menus[0].captions, (std::vector<std::string>{"Kopiuj", "Wklej", lk::text::utf8ToCp852("Usuń")}));
  // The block ran once and was given the position of the chosen item, counted from 1.
  EXPECT_EQ(show("aWybor"), "{2}");
  // The menu is gone from its parent once it has been used.
  EXPECT_EQ(show("LEN(oOkno:childList())"), "1");  // the drawing area only
}

TEST_F(WindowingTest, ThePreviousInstanceCheckInThisProcess) {
  // A class that was never defined counts as not found and raises no error.
  EXPECT_EQ(show("CHKPREVAPP('BrakKlasy', 'Brak')"), ".F.");
  lk::defineClass("GlowneOknoTestu").inherit("XbpDialog");
  Value main = make("GlowneOknoTestu", lk::gui::appDesktop(), {0, 0}, {300, 200});
  lk::send(main, "setTitle", {Value("Varto")});
  int32_t hwnd = lk::gui::handleOf(main);
  // The next check needs the foreground window to belong to this thread; the stacking order is
  // noted afterwards so that any later raise would show as a changed value.
  windows::setForeground(hwnd);
  uint64_t z = windows::find(hwnd)->zorder;
  // Found, of the foreground's thread and not minimised: left as it is.
  EXPECT_EQ(show("CHKPREVAPP('GlowneOknoTestu', 'Varto')"), ".T.");
  EXPECT_EQ(windows::find(hwnd)->zorder, z);
  // Minimised: restored and brought forward.
  windows::showWindow(hwnd, windows::kMinimize);
  EXPECT_EQ(show("CHKPREVAPP('GlowneOknoTestu', 'Varto')"), ".T.");
  EXPECT_FALSE(windows::find(hwnd)->iconic);
  EXPECT_EQ(windows::foreground(), hwnd);
  // The class still matches, so the title alone decides here: both have to agree.
  EXPECT_EQ(show("CHKPREVAPP('GlowneOknoTestu', 'Inny tytuł')"), ".F.");
}

class GuiTreeTest : public WindowingTest {
 protected:
  void SetUp() override {
    WindowingTest::SetUp();
    // dialog > area > {group > {b1, field, b2, group2 > {b4}}, field2, b3}
    dialog = make("XbpDialog", lk::gui::appDesktop(), {0, 0}, {400, 300});
    area = lk::send(dialog, "drawingArea");
    // The searches see siblings in the order they were created, so the order of these calls fixes
    // the expected results. The positions are irrelevant and mostly {0, 0} for that reason.
    group = make("Grupa", area, {0, 0}, {200, 100});
    b1 = make("Przycisk", group, {0, 0}, {10, 10});
    field = make("Pole", group, {0, 0}, {10, 10});
    b2 = make("Przycisk", group, {0, 0}, {10, 10});
    group2 = make("Grupa", group, {0, 0}, {10, 10});
    b4 = make("Przycisk", group2, {0, 0}, {10, 10});
    field2 = make("Pole", area, {0, 0}, {10, 10});
    b3 = make("Przycisk", area, {0, 0}, {10, 10});
  }
  // The objects of an array, named.
  std::vector<std::string> names(const Value& list) {
    std::vector<std::string> out;
    // NIL becomes a list holding the word NIL, while an empty array becomes an empty list, so a
    // table row can tell the two results apart.
    if (list.isNil()) return {"NIL"};
    if (!list.isArray()) return {name(list)};
    for (const Value& v : list.arr()->items) out.push_back(name(v));
    return out;
  }
  std::string name(const Value& v) {
    // Objects are matched by identity, not by content, since several share a class and a size. An
    // object outside the fixture's tree shows as a question mark.
    std::pair<const Value*, const char*> all[] = {{&dialog, "dialog"}, {&area, "area"},     {&group, "group"},
                                                  {&b1, "b1"},         {&field, "field"},   {&b2, "b2"},
                                                  {&group2, "group2"}, {&b4, "b4"},         {&field2, "field2"},
                                                  {&b3, "b3"}};
    for (auto& [o, n] : all)
      if (o->sameRef(v)) return n;
    return v.isNil() ? "NIL" : "?";
  }
  using Names = std::vector<std::string>;
  Value dialog, area, group, b1, field, b2, group2, b4, field2, b3;
};

TEST_F(GuiTreeTest, FindListsDescendantsDepthFirst) {
  // The class may be given by name or as a class object, hence a Value.
  struct Case {
    const char* name;
    Value parent;
    Value cls;
    Names found;
  } cases[] = {
      {"buttons", dialog, Value("Przycisk"), {"b1", "b2", "b4", "b3"}},
      {"buttons of the group", group, Value("Przycisk"), {"b1", "b2", "b4"}},
      {"groups", area, Value("Grupa"), {"group", "group2"}},
      {"by class object", dialog, lk::classObject("Pole"), {"field", "field2"}},
      {"every window", group2, Value("XbpWindow"), {"b4"}},
      {"no children", b1, Value("Przycisk"), {}},
      {"none of the class", dialog, Value("XbpMenu"), {}},
  };
  // In the first row the search enters the group before the area's later children, and group2
  // before leaving the group, so b4 comes ahead of b3. A base class also matches: b4 is found as
  // an XbpWindow.
  for (const Case& c : cases) EXPECT_EQ(names(call(lk::desktop::XBPFIND, {c.parent, c.cls})), c.found) << c.name;
  // The parent itself is never in the result.
  EXPECT_EQ(names(call(lk::desktop::XBPFIND, {group, Value("Grupa")})), (Names{"group2"}));
}

TEST_F(GuiTreeTest, ClosestAndNextWalkTheTree) {
  // Both functions take an object and a class, so one table can serve them through a function
  // pointer.
  struct Case {
    const char* name;
    Value (*fn)(lk::Args);
    Value object;
    Value cls;
    Names found;
  } cases[] = {
      {"closest, own class", lk::desktop::XBPCLOSEST, b4, Value("Przycisk"), {"b4"}},
      {"closest group", lk::desktop::XBPCLOSEST, b4, Value("Grupa"), {"group2"}},
      {"closest dialog", lk::desktop::XBPCLOSEST, b4, Value("XbpDialog"), {"dialog"}},
      {"closest, none", lk::desktop::XBPCLOSEST, b4, Value("XbpMenu"), {"NIL"}},
      {"closest of NIL", lk::desktop::XBPCLOSEST, Value(), Value("Pole"), {"NIL"}},
      {"next sibling", lk::desktop::XBPNEXT, b1, Value(), {"field"}},
      {"next sibling, empty class", lk::desktop::XBPNEXT, b1, Value(""), {"field"}},
      {"next button skips the field", lk::desktop::XBPNEXT, b1, Value("Przycisk"), {"b2"}},
      {"next group", lk::desktop::XBPNEXT, b1, Value("Grupa"), {"group2"}},
      {"the last child", lk::desktop::XBPNEXT, group2, Value(), {"NIL"}},
      {"the last button", lk::desktop::XBPNEXT, b2, Value("Przycisk"), {"NIL"}},
      {"next of the area's group", lk::desktop::XBPNEXT, group, Value("Przycisk"), {"b3"}},
  };
  // XBPCLOSEST tests the object itself and then its parents. XBPNEXT looks only at later siblings:
  // from b2 it finds no button, although b4 lies inside the next sibling and b3 further on in the
  // area. A NIL or empty class accepts any sibling.
  for (const Case& c : cases) EXPECT_EQ(names(call(c.fn, {c.object, c.cls})), c.found) << c.name;
  // A wrong argument or an object without a parent is an error, whereas a search that merely finds
  // nothing returns an empty array or NIL.
  EXPECT_NE(failure("XBPFIND(5, 'Pole')"), "");
  EXPECT_NE(failure("XBPNEXT(XbpPartHandler():new())"), "");  // no parent
}

TEST_F(GuiTreeTest, TheVisualStyleSwitch) {
  // The steps share one switch and must run in this order: a row that only reads expects the state
  // left by the row before it.
  struct Step {
    const char* expr;
    const char* shown;
    int flags;  // what SetThemeAppProperties last got
  } steps[] = {
      {"XBPTHEMEAPPPROPERTIES(.F.)", ".F.", 1},
      {"XBPTHEMEAPPPROPERTIES()", ".F.", 1},
      {"XBPISTHEMEACTIVE()", ".F.", 1},
      {"XBPTHEMEAPPPROPERTIES(1)", ".F.", 1},  // not a logical: only read
      {"XBPTHEMEAPPPROPERTIES('T')", ".F.", 1},
      {"XBPTHEMEAPPPROPERTIES(.T.)", ".T.", 7},
      {"XBPISTHEMEACTIVE()", ".T.", 7},
  };
  // With the runtime's test answering yes, XBPISTHEMEACTIVE depends on the switch alone during the
  // steps.
  scripted->setThemeActive(true);
  for (const Step& s : steps) {
    EXPECT_EQ(show(s.expr), s.shown) << s.expr;
    EXPECT_EQ(lk::gui::themeAppProperties(), s.flags) << s.expr;
  }
  // The runtime's own test decides once the switch is on.
  scripted->setThemeActive(false);
  // The last step left the switch on, so this answer comes from the runtime's test: both must say
  // yes.
  EXPECT_EQ(show("XBPISTHEMEACTIVE()"), ".F.");
  // The Windows call failing leaves the styles off, without an error.
  lk::win::addDllFunction("UXTHEME", "SetThemeAppProperties", [](lk::win::DllArgs&) -> int32_t {
    lk::raiseArg("SetThemeAppProperties", "unavailable");
    return 0;
  });
  EXPECT_EQ(show("XBPTHEMEAPPPROPERTIES(.T.)"), ".F.");
  // The failure is remembered: the switch was on before the call and now reads as off.
  EXPECT_EQ(show("XBPTHEMEAPPPROPERTIES()"), ".F.");
  // Registering the name again replaces the failing function. This lets the last check show that
  // the switch recovers, and leaves a working function behind for whatever runs next.
  lk::win::addDllFunction("UXTHEME", "SetThemeAppProperties", [](lk::win::DllArgs& a) -> int32_t {
    lk::gui::setThemeAppProperties(a.num(0));
    return 0;
  });
  EXPECT_EQ(show("XBPTHEMEAPPPROPERTIES(.T.)"), ".T.");
}

}  // namespace
