// The engine class XdlEngine, its shared instance, and the exported XDL*
// functions, XDLWITH and STR2HEX.

#include "dictionary/dictionary.h"

#include <mutex>
#include <optional>

#include "core/errors.h"
#include "core/strings.h"
#include "dictionary/model.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/app/settings.h"
#include "host/memvar/memvar.h"
#include "host/text/text.h"
#include "host/value/compare.h"
#include "host/value/raise.h"

namespace lk::dictionary {
namespace {

// Arguments made on the spot, for calls from C++.
struct with {
  // The vector holds the values that the Args is built over, so this object has to live as long as
  // the call. A temporary inside the call expression does.
  std::vector<Value> values;
  with(std::initializer_list<Value> v) : values(v) {}
  operator Args() { return Args(values); }
};

using namespace lk::literals;

const char* const kDefaultDictionary = "\\Rdzen\\Varto\\Baza danych\\Xdl.xml";

// For method receivers, which carry an Engine: the pointer is used without a null test. Where a
// value may hold no engine, as in setEncrypt, engineOf is called and tested instead.
Engine& self(const Value& v) { return *engineOf(v); }

// Gives a reference into the class variable itself, so an assignment through it changes the engine
// that sharedEngine hands to every later XDL* call.
Value& instanceSlot() {
  Value* slot = engineClass().findClassVar("OINSTANCE");
  return *slot;
}

// Recursive because sharedEngine holds it while init evaluates host code and loads the dictionary;
// a call back into sharedEngine on the same thread would deadlock on a plain mutex.
std::recursive_mutex gBuildMutex;

Value diagnostics() { return macro::evaluate("Diagnostyka()"); }

// The three lists are set to new arrays before load runs, and cPlik is stored first as well, since
// XDLWITH compares it to tell which dictionary is current. The trace precedes the type check, so a
// path that is refused is traced too.
Value initEngine(const Value& selfValue, Args a) {
  Engine& e = self(selfValue);
  const Value& path = a[0];
  send(diagnostics(), "trace", {Value("XdlEngine:init(\"" + var2char(path) + "\")")});
  e.aTable = Value::array();
  e.aSingleTables = Value::array();
  e.aServerTables = Value::array();
  if (!path.isChar()) return raiseArg("XDLENGINE:INIT", "the dictionary file must be a text", {path});
  e.cPlik = path.str();
  load(e, e.cPlik);
  return {};
}

// The slot is assigned only after create has returned. When reading the file raises an error that
// leaves this function, the slot keeps its former value, and an empty one makes sharedEngine try
// again.
Value initialize(Args a) {
  Value path = a[0];
  if (path.isNil()) path = Value(hostText("KatalogProgramu") + kDefaultDictionary);
  Value engine = engineClass().create(with({path}));
  instanceSlot() = engine;
  return {};
}

// STR2HEX's digits: two a character, the high one c / 16 rounded half up, so
// a character from 248 up has none (nullopt).
std::optional<std::string> keyText(std::string_view s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) {
    // The low digit is the plain remainder, but the high one goes up when the remainder is 8 or
    // more. "A" (65) is 4 and 1, giving "41"; "H" (72) is 4 and 8, so the 4 becomes 5 and the pair
    // is "58". Code 247 still gives "F7", while 248 would need a high digit of 16.
    unsigned high = c / 16 + (c % 16 >= 8 ? 1 : 0);
    if (high > 15) return std::nullopt;
    out += digits[high];
    out += digits[c % 16];
  }
  return out;
}

// Only a logical first argument changes anything; any other just asks for the current state, which
// is the answer in both cases. True with an empty key counts as switching off.
Value setEncrypt(Args a) {
  const Value& on = a[0];
  if (on.isLogic()) {
    bool enable = on.logic() && !isEmpty(a[1]);
    Value shared = instanceSlot();
    // Only the engine in the slot loses its oCryptTable, so a caller that also swaps engines must
    // fill the slot first. The slot may still be empty here, hence the test.
    if (Engine* e = engineOf(shared)) e->oCryptTable = Value();
    Encryption next;
    next.on = enable;
    if (enable) {
      std::string key = a[1].isChar() ? a[1].str() : var2char(a[1]);
      // At most 16 characters of the key count: a 20-character key loses its last 4. FILL brings a
      // shorter one to the width 16, and keyText then makes two digits of each character, 32 in
      // all.
      Value filled = core::FILL(with({Value(key.substr(0, 16)), Value(16)}));
      std::optional<std::string> hex = keyText(filled.strOr(""));
      if (!hex) {
        // The key is a secret: the error does not carry it.
        raiseArg("XDLENGINE:SETENCRYPT", "the key holds a character with no key-text form (code 248 or more)");
        // setEncryption has not been reached yet, so a refused key leaves the earlier setting in
        // force, and that is what is answered.
        return Value(encryption().on);
      }
      next.key = *hex;
    }
    setEncryption(std::move(next));
  }
  return Value(encryption().on);
}

// Binds the method names that passOn sends to the functions working on an Engine. Methods whose
// function gives no value answer NIL, and yes/no results are wrapped in a Value. It must not call
// engineClass() while running, since that function's static is still being built; the lambdas may,
// because they run later.
ClassDef& buildEngineClass() {
  ClassDef& c = defineClass("XdlEngine");
  c.native<Engine>()
      .classVar("oInstance")
      .onInitClass([](ClassDef&) { setEncryption({}); })
      .method("init", initEngine)
      .method("plik", [](const Value& s, Args) -> Value { return Value(self(s).cPlik); })
      .method("Load", [](const Value& s, Args a) -> Value {
        if (!a[0].isChar()) return raiseArg("XDLENGINE:LOAD", "the dictionary file must be a text", {a[0]});
        load(self(s), a[0].str());
        return {};
      })
      .method("Save", [](const Value& s, Args a) -> Value {
        save(self(s), a[0]);
        return {};
      })
      .method("GetTables", [](const Value& s, Args) -> Value { return self(s).aTable; })
      .method("GetTable", [](const Value& s, Args a) -> Value { return getTable(self(s), a[0], a[1].logicOr(false)); })
      .method("GetData", [](const Value& s, Args a) -> Value { return getData(self(s), a[0]); })
      .method("GetTableType", [](const Value& s, Args a) -> Value { return getTableType(self(s), a[0]); })
      .method("GetIndex", [](const Value& s, Args a) -> Value { return getIndex(self(s), a[0], a[1]); })
      .method("GetLength", [](const Value& s, Args a) -> Value { return getLength(self(s), a[0], a[1]); })
      .method("GetDescription",
              [](const Value& s, Args a) -> Value { return getDescription(self(s), a[0], a[1]); })
      .method("ExistsTable", [](const Value& s, Args a) -> Value { return Value(existsTable(self(s), a[0])); })
      .method("LoadData", [](const Value& s, Args a) -> Value {
        loadData(self(s), a[0]);
        return {};
      })
      .method("IsSingleTable", [](const Value& s, Args a) -> Value { return Value(isSingleTable(self(s), a[0])); })
      .method("IsServerTable", [](const Value& s, Args a) -> Value { return Value(isServerTable(self(s), a[0])); })
      .method("Open",
              [](const Value& s, Args a) -> Value { return Value(openTable(self(s), a[0], a[1], a[2], a[3])); })
      .method("Create",
              [](const Value& s, Args a) -> Value { return createTable(self(s), a[0], a[1], a[2], a[3]); })
      .method("Delete", [](const Value&, Args a) -> Value {
        deleteTable(a[0]);
        return {};
      })
      .method("DeleteIndexes", [](const Value&, Args a) -> Value {
        deleteIndexes(a[0]);
        return {};
      })
      .method("CreateIndexes",
              [](const Value& s, Args a) -> Value { return createIndexes(self(s), a[0], a[1], a[2], a[3], a[4]); })
      .classMethod("SetEncrypt", [](const Value&, Args a) -> Value { return setEncrypt(a); })
      .classMethod("InitClass", [](const Value&, Args) -> Value {
        // Replaces the shared engine with a newly read default dictionary, then switches
        // encryption off. If the read raises, the encryption setting is left as it was.
        initialize(Args());
        setEncryption({});
        return {};
      })
      .classMethod("Initialize", [](const Value&, Args a) -> Value { return initialize(a); });
  return c;
}

// The engine's pass-throughs: the same arguments, the method's answer.
Value passOn(const char* method, Args a) { return send(sharedEngine(), method, a); }

// Restores what XDLWITH changed, on the normal end and when an error leaves the block.
struct EditionSwap {
  // Each flag is raised only for what has to be undone, so a swap object with no flag set does
  // nothing when it goes.
  bool swapped = false;
  bool hostVariable = false;
  Value savedHost, previous;
  bool quelmo = false;
  ~EditionSwap() {
    // The earlier engine returns to the slot before setEncrypt runs below, so it is the restored
    // engine whose oCryptTable is cleared.
    if (swapped) {
      if (hostVariable) memvar::assign("oXdlEngine", savedHost);
      instanceSlot() = previous;
    }
    if (quelmo) {
      // These are fixed values, not saved ones: after a QUELMO block the default engine is DBFNTX
      // and encryption is off, whatever was set before.
      callFunction("DBESETDEFAULT", {Value("DBFNTX")});
      setEncrypt(with({Value(false), Value()}));
    }
  }
};

// The QUELMO edition's table key, an installation setting. The file holding it
// must be readable by its owner alone.
std::string editionKey() {
  Value settings = macro::evaluate("Ustawienia()");
  Value ini = send(settings, "ini", {Value("Szyfrowanie")});
  Value file = send(settings, "plik", {Value("Szyfrowanie.ini")});
  if (file.isChar() && !app::ownerOnly(file.str())) {
    raiseText(std::string("Plik ustawień \""_852) + file.str() +
              std::string("\" z kluczem szyfrowania tabel może być dostępny tylko dla właściciela"_852));
    return {};
  }
  // An empty text stands for failure throughout this function, because raiseText may return;
  // XDLWITH tests for it before it changes anything.
  Value key = send(ini, "get", {Value("QUELMO"), Value("Klucz")});
  if (!key.isChar() || isEmpty(key)) {
    raiseText(std::string("Brak klucza szyfrowania tabel wydania QUELMO (ustawienia \"Szyfrowanie\", "
                          "sekcja \"QUELMO\", klucz \"Klucz\")"_852));
    return {};
  }
  return key.str();
}

}  // namespace

