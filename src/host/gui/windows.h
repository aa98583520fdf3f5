#pragma once
// Window handles and what Windows keeps about a window: class name, title,
// visibility, the minimised state, the z-order and the foreground window.
//
// Every window of this process has a record here from its creation to its
// destruction. Handles are unique across the user's processes of this runtime:
// they come in blocks from a counter in the runtime folder (os.h). A top-level
// window (one whose parent is the desktop) is also published in the runtime
// folder's "windows" folder, so that the user's other processes find it
// (FindWindowA) and read its state; an operation on another process's window
// (show, bring to top, set foreground) is sent to that process over a socket in
// the same folder and carried out there, on its own record. Records of processes
// that have ended are ignored and removed. Peers are checked to be the same user.
// Thread-safe.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lk::gui::windows {

// The desktop window's handle, as Windows gives it.
constexpr int32_t kDesktopHandle = 0x10010;

// Show commands (ShowWindow).
enum : int { kHide = 0, kShowNormal = 1, kShowMinimized = 2, kMaximize = 3, kShowNoActivate = 4, kShow = 5,
             kMinimize = 6, kShowMinNoActive = 7, kShowNa = 8, kRestore = 9 };

// What is known of a window, here or in another process.
struct Info {
  int32_t hwnd = 0;
  pid_t pid = 0;
  pid_t tid = 0;
  std::string className;  // code page 852
  std::string title;      // code page 852
  bool visible = true;
  bool iconic = false;
  bool topLevel = false;
  uint64_t zorder = 0;    // larger is nearer the top
};

// A window of this process. The GUI object that owns it keeps it alive.
class Window {
 public:
  ~Window();
  int32_t hwnd() const { return hwnd_; }
  Info info() const;
  void setTitle(std::string title852);
  void setClassName(std::string name852);
  // Carries out ShowWindow; gives whether the window was visible before.
  bool show(int command);
  void bringToTop();

 private:
  friend std::shared_ptr<Window> createWindow(std::string, std::string, bool);
  Window() = default;
  void publish();
  mutable std::mutex mutex_;
  Info info_;
  int32_t hwnd_ = 0;
};

// A new window with a fresh handle; a top-level one is published.
std::shared_ptr<Window> createWindow(std::string className852, std::string title852, bool topLevel);

// The window of a handle: one of ours or another process's; std::nullopt when none.
std::optional<Info> find(int32_t hwnd);
// Every top-level window of the user's processes, nearest the top first.
std::vector<Info> topLevel();

// ShowWindow, BringWindowToTop and SetForegroundWindow on any window, carried
// out by the process that owns it. std::nullopt when the window does not exist
// or its process does not answer.
std::optional<int32_t> showWindow(int32_t hwnd, int command);
std::optional<int32_t> bringToTop(int32_t hwnd);
std::optional<int32_t> setForeground(int32_t hwnd);
// The foreground window of the user's session (0 when none).
int32_t foreground();

}  // namespace lk::gui::windows
