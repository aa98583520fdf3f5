/*
 * Acquires and releases locks on the current work area, retrying until success, a refusal or a
 * retry limit, and stamps the audit fields once a record is held. RECAPPEND and RECLOCK open a
 * write, the caller then sets its fields, and RECUNLOCK commits and lets go. The file locks follow
 * the same scheme without stamps. The loops differ in who may end them: the user's Cancel, the
 * retry limit, or only success.
 */
#include "tables/locks.h"

#include <string>
#include <vector>

#include "core/errors.h"
#include "desktop/messages.h"
#include "host/callstack/callstack.h"
#include "host/gui/gui.h"
#include "host/macro/macro.h"
#include "host/object/object.h"
#include "host/text/text.h"
#include "host/value/compare.h"
#include "tables/areas.h"
#include "tables/support.h"

namespace lk::tables {

using namespace lk::literals;

namespace {

constexpr int kButtonsOk = 0, kButtonsRetryCancel = 5, kIconStop = 16, kCancel = 2;
// Ten waits of 50 hundredths make about five seconds of quiet retrying.
constexpr int kAutomaticRetries = 10, kRetryWait = 50;

Value box(const std::string& text, int buttons) {
  return kConfirmBox({Value(), Value(text), Value("Błąd"_852), Value(buttons), Value(kIconStop)});
}

bool attended() { return gui::gui()->attended(); }

Value diagnostics() { return macro::evaluate("Diagnostyka()"); }

// Logowanie's cUzytkownik, or "" when the host has no login class.
Value userName() {
  Value cls = classObject("Logowanie");
  // A host without the login class still gets its date stamped, with an empty user name.
  if (isEmpty(cls)) return Value("");
  return send(cls, "cUzytkownik");
}

// Stamps a pair when the table has its first field; the second is written by
// name, as the pair always comes whole.
void stamp(const char* userField, const char* dateField) {
  // The first field alone decides: a table without it is skipped whole.
  if (kFieldPos({Value(userField)}).intOr(0) == 0) return;
  assignFieldByName(userField, userName());
  assignFieldByName(dateField, kDate());
}

// Passing the record number adds this lock to those already held in the area; DBRLOCK without one
// would release the others first.
bool lockCurrent() { return kDbRLock({kRecNo()}).logicOr(false); }

}  // namespace

Value CZYPOLESPECJALNEBAZYDANYCH(Args a) {
  LK_FRAME("CZYPOLESPECJALNEBAZYDANYCH");
  // Compared exactly, so lower case or padded names do not count as audit fields.
  for (const char* name : {"WST_UZYTK", "WST_DATA", "ZMI_UZYTK", "ZMI_DATA"})
    if (exactEquals(a[0], Value(name))) return Value(true);
  return Value(false);
}

Value RECAPPEND(Args) {
  LK_FRAME("RECAPPEND");
  const bool interactive = desktop::trybInteraktywny();
  Value error;
  int failures = 0;
  // Each attempt runs guarded on its own, so the caller's error block is in
  // place again whatever happens between attempts.
  bool asked = false;
  // Repeats until a record is added; error keeps the latest failure for the branch that gives up.
  while (!tryAppend(Value(1), error)) {
    LK_LINE();
    if (interactive) {
      // As the forced locks: where no one answers, one box, then quiet retries with a wait.
      const bool someone = attended();
      if (someone || !asked) {
        Value alias = kDbInfo({Value(2)});
        std::string name = alias.isChar() ? alias.str() : std::string("<Nieznany plik>");
        box(std::string("Nie można dodać nowego rekordu dla "_852) + name +
                std::string("! Próba zostanie ponowiona po naciśnięciu przycisku OK."_852),
            kButtonsOk);
        asked = true;
      }
      // When someone answers, the box itself paces the loop; unattended, only this wait keeps it
      // from spinning.
      if (!someone) kSleep({Value(kUnattendedRetryWait)});
      continue;
    }
    // No one can answer a box: a bounded number of quiet retries, then the error goes to the caller.
    if (++failures > kAutomaticRetries) {
      std::vector<Value> v{error};
      core::RAISEERROR(Args(v));
      // Reached only when the caller's error block returns.
      return Value(false);
    }
    kSleep({Value(kRetryWait)});
  }
  LK_LINE();
  // Each of the two fields is filled only where the table has it.
  if (ISSQL({}).logicOr(false)) {
    Value rok = kFieldPos({Value("ROK")});
    if (rok.intOr(0) != 0) kFieldPut({rok, macro::evaluate("M->RokKsiegowy")});
    Value firma = kFieldPos({Value("FIRMA_ID")});
    if (firma.intOr(0) != 0) kFieldPut({firma, Value(0)});
  }
  stamp("WST_UZYTK", "WST_DATA");
  return Value(true);
}

Value RECLOCK(Args) {
  LK_FRAME("RECLOCK");
  // The first try comes without a wait, so an uncontended record costs no delay.
  bool locked = lockCurrent();
  while (!locked) {
    for (int i = 0; i < kAutomaticRetries && !locked; ++i) {
      kSleep({Value(kRetryWait)});
      locked = lockCurrent();
    }
    if (locked) break;
    LK_LINE();
    // Cancel leaves with locked still false. Retry tries once at once, then starts another round
    // of ten before asking again.
    if (box(std::string("Nie można zablokować rekordu do zapisu!"_852), kButtonsRetryCancel).intOr(0) == kCancel) break;
    locked = lockCurrent();
  }
  LK_LINE();
  // Checked whether or not the lock was obtained. A deleted record brings the notice and no stamp,
  // but the result still tells only about the lock, so .T. is possible here.
  if (kDeleted().logicOr(false)) {
    std::vector<Value> v{Value(
        "Rekord został usunięty lub przeniesiony do innej tabeli. Zmiany, które chcesz dokonać mogą nie zostać wprowadzone."_852)};
    desktop::POWIADOMIENIE(Args(v));
  } else if (locked) {
    stamp("ZMI_UZYTK", "ZMI_DATA");
  }
  return Value(locked);
}

Value RECUNLOCK(Args) {
  LK_FRAME("RECUNLOCK");
  // The commit comes before the release, so the next holder of the lock finds the written data.
  kDbCommit();
  return kDbRUnlock({kRecNo()});
}

Value FORCERECLOCK(Args) {
  LK_FRAME("FORCERECLOCK");
  bool reported = false;
  while (!lockCurrent()) {
    LK_LINE();
    const bool someone = attended();
    if (someone || !reported) {
      // Traced before the box opens, as the box may stay up until someone answers it.
      Value d = diagnostics();
      send(d, "trace", {Value("Nie można zablokować rekordu do zapisu"_852)});
      send(d, "raportujStosWywolan");
      Value alias = kDbInfo({Value(2)});
      std::string name = alias.valtype() == 'C' ? alias.str() : std::string("<Nieznany plik>");
      box(std::string("Nie można zablokować rekordu do zapisu dla "_852) + name +
              std::string("! Próba zostanie ponowiona po naciśnięciu przycisku OK."_852),
          kButtonsOk);
      reported = true;
    }
    if (!someone) kSleep({Value(kUnattendedRetryWait)});
  }
  LK_LINE();
  // No deleted-record check is made here, unlike in RECLOCK: the stamp is written in any case.
  stamp("ZMI_UZYTK", "ZMI_DATA");
  return Value(true);
}

Value FILELOCK(Args) {
  LK_FRAME("FILELOCK");
  bool locked = kFLock().logicOr(false);
  bool asked = false;
  while (!locked) {
    LK_LINE();
    const bool someone = attended();
    if (someone || !asked) {
      // Cancel is the only way out without the lock. Unattended, the box appears once, and if its
      // answer is not Cancel the loop goes on quietly until the lock succeeds.
      if (box(std::string("Nie można zablokować pliku do zapisu!"_852), kButtonsRetryCancel).intOr(0) == kCancel) break;
      asked = true;
    }
    if (!someone) kSleep({Value(kUnattendedRetryWait)});
    locked = kFLock().logicOr(false);
  }
  return Value(locked);
}

Value FILEUNLOCK(Args) {
  LK_FRAME("FILEUNLOCK");
  kDbCommit();
  return kDbUnlock();
}

Value FORCEFILELOCK(Args) {
  LK_FRAME("FORCEFILELOCK");
  bool reported = false;
  // The result is .T. by construction, since the loop ends only with the lock; a caller may wait
  // here without limit.
  while (!kFLock().logicOr(false)) {
    LK_LINE();
    const bool someone = attended();
    if (someone || !reported) {
      Value alias = kDbInfo({Value(2)});
      std::string name = isEmpty(alias) || !alias.isChar() ? std::string("<brak pliku>") : alias.str();
      box(std::string("Nie można zablokować pliku do zapisu dla "_852) + name +
              std::string("! Próba zostanie ponowiona po naciśnięciu przycisku OK."_852),
          kButtonsOk);
      // The call stack is reported only where the host has the diagnostics function, so the lock
      // also works without it.
      if (isFunction("Diagnostyka")) send(diagnostics(), "raportujStosWywolan");
      reported = true;
    }
    if (!someone) kSleep({Value(kUnattendedRetryWait)});
  }
  return Value(true);
}

}  // namespace lk::tables
