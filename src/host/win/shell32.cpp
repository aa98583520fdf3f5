// SHELL32 and URL: documents, addresses and programs handed to the desktop.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/functions/functions.h"
#include "host/os/os.h"
#include "host/os/path.h"
#include "host/os/process.h"
#include "host/text/text.h"
#include "host/win/dll.h"
#include "host/win/modules.h"

namespace lk::win {

// The Windows side speaks in the platform's codes, paths and facts.
using namespace os;
namespace {

// ShellExecute's answers: above 32 is a start.
constexpr int32_t kStarted = 33;
constexpr int32_t kSeFileNotFound = 2;
constexpr int32_t kSePathNotFound = 3;
constexpr int32_t kSeAccessDenied = 5;
constexpr int32_t kSeNoAssociation = 31;

// "http://x", "mailto:x": a scheme of two or more letters before ":" (one letter is a drive).
bool isAddress(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = s[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

// Opens a document or an address with the desktop's opener; the target is ANSI text.
int32_t openWithDesktop(const std::string& targetUtf8, const std::string& folder) {
  std::vector<std::string> argv = documentOpener();
  argv.push_back(targetUtf8);
  SpawnOptions o;
  o.codePage = CodePage::Utf8;
  o.workingFolder = folder;
  SpawnResult r = spawnProcess(argv, o);
  if (!r.started) {
    setLastError(r.error);
    return r.error == kErrorPathNotFound && !folder.empty() ? kSePathNotFound : kSeNoAssociation;
  }
  setLastError(kErrorSuccess);
  return kStarted;
}

int32_t shellExecute(std::optional<std::string> operation, std::optional<std::string> file,
                     std::optional<std::string> parameters, std::optional<std::string> directory) {
  std::string op = operation ? upperName(*operation) : std::string("OPEN");
  // There is no elevation here: a start "as administrator" is refused and nothing runs.
  if (op == "RUNAS") {
    setLastError(kErrorAccessDenied);
    return kSeAccessDenied;
  }
  if (op != "OPEN" && op != "EXPLORE" && op != "") {
    setLastError(1155);  // ERROR_NO_ASSOCIATION
    return kSeNoAssociation;
  }
  if (!file || file->empty()) {
    setLastError(kErrorFileNotFound);
    return kSeFileNotFound;
  }
  std::string folder;
  if (directory && !directory->empty()) {
    auto d = posixPath(*directory, CodePage::Ansi);
    struct stat st;
    if (!d || ::stat(d->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      setLastError(kErrorPathNotFound);
      return kSePathNotFound;
    }
    folder = *d;
  }
  if (isAddress(*file)) return openWithDesktop(text::ansiToUtf8(*file), folder);
  auto p = posixPath(*file, CodePage::Ansi);
  struct stat st;
  if (!p || ::stat(p->c_str(), &st) != 0) {
    setLastError(kErrorFileNotFound);
    return kSeFileNotFound;
  }
  if (S_ISREG(st.st_mode) && ::access(p->c_str(), X_OK) == 0) {
    // A program: started with its parameters, split as Windows splits a command line.
    std::vector<std::string> argv{text::ansiToUtf8(*file)};
    if (parameters && !parameters->empty()) {
      std::vector<std::string> rest = splitCommandLine("x " + *parameters);
      for (size_t i = 1; i < rest.size(); ++i) argv.push_back(text::ansiToUtf8(rest[i]));
    }
    argv[0] = *p;
    SpawnOptions o;
    o.codePage = CodePage::Utf8;
    o.workingFolder = folder;
    SpawnResult r = spawnProcess(argv, o);
    setLastError(r.error);
    return r.started ? kStarted : r.error == kErrorBadFormat ? 11 : kSeFileNotFound;
  }
  return openWithDesktop(*p, folder);
}

// A text the path boundary refuses (a zero byte inside, see path.h) counts as none.
std::optional<std::string> textOrNull(DllArgs& a, size_t i) {
  if (a[i].isChar() && !acceptableName(a[i].str())) return std::nullopt;
  return a.text(i);
}

}  // namespace

void registerShell32() {
  addDllFunction("SHELL32", "ShellExecuteA", [](DllArgs& a) {
    return shellExecute(textOrNull(a, 1), textOrNull(a, 2), textOrNull(a, 3), textOrNull(a, 4));
  });
  addDllFunction("SHELL32", "IsUserAnAdmin", [](DllArgs&) { return int32_t(::geteuid() == 0 ? 1 : 0); });
  // The control panel and the end of the session are the desktop's; neither is done from here.
  addDllFunction("SHELL32", "Control_RunDLL", [](DllArgs&) { return int32_t(0); });
  addDllFunction("SHELL32", "SHExitWindowsEx", [](DllArgs&) {
    setLastError(kErrorAccessDenied);
    return int32_t(0);
  });
  addDllFunction("URL", "FileProtocolHandler", [](DllArgs& a) {
    return shellExecute(std::string("open"), textOrNull(a, 2), std::nullopt, std::nullopt);
  });
}

}  // namespace lk::win
