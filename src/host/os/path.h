#pragma once
// The path boundary: a Windows-form name, as the library builds it, becomes the
// POSIX path the file system takes.
//
// The name is text in the caller's code page (852 for the runtime's own file
// functions, ANSI 1250 for the Windows-function modules) and becomes UTF-8.
// "\" and "/" both separate; runs of separators collapse (a trailing one is
// kept as "/"). "X:" maps to the folder configured for drive X (by default the
// file system root), "\\server\share" to the folder configured for that share,
// and a name beginning with "\" or "/" is absolute; any other name is relative
// to the current folder. Each component that does not exist under its exact name
// is matched against the folder's entries ignoring letter case (Polish letters
// included), so "Baza Danych" finds "Baza danych"; when several entries match,
// the first in byte order wins. Components after the first missing one are kept
// as given, so a name to create keeps the caller's spelling.
//
// A name holding a zero byte, or longer than kMaxNameLength, never reaches the
// system: it would take the zero as the name's end and silently act on another
// file ("v" for "v"+CHR(0)+".txt"). Every name that reaches the file system, the
// program starter or the loader passes acceptableName first.

#include <optional>
#include <string>
#include <string_view>

namespace lk::os {

enum class CodePage { Cp852, Ansi, Utf8 };

// The longest name (in bytes, as the caller gives it) the boundary takes: the
// system's own limit for a whole path.
inline constexpr size_t kMaxNameLength = 4096;
// False for a name holding a zero byte or longer than kMaxNameLength.
bool acceptableName(std::string_view name);

// A text in the given code page as UTF-8, as the file system takes names.
std::string toUtf8(std::string_view s, CodePage cp);

// The POSIX path of a name; std::nullopt for a share that no mount is configured
// for, an empty name, or one acceptableName refuses.
std::optional<std::string> posixPath(std::string_view name, CodePage cp = CodePage::Cp852);

// The folder drive letter `drive` stands for ("" back to the file system root).
void setDriveMount(char drive, std::string folder);
// The folder "\\server\share" stands for ("" removes it); names compared ignoring case.
void setShareMount(std::string_view server, std::string_view share, std::string folder);
// Back to no shares and every drive at the root.
void resetMounts();

// Where an absolute POSIX path (UTF-8) lies among the drives: the drive whose
// folder holds it, the deepest such folder winning and, among equal ones, C
// first, then D to Z, then A and B (so C for the default mounts), and the
// path below that folder without a leading "/" ("" for the folder itself).
// std::nullopt when no drive's folder holds it.
struct DrivePlace {
  char drive;
  std::string rest;
};
std::optional<DrivePlace> drivePlace(std::string_view posix);

// A POSIX path (UTF-8) in Windows form: "/" becomes "\", text in the given code page.
std::string windowsForm(std::string_view posix, CodePage cp = CodePage::Cp852);

// The read-only attribute is the owner's write bit: set, it clears every write
// bit; cleared, it gives the owner the write bit back. False when the file is missing.
bool isReadOnly(const std::string& posix);
bool setReadOnly(const std::string& posix, bool readOnly);

}  // namespace lk::os