// The class is built on the first call and only once, even with several threads, as the language
// guarantees for a local static. Later calls give the same definition.
ClassDef& engineClass() {
  static ClassDef& c = buildEngineClass();
  return c;
}

Engine* engineOf(const Value& v) { return nativeOf<Engine>(v); }

Value sharedEngine() {
  ClassDef& c = engineClass();
  // Class initialisation clears the encryption setting, so it has to come before the first engine
  // is made and before anyone sets a key.
  c.ensureInitialised();
  std::lock_guard lock(gBuildMutex);
  // Tested under the lock, so two threads arriving together do not both read the dictionary. A
  // slot that already holds an object, including one put there by XDLWITH, is left alone.
  if (!instanceSlot().isObject()) initialize(Args());
  return instanceSlot();
}

Value XDLENGINE(Args) {
  LK_FRAME("XDLENGINE");
  // Called for its effect alone: the answer below is the class object, not the instance.
  sharedEngine();
  return engineClass().classObject();
}

Value XDLTABLES(Args a) { LK_FRAME("XDLTABLES"); return passOn("GetTables", a); }
// Only the name: the quiet flag of GetTable is never given through it.
Value XDLTABLE(Args a) {
  LK_FRAME("XDLTABLE");
  std::vector<Value> name{a[0]};
  return passOn("GetTable", Args(name));
}
Value XDLDATA(Args a) { LK_FRAME("XDLDATA"); return passOn("GetData", a); }
Value XDLTABLETYPE(Args a) { LK_FRAME("XDLTABLETYPE"); return passOn("GetTableType", a); }
Value XDLEXISTSTABLE(Args a) { LK_FRAME("XDLEXISTSTABLE"); return passOn("ExistsTable", a); }
Value XDLINDEX(Args a) { LK_FRAME("XDLINDEX"); return passOn("GetIndex", a); }
Value XDLISSINGLETABLE(Args a) { LK_FRAME("XDLISSINGLETABLE"); return passOn("IsSingleTable", a); }
Value XDLLENGTH(Args a) { LK_FRAME("XDLLENGTH"); return passOn("GetLength", a); }
Value XDLDESCRIPTION(Args a) { LK_FRAME("XDLDESCRIPTION"); return passOn("GetDescription", a); }

