// The runtime functions of this folder, registered by name.
#include <chrono>
#include <mutex>

#include "host/builtins/builtins.h"
#include "host/functions/functions.h"
#include "host/gui/events.h"
#include "host/gui/gui.h"
#include "host/gui/modules.h"
#include "host/gui/tree.h"
#include "host/value/raise.h"

namespace lk::gui {
namespace {

// Writes the event's parameters and target back into the caller's first three arguments. The code
// is not among them: both callers return it as their result.
void giveEvent(Args a, const Event& e) {
  a.set(0, e.mp1);
  a.set(1, e.mp2);
  a.set(2, e.target);
}

Value appEvent(Args a) {
  // Stays empty when argument 4 is no number, zero or negative, which means waiting without limit;
  // 50 becomes 500 ms.
  std::optional<std::chrono::milliseconds> timeout;
  // Hundredths of a second, clamped to some twenty years so the clock arithmetic of the wait holds.
  if (a[3].isNum() && a[3].num() > 0) timeout = std::chrono::milliseconds(toInteger(a[3].num(), 1, 1LL << 36) * 10);
  // Refused only when the wait could last for ever: a limited wait ends by itself, and a queued
  // event is taken at once.
  if (!timeout && eventQueue().size() == 0 && !gui()->mayWaitForEvents()) {
    ErrorInfo e;
    e.genCode = kErrUnsupported;
    e.operation = "APPEVENT";
    e.description = "AppEvent: no event is queued and none can arrive";
    e.canSubstitute = true;
    return raise(std::move(e));
  }
  std::optional<Event> e = eventQueue().take(timeout);
  if (!e) {
    // A time-out overwrites the three arguments with the empty event's NILs, so the caller does
    // not mistake values left from an earlier event for new ones.
    giveEvent(a, Event{});
    return Value(kNoEvent);
  }
  giveEvent(a, *e);
  return Value(e->code);
}

}  // namespace

void registerGui() {
  static std::once_flag once;
  std::call_once(once, [] {
    defineGuiClasses();
    registerUser32();

    registerFunction("CONFIRMBOX", [](Args a) -> Value {
      if (!a[1].isChar()) return argError("CONFIRMBOX", a, "expects a message text as argument 2");
      Box b;
      b.kind = Box::Kind::Confirm;
      b.owner = a[0];
      b.text = a[1].str();
      b.title = a[2].isChar() ? a[2].str() : std::string();
      b.buttons = int(a[3].intOr(kButtonsOk));
      b.style = int(a[4].intOr(0));
      // The Gui works on the box in place; the answer is read from it afterwards.
      gui()->show(b);
      return Value(b.answer);
    });
    registerFunction("MSGBOX", [](Args a) -> Value {
      if (!a[0].isChar()) return argError("MSGBOX", a, "expects a message text");
      Box b;
      b.kind = Box::Kind::Message;
      b.text = a[0].str();
      b.title = a[1].isChar() ? a[1].str() : std::string();
      gui()->show(b);
      return Value();
    });
    registerFunction("APPEVENT", appEvent);
    registerFunction("NEXTAPPEVENT", [](Args a) -> Value {
      // The event stays queued, so repeated calls report the same one until APPEVENT takes it. On
      // an empty queue the arguments are left as they were, unlike after a time-out in APPEVENT.
      std::optional<Event> e = eventQueue().peek();
      if (!e) return Value(kNoEvent);
      giveEvent(a, *e);
      return Value(e->code);
    });
    registerFunction("POSTAPPEVENT", [](Args a) -> Value {
      if (!a[0].isNum()) return argError("POSTAPPEVENT", a, "expects an event code");
      eventQueue().post(Event{int(a[0].intOr(0)), a[1], a[2], a[3]});
      return Value(true);
    });
    registerFunction("SETAPPFOCUS", [](Args a) -> Value { return setAppFocus(a[0]); });
    registerFunction("APPDESKTOP", [](Args) -> Value { return appDesktop(); });
    registerFunction("ISTHEMEACTIVE", [](Args) -> Value { return Value(gui()->themeActive()); });
  });
}

}  // namespace lk::gui
