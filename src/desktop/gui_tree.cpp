/*
 * Walks the GUI object tree through messages to the objects themselves: childList leads down,
 * setParent without arguments leads up, and isDerivedFrom decides whether a class fits. An answer
 * that is not an array or a logical counts as no children or no match. The visual-style state is
 * separate, a process-wide atomic flag.
 */
#include "desktop/gui_tree.h"

#include <atomic>
#include <vector>

#include "desktop/wrappers.h"
#include "host/callstack/callstack.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/object/object.h"
#include "host/value/compare.h"

namespace lk::desktop {
namespace {

constexpr int kThemedAll = 7, kThemedFrameOnly = 1;

std::atomic<bool> gThemes{true};

bool derives(const Value& o, const Value& cls) { return send(o, "isDerivedFrom", {cls}).logicOr(false); }

std::vector<Value> children(const Value& o) {
  Value list = send(o, "childList");
  return list.isArray() ? list.arr()->items : std::vector<Value>{};
}

void find(const Value& parent, const Value& cls, const Value& container, std::vector<Value>& out) {
  for (const Value& child : children(parent)) {
    if (derives(child, cls)) out.push_back(child);
    // This test is independent of the one above, so a matching container is both listed and
    // searched. Children of anything that is not a container are not visited.
    if (derives(child, container)) find(child, cls, container, out);
  }
}

}  // namespace

Value XBPFIND(Args a) {
  LK_FRAME("XBPFIND");
  std::vector<Value> out;
  find(a[0], a[1], Value("XbpPartHandler"), out);
  return Value::array(std::move(out));
}

Value XBPCLOSEST(Args a) {
  LK_FRAME("XBPCLOSEST");
  // The walk starts at the object itself and ends only at a match or an empty parent.
  for (Value o = a[0];; o = send(o, "setParent")) {
    if (isEmpty(o)) return {};
    if (derives(o, a[1])) return o;
  }
}

Value XBPNEXT(Args a) {
  LK_FRAME("XBPNEXT");
  bool passed = false;
  for (const Value& sibling : children(send(a[0], "setParent"))) {
    // Testing before the mark is set keeps the starting object out of the result.
    if (passed && (isEmpty(a[1]) || derives(sibling, a[1]))) return sibling;
    if (exactEquals(sibling, a[0])) passed = true;
  }
  return {};
}

Value XBPTHEMEAPPPROPERTIES(Args a) {
  LK_FRAME("XBPTHEMEAPPPROPERTIES");
  if (a[0].valtype() == 'L') {
    bool on = a[0].logic();
    // Any error of the Windows call breaks out and leaves the styles off.
    guarded(
        [&]() -> Value {
          std::vector<Value> v{Value(on ? kThemedAll : kThemedFrameOnly)};
          SETTHEMEAPPPROPERTIES(Args(v));
          return {};
        },
        [&](Value) -> Value {
          on = false;
          return {};
        });
    gThemes = on;
  }
  return Value(gThemes.load());
}

Value XBPISTHEMEACTIVE(Args) {
  LK_FRAME("XBPISTHEMEACTIVE");
  std::vector<Value> none;
  // The empty argument list only reads the switch; when it is off, the runtime is not asked.
  if (!XBPTHEMEAPPPROPERTIES(Args(none)).logicOr(false)) return Value(false);
  return callFunction("ISTHEMEACTIVE");
}

}  // namespace lk::desktop