Value XDLOPEN(Args a) { LK_FRAME("XDLOPEN"); return passOn("Open", a); }
Value XDLCREATE(Args a) { LK_FRAME("XDLCREATE"); return passOn("Create", a); }
Value XDLDELETE(Args a) { LK_FRAME("XDLDELETE"); return passOn("Delete", a); }
Value XDLCREATEINDEXES(Args a) { LK_FRAME("XDLCREATEINDEXES"); return passOn("CreateIndexes", a); }
Value XDLDELETEINDEXES(Args a) { LK_FRAME("XDLDELETEINDEXES"); return passOn("DeleteIndexes", a); }

Value XDLISSQLTABLE(Args a) {
  LK_FRAME("XDLISSQLTABLE");
  return Value(managerSaysSql(a[0]));
}

Value XDLFILL(Args a) {
  LK_FRAME("XDLFILL");
  std::string value(text::trim(var2char(a[0])));
  // Dropping the first argument leaves name and column, just what XDLLENGTH takes.
  Value length = XDLLENGTH(a.from(1));
  // A length that is no number, or is negative, becomes 0 and the result is then an empty text.
  // With length 5, "abc" gets two spaces and "abcdefg" is cut to "abcde".
  size_t n = size_t(std::max(0LL, length.intOr(0)));
  if (value.size() > n) value.resize(n);
  else value.append(n - value.size(), ' ');
  return Value(std::move(value));
}

