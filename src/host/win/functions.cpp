// The runtime functions of this folder, registered by name.
#include "host/win/win.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "host/builtins/builtins.h"
#include "host/functions/functions.h"
#include "host/os/os.h"
#include "host/os/path.h"
#include "host/win/dll.h"
#include "host/win/files.h"
#include "host/win/modules.h"

namespace lk::win {

// The Windows side speaks in the platform's codes, paths and facts.
using namespace os;

namespace {

Value DLLLOAD(Args a) {
  if (!a[0].isChar()) return argError("DLLLOAD", a, "expects a DLL name");
  return Value(dllLoad(a[0].str(), a[2].isLogic() && a[2].logic()));
}

Value DLLUNLOAD(Args a) {
  if (!a[0].isNum()) return argError("DLLUNLOAD", a, "expects a DLL handle");
  return Value(dllUnload(toInt32(a[0].num())));
}

Value DLLCALL(Args a) { return dllCall(a); }

Value OS(Args a) {
  SystemFacts f = systemFacts();
  if (a[0].isNil()) return Value(f.osName + " " + f.osVersion);
  if (a[0].isNum() && a[0].num() == 4) return Value(f.osName);
  if (a[0].isNum() && a[0].num() == 5) return Value(f.osVersion);
  return argError("OS", a, "expects 4 (product) or 5 (version)");
}

Value VERSION(Args a) {
  SystemFacts f = systemFacts();
  if (a[0].isNil()) return Value(f.runtimeMajor + "." + f.runtimeMinor + "." + f.runtimeBuild);
  if (a[0].isNum() && a[0].num() == 1) return Value(f.runtimeMajor);
  if (a[0].isNum() && a[0].num() == 2) return Value(f.runtimeMinor);
  if (a[0].isNum() && a[0].num() == 3) return Value(f.runtimeBuild);
  return argError("VERSION", a, "expects 1, 2 or 3");
}

// The current drive is the one whose folder holds the current folder (C
// under the default mounts); CURDIR gives the current folder below that
// drive's folder, in Windows form without drive and leading separator, as
// the runtime gives it. Drives have no current folders of their own here,
// so CURDIR's drive argument changes nothing. Outside every drive's folder
// the drive is "" and CURDIR the whole path.
Value CURDIR(Args) {
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return Value("");
  if (auto place = drivePlace(buf)) return Value(windowsForm(place->rest, CodePage::Cp852));
  std::string w = windowsForm(buf, CodePage::Cp852);
  size_t b = w.find_first_not_of('\\');
  return Value(b == std::string::npos ? std::string() : w.substr(b));
}

Value CURDRIVE(Args) {
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return Value("");
  auto place = drivePlace(buf);
  return Value(place ? std::string(1, place->drive) : std::string());
}

}  // namespace

void registerWin() {
  static std::once_flag once;
  std::call_once(once, [] {
    static const Export entries[] = {
        {"DLLLOAD", DLLLOAD},
        {"DLLUNLOAD", DLLUNLOAD},
        {"DLLCALL", DLLCALL},
        {"OS", OS},
        {"VERSION", VERSION},
        {"CURDIR", CURDIR},
        {"CURDRIVE", CURDRIVE},
        {"FEXISTS", FEXISTS},
        {"FILE", FILE},
        {"DIRECTORY", DIRECTORY},
        {"ADIR", ADIR},
        {"CREATEDIR", CREATEDIR},
        {"MEMOWRIT", MEMOWRIT},
        {"MEMOREAD", MEMOREAD},
        {"FILEATTR", FILEATTR},
        {"SETFATTR", SETFATTR},
        {"FSIZE", FSIZE},
        {"SLEEP", SLEEP},
        {"GETUNIQUEFILENAME", GETUNIQUEFILENAME},
    };
    registerFunctions(entries);
    registerKernel32();
    registerAdvapi32();
    registerShell32();
  });
}

}  // namespace lk::win
