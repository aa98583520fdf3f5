#pragma once
// The runtime's file functions over the path boundary: existence tests,
// directory listings, folder creation, whole-file reads and writes, file
// attributes, sizes, and the runtime's sleep.
//
// Names are code page 852 texts in Windows form (path.h resolves them). A
// listing mask may hold "*" and "?", matched ignoring letter case; "*.*" and
// "*" match every name, dotless ones included. Rows of DIRECTORY are {name,
// size, date, time, attributes} sorted by name ignoring case; the attribute
// letters are D (folder), A (file), H (hidden: a name beginning with "."),
// R (read-only) and L (a symbolic link, reported as such so that nothing walks
// through it unawares; a link to a folder also carries D). Folders, "." and
// ".." are listed only when the attributes asked for include "D", hidden
// entries only with "H". FILEATTR gives the Windows bits: 1 read-only,
// 2 hidden, 16 folder, 32 file, 1024 symbolic link; -1 for a missing name.
// A name holding a zero byte raises an argument error before anything is
// touched (path.h); MEMOREAD refuses more than the runtime's text limit (a
// device such as /dev/zero has no end) with "result too long".

#include <functional>
#include <string>
#include <vector>

#include "host/value/value.h"

namespace lk::win {

struct DirEntry {
  std::string name852;  // the entry's name, code page 852
  long long size = 0;
  Date date;
  std::string time;        // "hh:mm:ss"
  std::string attributes;  // letters, see above
};

// The entries a Windows-form mask matches, filtered by the attribute letters asked for.
std::vector<DirEntry> listDirectory(const std::string& mask852, const std::string& attributes);

// SLEEP's clock: waits the given hundredths of a second (replaceable for tests).
void sleepHundredths(long long hundredths);
void setSleeper(std::function<void(long long hundredths)> sleeper);

// The runtime's file functions (registered by win.h's registerWin).
Value FEXISTS(Args a);    // (name, attributes) -> .T. when the mask matches an entry
Value FILE(Args a);       // FEXISTS under its other name
Value DIRECTORY(Args a);  // (mask, attributes) -> the rows above
Value ADIR(Args a);       // (mask, @names, @sizes, @dates, @times, @attributes) -> the count
Value CREATEDIR(Args a);  // (name) -> 0, or the system's error code
Value MEMOWRIT(Args a);   // (name, text) -> .T. when written
Value MEMOREAD(Args a);   // (name) -> the file's bytes, "" when it cannot be read
Value FILEATTR(Args a);   // (name) -> the Windows bits above
Value SETFATTR(Args a);   // (name, bits) -> 0, or the system's error code
Value FSIZE(Args a);      // (name) -> the size in bytes, -1 for a missing file or a folder
Value SLEEP(Args a);      // (hundredths) -> NIL, after the wait
// () -> the name of a new empty owner-only file in the system's temporary
// folder, followed by CHR(0) as the Windows function leaves it; "" (with the
// last error set) when none could be made
Value GETUNIQUEFILENAME(Args a);

}  // namespace lk::win
