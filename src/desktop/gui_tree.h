#pragma once
// Searches of the GUI object tree, and the application's visual-style switch.
//
// XBPFIND lists the descendants of a class depth-first (each object before its
// own descendants), XBPCLOSEST finds the object or its nearest ancestor of a
// class, XBPNEXT the next sibling of a class (any sibling for an empty class).
// The class is what isDerivedFrom takes: a class object or a class name.
// XBPTHEMEAPPPROPERTIES(.T./.F.) switches visual styles on (SetThemeAppProperties
// with 7) or off (1) and keeps the state, which starts .T. and turns .F. when the
// call fails; XBPISTHEMEACTIVE is that state and the runtime's ISTHEMEACTIVE().

#include "host/value/value.h"

namespace lk::desktop {

Value XBPFIND(Args a);                // (parent, class) -> array
Value XBPCLOSEST(Args a);             // (object, class) -> object or NIL
Value XBPNEXT(Args a);                // (object, class = any) -> object or NIL
Value XBPTHEMEAPPPROPERTIES(Args a);  // ([logical]) -> the switch
Value XBPISTHEMEACTIVE(Args a);       // () -> logical

}  // namespace lk::desktop
