// KontekstZbioru: the table context through which named queries open their
// DBF tables. All its messages are class messages; the areas it holds are the
// calling thread's (work areas are per thread), kept by number.
//
//   otworz(path, order, key)  .F., reporting nothing, when the data file does
//                             not exist (a year without the table). Otherwise
//                             OTWORZZBIOR(path) opens it, the order is set (0:
//                             natural) and, unless key is NIL, the key is
//                             sought with deleted records hidden whatever SET
//                             DELETED says; without a key the area stands on
//                             the first record in that order. No match:
//                             ZAMKNIJZBIOR(.T.), the previous area selected,
//                             .F. A match (or no key): .T., the area current
//                             and held.
//   zamknij()                 hands the current area back to the table pool
//                             (ZAMKNIJZBIOR(.T.)) when held, so that the next
//                             query on the table finds it open
//   zamknijWszystkie()        ends every held area (ZAMKNIJZBIOR()), then
//                             selects the previous one
//   toKontekst([area])        whether the area (default: the current one) is held
//   zwolnij([area])           lets the area (default: the current one) go; the
//                             caller owns it then
//
// OTWORZZBIOR and ZAMKNIJZBIOR are reached by name.

#include <algorithm>
#include <vector>

#include "host/app/internal.h"
#include "host/functions/functions.h"
#include "host/object/object.h"
#include "host/value/raise.h"
#include "host/value/settings.h"

namespace lk::app {
namespace {

thread_local std::vector<long long> tHeld;

long long currentArea() { return callFunction("SELECT").intOr(0); }

void selectArea(long long n) { callFunction("DBSELECTAREA", {Value(n)}); }

bool held(long long n) { return std::find(tHeld.begin(), tHeld.end(), n) != tHeld.end(); }

void letGo(long long n) { std::erase(tHeld, n); }

long long areaArg(const Value& v) { return v.isNil() ? currentArea() : v.intOr(0); }

// SET DELETED on while it lives, whatever it was.
class DeletedHidden {
 public:
  DeletedHidden() : was_(settings::deleted()) { settings::setDeleted(true); }
  ~DeletedHidden() { settings::setDeleted(was_); }
  DeletedHidden(const DeletedHidden&) = delete;
  DeletedHidden& operator=(const DeletedHidden&) = delete;

 private:
  bool was_;
};

bool dataFileExists(const std::string& path852) {
  Value file = callFunction("DBFILENAME", {Value(path852)});
  Value ext = callFunction("DBCOMPONENTDATAEXT");
  if (!file.isChar() || !ext.isChar()) return false;
  return callFunction("FILE", {Value(file.str() + "." + ext.str())}).logicOr(false);
}

Value otworz(Args a) {
  const Value& path = a[0];
  if (!path.isChar()) return raiseArg("KONTEKSTZBIORU:OTWORZ", "the table path must be a text", {path});
  if (!a[1].isNil() && !a[1].isNum())
    return raiseArg("KONTEKSTZBIORU:OTWORZ", "the index order must be a number", {a[1]});
  if (!dataFileExists(path.str())) return Value(false);
  long long previous = currentArea();
  Value opened = callFunction("OTWORZZBIOR", {path});
  if (!opened.isNum() || opened.num() <= 0) {
    selectArea(previous);
    return Value(false);
  }
  long long area = currentArea();
  callFunction("ORDSETFOCUS", {Value(a[1].intOr(0))});
  bool found = true;
  if (a[2].isNil()) {
    callFunction("DBGOTOP");
  } else {
    DeletedHidden hidden;
    callFunction("DBSEEK", {a[2]});
    found = callFunction("FOUND").logicOr(false);
  }
  if (!found) {
    callFunction("ZAMKNIJZBIOR", {Value(true)});
    selectArea(previous);
    return Value(false);
  }
  if (!held(area)) tHeld.push_back(area);
  return Value(true);
}

Value zamknij() {
  long long area = currentArea();
  if (held(area)) {
    letGo(area);
    callFunction("ZAMKNIJZBIOR", {Value(true)});
  }
  return {};
}

Value zamknijWszystkie() {
  long long previous = currentArea();
  std::vector<long long> areas;
  areas.swap(tHeld);
  for (long long area : areas) {
    selectArea(area);
    callFunction("ZAMKNIJZBIOR");
  }
  selectArea(previous);
  return {};
}

}  // namespace

void defineContext() {
  defineClass("KontekstZbioru")
      .classMethod("otworz", [](const Value&, Args a) { return otworz(a); })
      .classMethod("zamknij", [](const Value&, Args) { return zamknij(); })
      .classMethod("toKontekst", [](const Value&, Args a) { return Value(held(areaArg(a[0]))); })
      .classMethod("zwolnij",
                   [](const Value&, Args a) {
                     letGo(areaArg(a[0]));
                     return Value();
                   })
      .classMethod("zamknijWszystkie", [](const Value&, Args) { return zamknijWszystkie(); });
}

}  // namespace lk::app
