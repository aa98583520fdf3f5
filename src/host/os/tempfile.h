#pragma once
// New files of the system's temporary folder, for what is handed to other programs.

#include <string>

namespace lk::os {

// The system's temporary folder (POSIX): the first of TMP, TEMP and TMPDIR
// that names an existing folder (a Windows-form value goes through the path
// boundary), else /tmp.
std::string systemTempFolder();
// Creates a new empty file with a name no other file had, in the system's
// temporary folder: made exclusively, readable and writable by its owner only.
// Its POSIX path; throws FileError (Create) when no file could be made.
std::string createUniqueTempFile();

}  // namespace lk::os