// Everything that can be refused early, the arguments and the QUELMO key, is checked before the
// engine is touched. After that the swap object undoes the changes however the function is left.
Value XDLWITH(Args a) {
  LK_FRAME("XDLWITH");
  const Value& edition = a[0];
  const Value& block = a[1];
  if (!edition.isChar()) return raiseArg("XDLWITH", "the edition folder must be a text", {edition});
  if (!block.isBlock()) return raiseArg("XDLWITH", "expects a code block", {block});
  std::string wanted = hostText("KatalogProgramu") + "\\Rdzen\\" + edition.str() + "\\Baza danych\\Xdl.xml";
  bool quelmo = text::upper(edition.str()) == "QUELMO";
  std::string key;
  if (quelmo) {
    // A block meant for encrypted tables must not run on clear ones.
    key = editionKey();
    if (key.empty()) return {};
  }
  Value current = sharedEngine();
  EditionSwap swap;
  // When the wanted file is already the current one, nothing is read or swapped, so a nested call
  // for the same edition keeps the engine it finds.
  if (!isEmpty(current) && !looseEquals(send(current, "plik"), Value(wanted))) {
    swap.hostVariable = memvar::exists("oXdlEngine");
    if (swap.hostVariable) swap.savedHost = *memvar::get("oXdlEngine");
    swap.previous = current;
    // The new engine is created before swapped is set: if its dictionary cannot be read, the slot
    // and the host variable still hold the old engine and need no restoring.
    Value next = engineClass().create(with({Value(wanted)}));
    swap.swapped = true;
    if (swap.hostVariable) memvar::assign("oXdlEngine", next);
    instanceSlot() = next;
  }
  if (quelmo) {
    // Set before the two calls, so an error in either of them still resets encryption and the
    // default engine. This branch runs even when no dictionary was swapped.
    swap.quelmo = true;
    setEncrypt(with({Value(true), Value(key)}));
    callFunction("DBESETDEFAULT", {Value("FOXCDX")});
  }
  // The block gets no arguments and its result is dropped. While it runs, sharedEngine and with it
  // the XDL* functions answer from the edition's dictionary.
  block.block()->eval(Args());
  return {};
}

Value STR2HEX(Args a) {
  LK_FRAME("STR2HEX");
  if (!a[0].isChar()) return raiseArg("STR2HEX", "expects a text", {a[0]});
  std::optional<std::string> hex = keyText(a[0].str());
  // Unlike setEncrypt, which uses the same conversion for a key, this error carries the text it
  // refused. An empty text is accepted and gives an empty one.
  if (!hex) return raiseArg("STR2HEX", "a character whose code is 248 or more has no digit pair", {a[0]});
  return Value(std::move(*hex));
}

void registerDictionary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Defines the class before the functions that depend on it are registered. The dictionary file
    // is not read here; that waits for the first sharedEngine call.
    engineClass();
    static const Export entries[] = {
        {"XDLENGINE", XDLENGINE, true},
        {"XDLTABLES", XDLTABLES},
        {"XDLTABLE", XDLTABLE},
        {"XDLDATA", XDLDATA},
        {"XDLTABLETYPE", XDLTABLETYPE},
        {"XDLEXISTSTABLE", XDLEXISTSTABLE},
        {"XDLINDEX", XDLINDEX},
        {"XDLISSINGLETABLE", XDLISSINGLETABLE},
        {"XDLLENGTH", XDLLENGTH},
        {"XDLDESCRIPTION", XDLDESCRIPTION},
        {"XDLISSQLTABLE", XDLISSQLTABLE},
        {"XDLFILL", XDLFILL},
        {"XDLWITH", XDLWITH},
        {"STR2HEX", STR2HEX},
        {"XDLOPEN", XDLOPEN},
        {"XDLCREATE", XDLCREATE},
        {"XDLDELETE", XDLDELETE},
        {"XDLDELETEINDEXES", XDLDELETEINDEXES},
        {"XDLCREATEINDEXES", XDLCREATEINDEXES},
    };
    // The class function XDLENGINE also reads the shared dictionary; the table's entry replaces the plain one.
    registerFunctions(entries);
  });
}

}  // namespace lk::dictionary
