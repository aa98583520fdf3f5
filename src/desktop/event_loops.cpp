/*
 * Pumps the host's event queue, either for as long as a dialog runs or until the waiting events
 * are used up. The two dialog loops block for an event, deliver it, and read the dialog's status
 * again before the next round. The two draining functions look at the front event before taking
 * it, so they never wait and can leave an event in the queue. Apart from EVENTLOOPEX, each offers
 * keys to the host's shortcut handler first.
 */
#include "desktop/event_loops.h"

#include <vector>

#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/functions/functions.h"
#include "host/gui/events.h"
#include "host/macro/macro.h"
#include "host/object/object.h"
#include "host/value/compare.h"

namespace lk::desktop {
namespace {

constexpr int kKeyboard = 1048580;
constexpr int kEscape = 27;
constexpr int kInputFirst = 1048589, kInputLast = 1048594;
constexpr int kFocus = 1048628;
constexpr int kOutsideDropped = 1048632;
constexpr int kClose = 1048633;
constexpr int kStop = 134217732;
// The keys EVENTLOOPEX routes to its dialog when not all keys are.
constexpr int kRoutedKeys[] = {10, 327719, 65575, 65573};

struct Event {
  int code = 0;
  Value mp1, mp2, object;
  bool keyboard() const { return code == kKeyboard; }
  bool key(int k) const { return keyboard() && mp1.isNum() && mp1.num() == k; }
};

// AppEvent: waits for the next event and takes it.
Event take() {
  // The call writes the event's two parameters and its object into these slots; the code is its
  // return value.
  std::vector<Value> v(3);
  Value code = callFunction("APPEVENT", Args(std::span<Value>(v), 0b111));
  return Event{int(code.intOr(0)), v[0], v[1], v[2]};
}

std::optional<Event> peek() {
  auto e = gui::eventQueue().peek();
  if (!e) return std::nullopt;
  return Event{e->code, e->mp1, e->mp2, e->target};
}

void handTo(const Value& object, const Event& e) {
  // An event whose target is no object is dropped here, so callers need no test.
  if (object.isObject()) send(object, "handleEvent", {Value(e.code), e.mp1, e.mp2});
}

Value shortcutHandler() { return macro::evaluate("SkrotyKlawiszowe()"); }

bool shortcutTakes(const Value& handler, const Event& e) {
  Value r = send(handler, "obsluz", {e.mp1});
  return r.isLogic() && r.logic();
}

// Asked anew each round, because handling an event may itself end the dialog. A status that is no
// number counts as ended.
bool running(const Value& dialog) {
  Value s = send(dialog, "status");
  return s.isNum() && s.num() == 1;
}

// A logical argument with its default (NIL only); false in `ok` after an argument error.
bool flag(const char* fn, Args a, size_t i, bool fallback, bool& ok) {
  if (a[i].isNil()) return fallback;
  if (a[i].isLogic()) return a[i].logic();
  // Only ever set to false, so several calls can share one variable and the caller tests it once.
  ok = false;
  argError(fn, a, "expects a logical switch");
  return fallback;
}

// Inside the dialog unless the object is a window whose parent chain lacks the dialog.
bool inside(const Value& object, const Value& dialog) {
  if (!object.isObject() || !isDerivedFrom(object, Value("XbpWindow"))) return true;
  // Called without an argument, setParent answers the current parent. The walk starts at the
  // object itself, so the dialog counts as inside itself.
  for (Value o = object; o.isObject(); o = send(o, "setParent"))
    if (o.sameRef(dialog)) return true;
  return false;
}

bool routedKey(const Event& e) {
  for (int k : kRoutedKeys)
    if (e.key(k)) return true;
  return false;
}

}  // namespace

Value EVENTLOOP(Args a) {
  LK_FRAME("EVENTLOOP");
  bool ok = true;
  bool escapeCloses = flag("EVENTLOOP", a, 1, true, ok);
  if (!ok) return {};
  Value dialog = a[0];
  Value handler = shortcutHandler();
  while (running(dialog)) {
    LK_LINE();
    Event e = take();
    // A key the shortcuts take goes no further: it reaches no object, and Escape then does not
    // close the dialog.
    if (e.keyboard() && shortcutTakes(handler, e)) continue;
    handTo(e.object, e);
    if (escapeCloses && e.key(kEscape)) send(dialog, "destroy");
  }
  return {};
}

Value EVENTLOOPEX(Args a) {
  LK_FRAME("EVENTLOOPEX");
  bool ok = true;
  bool escapeCloses = flag("EVENTLOOPEX", a, 1, false, ok);
  bool allKeys = flag("EVENTLOOPEX", a, 3, true, ok);
  if (!ok) return {};
  Value dialog = a[0];
  Value afterKey = a[2];
  while (running(dialog)) {
    LK_LINE();
    Event e = take();
    bool handled = true;
    if (!inside(e.object, dialog)) {
      // Keys, input, drops and closes aimed at outside windows are withheld, which makes the
      // dialog modal; other events still reach those windows.
      if (e.keyboard() || (e.code >= kInputFirst && e.code <= kInputLast) || e.code == kOutsideDropped || e.code == kClose) {
        handled = false;
      } else if (e.code == kFocus) {
        handled = false;
        // Focus is pulled back to the dialog instead of being given to the outside window.
        callFunction("SETAPPFOCUS", {dialog});
      }
    }
    // A key for the dialog itself reaches it only through the routing below.
    if (handled && !(e.keyboard() && e.object.sameRef(dialog))) handTo(e.object, e);
    // Does not depend on handled: a key aimed at an outside window is still passed to the dialog,
    // and one aimed at a control inside reaches the control first and then the dialog.
    if (e.keyboard() && (allKeys || routedKey(e))) {
      handTo(dialog, e);
      if (afterKey.isBlock()) evalBlock(afterKey.block(), {Value(e.code), e.mp1, e.mp2});
    }
    // A close withheld from an outside window must not end this dialog. The status is asked again
    // since the handlers above may already have destroyed it.
    if (handled && e.code == kClose && running(dialog)) {
      send(dialog, "destroy");
      return {};
    }
    if (escapeCloses && e.key(kEscape) && running(dialog)) {
      send(dialog, "destroy");
      return {};
    }
  }
  return {};
}

Value STABLEEVENTS(Args) {
  LK_FRAME("STABLEEVENTS");
  Value handler = shortcutHandler();
  while (auto next = peek()) {
    // Tested before taking, so the stop event stays in the queue for whoever reads it next.
    if (next->code == kStop) return {};
    Event e = take();
    if (e.keyboard() && shortcutTakes(handler, e)) continue;
    handTo(e.object, e);
  }
  return {};
}

Value CONSUMEEVENTS(Args a) {
  LK_FRAME("CONSUMEEVENTS");
  Value handler = shortcutHandler();
  bool onlyOne = !isEmpty(a[0]);
  while (auto next = peek()) {
    if (next->code == kStop) return {};
    // Ends at the first event for another object rather than skipping it, so later events for the
    // wanted object stay queued behind it.
    if (onlyOne && !next->object.sameRef(a[0])) return {};
    Event e = take();
    // Offered to the shortcuts whatever they answer; no event reaches its object.
    if (e.keyboard()) shortcutTakes(handler, e);
  }
  return {};
}

}  // namespace lk::desktop
