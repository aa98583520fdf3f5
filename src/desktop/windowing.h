#pragma once
// Window placement, menus and the previous-instance check, over the runtime's
// GUI objects (positions {x, y} and sizes {width, height} relative to the
// parent) and the window wrappers of wrappers.h.
//
// CHKPREVAPP finds a top-level window of the user's processes by class and
// title (FindWindowA), and when it belongs to another thread than the
// foreground window or is minimised, restores its last active pop-up, brings it
// to the top and into the foreground; it answers whether one was found.
// POPUPMENU destroys the menu it made once the pop-up is over, so the parent
// does not collect menus. Nothing here traps errors: an argument that is no GUI
// object raises the runtime's error for the first message sent to it.

#include "host/value/value.h"

namespace lk::desktop {

Value POPUPMENU(Args a);                 // (parent, items) -> NIL
Value SRODEKOKNA(Args a);                // (window, {width, height}) -> {x, y}, NIL for an empty size
Value ABSPOS(Args a);                    // (object, ancestor = the desktop, {x, y} = {0, 0}) -> the position, changed in place
Value PRAWDZIWAPOZYCJA(Args a);          // (object, {x, y} = {0, 0}) -> relative to the desktop
Value CHKPREVAPP(Args a);                // (class name, title) -> logical
Value GETWINDOWTITLEBUTTONSIZE(Args a);  // () -> {width, height}
Value MINIMIZE(Args a);                  // (object) -> NIL

}  // namespace lk::desktop
