#pragma once
// The Windows function wrappers: each loads its system DLL, calls one function
// by name with DllCall (convention 32), unloads the DLL and gives the function's
// result unchanged. Arguments pass on as they came: no defaults, no checks, no
// code-page conversion. An argument that Windows takes by address always goes by
// reference; what Windows writes there reaches the wrapper's caller when the
// caller passed its variable by reference (@x), and is lost otherwise.
//
// UUID loads the host runtime's extension "ot4xb.dll" from the program folder
// (here the shared object ot4xb.so that the project builds over libuuid) and
// gives the text of UuidCreateStr(); without it, the critical error "Błąd UUID".

#include "host/value/value.h"

namespace lk::desktop {

Value FINDWINDOWA(Args a);               // (class name @, title)
Value GETFOREGROUNDWINDOW(Args a);       // ()
Value ISICONIC(Args a);                  // (window)
Value GETLASTACTIVEPOPUP(Args a);        // (window)
Value SHOWWINDOW(Args a);                // (window, show command)
Value BRINGWINDOWTOTOP(Args a);          // (window)
Value SETFOREGROUNDWINDOW(Args a);       // (window)
Value GETWINDOWTHREADPROCESSID(Args a);  // (window, process id @)
Value GETCLASSNAMEA(Args a);             // (window, buffer @, size)
Value GETWINDOWTEXTA(Args a);            // (window, buffer @, size)
Value CREATEMUTEXA(Args a);              // (security attributes, initial owner, name)
Value OPENMUTEXA(Args a);                // (access, inherit, name)
Value RELEASEMUTEX(Args a);              // (mutex)
Value WAITFORSINGLEOBJECT(Args a);       // (handle, milliseconds)
Value GETLASTERROR(Args a);              // ()
Value DELETEFILEA(Args a);               // (path)
Value REMOVEDIRECTORYA(Args a);          // (path); a second argument is not passed on
Value COPYFILEA(Args a);                 // (source, target, fail if exists: NIL overwrites)
Value MOVEFILEA(Args a);                 // (existing, new)
Value WINEXEC(Args a);                   // (command line, show state: NIL shows normally)
Value SHELLEXECUTEA(Args a);             // (owner, operation, file, parameters, folder, show)
Value REGOPENKEYEXA(Args a);             // (key, subkey, options, access, key @)
Value REGQUERYVALUEEXA(Args a);          // (key, name, reserved, type @, data @, size @)
Value REGENUMKEYEXA(Args a);             // (key, index, name @, name size @, reserved, class, class size, time)
Value REGENUMVALUEA(Args a);             // (key, index, name @, name size @, reserved, type, data, data size)
Value REGCLOSEKEY(Args a);               // (key)
Value REGDELETEKEYA(Args a);             // (key, subkey)
Value REGDELETEVALUEA(Args a);           // (key, name)
Value REGSETVALUEEXA(Args a);            // (key, name, reserved, type, data, size)
Value ISUSERANADMIN(Args a);             // ()
Value FILEPROTOCOLHANDLER(Args a);       // (file or address): 0, 0, it, 1
Value CONTROLRUNDLL(Args a);             // (owner, instance, command): then show state 1
Value SHEXITWINDOWSEX(Args a);           // (flags)
Value GETDEVICECAPS(Args a);             // (device context, index)
Value GETDC(Args a);                     // (window)
Value RELEASEDC(Args a);                 // (window, device context)
Value GETTICKCOUNT(Args a);              // ()
Value GETSYSTEMMETRICS(Args a);          // (index)
Value SETTHEMEAPPPROPERTIES(Args a);     // (flags)
Value SHMESSAGEBOXCHECKA(Args a);        // (owner, text, caption, type, default, value name)
Value UUID(Args a);                      // () -> text, or NIL after "Błąd UUID"

}  // namespace lk::desktop
