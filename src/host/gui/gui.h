#pragma once
// The runtime's user interface: message boxes, the event queue, the GUI object
// tree and the windows of the user's other processes of this runtime.
//
// What this folder gives (one header each):
//   gui.h      the Gui interface behind every box and menu, and the one in force
//   events.h   the application's event queue (AppEvent, NextAppEvent, PostAppEvent)
//   tree.h     the GUI classes: XbpPartHandler -> XbpWindow -> XbpDialog,
//              XbpIWindow (drawing areas and the desktop), XbpMenu, AppDesktop()
//   windows.h  window handles, class names, titles and states, shared with the
//              user's other processes through the runtime folder
//   scripted.h a Gui for tests: queued answers, every box recorded
//   console.h  a Gui for the terminal (lkhost)
// The system DLL functions over these (USER32, GDI32, UXTHEME, SHLWAPI) are
// registered with the os folder's DLL modules.
//
// Texts are code page 852, as the runtime keeps them. Thread-safe, except that
// a GUI object belongs to the thread that uses it (as the runtime's do).

#include <memory>
#include <string>
#include <vector>

#include "host/value/value.h"

namespace lk::gui {

// Registers CONFIRMBOX, MSGBOX, APPEVENT, NEXTAPPEVENT, POSTAPPEVENT,
// SETAPPFOCUS, APPDESKTOP, ISTHEMEACTIVE, the GUI classes and the DLL modules
// USER32, GDI32, UXTHEME and SHLWAPI. Idempotent; needs the os folder's DLLs.
void registerGui();

// Box values, as Windows numbers them.
enum : int {
  kButtonsOk = 0,
  kButtonsOkCancel = 1,
  kButtonsAbortRetryIgnore = 2,
  kButtonsYesNoCancel = 3,
  kButtonsYesNo = 4,
  kButtonsRetryCancel = 5,
};
enum : int { kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5, kIdYes = 6, kIdNo = 7 };
enum : int { kIconStop = 16, kIconQuestion = 32, kIconExclamation = 48, kIconInformation = 64 };
// System-modal (0x1000) and brought to the foreground (0x10000).
constexpr int kSystemModalForeground = 69632;

// The buttons a box value shows, in order, as result codes.
std::vector<int> buttonsOf(int buttons);

// One box as it is put in front of the user.
struct Box {
  enum class Kind { Confirm, Message, Check };
  Kind kind = Kind::Confirm;
  Value owner;           // CONFIRMBOX's owner object, or NIL
  std::string text;      // code page 852
  std::string title;     // code page 852
  int buttons = kButtonsOk;
  int style = 0;         // icon and modality flags
  std::string valueName; // Check: the registry value that remembers "don't show again" (ANSI)
  int answer = 0;        // filled in by the Gui: the button pressed
  bool ticked = false;   // filled in by the Gui: "don't show again" ticked (Check)
};

// A menu popped up: its items' captions and the item chosen (1-based, 0 for none).
struct MenuPopup {
  std::vector<std::string> captions;
  int defaultItem = 0;
  int chosen = 0;
};

// What shows boxes and menus. Implementations must be thread-safe.
class Gui {
 public:
  virtual ~Gui() = default;
  // Shows a box and fills in its answer (and, for a Check box, the tick).
  virtual void show(Box& box) = 0;
  // Pops up a menu and fills in the chosen item.
  virtual void popUp(MenuPopup& menu) = 0;
  // Whether AppEvent may block on an empty queue (another thread may post);
  // false makes it raise instead, so a test never hangs.
  virtual bool mayWaitForEvents() const { return true; }
  // The runtime's visual-style test (ISTHEMEACTIVE).
  virtual bool themeActive() const { return false; }
  // Whether someone answers the boxes; false when every box takes its first
  // button unasked, so that a loop over a box would never end by itself.
  virtual bool attended() const { return true; }
};

// The Gui in force: a console one until another is set.
std::shared_ptr<Gui> gui();
std::shared_ptr<Gui> setGui(std::shared_ptr<Gui> g);

// The flags the application last gave SetThemeAppProperties (7 until then).
int themeAppProperties();
void setThemeAppProperties(int flags);

}  // namespace lk::gui
