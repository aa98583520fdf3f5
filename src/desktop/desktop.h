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

#include "desktop/facts.h"
#include "desktop/messages.h"
#include "desktop/registry.h"
#include "desktop/shell.h"
#include "desktop/wrappers.h"

namespace lk::desktop {

void registerDesktop();

}  // namespace lk::desktop
