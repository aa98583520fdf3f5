// USER32, GDI32, UXTHEME and SHLWAPI: window functions over windows.h, screen
// facts as constants, the theme switch, and the box with "don't show again".
#include <mutex>
#include <set>
#include <string>

#include "host/gui/gui.h"
#include "host/gui/modules.h"
#include "host/gui/windows.h"
#include "host/win/dll.h"
#include "host/os/os.h"
#include "host/os/registry.h"
#include "host/text/text.h"

namespace lk::gui {
namespace {

using win::DllArgs;
using win::addDllFunction;

constexpr uint32_t kInvalidWindowHandle = 1400;

// The screen a desktop without a display reports.
constexpr int kScreenWidth = 1920, kScreenHeight = 1080, kDpi = 96;

// Gives 0 as well as setting the last error, so a function can return it directly. The error is
// needed because 0 alone may be a proper answer: ShowWindow also gives 0 for a window that was
// hidden before.
int32_t noWindow() {
  os::setLastError(kInvalidWindowHandle);
  return 0;
}

// Callers pass ANSI text while window records hold code page 852, so each side goes through UTF-8
// to a key without case before the two are compared.
std::string caseKeyAnsi(std::string_view ansi) { return text::utf8CaseKey(text::ansiToUtf8(ansi)); }
std::string caseKey852(std::string_view s852) { return text::utf8CaseKey(text::cp852ToUtf8(s852)); }

// An absent class or title matches every window, while an empty title matches only windows without
// one.
int32_t findWindow(DllArgs& a) {
  std::optional<std::string> cls = a.text(0), title = a.text(1);
  std::string clsKey = cls ? caseKeyAnsi(*cls) : std::string(), titleKey = title ? caseKeyAnsi(*title) : std::string();
  // The list comes nearest the top first, so of several matches the topmost window is returned.
  for (const windows::Info& w : windows::topLevel()) {
    if (cls && caseKey852(w.className) != clsKey) continue;
    if (title && caseKey852(w.title) != titleKey) continue;
    os::setLastError(0);
    return w.hwnd;
  }
  os::setLastError(os::kErrorFileNotFound);
  return 0;
}

// GetClassNameA and GetWindowTextA: the text into the caller's buffer, cut to its size.
int32_t windowText(DllArgs& a, bool className) {
  auto w = windows::find(a.num(0));
  if (!w) return noWindow();
  std::string t = text::cp852ToAnsi(className ? w->className : w->title);
  int32_t size = a.num(2);
  // A negative size cast to size_t below would become a huge one, so sizes under 1 stop here
  // together with a buffer that has no room.
  if (size <= 0 || a.capacity(1) == 0) {
    os::setLastError(os::kErrorInsufficientBuffer);
    return 0;
  }
  return int32_t(a.writeText(1, t, size_t(size)));
}

// Guards the set and the counter together, so that two threads cannot be given the same handle.
std::mutex gDcMutex;
std::set<int32_t> gDcs;
int32_t gNextDc = 0x01010000;

}  // namespace

void registerUser32() {
  addDllFunction("USER32", "FindWindowA", findWindow);
  addDllFunction("USER32", "GetForegroundWindow", [](DllArgs&) { return windows::foreground(); });
  addDllFunction("USER32", "IsIconic", [](DllArgs& a) {
    auto w = windows::find(a.num(0));
    return int32_t(w && w->iconic ? 1 : 0);
  });
  // No window here keeps pop-ups of its own: a window is its own last active pop-up.
  addDllFunction("USER32", "GetLastActivePopup", [](DllArgs& a) { return windows::find(a.num(0)) ? a.num(0) : noWindow(); });
  // The result is whether the window was visible before, not whether the call worked. An owner
  // that does not answer is reported like a handle that does not exist.
  addDllFunction("USER32", "ShowWindow", [](DllArgs& a) {
    auto r = windows::showWindow(a.num(0), a.num(1));
    return r ? *r : noWindow();
  });
  addDllFunction("USER32", "BringWindowToTop", [](DllArgs& a) {
    auto r = windows::bringToTop(a.num(0));
    return r ? *r : noWindow();
  });
  addDllFunction("USER32", "SetForegroundWindow", [](DllArgs& a) {
    auto r = windows::setForeground(a.num(0));
    return r ? *r : int32_t(0);
  });
  addDllFunction("USER32", "GetWindowThreadProcessId", [](DllArgs& a) {
    auto w = windows::find(a.num(0));
    if (!w) return noWindow();
    if (!a.isNull(1)) a.setNum(1, int32_t(w->pid));
    return int32_t(w->tid);
  });
  addDllFunction("USER32", "GetClassNameA", [](DllArgs& a) { return windowText(a, true); });
  addDllFunction("USER32", "GetWindowTextA", [](DllArgs& a) { return windowText(a, false); });
  addDllFunction("USER32", "GetDC", [](DllArgs& a) {
    // Handle 0 and the desktop both stand for the whole screen; any other window has to exist.
    if (a.num(0) != 0 && a.num(0) != windows::kDesktopHandle && !windows::find(a.num(0))) return int32_t(0);
    std::lock_guard lock(gDcMutex);
    int32_t dc = gNextDc;
    gNextDc += 4;
    gDcs.insert(dc);
    return dc;
  });
  addDllFunction("USER32", "ReleaseDC", [](DllArgs& a) {
    std::lock_guard lock(gDcMutex);
    // erase tells whether the handle was still held, so a second release of the same one gives 0.
    // The window argument is not looked at.
    return int32_t(gDcs.erase(a.num(1)) ? 1 : 0);
  });
  addDllFunction("USER32", "GetSystemMetrics", [](DllArgs& a) {
    switch (a.num(0)) {
      case 0: return int32_t(kScreenWidth);   // SM_CXSCREEN
      case 1: return int32_t(kScreenHeight);  // SM_CYSCREEN
      case 4: return int32_t(23);             // SM_CYCAPTION
      case 5: case 6: return int32_t(1);      // SM_CXBORDER, SM_CYBORDER
      case 7: case 8: return int32_t(3);      // SM_CXFIXEDFRAME, SM_CYFIXEDFRAME
      case 30: return int32_t(36);            // SM_CXSIZE: a title-bar button
      case 31: return int32_t(22);            // SM_CYSIZE
      case 32: case 33: return int32_t(4);    // SM_CXFRAME, SM_CYFRAME
      default: return int32_t(0);
    }
  });
  addDllFunction("GDI32", "GetDeviceCaps", [](DllArgs& a) {
    {
      std::lock_guard lock(gDcMutex);
      if (!gDcs.count(a.num(0))) return int32_t(0);
    }
    switch (a.num(1)) {
      case 8: return int32_t(kScreenWidth);   // HORZRES
      case 10: return int32_t(kScreenHeight); // VERTRES
      case 12: return int32_t(32);            // BITSPIXEL
      case 14: return int32_t(1);             // PLANES
      case 88: case 90: return int32_t(kDpi); // LOGPIXELSX, LOGPIXELSY
      default: return int32_t(0);
    }
  });
  addDllFunction("UXTHEME", "SetThemeAppProperties", [](DllArgs& a) {
    setThemeAppProperties(a.num(0));
    return int32_t(0);
  });
  addDllFunction("SHLWAPI", "SHMessageBoxCheckA", [](DllArgs& a) {
    // Windows keeps the boxes the user asked not to see again as values of this key.
    constexpr std::string_view kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DontShowMeThisDialogAgain";
    // Arguments by position: 1 the text, 2 the title, 3 the type flags, 4 the answer for a
    // suppressed box, 5 the registry value name.
    std::optional<std::string> valueName = a.text(5);
    int32_t fallback = a.num(4);
    if (valueName) {
      uint32_t key = 0;
      if (os::registry::openKey(os::registry::kCurrentUser, kKey, os::registry::kQueryValue, key) == 0) {
        os::registry::ValueData v;
        // The value's presence alone suppresses the box; its content is not compared.
        bool suppressed = os::registry::queryValue(key, *valueName, v) == 0;
        os::registry::closeKey(key);
        if (suppressed) return fallback;
      }
    }
    Box b;
    b.kind = Box::Kind::Check;
    b.text = text::ansiToCp852(a.text(1).value_or(""));
    b.title = text::ansiToCp852(a.text(2).value_or(""));
    // The low four bits pick the button set and the others the style: 0x34 splits into buttons 4
    // and style 0x30.
    b.buttons = a.num(3) & 0xF;
    b.style = a.num(3) & ~0xF;
    b.valueName = valueName.value_or("");
    gui()->show(b);
    // A box left with Cancel does not record the tick, so it is shown again next time.
    if (b.ticked && valueName && b.answer != kIdCancel) {
      // Windows records the tick itself, creating the key when it is the first.
      uint32_t key = 0;
      if (os::registry::createKey(os::registry::kCurrentUser, kKey, os::registry::kSetValue, key) == 0) {
        // The length 3 keeps the closing zero in the stored data; without it the string would end
        // after "no".
        os::registry::setValue(key, *valueName, os::registry::kSz, std::string("no\0", 3));
        os::registry::closeKey(key);
      }
    }
    return int32_t(b.answer);
  });
}

}  // namespace lk::gui
