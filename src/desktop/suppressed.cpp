/*
 * Stores each flag as the name of a registry value, so testing and listing enumerate names while
 * adding and deleting go straight to one value. Adding, testing and deleting build that name with
 * dontShowKey, which is what makes them agree on the same text. The class methods check the
 * argument and then call the C++ functions, and the class itself is defined when its accessor is
 * first called.
 */
#include "desktop/suppressed.h"

#include <mutex>

#include "core/arrays.h"
#include "core/strings.h"
#include "desktop/registry.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/object/object.h"

namespace lk::desktop {
namespace {

// A double, because the number is above 2147483647, the largest 32-bit signed integer.
constexpr double kCurrentUser = 2147483649.0;
constexpr const char* kKeyPath = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DontShowMeThisDialogAgain";
constexpr std::string_view kPrefix = "Korvel.Varto:";
constexpr size_t kNameLength = 250;

// `chars` is a set of single characters, not a sequence: each one found in it is dropped wherever
// it stands.
std::string without(std::string s, std::string_view chars) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (chars.find(c) == std::string_view::npos) out.push_back(c);
  return out;
}

// Every value name of the key, as QUERYREGISTRYENTRIES gives them.
std::vector<Value> valueNames() {
  std::vector<Value> v{Value(kCurrentUser), Value(kKeyPath)};
  Value names = QUERYREGISTRYENTRIES(Args(v));
  return names.isArray() ? names.arr()->items : std::vector<Value>{};
}

// The message text argument of a class method; a text, or an argument error.
bool textArg(const char* op, Args a) {
  // The class methods join this with && to the operation, so a[0].str() is reached only for a
  // text.
  if (a[0].isChar()) return true;
  argError(op, a, "expects a message text");
  return false;
}

}  // namespace

std::string dontShowKey(const std::string& text) {
  // Characters are removed before the cut, so they do not count towards the limit. The prefix
  // takes 13 of the 250 characters: a text of 300 keeps its first 237, and texts that agree in
  // those share one flag.
  std::string name = std::string(kPrefix) + without(text, "\r\n\"");
  if (name.size() > kNameLength) name.resize(kNameLength);
  return name;
}

std::string dontShowReduced(const std::string& text) { return dontShowKey(text).substr(kPrefix.size()); }

std::vector<std::string> dontShowList() {
  std::vector<Value> names{Value::array(valueNames()),
                           Value(makeBlock([](Args b) -> Value {
                             // The filter has to run before the mapping below, because substr
                             // throws for a name shorter than the prefix.
                             std::vector<Value> v{b[0], Value(std::string(kPrefix))};
                             return b[0].isChar() ? core::STARTSWITH(Args(v)) : Value(false);
                           }))};
  Value ours = core::AWHERE(Args(names));
  std::vector<Value> mapped{ours, Value(makeBlock([](Args b) -> Value {
                              // Double quotes are kept here, although dontShowKey drops them, so a
                              // name written by other means can be listed with its quotes.
                              return Value(without(b[0].str().substr(kPrefix.size()), "\r\n"));
                            }))};
  Value texts = core::ASELECT(Args(mapped));
  std::vector<std::string> out;
  for (const Value& t : texts.arr()->items) out.push_back(t.str());
  return out;
}

bool dontShowGet(const std::string& text) {
  std::string name = dontShowKey(text);
  // The presence of the name is the flag; the value's data is not read.
  for (const Value& n : valueNames())
    if (n.isChar() && n.str() == name) return true;
  return false;
}

bool dontShowAdd(const std::string& text) {
  // Adding a text again writes the same value once more, so there are no duplicates.
  std::vector<Value> v{Value(kCurrentUser), Value(kKeyPath), Value(dontShowKey(text)), Value("NO")};
  return SETREGISTRY(Args(v)).logicOr(false);
}

bool dontShowDelete(const std::string& text) {
  std::vector<Value> v{Value(kCurrentUser), Value(kKeyPath), Value(dontShowKey(text))};
  return DELETEREGISTRY(Args(v)).logicOr(false);
}

void defineDontShowMeThisDialogAgain() {
  static std::once_flag once;
  // Later calls do nothing, and a thread that arrives during the first call waits until the class
  // is complete.
  std::call_once(once, [] {
    defineClass("DontShowMeThisDialogAgain")
        .classMethod("key", [](const Value&, Args a) -> Value {
          LK_FRAME("DONTSHOWMETHISDIALOGAGAIN:KEY");
          return textArg("DONTSHOWMETHISDIALOGAGAIN:KEY", a) ? Value(dontShowKey(a[0].str())) : Value("");
        })
        .classMethod("list", [](const Value&, Args) -> Value {
          LK_FRAME("DONTSHOWMETHISDIALOGAGAIN:LIST");
          std::vector<Value> out;
          for (auto& t : dontShowList()) out.push_back(Value(t));
          return Value::array(std::move(out));
        })
        .classMethod("delete", [](const Value&, Args a) -> Value {
          LK_FRAME("DONTSHOWMETHISDIALOGAGAIN:DELETE");
          return Value(textArg("DONTSHOWMETHISDIALOGAGAIN:DELETE", a) && dontShowDelete(a[0].str()));
        })
        .classMethod("add", [](const Value&, Args a) -> Value {
          LK_FRAME("DONTSHOWMETHISDIALOGAGAIN:ADD");
          return Value(textArg("DONTSHOWMETHISDIALOGAGAIN:ADD", a) && dontShowAdd(a[0].str()));
        })
        .classMethod("get", [](const Value&, Args a) -> Value {
          LK_FRAME("DONTSHOWMETHISDIALOGAGAIN:GET");
          return Value(textArg("DONTSHOWMETHISDIALOGAGAIN:GET", a) && dontShowGet(a[0].str()));
        })
        .method("INIT", [](const Value& self, Args) { return self; })
        .classMethod("INITCLASS", [](const Value& self, Args) { return self; });
  });
}

Value DONTSHOWMETHISDIALOGAGAIN(Args) {
  // The class must be defined before it is looked up by name.
  defineDontShowMeThisDialogAgain();
  return classObject("DontShowMeThisDialogAgain");
}

}  // namespace lk::desktop
