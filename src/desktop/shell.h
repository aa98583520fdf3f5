#pragma once
// Shell starts: a web address, a document, a program "as administrator".
// All go through SHELLEXECUTEA with the desktop's window as owner and a normal
// window (show command 1). There is no elevation here: the shell refuses
// "runas" with 5 and starts nothing, and RUNAS gives that 5 on.

#include "host/value/value.h"

namespace lk::desktop {

Value OPENWEB(Args a);        // (address) -> NIL; "http://" put in front unless it begins http:// or https://
Value SHELLOPENFILE(Args a);  // (file) -> NIL; in the current folder
Value RUNAS(Args a);          // (program, parameters) -> the shell's number (above 32 is a start)

}  // namespace lk::desktop
