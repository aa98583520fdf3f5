#pragma once
// Starting programs and documents.
//
// URUCHOM never waits for what it starts and answers whether the start was
// accepted (the Windows answer above 32). Without parameters the program text
// is a command line for WINEXEC; parameters with the shell flag off are joined
// to it with one blank; with the flag on they go to the elevated start (RUNAS)
// on Windows 8, else to SHELLEXECUTEA "open" in the current folder. Beneath
// them a command line is split by the Windows rules into an argument vector and
// started without a shell, a script by its interpreter line. A program text
// that names an existing file as a whole, blanks and all, is that file (as
// Windows finds "C:\Program Files\x.exe" unquoted).

#include "host/value/value.h"

namespace lk::core {

Value URUCHOM(Args a);  // (program[, parameters ""][, shell .T.]) -> whether it was started

}  // namespace lk::core
