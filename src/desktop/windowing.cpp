/*
 * Computes positions from messages sent to GUI objects, and steers windows by handle through the
 * Windows wrappers. ABSPOS does the coordinate work by adding offsets from an object up its parent
 * chain, and PRAWDZIWAPOZYCJA is the same walk with the desktop as its end. Elements that are
 * missing or no numbers count as 0 in these sums.
 */
#include "desktop/windowing.h"

#include <vector>

#include "desktop/wrappers.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/functions/functions.h"
#include "host/gui/tree.h"
#include "host/object/object.h"
#include "host/value/compare.h"

namespace lk::desktop {
namespace {

constexpr int kShowRestore = 9, kShowMinimize = 6;
constexpr int kTitleButtonWidth = 30, kTitleButtonHeight = 31;

// The arguments live in a local vector, so what Windows writes by reference, such as the process
// id, is dropped and only the result comes back.
template <class... T>
Value call(Value (*fn)(Args), T&&... args) {
  std::vector<Value> v{Value(std::forward<T>(args))...};
  return fn(Args(v));
}

// The n-th (1-based) element of a position or size array, as a number.
double element(const Value& pair, size_t n) {
  if (!pair.isArray() || pair.arr()->size() < n || !pair.arr()->items[n - 1].isNum()) return 0;
  return pair.arr()->items[n - 1].num();
}

// XbpWindow's own currentPos and currentSize, whatever a subclass makes of them.
Value ownPos(const Value& o) {
  if (auto p = gui::windowPos(o)) return Value::array({Value((*p)[0]), Value((*p)[1])});
  return send(o, "currentPos");
}
Value ownSize(const Value& o) {
  if (auto s = gui::windowSize(o)) return Value::array({Value((*s)[0]), Value((*s)[1])});
  return send(o, "currentSize");
}

// Replaces the element inside the array object. The array must have at least n elements, which
// ABSPOS checks before its walk.
void addTo(Value& position, size_t n, double d) {
  Value& e = position.arr()->items[n - 1];
  e = Value(e.numOr(0) + d);
}

}  // namespace

Value POPUPMENU(Args a) {
  LK_FRAME("POPUPMENU");
  Value menu = send(send(callFunction("XbpMenu"), "new", {a[0]}), "create");
  if (a[1].isArray()) {
    // A copy, so a change to the caller's array while the messages run does not disturb the loop.
    std::vector<Value> items = a[1].arr()->items;
    for (const Value& item : items) send(menu, "addItem", {item});
  }
  send(menu, "popUp", {a[0], Value::array({Value(0), Value(0)})});
  // The menu is not kept: it leaves its parent's children once it has been used.
  send(menu, "destroy");
  return {};
}

Value SRODEKOKNA(Args a) {
  LK_FRAME("SRODEKOKNA");
  // Tested before the type, so a NIL size answers NIL and is no argument error.
  if (isEmpty(a[1])) return {};
  if (!a[1].isArray()) return argError("SRODEKOKNA", a, "expects a size {width, height}");
  // A size of {200, 100} in a window of {800, 600} gives {300, 250}. A size larger than the window
  // gives negative coordinates.
  double x = (element(send(a[0], "currentSize"), 1) - element(a[1], 1)) / 2;
  double y = (element(send(a[0], "currentSize"), 2) - element(a[1], 2)) / 2;
  return Value::array({Value(x), Value(y)});
}

Value ABSPOS(Args a) {
  LK_FRAME("ABSPOS");
  Value position = a[2].isNil() ? Value::array({Value(0), Value(0)}) : a[2];
  if (!position.isArray() || position.arr()->size() < 2)
    return argError("ABSPOS", a, "expects a position {x, y}");
  Value ancestor = a[1].isNil() ? gui::appDesktop() : a[1];
  Value dialogClass = callFunction("XbpDialog");
  // The ancestor's own position is not added. If it is not in the parent chain, the walk ends at
  // the first empty parent.
  for (Value o = a[0]; !isEmpty(o) && !o.sameRef(ancestor); o = send(o, "setParent")) {
    LK_LINE();
    Value pos = ownPos(o);
    addTo(position, 1, element(pos, 1));
    addTo(position, 2, element(pos, 2));
    if (isDerivedFrom(o, dialogClass)) {
      Value area = send(o, "drawingArea");
      // The frame is half the width left beside the drawing area, and serves for both x and y. A
      // dialog 408 wide with an area 400 wide at x 0 gives 4. This applies to the starting object
      // too when it is a dialog.
      double frame = (element(ownSize(o), 1) - (element(send(area, "currentSize"), 1) + element(send(area, "currentPos"), 1))) / 2;
      addTo(position, 1, frame);
      addTo(position, 2, frame);
    }
  }
  return position;
}

Value PRAWDZIWAPOZYCJA(Args a) {
  LK_FRAME("PRAWDZIWAPOZYCJA");
  std::vector<Value> v{a[0], gui::appDesktop(), a[1]};
  return ABSPOS(Args(v));
}

Value CHKPREVAPP(Args a) {
  LK_FRAME("CHKPREVAPP");
  std::vector<Value> find{a[0], a[1]};
  // The mask marks the class name as passed by reference. `find` holds its own elements, so the
  // write-back goes there and not to the caller's argument.
  Value found = FINDWINDOWA(Args(std::span<Value>(find), 0b1));
  if (!found.isNum() || found.num() == 0) return Value(false);
  Value foregroundThread = call(GETWINDOWTHREADPROCESSID, call(GETFOREGROUNDWINDOW), 0);
  Value foundThread = call(GETWINDOWTHREADPROCESSID, found, 0);
  // A thread id that is no number counts as another thread, so the window is still brought
  // forward.
  bool otherThread = !(foregroundThread.isNum() && foundThread.isNum() && foregroundThread.num() == foundThread.num());
  if (otherThread || call(ISICONIC, found).numOr(0) != 0) {
    // When the window has a message box or dialog open, that one is activated; without a pop-up
    // Windows gives the window itself back.
    Value popup = call(GETLASTACTIVEPOPUP, found);
    if (call(ISICONIC, popup).numOr(0) != 0) call(SHOWWINDOW, popup, kShowRestore);
    call(BRINGWINDOWTOTOP, popup);
    call(SETFOREGROUNDWINDOW, popup);
  }
  // Says that a window was found, not that it came to the foreground.
  return Value(true);
}

Value GETWINDOWTITLEBUTTONSIZE(Args) {
  LK_FRAME("GETWINDOWTITLEBUTTONSIZE");
  return Value::array({call(GETSYSTEMMETRICS, kTitleButtonWidth), call(GETSYSTEMMETRICS, kTitleButtonHeight)});
}

Value MINIMIZE(Args a) {
  LK_FRAME("MINIMIZE");
  call(SHOWWINDOW, send(a[0], "getHWND"), kShowMinimize);
  return {};
}

}  // namespace lk::desktop
