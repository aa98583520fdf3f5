#pragma once
// Event loops over the runtime's event queue: a dialog run until it ends, a
// dialog run as a modal one, and the events already queued handled or dropped.
//
// EVENTLOOP lets the host's keyboard shortcuts (SkrotyKlawiszowe():obsluz) act
// first and closes on Escape; EVENTLOOPEX drops input meant for windows outside
// its dialog, pulls the focus back, routes keys to the dialog and closes on the
// close event. None has a time-out. An event that carries no object goes
// nowhere (there is nothing to hand it to); everything else is as the runtime
// gives it. Event codes and keys are the runtime's numbers.

#include "host/value/value.h"

namespace lk::desktop {

Value EVENTLOOP(Args a);      // (dialog, Escape closes = .T.) -> NIL
Value EVENTLOOPEX(Args a);    // (dialog, Escape closes = .F., after-key block, all keys = .T.) -> NIL
Value STABLEEVENTS(Args a);   // () -> NIL
Value CONSUMEEVENTS(Args a);  // ([object]) -> NIL

}  // namespace lk::desktop
