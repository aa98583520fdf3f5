#pragma once
// Message boxes and failure reporting.
//
// Interactive mode is on unless the host's lNiepowodzenie exists and holds .F.
// (any other value leaves it on); test mode is on only when lTrybTestowania
// exists and holds .T. Both are read afresh on every call. Out of interactive
// mode questions answer yes, notifications and information boxes are dropped,
// failure texts go to the host's cNiepowodzenie, and a critical error is raised
// through the caller's error block (after which, when the block returns, the
// call-stack report and the host's quit still run).

#include "host/value/value.h"

namespace lk::desktop {

Value NIEPOWODZENIE(Args a);   // (text) -> NIL
Value POWIADOMIENIE(Args a);   // (text, error flag = .F.) -> NIL
Value INFOBOX(Args a);         // (text, title = "Informacja") -> NIL
Value PYTANIE(Args a);         // (text = "Czy jesteś pewien?", title = "Pytanie", error flag = .F.) -> logical
Value BLADKRYTYCZNY(Args a);   // (text) -> NIL, when the host's quit returns
Value SHOWHELP(Args a);        // (target, value) -> NIL

// The modes, for the library's own boxes (not exported).
bool trybInteraktywny();
bool trybTestowania();

// Xbp2Win():startError() and stopError(), the calls around an error box.
void startErrorFraming();
void stopErrorFraming();

}  // namespace lk::desktop
