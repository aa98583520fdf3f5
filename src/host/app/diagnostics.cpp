// Diagnostyka, ErrorLog and AppQuit: where the library's traces, error reports
// and quit requests end up, and the Recording that tests read them from.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "host/app/app.h"
#include "host/app/internal.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/date/date.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/number/number.h"
#include "host/object/object.h"
#include "host/text/text.h"

namespace lk::app {

using namespace lk::literals;

namespace {

// Guards the variables below, the events of every Recording and the appends to both files. It is
// not recursive: code that holds it may call appendLine and recordLocked, but record and traceLine
// lock it themselves and would hang.
std::mutex gMutex;
// The events of the innermost Recording, or nullptr.
std::vector<HostEvent>* gActive = nullptr;
std::string gTracePath;
std::string gErrorLogPath;
std::function<void(int)> gQuit;

// Time fields are padded to two digits, so 9:07:02 and 5 hundredths ends the stamp as
// "09:07:02.05".
std::string stamp() {
  date::LocalTime t = date::now();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s %02d:%02d:%02d.%02d", date::dtos(t.date).c_str(), t.hour, t.minute, t.second,
                t.hundredths);
  return buf;
}

// Call with gMutex held, so that lines of different threads don't mix. The file is opened and
// closed for each line, which puts the line on disk before a quit can follow. If the open fails,
// the line is dropped without an error.
void appendLine(const std::string& path, const std::string& line852) {
  if (path.empty()) return;
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << stamp() << ' ' << text::cp852ToUtf8(line852) << '\n';
}

// One trace line: to the file and to the recording.
void traceLine(std::string text852, bool end, const char* hook = "Diagnostyka:trace") {
  std::lock_guard lock(gMutex);
  // The end mark goes to the file only: text "x" with end set is written as "x <<", while the
  // event keeps "x" and flag true.
  appendLine(gTracePath, end ? text852 + " <<" : text852);
  if (gActive) gActive->push_back({hook, std::move(text852), end});
}

// For callers already holding gMutex; without a Recording the event is dropped.
void recordLocked(HostEvent e) {
  if (gActive) gActive->push_back(std::move(e));
}

// The call levels of the running thread, outermost first, in the library's
// call-stack form.
std::string stackText() {
  std::string s;
  for (size_t level = 0; level < callstack::depth(); ++level) {
    std::string entry = "->" + std::string(callstack::procName(int(level))) + "(" +
                        std::to_string(callstack::procLine(int(level))) + ")";
    s = entry + s;
  }
  return s;
}

std::string errorText(const Value& err) {
  // A value that is no error object is reported by its own text, as it has no members to ask for.
  if (!isErrorObject(err)) return var2char(err);
  auto member = [&](const char* m) { return var2char(send(err, m)); };
  return member("description") + " (operation " + member("operation") + ", genCode " + member("genCode") +
         ", subCode " + member("subCode") + ", osCode " + member("osCode") + ")";
}

Value currentArea() { return isFunction("SELECT") ? callFunction("SELECT") : Value(0); }

}  // namespace

void record(HostEvent e) {
  std::lock_guard lock(gMutex);
  recordLocked(std::move(e));
}

// gActive points into this object and is shared by all threads, so nested Recordings must end in
// the reverse order of their start.
Recording::Recording() {
  std::lock_guard lock(gMutex);
  previous_ = gActive;
  gActive = &events_;
}

Recording::~Recording() {
  std::lock_guard lock(gMutex);
  gActive = previous_;
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<HostEvent> Recording::events() const {
  std::lock_guard lock(gMutex);
  return events_;
}

std::vector<std::string> Recording::traces() const {
  std::lock_guard lock(gMutex);
  std::vector<std::string> r;
  for (const HostEvent& e : events_)
    if (e.hook == "Diagnostyka:trace") r.push_back(e.text);
  return r;
}

std::vector<int> Recording::quits() const {
  std::lock_guard lock(gMutex);
  std::vector<int> r;
  // Reverses the to_string in APPQUIT: the text "3" becomes 3 again.
  for (const HostEvent& e : events_)
    if (e.hook == "AppQuit") r.push_back(std::atoi(e.text.c_str()));
  return r;
}

void Recording::clear() {
  std::lock_guard lock(gMutex);
  events_.clear();
}

void setTraceFile(std::string path) {
  std::lock_guard lock(gMutex);
  gTracePath = std::move(path);
}

void setErrorLogFile(std::string path) {
  std::lock_guard lock(gMutex);
  gErrorLogPath = std::move(path);
}

void setQuitHandler(std::function<void(int)> handler) {
  std::lock_guard lock(gMutex);
  gQuit = std::move(handler);
}

void defineDiagnostics() {
  // A variable that is not set leaves the path as it was; one set to "" switches the file off.
  if (const char* t = std::getenv("LK_TRACE")) setTraceFile(t);
  if (const char* t = std::getenv("LK_ERRORLOG")) setErrorLogFile(t);

  defineClass("Diagnostyka")
      .classVar("wlaczona", true)
      .classMethod("trace",
                   [](const Value&, Args a) {
                     traceLine(a[0].isChar() ? a[0].str() : var2char(a[0]), a[1].logicOr(false));
                     return Value();
                   })
      .classMethod("raportujBlad",
                   [](const Value&, Args a) {
                     std::string report = std::string("Błąd: "_852) + errorText(a[0]) + " " + stackText();
                     traceLine(report, false, "Diagnostyka:raportujBlad");
                     return Value();
                   })
      .classMethod("raportujStosWywolan",
                   [](const Value&, Args) {
                     traceLine(std::string("Stos wywołań: "_852) + stackText(), false, "Diagnostyka:raportujStosWywolan");
                     return Value();
                   })
      .classMethod("zarejestrujWorkSpace", [](const Value&, Args) {
        traceLine("zarejestrujWorkSpace(" + var2char(currentArea()) + ")", false, "Diagnostyka:zarejestrujWorkSpace");
        return Value();
      });
}


Value ERRORLOG(Args a) {
  // Built before the lock is taken, because errorText sends messages to the error object, and a
  // trace made while answering them would need gMutex.
  std::string entry = errorText(a[0]);
  std::lock_guard lock(gMutex);
  appendLine(gErrorLogPath, entry);
  appendLine(gTracePath, "ErrorLog: " + entry);
  recordLocked({"ErrorLog", entry});
  return Value();
}

Value APPQUIT(Args a) {
  // A code that is not a number quits with 0.
  int code = int(a[0].intOr(0));
  std::function<void(int)> quit;
  {
    std::lock_guard lock(gMutex);
    // Under a Recording neither the trace file nor the quit handler is touched; the event is the
    // only result.
    if (gActive) {
      recordLocked({"AppQuit", std::to_string(code)});
      return Value();
    }
    appendLine(gTracePath, "AppQuit(" + std::to_string(code) + ")");
    // Copied so that the handler runs after the lock is released: it may then trace or set another
    // handler.
    quit = gQuit;
  }
  // A handler that returns lets the caller of AppQuit carry on with NIL.
  if (quit) quit(code);
  else std::exit(code);
  return Value();
}

}  // namespace lk::app
