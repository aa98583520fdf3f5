#include "desktop/wrappers.h"

#include <initializer_list>
#include <vector>

#include "desktop/messages.h"
#include "host/callstack/callstack.h"
#include "host/macro/macro.h"
#include "host/memvar/memvar.h"
#include "host/win/dll.h"
#include "host/text/text.h"

namespace lk::desktop {

using namespace lk::literals;

namespace {

// Load, call, unload. `args` are the values handed to the function, `refs` the
// positions Windows takes by address; those are written back to the caller's
// own arguments at the same positions `from` names (-1: none).
Value callWindows(const char* dll, const char* function, std::vector<Value> args, uint64_t refs, Args caller,
                  std::initializer_list<int> from = {}) {
  int32_t h = win::dllLoad(dll);
  std::vector<Value> call{Value(h), Value(32), Value(function)};
  call.insert(call.end(), args.begin(), args.end());
  Value r = win::dllCall(Args(std::span<Value>(call), refs << 3));
  win::dllUnload(h);
  size_t i = 0;
  for (int pos : from) {
    if (pos >= 0) caller.set(size_t(pos), call[3 + i]);
    ++i;
  }
  return r;
}

std::vector<Value> first(Args a, size_t n) {
  std::vector<Value> v;
  for (size_t i = 0; i < n; ++i) v.push_back(a[i]);
  return v;
}

constexpr uint64_t bit(int i) { return uint64_t(1) << i; }

}  // namespace

// The positions a wrapper passes by address are marked both for DllCall (the
// refs mask) and for the write-back to the wrapper's caller (the list after it).
#define LK_WRAP(NAME, DLL, FN, N)                          \
  Value NAME(Args a) {                                     \
    LK_FRAME(#NAME);                                       \
    return callWindows(DLL, FN, first(a, N), 0, a);        \
  }
#define LK_WRAP_REF(NAME, DLL, FN, N, REFS, ...)                                    \
  Value NAME(Args a) {                                                              \
    LK_FRAME(#NAME);                                                                \
    std::vector<Value> v = first(a, N);                                             \
    return callWindows(DLL, FN, v, REFS, a, {__VA_ARGS__});                         \
  }

LK_WRAP_REF(FINDWINDOWA, "USER32.DLL", "FindWindowA", 2, bit(0), 0, -1)
LK_WRAP(GETFOREGROUNDWINDOW, "USER32.DLL", "GetForegroundWindow", 0)
LK_WRAP(ISICONIC, "USER32.DLL", "IsIconic", 1)
LK_WRAP(GETLASTACTIVEPOPUP, "USER32.DLL", "GetLastActivePopup", 1)
LK_WRAP(SHOWWINDOW, "USER32.DLL", "ShowWindow", 2)
LK_WRAP(BRINGWINDOWTOTOP, "USER32.DLL", "BringWindowToTop", 1)
LK_WRAP(SETFOREGROUNDWINDOW, "USER32.DLL", "SetForegroundWindow", 1)
LK_WRAP_REF(GETWINDOWTHREADPROCESSID, "USER32.DLL", "GetWindowThreadProcessId", 2, bit(1), -1, 1)
LK_WRAP_REF(GETCLASSNAMEA, "USER32.DLL", "GetClassNameA", 3, bit(1), -1, 1, -1)
LK_WRAP_REF(GETWINDOWTEXTA, "USER32.DLL", "GetWindowTextA", 3, bit(1), -1, 1, -1)
LK_WRAP(CREATEMUTEXA, "KERNEL32.DLL", "CreateMutexA", 3)
LK_WRAP(OPENMUTEXA, "KERNEL32.DLL", "OpenMutexA", 3)
LK_WRAP(RELEASEMUTEX, "KERNEL32.DLL", "ReleaseMutex", 1)
LK_WRAP(WAITFORSINGLEOBJECT, "KERNEL32.DLL", "WaitForSingleObject", 2)
LK_WRAP(GETLASTERROR, "KERNEL32.DLL", "GetLastError", 0)
LK_WRAP(DELETEFILEA, "KERNEL32.DLL", "DeleteFileA", 1)
LK_WRAP(REMOVEDIRECTORYA, "KERNEL32.DLL", "RemoveDirectoryA", 1)
LK_WRAP(COPYFILEA, "KERNEL32.DLL", "CopyFileA", 3)
LK_WRAP(MOVEFILEA, "KERNEL32.DLL", "MoveFileA", 2)
LK_WRAP(SHELLEXECUTEA, "SHELL32.DLL", "ShellExecuteA", 6)
LK_WRAP_REF(REGOPENKEYEXA, "ADVAPI32.DLL", "RegOpenKeyExA", 5, bit(4), -1, -1, -1, -1, 4)
LK_WRAP_REF(REGQUERYVALUEEXA, "ADVAPI32.DLL", "RegQueryValueExA", 6, bit(3) | bit(4) | bit(5), -1, -1, -1, 3, 4, 5)
LK_WRAP_REF(REGENUMKEYEXA, "ADVAPI32.DLL", "RegEnumKeyExA", 8, bit(2) | bit(3), -1, -1, 2, 3)
LK_WRAP_REF(REGENUMVALUEA, "ADVAPI32.DLL", "RegEnumValueA", 8, bit(2) | bit(3), -1, -1, 2, 3)
LK_WRAP(REGCLOSEKEY, "ADVAPI32.DLL", "RegCloseKey", 1)
LK_WRAP(REGDELETEKEYA, "ADVAPI32.DLL", "RegDeleteKeyA", 2)
LK_WRAP(REGDELETEVALUEA, "ADVAPI32.DLL", "RegDeleteValueA", 2)
LK_WRAP(REGSETVALUEEXA, "ADVAPI32.DLL", "RegSetValueExA", 6)
LK_WRAP(ISUSERANADMIN, "SHELL32.DLL", "IsUserAnAdmin", 0)
LK_WRAP(SHEXITWINDOWSEX, "SHELL32.DLL", "SHExitWindowsEx", 1)
LK_WRAP(GETDEVICECAPS, "GDI32.DLL", "GetDeviceCaps", 2)
LK_WRAP(GETDC, "USER32.DLL", "GetDC", 1)
LK_WRAP(RELEASEDC, "USER32.DLL", "ReleaseDC", 2)
LK_WRAP(GETTICKCOUNT, "KERNEL32.DLL", "GetTickCount", 0)
LK_WRAP(GETSYSTEMMETRICS, "USER32.DLL", "GetSystemMetrics", 1)
LK_WRAP(SETTHEMEAPPPROPERTIES, "UXTHEME.DLL", "SetThemeAppProperties", 1)
LK_WRAP(SHMESSAGEBOXCHECKA, "SHLWAPI.DLL", "SHMessageBoxCheckA", 6)

#undef LK_WRAP
#undef LK_WRAP_REF

Value WINEXEC(Args a) {
  LK_FRAME("WINEXEC");
  // The show state the caller leaves out is a normal window, as the shell road uses.
  return callWindows("KERNEL32.DLL", "WinExec", {a[0], a[1].isNil() ? Value(1) : a[1]}, 0, a);
}

Value FILEPROTOCOLHANDLER(Args a) {
  LK_FRAME("FILEPROTOCOLHANDLER");
  // An entry point of the rundll32 form: no owner, no instance, the target, a normal window.
  return callWindows("URL.DLL", "FileProtocolHandler", {Value(0), Value(0), a[0], Value(1)}, 0, a);
}

Value CONTROLRUNDLL(Args a) {
  LK_FRAME("CONTROLRUNDLL");
  return callWindows("SHELL32.DLL", "Control_RunDLL", {a[0], a[1], a[2], Value(1)}, 0, a);
}

Value UUID(Args) {
  LK_FRAME("UUID");
  auto folder = memvar::get("KatalogProgramu");
  if (!folder) {
    memvar::noVariable("KatalogProgramu");
    return {};
  }
  std::string path = (folder->isChar() ? folder->str() : std::string()) + "\\ot4xb.dll";
  // The extension stays loaded: its functions become the runtime's own.
  int32_t h = win::dllLoad(path, true);
  if (h != 0) return macro::evaluate("UuidCreateStr()");
  std::vector<Value> v{Value("Błąd UUID"_852)};
  BLADKRYTYCZNY(Args(v));
  return {};
}

}  // namespace lk::desktop
