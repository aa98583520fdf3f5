// Shared by the archiver modules: text conversion, command-line splitting, files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lk::archivers {

// ANSI code page 1250 to UTF-8 and back ("?" for what has no place); NULL is "".
std::string ansiToUtf8(const char* s);
std::string utf8ToAnsi(std::string_view s);

// A command line split by Windows' rules for arguments: blanks separate, "..."
// groups, 2n backslashes before a quote give n and a grouping quote, 2n+1 give n
// and a literal quote, "" inside a group is a literal quote.
std::vector<std::string> splitCommandLine(std::string_view line);

// Shell-style name matching (* and ?), as Windows' patterns use them: a leading
// dot is matched like any other character.
bool matches(const std::string& pattern, const std::string& name);

// The last part of a path and the folder before it ("." when none).
std::string baseName(const std::string& path);
std::string folderOf(const std::string& path);

// While it lives, the calling thread works in a UTF-8 locale, so that libarchive
// takes and gives the entries' names as UTF-8 whatever the host's locale is.
class Utf8Locale {
 public:
  Utf8Locale();
  ~Utf8Locale();
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  void* mine_ = nullptr;
  void* previous_ = nullptr;
};

// Creates a folder and its missing parents; true when it is a folder afterwards.
bool makeFolders(const std::string& path);

}  // namespace lk::archivers
