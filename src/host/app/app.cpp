// Registration of the host hooks and the host's public variables.

#include "host/app/app.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "host/app/internal.h"
#include "host/app/settings.h"
#include "host/app/xml.h"
#include "host/date/date.h"
#include "host/functions/functions.h"
#include "host/gui/windows.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/os/os.h"
#include "host/value/raise.h"
#include "host/text/text.h"

namespace lk::app {
namespace {

// Prepares the host by registering its classes and functions once and publishing its public
// variables. registerApp and initHost both start with defineAll, whose once flag turns repeated
// calls into no-ops. initHost then derives folders, year and user from a HostSetup, with the
// environment, working directory or current date filling gaps, and ends by resetting the hooks. A
// shared flag records that initHost was called, so a later registerApp does not overwrite its
// variables with defaults.
std::string programFolder(const HostSetup& s) {
  std::string folder = s.programFolder;
  if (folder.empty()) {
    if (const char* env = std::getenv("LK_PROGRAM_FOLDER")) {
      folder = text::utf8ToCp852(env);
    } else {
      std::string buf(4096, '\0');
      // The buffer is padded with zeros, so c_str() ends the text where the path ends. If getcwd
      // fails, folder stays empty.
      if (::getcwd(buf.data(), buf.size())) folder = text::utf8ToCp852(buf.c_str());
    }
  }
  // The program folder carries no trailing separator (the root stays as it is).
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

// A name from the setup wins and is used unconverted; one from the environment is converted to
// code page 852. Without either, the name is empty.
std::string userName(const HostSetup& s) {
  if (!s.user.empty()) return s.user;
  const char* env = std::getenv("USER");
  return env ? text::utf8ToCp852(env) : std::string();
}

void defineVariableClasses() {
  defineClass("OpcjeProgramu")
      .var("separatorDaty", ".")
      .var("UkryjWartoscZero", false)
      .var("OptymalizacjaRushmore", false)
      .var("uzywajSystemowegoKataloguPlikowTymczasowych", false)
      .var("uzywajSystemowegoKataloguPlikowTymczasowychDlaIndeksow", false);
  defineClass("Aplikacja").var("cNumerWersji", "").var("firma_id", 0);
  // GOkno: the application's main window is the first of this process's
  // top-level windows still open (handles grow as windows are made).
  defineClass("GlowneOknoHosta").method("getHWND", [](const Value&, Args) {
    // 0 stands for no window found yet, and is also the result when none is open. Handles 12, 7
    // and 30 give 7.
    int32_t main = 0;
    for (const gui::windows::Info& w : gui::windows::topLevel())
      if (w.pid == ::getpid() && (main == 0 || w.hwnd < main)) main = w.hwnd;
    return Value(main);
  });
}

void defineAll() {
  static std::once_flag once;
  std::call_once(once, [] {
    defineDiagnostics();
    defineHooks();
    defineContext();
    defineVariableClasses();
    defineSettings();
    xml::defineXml();
    defineDsv();
    definePlik();
    defineWindows();
    defineYearly();
    defineEnumerator();
    static const Export entries[] = {
        {"ErrorLog", ERRORLOG},
        {"AppQuit", APPQUIT},
        {"TxtDocument", TXTDOCUMENT},
        {"TxtTranslate", TXTTRANSLATE},
    };
    registerFunctions(entries);
  });
}

std::atomic<bool> gVariablesSet{false};

}  // namespace

// Builds a write error whose system code is err translated to its Windows counterpart. A subsystem
// of "XML" gives the operation "XML:SAVE". The caller gets whatever raise returns.
Value raiseFileWrite(const char* subsystem, std::string description, const std::string& path852, int err,
                     bool canRetry) {
  ErrorInfo e;
  e.genCode = kErrWrite;
  e.subSystem = subsystem;
  e.operation = std::string(subsystem) + ":SAVE";
  e.description = std::move(description);
  e.filename = path852;
  e.osCode = int(os::windowsError(err));
  e.canRetry = canRetry;
  return raise(std::move(e));
}

void registerApp() {
  defineAll();
  // A host (or test) that has already set its variables keeps them.
  if (!gVariablesSet.load()) initHost();
}

// Definitions come first because the findClass results below are used at once. Another call sets
// the variables anew.
void initHost(const HostSetup& setup) {
  defineAll();
  gVariablesSet = true;
  std::string program = programFolder(setup);
  int year = setup.year ? setup.year : date::year(date::today());
  // With program "C:\lk" and year 2024, root is "C:\lk\Dane\" and KatalogDanych is
  // "C:\lk\Dane\2024\". The joins supply the separators themselves.
  std::string root = program + "\\Dane\\";

  memvar::setPublic("KatalogProgramu", program);
  memvar::setPublic("KatalogKorzenia", root);
  memvar::setPublic("KatalogDanych", root + std::to_string(year) + "\\");
  memvar::setPublic("KatalogRdzenia", program + "\\Rdzen\\Varto\\");
  memvar::setPublic("RokKsiegowy", year);

  memvar::setPublic("Opcje", findClass("OpcjeProgramu")->create(Args()));
  Value application = findClass("Aplikacja")->create(Args());
  assignMember(application, "cNumerWersji", setup.version);
  memvar::setPublic("oApp", application);
  memvar::setPublic("GOkno", findClass("GlowneOknoHosta")->create(Args()));

  memvar::setPublic("cNiepowodzenie", "");
  memvar::setPublic("oSqlManager", Value());
  memvar::setPublic("XbpBitmapYes", "Tak");
  memvar::setPublic("XbpBitmapNo", "Nie");

  resetHooks(userName(setup));
}

}  // namespace lk::app
