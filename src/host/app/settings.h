#pragma once
// The host's settings: the class Ustawienia and the INI files it hands out.
//
//   Ustawienia():plik(name)  the full path of the named settings file (Windows
//                            form, code page 852): the settings folder, "\", name
//   Ustawienia():ini(name)   an INI file object (class PlikIni) over the file
//                            plik(name + ".ini"), or plik(name) when the name has
//                            an extension, read afresh on every call
// An INI file object answers
//   browse(section)          the section's keys, in file order, each once
//   get(section, key)        the key's value text, "" when the key is missing
//   clear(section)           removes the section's keys (comments stay)
//   update(section, key, v)  sets a key, adding it at the end of its section and
//                            the section at the end of the file when missing
//   save()                   writes the file (by a temporary file and a rename,
//                            keeping the permissions of the file it replaces,
//                            creating the folder), .T.; a failed write raises
//                            a write error through the error block
// Nothing is written before save(); lines the object did not change are written
// back as they were read, so other sections, comments and line endings survive.
//
// The file is UTF-8 on disk and code page 852 in the runtime. Section names
// compare ignoring letter case, keys exactly (two texts that differ only in case
// are two keys). Characters with a meaning of their own in the format are
// escaped with "\": "\\", "\=", "\r", "\n", "\t", "\xHH" for other control
// characters, and "\" before a leading or trailing blank and before a ";", "#"
// or "[" that begins a key; so any text, "=" and quotes included, comes back as
// it was stored. Entries before the first section header belong to section "".
//
// The settings folder is, in this order: the one set with setSettingsFolder,
// the POSIX folder in LK_SETTINGS_FOLDER, the host's KatalogProgramu + "\Ustawienia".

#include <string>
#include <string_view>

namespace lk::app {

// Defines Ustawienia and PlikIni. Idempotent.
void defineSettings();

// The settings folder (code page 852, Windows or POSIX form); "" goes back to the default.
void setSettingsFolder(std::string folder852);
std::string settingsFolder();

// Whether the file (a path in the runtime's form) is out of reach of everyone
// but its owner: no permission bit for the group or others. A missing file
// counts as such (it holds nothing).
bool ownerOnly(std::string_view path852);

}  // namespace lk::app
