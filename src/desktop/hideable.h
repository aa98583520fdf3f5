#pragma once
// Boxes the user can switch off for good: a notification and a question that
// can be hidden, and a question whose answer can be remembered.
//
// They are Windows' box with a "don't show again" check box (SHMESSAGEBOXCHECKA),
// owned by the host's main window GOkno when it is not empty, with the value name
// of suppressed.h; every text shown this way is registered in the store of
// answers.h. Out of interactive mode the notification does nothing and the
// questions answer .T.; in test mode the plain boxes of messages.h are shown.
// A runtime error anywhere from the owner lookup to the box (no GOkno, the
// store, the registry, the DLL call) shows the plain box instead.

#include "host/value/value.h"

namespace lk::desktop {

Value POWIADOMIENIEZMOZLIWOSCIAUKRYCIA(Args a);  // (key text, text = the key) -> NIL
Value PYTANIEZMOZLIWOSCIAUKRYCIA(Args a);        // (text, title = "Pytanie", default answer = .F.) -> logical
Value PYTANIEZMOZLIWOSCIAZAPAMIETANIA(Args a);   // (text, title = "Pytanie") -> logical

}  // namespace lk::desktop
