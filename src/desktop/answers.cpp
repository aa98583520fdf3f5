#include "desktop/answers.h"

#include <mutex>
#include <vector>

#include "desktop/suppressed.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/object/object.h"

namespace lk::desktop {
namespace {

constexpr const char* kSection = "PytaniaIPowiadomienia";

ClassDef& storeClass() { return *findClass("PytaniaIPowiadomienia"); }
Value& classVar(const char* upper) { return *storeClass().findClassVar(upper); }

Value& entries() {
  Value& d = classVar("ADANE");
  if (!d.isArray()) d = Value::array();
  return d;
}

std::string normalForm(const Value& text) {
  if (!text.isChar()) return {};
  std::string out;
  for (char c : text.str())
    if (c != '\r' && c != '\n') out.push_back(c);
  return out;
}

Value iniFile() { return send(classVar("OUSTAWIENIA"), "ini", {Value("Ustawienia")}); }

// The entry of a text in normal form, compared exactly, or nullptr.
Value* findEntry(const std::string& text) {
  for (Value& e : entries().arr()->items)
    if (e.isArray() && !e.arr()->items.empty() && e.arr()->items[0].isChar() && e.arr()->items[0].str() == text)
      return &e;
  return nullptr;
}

// Whether a text's flag is among the flagged texts, the reduced text against each whole.
bool flagged(const std::string& text, const std::vector<std::string>& flags) {
  std::string reduced = dontShowReduced(text);
  for (const std::string& f : flags)
    if (f == reduced) return true;
  return false;
}

// The shown states from the registry, as a load would give them.
void refreshShown() {
  std::vector<std::string> flags = dontShowList();
  for (Value& e : entries().arr()->items) {
    if (!e.isArray() || e.arr()->size() < 2 || !e.arr()->items[0].isChar()) continue;
    e.arr()->items[1] = Value(!flagged(e.arr()->items[0].str(), flags));
  }
}

Value wczytaj() {
  std::vector<std::string> flags = dontShowList();
  // A fresh array: a list the host holds from an earlier load stays as it was.
  Value& d = classVar("ADANE");
  d = Value::array();
  Value ini = iniFile();
  Value keys = send(ini, "browse", {Value(kSection)});
  if (!keys.isArray()) return d;
  for (const Value& k : keys.arr()->items) {
    if (!k.isChar()) continue;
    Value v = send(ini, "get", {Value(kSection), k});
    Value answer;
    if (v.isChar() && v.str() == "tak") answer = Value(true);
    else if (v.isChar() && v.str() == "nie") answer = Value(false);
    d.arr()->items.push_back(Value::array({k, Value(!flagged(k.str(), flags)), answer}));
  }
  return d;
}

// An entry a host hands back: {text, shown, answer}. Shown is a logical or
// NIL (not shown); any answer other than a logical is written as none.
bool wellFormed(const Value& e) {
  if (!e.isArray() || e.arr()->size() < 3) return false;
  const auto& it = e.arr()->items;
  return it[0].isChar() && (it[1].isLogic() || it[1].isNil());
}

Value zapisz(Args a) {
  if (!a[0].isNil()) {
    bool ok = a[0].isArray();
    if (ok)
      for (const Value& e : a[0].arr()->items) ok = ok && wellFormed(e);
    if (!ok) return argError("PYTANIAIPOWIADOMIENIA:ZAPISZ", a, "expects entries {text, shown, answer}");
    classVar("ADANE") = a[0];
  }
  Value ini = iniFile();
  send(ini, "clear", {Value(kSection)});
  for (const Value& e : entries().arr()->items) {
    if (!wellFormed(e)) continue;
    const auto& it = e.arr()->items;
    const char* value = it[2].isLogic() ? (it[2].logic() ? "tak" : "nie") : "";
    send(ini, "update", {Value(kSection), it[0], Value(value)});
    // Registry failures leave the flag as it is; the other entries go on.
    if (it[1].isLogic() && it[1].logic()) dontShowDelete(it[0].str());
    else dontShowAdd(it[0].str());
  }
  send(ini, "save");
  return Value(true);
}

// A save the store makes by itself: the flags the registry holds now are kept.
void saveOwn() {
  refreshShown();
  std::vector<Value> none;
  zapisz(Args(none));
}

}  // namespace

bool pytaniaDodaj(const Value& text) {
  definePytaniaIPowiadomienia();
  storeClass().ensureInitialised();
  std::string t = normalForm(text);
  if (!findEntry(t)) {
    entries().arr()->items.push_back(Value::array({Value(t), Value(!dontShowGet(t)), Value()}));
    saveOwn();
  }
  return true;
}

Value pytaniaWczytaj() {
  definePytaniaIPowiadomienia();
  storeClass().ensureInitialised();
  return wczytaj();
}

Value pytaniaPobierzWartoscDomyslna(const Value& text) {
  definePytaniaIPowiadomienia();
  storeClass().ensureInitialised();
  Value* e = findEntry(normalForm(text));
  return e && e->arr()->size() >= 3 ? e->arr()->items[2] : Value();
}

void pytaniaZapiszWartoscDomyslna(const Value& text, const Value& answer) {
  // Only a missing answer means "no"; any other is stored as given (a save
  // writes an answer that is not a logical as none).
  Value given = answer.isNil() ? Value(false) : answer;
  pytaniaDodaj(text);
  Value* e = findEntry(normalForm(text));
  if (!e || e->arr()->size() < 3) return;
  Value& stored = e->arr()->items[2];
  if (!stored.isLogic() || !given.isLogic() || stored.logic() != given.logic()) {
    stored = given;
    saveOwn();
  }
}

void definePytaniaIPowiadomienia() {
  static std::once_flag once;
  std::call_once(once, [] {
    defineClass("PytaniaIPowiadomienia")
        .classVar("oUstawienia")
        .classVar("aDane")
        .onInitClass([](ClassDef& c) {
          *c.findClassVar("OUSTAWIENIA") = classObject("Ustawienia");
          *c.findClassVar("ADANE") = Value::array();
          wczytaj();
        })
        .classMethod("normalizuj", [](const Value&, Args a) { return Value(normalForm(a[0])); })
        .classMethod("dodaj", [](const Value&, Args a) -> Value {
          LK_FRAME("PYTANIAIPOWIADOMIENIA:DODAJ");
          return Value(pytaniaDodaj(a[0]));
        })
        .classMethod("zapisz", [](const Value&, Args a) -> Value {
          LK_FRAME("PYTANIAIPOWIADOMIENIA:ZAPISZ");
          return zapisz(a);
        })
        .classMethod("wczytaj", [](const Value&, Args) -> Value {
          LK_FRAME("PYTANIAIPOWIADOMIENIA:WCZYTAJ");
          return wczytaj();
        })
        .classMethod("pobierzWartoscDomyslna", [](const Value&, Args a) -> Value {
          LK_FRAME("PYTANIAIPOWIADOMIENIA:POBIERZWARTOSCDOMYSLNA");
          return pytaniaPobierzWartoscDomyslna(a[0]);
        })
        .classMethod("zapiszWartoscDomyslna", [](const Value&, Args a) -> Value {
          LK_FRAME("PYTANIAIPOWIADOMIENIA:ZAPISZWARTOSCDOMYSLNA");
          pytaniaZapiszWartoscDomyslna(a[0], a[1]);
          return Value();
        })
        .method("INIT", [](const Value& self, Args) { return self; });
  });
}

Value PYTANIAIPOWIADOMIENIA(Args) {
  definePytaniaIPowiadomienia();
  return classObject("PytaniaIPowiadomienia");
}

}  // namespace lk::desktop
