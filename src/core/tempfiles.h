#pragma once
// Temporary folders and names.
//
// The library's temporary folder follows the host's option
// Opcje:uzywajSystemowegoKataloguPlikowTymczasowych: on, the system folder
// named by TEMP (else TMP) when it exists; off, or when neither names an
// existing folder, KatalogProgramu + "\Dane\Temp", created when missing. Each
// folder text ends with one "\" and is cached for the life of the process (one
// cache for GETTEMPFOLDER, one for GETSYSTEMTEMPFOLDER); each computation, and
// only a computation, is traced to the host's Diagnostyka.
//
// GETTEMPFILENAME makes names of the time of day (hhmmss) and five random
// digits. It creates nothing, but draws again while any entry whose name begins
// with the candidate exists in the folder; the random digits come from the
// system's random source, so two processes started in the same second (a fork
// and its parent included) do not draw the same names.

#include <string>

#include "host/value/value.h"

namespace lk::core {

Value GETTEMPFOLDER(Args a);        // ([refresh .F.]) -> the library's temporary folder
Value GETSYSTEMTEMPFOLDER(Args a);  // ([refresh .F.]) -> the system temporary folder
Value GETTEMPFILENAME(Args a);      // ([name][, prefix ""]) -> GETTEMPFOLDER() + prefix + name, no extension

// The folder choice itself: `useSystem` NIL reads the host's option.
std::string chooseTempFolder(const Value& useSystem);

// Empties both caches, as a new load of the library would (tests).
void resetTempFolders();

}  // namespace lk::core
