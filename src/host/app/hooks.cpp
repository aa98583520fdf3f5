// The smaller host hooks: browser registration, network settings, the login, error-box framing, keyboard shortcuts and translations.

#include <map>
#include <mutex>

#include "host/app/internal.h"
#include "host/builtins/builtins.h"
#include "host/functions/functions.h"
#include "host/object/object.h"

namespace lk::app {
namespace {

// Guards the three variables below. It is separate from the mutex behind record, which does its
// own locking.
std::mutex gMutex;
std::function<bool(const Value&)> gShortcuts;
std::string gDocument;
// document -> word -> translation
std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> gTranslations;

// The returned method keeps only the pointer, so hook must outlive it, as a string literal does.
Method recorder(const char* hook) {
  return [hook](const Value&, Args) {
    record({hook, {}});
    return Value();
  };
}

}  // namespace

void defineHooks() {
  defineClass("ProstaPrzegladarka").classMethod("zarejestrujWorkSpace", [](const Value&, Args) {
    // With no SELECT function defined, the event's text is that of area 0.
    Value area = isFunction("SELECT") ? callFunction("SELECT") : Value(0);
    record({"ProstaPrzegladarka:zarejestrujWorkSpace", var2char(area)});
    return Value();
  });

  defineClass("Siec").classVar("zezwalajNaPlikiTymczasowe", true);

  defineClass("Logowanie").classVar("cUzytkownik", "");

  defineClass("Xbp2Win")
      .classMethod("startError", recorder("Xbp2Win:startError"))
      .classMethod("stopError", recorder("Xbp2Win:stopError"));

  defineClass("SkrotyKlawiszowe").classMethod("obsluz", [](const Value&, Args a) {
    std::function<bool(const Value&)> handler;
    {
      // The lock covers the copy alone. The handler then runs unlocked, so it may call
      // TxtTranslate or replace itself.
      std::lock_guard lock(gMutex);
      handler = gShortcuts;
    }
    return Value(handler ? handler(a[0]) : false);
  });
}

Value TXTDOCUMENT(Args a) {
  std::lock_guard lock(gMutex);
  // Taken before the change, so a caller can put the old document back: with "A" selected,
  // TxtDocument("B") gives "A". An argument that is not a text only reads.
  Value previous(gDocument);
  if (a[0].isChar()) gDocument = a[0].str();
  return previous;
}

Value TXTTRANSLATE(Args a) {
  // Whatever has no translation comes back unchanged: a value that is not a text, an unknown
  // document or an unknown word.
  if (!a[0].isChar()) return a[0];
  std::lock_guard lock(gMutex);
  auto doc = gTranslations.find(gDocument);
  if (doc == gTranslations.end()) return a[0];
  auto word = doc->second.find(a[0].str());
  return word == doc->second.end() ? a[0] : Value(word->second);
}

// The three classes must be defined first. Translations and the shortcut handler survive the
// reset.
void resetHooks(const std::string& user) {
  assignMember(classObject("Siec"), "zezwalajNaPlikiTymczasowe", true);
  assignMember(classObject("Logowanie"), "cUzytkownik", user);
  assignMember(classObject("Diagnostyka"), "wlaczona", true);
  std::lock_guard lock(gMutex);
  gDocument.clear();
}

void setTranslation(std::string_view document, std::string_view word, std::string_view translation) {
  std::lock_guard lock(gMutex);
  // Creates the document on its first word; a repeated word replaces its translation.
  gTranslations[std::string(document)][std::string(word)] = std::string(translation);
}

void clearTranslations() {
  std::lock_guard lock(gMutex);
  // The selected document stays selected, so translations added to it later apply at once.
  gTranslations.clear();
}

std::string txtDocument() {
  std::lock_guard lock(gMutex);
  return gDocument;
}

void setShortcutHandler(std::function<bool(const Value&)> handler) {
  std::lock_guard lock(gMutex);
  gShortcuts = std::move(handler);
}

}  // namespace lk::app
