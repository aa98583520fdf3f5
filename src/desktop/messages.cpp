/*
 * Shows boxes through the runtime's CONFIRMBOX and MSGBOX, choosing the behaviour by the host's
 * mode variables. Callers outside interactive mode get a substitute result without any box. Error
 * boxes are bracketed by a start and a stop call on the host's Xbp2Win() object, which must stay
 * paired around the box. Host functions are reached as macro text, so they are resolved at run
 * time.
 */
#include "desktop/messages.h"

#include "core/errors.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/text/text.h"

namespace lk::desktop {

using namespace lk::literals;

namespace {

constexpr int kOk = 0, kYesNo = 4;
// Icon and modality are added together, which works because their bits do not overlap: 64 + 69632
// = 69696.
constexpr int kStop = 16, kQuestion = 32, kInformation = 64, kModalForeground = 69632;

Value confirmBox(const Value& text, const Value& title, int buttons, int style) {
  return callFunction("CONFIRMBOX", {Value(), text, title, Value(buttons), Value(style)});
}

// A logical argument with its default; any other kind is an argument error.
bool flagArg(const char* fn, Args a, size_t i, bool& ok) {
  ok = true;
  if (a[i].isNil()) return false;
  if (a[i].isLogic()) return a[i].logic();
  ok = false;
  argError(fn, a, "expects a logical error flag");
  return false;
}

}  // namespace

bool trybInteraktywny() {
  // Existence is tested first, so a host that lacks the variable counts as interactive.
  if (!memvar::exists("lNiepowodzenie")) return true;
  auto v = memvar::get("lNiepowodzenie");
  return !(v && v->isLogic() && !v->logic());
}

bool trybTestowania() {
  if (!memvar::exists("lTrybTestowania")) return false;
  auto v = memvar::get("lTrybTestowania");
  return v && v->isLogic() && v->logic();
}

void startErrorFraming() { macro::evaluate("Xbp2Win():startError()"); }
void stopErrorFraming() { macro::evaluate("Xbp2Win():stopError()"); }

Value NIEPOWODZENIE(Args a) {
  LK_FRAME("NIEPOWODZENIE");
  if (trybInteraktywny()) {
    startErrorFraming();
    callFunction("MSGBOX", {a[0], Value("Niepowodzenie")});
    stopErrorFraming();
    return {};
  }
  if (!memvar::exists("cNiepowodzenie")) {
    memvar::noVariable("cNiepowodzenie");
    return {};
  }
  // The host must have declared this variable; it is assigned here, not created.
  memvar::assign("cNiepowodzenie", a[0]);
  return {};
}

Value POWIADOMIENIE(Args a) {
  LK_FRAME("POWIADOMIENIE");
  if (!trybInteraktywny()) return {};
  bool ok;
  bool flagged = flagArg("POWIADOMIENIE", a, 1, ok);
  if (!ok) return {};
  if (flagged) startErrorFraming();
  confirmBox(a[0], Value("Powiadomienie"), kOk, (flagged ? kStop : kInformation) + kModalForeground);
  if (flagged) stopErrorFraming();
  return {};
}

Value INFOBOX(Args a) {
  LK_FRAME("INFOBOX");
  if (!trybInteraktywny()) return {};
  Value title = a[1].isNil() ? Value("Informacja") : a[1];
  confirmBox(a[0], title, kOk, kInformation + kModalForeground);
  return {};
}

Value PYTANIE(Args a) {
  LK_FRAME("PYTANIE");
  if (!trybInteraktywny()) return Value(true);
  Value title = a[1].isNil() ? Value("Pytanie") : a[1];
  Value text = a[0].isNil() ? Value("Czy jesteś pewien?"_852) : a[0];
  bool ok;
  bool flagged = flagArg("PYTANIE", a, 2, ok);
  // A wrong flag type answers .F. without showing the box.
  if (!ok) return Value(false);
  if (flagged) startErrorFraming();
  Value answer = confirmBox(text, title, kYesNo, (flagged ? kStop : kQuestion) + kModalForeground);
  if (flagged) stopErrorFraming();
  // Only code 6, yes, gives .T.; any other number or a result that is not a number counts as no.
  return Value(answer.isNum() && answer.num() == 6);
}

Value BLADKRYTYCZNY(Args a) {
  LK_FRAME("BLADKRYTYCZNY");
  // Fetched before the error is shown or raised, and used only afterwards.
  Value diagnostics = macro::evaluate("Diagnostyka()");
  if (trybInteraktywny()) {
    startErrorFraming();
    confirmBox(a[0], Value("Błąd krytyczny"_852), kOk, kStop);
    stopErrorFraming();
  } else {
    std::vector<Value> v{a[0]};
    core::RAISEERROR(Args(v));
  }
  if (diagnostics.valtype() == 'O') {
    Value on = send(diagnostics, "wlaczona");
    // Reporting comes before AppQuit, which may not return.
    if (on.isLogic() && on.logic()) send(diagnostics, "raportujStosWywolan");
  }
  macro::evaluate("AppQuit(1)");
  return {};
}

Value SHOWHELP(Args a) {
  LK_FRAME("SHOWHELP");
  // The arguments change places: the value goes second and the target last.
  callFunction("POSTAPPEVENT", {Value(134217731), a[1], Value(), a[0]});
  return {};
}

}  // namespace lk::desktop
