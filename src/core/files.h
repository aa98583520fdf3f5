#pragma once
// File names and the file operations the library uses instead of the runtime's.
//
// Name functions are pure text work on Windows-form names ("\" and "/" both
// separate); nothing is resolved, so ".." is a name like any other. EXTENSION
// and FILENAMEWITHOUTEXTENSION look for the dot in the last component only.
//
// File functions take names in the ANSI code page, as Windows gives them, clean
// them with SAFEPATH, and work through the Windows wrappers (COPYFILEA,
// MOVEFILEA, DELETEFILEA, REMOVEDIRECTORYA) and the runtime's file functions
// (FEXISTS, DIRECTORY, FILEATTR, SETFATTR, MEMOWRIT, which take code page 852
// names, so the names are converted on the way). They raise nothing; the only
// messages are COPYFILE's missing source and PREPAREFILEFORWRITING's question
// and failures, through NIEPOWODZENIE and PYTANIE.
//
// REMOVEDIR never works on an empty name, a root (of the file system, of a
// drive, of a share) or a name with a ".." component, and never descends
// through a symbolic link: a link is removed itself, never what it points to.

#include <string>
#include <string_view>

#include "host/value/value.h"

namespace lk::core {

// Name functions.
Value EXTENSION(Args a);                 // (name) -> the upper-cased text after the last "." of the
                                         //   last component; "" for none or an empty name
Value FILENAMEWITHOUTEXTENSION(Args a);  // (name) -> less the extension, the dot kept ("raport.")
Value PATH(Args a);                      // (name) -> up to and including the last "\" or "/"
Value FILENAME(Args a);                  // (path) -> after the last separator ("/" read as "\")
Value DIRECTORYNAME(Args a);             // (path) -> "/" as "\", trailing "\" removed ("C:\" -> "C:")
Value SAFEPATH(Args a);                  // (path) -> doubled separators collapsed in one pass each,
                                         //   a leading "ftp://", "ftps://", "//" or "\\" kept
Value ISFTP(Args a);                     // (path) -> begins with "ftp://" or "ftps://" in any case

// File functions.
Value COPYFILE(Args a);               // (source, target[, no check .F.]) -> .T. when copied, .F. when not;
                                      //   a missing source is reported unless the no-check flag is set
Value RENAMEFILE(Args a);             // (old, new) -> NIL; moves only onto a free name
Value DELETEFILE(Args a);             // (name) -> NIL; silent about missing files and failures
Value REMOVEREADONLYFLAG(Args a);     // (name) -> NIL; the read-only attribute cleared, others kept
Value REMOVEDIR(Args a);              // (folder[, keep text ""]) -> NIL; the tree removed, the top
                                      //   folder's files whose lower-cased names occur in the
                                      //   lower-cased keep text kept (and then the folder)
Value PREPAREFILEFORWRITING(Args a);  // (name) -> whether it can be written; an existing file is
                                      //   replaced only when the user agrees; nothing is left behind

// SAFEPATH for C++ callers.
std::string safePath(std::string_view path);

}  // namespace lk::core
