#pragma once
// Shared between the files of this folder only.

#include <string>

#include "host/app/app.h"

namespace lk::app {

// Appends an event to the innermost Recording, if any.
void record(HostEvent e);

void defineDiagnostics();
void defineHooks();
void defineContext();
void defineDsv();
void definePlik();
void defineWindows();
void defineYearly();
void defineEnumerator();
// The functions the host library exports by name.
Value ERRORLOG(Args a);
Value APPQUIT(Args a);
Value TXTDOCUMENT(Args a);
Value TXTTRANSLATE(Args a);

// Raises the write error of a host class's file: genCode write, subsystem
// `subsystem`, operation subsystem + ":SAVE", the system's error as its OS code.
Value raiseFileWrite(const char* subsystem, std::string description, const std::string& path852, int err,
                     bool canRetry);

// Puts the hook classes' members back to their defaults.
void resetHooks(const std::string& user);

}  // namespace lk::app
