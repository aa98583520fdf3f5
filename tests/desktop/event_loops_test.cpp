// The event loops against a scripted queue: which object gets which event, and when a loop ends.
#include "desktop/event_loops.h"

#include <mutex>

#include "desktop/desktop_support.h"
#include "host/builtins/builtins.h"
#include "host/functions/functions.h"
#include "host/gui/events.h"
#include "host/gui/tree.h"
#include "host/object/object.h"

namespace {

using lk::Args;
using lk::Value;
using lktest::eval;
using lktest::show;

constexpr int kKey = 1048580, kEsc = 27, kFocus = 1048628, kClose = 1048633, kStop = 134217732;
constexpr int kOther = 1048700;  // an event no loop treats specially
constexpr int kShutMe = 1049000; // the test windows destroy themselves on this one

// Every handleEvent of the test classes, as "name code key".
std::vector<std::string> gLog;

std::string entry(const Value& self, Args a) {
  Value name = lk::send(self, "cargo");
  return (name.isChar() ? name.str() : std::string("?")) + " " + lk::var2char(a[0]) + " " + lk::var2char(a[1]);
}

lk::Method logging() {
  return [](const Value& self, Args a) -> Value {
    gLog.push_back(entry(self, a));
    if (a[0].isNum() && a[0].num() == kShutMe) lk::send(self, "destroy");
    return Value();
  };
}

void defineTestClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    lk::gui::defineGuiClasses();
    lk::defineClass("OknoPetli").inherit("XbpDialog").method("handleEvent", logging());
    lk::defineClass("KontrolkaPetli").inherit("XbpWindow").method("handleEvent", logging());
    lk::defineClass("ZadaniePetli").var("cargo").method("handleEvent", logging());
  });
}

class EventLoopTest : public lktest::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    defineTestClasses();
    fresh();
    lk::app::setShortcutHandler([this](const Value& key) {
      shortcutKeys.push_back(int(key.intOr(0)));
      return key.isNum() && (key.num() == 113 || (escapeIsShortcut && key.num() == kEsc));
    });
  }
  // A new tree of windows and an empty queue and log.
  void fresh() {
    gLog.clear();
    shortcutKeys.clear();
    escapeIsShortcut = false;
    lk::gui::eventQueue().clear();
    dialog = make("OknoPetli", lk::gui::appDesktop(), "dialog");
    child = make("KontrolkaPetli", lk::send(dialog, "drawingArea"), "child");
    outside = make("KontrolkaPetli", lk::gui::appDesktop(), "outside");
    task = lk::findClass("ZadaniePetli")->create(lk::Args());
    lk::assignMember(task, "cargo", Value("task"));
  }
  void TearDown() override {
    lk::app::setShortcutHandler(nullptr);
    lk::gui::eventQueue().clear();
    lk::gui::setAppFocus(Value());
    lktest::destroyTopLevelWindows();
    DesktopTest::TearDown();
  }
  Value make(const char* cls, const Value& parent, const char* name) {
    std::vector<Value> a{parent, Value(), Value::array({Value(10), Value(10)}), Value::array({Value(200), Value(100)})};
    Value o = lk::findClass(cls)->create(lk::Args(a));
    lk::send(o, "create");
    lk::assignMember(o, "cargo", Value(name));
    return o;
  }
  void post(int code, Value mp1, const Value& target) { lk::gui::eventQueue().post({code, std::move(mp1), Value(), target}); }
  void key(int k, const Value& target) { post(kKey, Value(k), target); }
  // The codes still queued, in order.
  std::vector<int> queued() {
    std::vector<int> codes;
    while (auto e = lk::gui::eventQueue().take(std::chrono::milliseconds(0))) codes.push_back(e->code);
    return codes;
  }
  Value run(const char* fn, std::vector<Value> args) { return lk::callFunction(fn, lk::Args(args)); }
  bool alive(const Value& o) { return lk::send(o, "status").num() == 1; }

  Value dialog, child, outside, task;
  std::vector<int> shortcutKeys;
  bool escapeIsShortcut = false;
};

using Log = std::vector<std::string>;

