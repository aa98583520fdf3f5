#pragma once
// Desktop integration and user messages: the library's boxes and failure
// reports with their non-interactive and test modes, the Windows function
// wrappers and UUID, the registry functions, the shell starts and the facts of
// the operating system.
//
// Every exported function is registered by name by registerDesktop() and is
// callable from C++ as lk::desktop::NAME(args) with the same behaviour; each
// opens a call frame with its name. The boxes reach the user through the
// runtime's CONFIRMBOX and MSGBOX (src/host/gui), the wrappers reach Windows
// through DllLoad/DllCall/DllUnload (src/host/os), and the host through its
// hooks (Xbp2Win, Diagnostyka, AppQuit, the public variables of src/host/app).
//
// Also: the hideable and remembered-answer boxes (hideable.h) with their store
// (answers.h) and flags (suppressed.h), the event loops, the outside DLL loader
// and the archiver wrappers (library.h; the archiver DLLs themselves are built
// in dlls/archivers/), window placement and the previous-instance check
// (windowing.h), and the GUI-tree searches and visual styles (gui_tree.h).

#include "desktop/facts.h"
#include "desktop/messages.h"
#include "desktop/registry.h"
#include "desktop/shell.h"
#include "desktop/wrappers.h"
#include "desktop/answers.h"
#include "desktop/event_loops.h"
#include "desktop/gui_tree.h"
#include "desktop/hideable.h"
#include "desktop/library.h"
#include "desktop/suppressed.h"
#include "desktop/windowing.h"

namespace lk::desktop {

void registerDesktop();

}  // namespace lk::desktop
