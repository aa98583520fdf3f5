/*
 * Shows message boxes that the user can suppress, and turns their outcome into logical answers.
 * Each entry point first settles the mode, then runs the owner lookup, the registration of the
 * text and the box inside one guarded block, whose handler falls back to the plain box. The
 * message text doubles as the key for the suppression flag and the remembered answer, so changing
 * a text starts it afresh, without its old flag or answer.
 */
#include "desktop/hideable.h"

#include <vector>

#include "desktop/answers.h"
#include "desktop/messages.h"
#include "desktop/suppressed.h"
#include "desktop/wrappers.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/text/text.h"
#include "host/value/compare.h"

namespace lk::desktop {

using namespace lk::literals;

namespace {

constexpr int kOkInformation = 64, kYesNoInformation = 68;
constexpr int kYes = 6, kNo = 7;

// The owner of the box: GOkno's window handle, NIL when GOkno is empty; a
// missing GOkno is the runtime's error.
Value ownerHandle() {
  auto window = memvar::get("GOkno");
  if (!window) {
    memvar::noVariable("GOkno");
    return {};
  }
  if (isEmpty(*window)) return {};
  return send(*window, "getHWND");
}

Value ansi(const Value& v) { return callFunction("CONVTOANSICP", {v}); }

// The box itself; `key` names the store entry and the registry value.
Value checkBox(const Value& owner, const Value& text, const Value& title, int type, const Value& key) {
  Value name = send(DONTSHOWMETHISDIALOGAGAIN({}), "key", {key});
  std::vector<Value> v{owner, ansi(text), title, Value(type), Value(0), ansi(name)};
  return SHMESSAGEBOXCHECKA(Args(v));
}

Value plainQuestion(const Value& text, const Value& title) {
  std::vector<Value> v{text, title};
  return PYTANIE(Args(v));
}

void plainNotice(const Value& text) {
  std::vector<Value> v{text};
  POWIADOMIENIE(Args(v));
}

}  // namespace

Value POWIADOMIENIEZMOZLIWOSCIAUKRYCIA(Args a) {
  LK_FRAME("POWIADOMIENIEZMOZLIWOSCIAUKRYCIA");
  Value key = a[0];
  Value text = a[1].isNil() ? key : a[1];
  if (!trybInteraktywny()) return {};
  if (trybTestowania()) {
    plainNotice(text);
    return {};
  }
  guarded(
      [&]() -> Value {
        Value owner = ownerHandle();
        // Registration comes before the box, so the text is in the store even when the box is
        // already suppressed.
        pytaniaDodaj(key);
        checkBox(owner, text, Value("Powiadomienie"), kOkInformation, key);
        return {};
      },
      [&](Value) -> Value {
        plainNotice(text);
        return {};
      });
  return {};
}

Value PYTANIEZMOZLIWOSCIAUKRYCIA(Args a) {
  LK_FRAME("PYTANIEZMOZLIWOSCIAUKRYCIA");
  if (!trybInteraktywny()) return Value(true);
  // The default-answer argument is neither checked nor used in this mode.
  if (trybTestowania()) return plainQuestion(a[0], a[1]);
  Value text = a[0];
  Value title = a[1].isNil() ? Value("Pytanie") : a[1];
  if (!a[2].isNil() && !a[2].isLogic()) return argError("PYTANIEZMOZLIWOSCIAUKRYCIA", a, "expects a logical default answer");
  bool fallback = a[2].logicOr(false);
  // Tells the two kinds of result apart: the plain question returns a logical, the check box a
  // number. Without it, a plain .T. would fail both number tests below and be replaced by the
  // default answer.
  bool broke = false;
  Value result = guarded(
      [&]() -> Value {
        Value owner = ownerHandle();
        pytaniaDodaj(text);
        return checkBox(owner, text, ansi(title), kYesNoInformation, text);
      },
      [&](Value) -> Value {
        broke = true;
        return plainQuestion(text, title);
      });
  if (broke) return result;
  if (result.isNum() && result.num() == kYes) return Value(true);
  if (result.isNum() && result.num() == kNo) return Value(false);
  // Reached for a code other than 6 or 7, such as the 0 passed to the box as its default result,
  // which Windows returns when the box is suppressed.
  return Value(fallback);
}

Value PYTANIEZMOZLIWOSCIAZAPAMIETANIA(Args a) {
  LK_FRAME("PYTANIEZMOZLIWOSCIAZAPAMIETANIA");
  if (!trybInteraktywny()) return Value(true);
  if (trybTestowania()) return plainQuestion(a[0], a[1]);
  Value text = a[0];
  Value title = a[1].isNil() ? Value("Pytanie") : a[1];
  Value remembered;
  bool broke = false;
  Value result = guarded(
      [&]() -> Value {
        Value owner = ownerHandle();
        pytaniaDodaj(text);
        // Read before the box is shown, because a suppressed box gives no answer and this value
        // then has to stand in for it.
        remembered = pytaniaPobierzWartoscDomyslna(text);
        // Nothing remembered: the box must surely be shown, whatever flag is left.
        if (remembered.isNil()) send(DONTSHOWMETHISDIALOGAGAIN({}), "delete", {text});
        return checkBox(owner, text, ansi(title), kYesNoInformation, text);
      },
      [&](Value) -> Value {
        broke = true;
        return plainQuestion(text, title);
      });
  if (broke) return result;
  bool answered = result.isNum() && (result.num() == kYes || result.num() == kNo);
  if (answered) {
    bool yes = result.num() == kYes;
    // The flag is set when the user ticked the check box, so only then is the answer stored; an
    // unticked answer counts for this call alone. This part runs outside the guarded block, so an
    // error here reaches the caller.
    if (send(DONTSHOWMETHISDIALOGAGAIN({}), "get", {text}).logicOr(false)) {
      pytaniaWczytaj();
      pytaniaZapiszWartoscDomyslna(text, Value(yes));
      plainNotice(Value("Twoja odpowiedź na pytanie została zapamiętana.\r\n\r\n"
                        "Możesz zmienić ustawienia w opcji "
                        "\"Administracja\\Operacje\\Zarządzaj pytaniami i powiadomieniami\"."_852));
    }
    return Value(yes);
  }
  // The box gave neither yes nor no. A remembered answer is returned silently, and without one the
  // user is asked with the plain box.
  if (remembered.isNil()) return plainQuestion(text, title);
  return remembered;
}

}  // namespace lk::desktop