TEST_F(EventLoopTest, EventLoopHandsEventsOnAndClosesOnEscape) {
  key('a', child);
  post(kOther, Value(1), dialog);
  key(113, child);  // a shortcut of the host's: it goes nowhere else
  key(kEsc, child);
  post(kOther, Value(2), dialog);  // after the close: stays queued
  run("EVENTLOOP", {dialog});
  EXPECT_EQ(gLog, (Log{"child 1048580 97", "dialog 1048700 1", "child 1048580 27"}));
  EXPECT_FALSE(alive(dialog));
  EXPECT_EQ(shortcutKeys, (std::vector<int>{'a', 113, kEsc}));
  EXPECT_EQ(queued(), (std::vector<int>{kOther}));
}

TEST_F(EventLoopTest, EventLoopEndsWhenTheStatusChangesAndNotOnAnEscapeItMayNotClose) {
  struct Case {
    const char* name;
    bool escapeCloses;
    bool escapeIsShortcut;
    Log log;
  } cases[] = {
      // With Escape closing switched off, Escape only reaches its window.
      {"escape off", false, false, {"child 1048580 27", "dialog 1049000 NIL"}},
      // An Escape the host takes as a shortcut neither reaches the window nor closes.
      {"escape a shortcut", true, true, {"dialog 1049000 NIL"}},
  };
  for (const Case& c : cases) {
    fresh();
    escapeIsShortcut = c.escapeIsShortcut;
    key(kEsc, child);
    post(kShutMe, Value(), dialog);
    post(kOther, Value(), dialog);
    run("EVENTLOOP", {dialog, Value(c.escapeCloses)});
    EXPECT_EQ(gLog, c.log) << c.name;
    EXPECT_FALSE(alive(dialog)) << c.name;
    EXPECT_EQ(queued(), (std::vector<int>{kOther})) << c.name;
  }
}

TEST_F(EventLoopTest, ADialogThatDoesNotRunReadsNoEvent) {
  lk::send(dialog, "destroy");
  post(kOther, Value(), child);
  run("EVENTLOOP", {dialog});
  run("EVENTLOOPEX", {dialog});
  EXPECT_TRUE(gLog.empty());
  EXPECT_EQ(queued(), (std::vector<int>{kOther}));
}

TEST_F(EventLoopTest, EventLoopExDropsForeignInputAndPullsTheFocusBack) {
  for (int code = 1048589; code <= 1048594; ++code) post(code, Value(), outside);
  post(1048632, Value(), outside);
  post(kClose, Value(), outside);       // another window's close neither reaches it nor ends the loop
  post(kFocus, Value(), outside);       // dropped, and the focus goes back to the dialog
  post(kOther, Value(3), outside);      // the outside window's other events are its own
  post(1048589, Value(4), task);        // no window: inside
  post(1048589, Value(5), child);       // inside
  post(kClose, Value(), dialog);        // handled, then the loop destroys the dialog
  post(kOther, Value(6), dialog);
  run("EVENTLOOPEX", {dialog});
  EXPECT_EQ(gLog, (Log{"outside 1048700 3", "task 1048589 4", "child 1048589 5", "dialog 1048633 NIL"}));
  EXPECT_TRUE(lk::gui::appFocus().sameRef(dialog));
  EXPECT_FALSE(alive(dialog));
  EXPECT_EQ(queued(), (std::vector<int>{kOther}));
  EXPECT_TRUE(shortcutKeys.empty());  // the host's shortcuts play no part
}

