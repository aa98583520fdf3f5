#pragma once
// Shared between the files of this folder only.

#include "host/app/app.h"

namespace lk::app {

// Appends an event to the innermost Recording, if any.
void record(HostEvent e);

void defineDiagnostics();
void defineHooks();
void defineDsv();
void definePlik();
void defineWindows();
void defineYearly();
// The functions the host library exports by name.
Value ERRORLOG(Args a);
Value APPQUIT(Args a);
Value TXTDOCUMENT(Args a);
Value TXTTRANSLATE(Args a);

// Puts the hook classes' members back to their defaults.
void resetHooks(const std::string& user);

}  // namespace lk::app
