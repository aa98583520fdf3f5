#pragma once
// The Windows side of the runtime, emulated above the platform boundary
// (host/os).
//
// What this folder gives (one header each):
//   dll.h       DllLoad/DllCall/DllUnload: our own system DLL modules, else real
//               shared objects called through libffi
//   files.h     the runtime's file functions (FEXISTS, DIRECTORY, ...) and SLEEP
// and, here, the registration of its runtime functions.

namespace lk::win {

// Registers the runtime functions of this folder (DLLLOAD, DLLCALL, DLLUNLOAD,
// OS, VERSION, CURDIR, CURDRIVE, the file functions of files.h) and the system
// DLL modules KERNEL32, ADVAPI32, SHELL32 and URL. Idempotent.
void registerWin();

}  // namespace lk::win