TEST_F(EventLoopTest, EventLoopExRoutesKeysToTheDialog) {
  struct Case {
    const char* name;
    bool allKeys;
    int key;
    const char* target;
    Log log;
  } cases[] = {
      {"all keys, in a child", true, 'x', "child", {"child 1048580 120", "dialog 1048580 120", "after 1048580 120"}},
      {"all keys, in the dialog", true, 'x', "dialog", {"dialog 1048580 120", "after 1048580 120"}},
      {"all keys, outside", true, 'x', "outside", {"dialog 1048580 120", "after 1048580 120"}},
      {"some keys, in a child", false, 'x', "child", {"child 1048580 120"}},
      {"some keys, in the dialog", false, 'x', "dialog", {}},
      {"some keys, outside", false, 'x', "outside", {}},
      {"some keys, Enter in a child", false, 10, "child", {"child 1048580 10", "dialog 1048580 10", "after 1048580 10"}},
      {"some keys, 327719 outside", false, 327719, "outside", {"dialog 1048580 327719", "after 1048580 327719"}},
      {"some keys, 65575", false, 65575, "dialog", {"dialog 1048580 65575", "after 1048580 65575"}},
      {"some keys, 65573", false, 65573, "child", {"child 1048580 65573", "dialog 1048580 65573", "after 1048580 65573"}},
  };
  Value after(lk::makeBlock([](Args a) -> Value {
    gLog.push_back("after " + lk::var2char(a[0]) + " " + lk::var2char(a[1]));
    return Value();
  }));
  for (const Case& c : cases) {
    fresh();
    Value target = std::string(c.target) == "child" ? child : std::string(c.target) == "dialog" ? dialog : outside;
    key(c.key, target);
    post(kClose, Value(), dialog);
    run("EVENTLOOPEX", {dialog, Value(), after, Value(c.allKeys)});
    gLog.pop_back();  // the close
    EXPECT_EQ(gLog, c.log) << c.name;
  }
}

TEST_F(EventLoopTest, EventLoopExClosesOnEscapeWhenAskedEvenFromOutside) {
  struct Case {
    const char* name;
    Value escapeCloses;
    bool closed;
  } cases[] = {{"default", Value(), false}, {"off", Value(false), false}, {"on", Value(true), true}};
  for (const Case& c : cases) {
    fresh();
    key(kEsc, outside);
    post(kOther, Value(7), child);
    post(kClose, Value(), dialog);
    run("EVENTLOOPEX", {dialog, c.escapeCloses, Value(), Value(false)});
    EXPECT_FALSE(alive(dialog)) << c.name;
    // Closed by Escape: the events behind it wait in the queue.
    EXPECT_EQ(queued().size(), c.closed ? 2u : 0u) << c.name;
  }
}

TEST_F(EventLoopTest, StableEventsHandlesWhatIsQueuedUpToTheStopEvent) {
  key(113, child);  // taken by the shortcuts
  key('w', child);
  post(kOther, Value(1), child);
  post(kStop, Value(), Value());
  post(kOther, Value(2), child);
  run("STABLEEVENTS", {});
  EXPECT_EQ(gLog, (Log{"child 1048580 119", "child 1048700 1"}));
  EXPECT_EQ(queued(), (std::vector<int>{kStop, kOther}));
  // With the stop event first, nothing is touched.
  post(kStop, Value(), Value());
  post(kOther, Value(), child);
  gLog.clear();
  run("STABLEEVENTS", {});
  EXPECT_TRUE(gLog.empty());
  EXPECT_EQ(queued(), (std::vector<int>{kStop, kOther}));
  // An empty queue: back at once.
  run("STABLEEVENTS", {});
}

TEST_F(EventLoopTest, ConsumeEventsDropsWhatIsQueued) {
  key(113, child);
  key('w', dialog);
  post(kOther, Value(), child);
  post(kStop, Value(), Value());
  post(kOther, Value(), child);
  run("CONSUMEEVENTS", {});
  EXPECT_TRUE(gLog.empty());
  EXPECT_EQ(shortcutKeys, (std::vector<int>{113, 'w'}));  // every key is offered, whatever the answer
  EXPECT_EQ(queued(), (std::vector<int>{kStop, kOther}));
  // For one object: up to the first event of another.
  post(kOther, Value(1), child);
  post(kOther, Value(2), child);
  post(kOther, Value(3), dialog);
  post(kOther, Value(4), child);
  run("CONSUMEEVENTS", {child});
  EXPECT_EQ(lk::gui::eventQueue().size(), 2u);
  EXPECT_TRUE(lk::gui::eventQueue().peek()->target.sameRef(dialog));
  EXPECT_TRUE(gLog.empty());
}

}  // namespace
