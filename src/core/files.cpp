/*
 * Takes file names apart and checks, copies, renames, deletes and prepares files and folders
 * through the runtime's functions and Windows wrappers. Names stay in ANSI between the steps: they
 * go to the Windows wrappers unchanged, but are converted to code page 852 for the runtime's file
 * functions and for messages, and listed names are converted back. The operations that touch the
 * disk first pass their names through safePath, and most then ask exists before acting. REMOVEDIR
 * calls itself for subfolders, and PREPAREFILEFORWRITING relies on DELETEFILE.
 */
#include "core/files.h"

#include <string>
#include <vector>

#include "core/support.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/functions/functions.h"
#include "host/macro/operators.h"
#include "host/text/text.h"
#include "host/value/compare.h"

namespace lk::core {

using namespace lk::literals;

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::string slashesAsBackslashes(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// Every `pair` replaced by its first character, in one left-to-right pass.
std::string collapseOnce(std::string_view s, char c) {
  std::string r;
  r.reserve(s.size());
  // A skipped twin is not looked at again, so a longer run is only shortened: two or one
  // separators leave one, three or four leave two.
  for (size_t i = 0; i < s.size(); ++i) {
    r += s[i];
    if (s[i] == c && i + 1 < s.size() && s[i + 1] == c) ++i;
  }
  return r;
}

std::string asciiLower(std::string_view s) {
  std::string r(s);
  // Only A to Z change, whatever the code page, which is enough for comparing the ftp prefixes.
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

// The start of the last path component.
size_t lastComponent(std::string_view s) {
  size_t sep = s.find_last_of("\\/");
  return sep == std::string_view::npos ? 0 : sep + 1;
}

std::string extensionOf(std::string_view name) {
  size_t from = lastComponent(name);
  size_t dot = name.rfind('.');
  // A dot before the last component belongs to a folder: "C:\v1.2\readme" has no extension.
  // Otherwise the last dot counts, so "a.tar.gz" gives "GZ", without the dot and in upper case.
  if (dot == std::string_view::npos || dot < from) return {};
  return text::upper(name.substr(dot + 1));
}

// The names are ANSI; the runtime's file functions read code page 852.
std::string oem(std::string_view ansi) { return text::ansiToCp852(ansi); }
std::string ansi(std::string_view cp852) { return text::cp852ToAnsi(cp852); }

bool logical(const Value& v) { return v.isLogic() && v.logic(); }

bool exists(const std::string& ansiName, const char* attributes = nullptr) {
  std::vector<Value> args{Value(oem(ansiName))};
  if (attributes) args.emplace_back(attributes);
  return logical(callFunction("FEXISTS", args));
}

bool windowsSays(const char* wrapper, std::vector<Value> args) {
  Value r = callFunction(wrapper, std::move(args));
  // The wrappers report success as a nonzero number; zero and any result that is not a number
  // count as failure.
  return r.isNum() && r.num() != 0;
}

// One entry of the runtime's DIRECTORY listing: its name (code page 852) and
// attribute letters ("D" folder, "L" symbolic link).
struct Entry {
  std::string name;
  std::string attributes;
  bool link() const { return attributes.find('L') != std::string::npos; }
};

std::vector<Entry> listing(const std::string& ansiMask, const char* attributes) {
  std::vector<Value> args{Value(oem(ansiMask))};
  if (attributes) args.emplace_back(attributes);
  Value rows = callFunction("DIRECTORY", args);
  std::vector<Entry> r;
  if (!rows.isArray()) return r;
  for (const Value& row : rows.arr()->items) {
    // Rows without a text name in the first column are passed over. The attributes are the fifth
    // column, and a shorter row gets none, so it does not count as a link.
    if (!row.isArray() || row.arr()->items.empty() || !row.arr()->items[0].isChar()) continue;
    const auto& items = row.arr()->items;
    r.push_back({items[0].str(), items.size() >= 5 && items[4].isChar() ? items[4].str() : std::string()});
  }
  return r;
}

// Whether a folder (after DIRECTORYNAME and SAFEPATH) may be emptied: not an
// empty name, not a root of the file system, a drive or a share, and nothing
// named through "..", which could climb to any of them.
bool removableFolder(std::string_view folder) {
  if (isEmpty(Value(folder))) return false;
  std::string_view rest = folder;
  // The number of real components a folder must have below its root marker. "C:\" has none and is
  // refused, while "C:\temp" has one and passes; "\\srv\share" has two of the three it needs and
  // is refused, while "\\srv\share\x" passes.
  size_t needed = 1;
  if (rest.size() >= 2 && isSeparator(rest[0]) && isSeparator(rest[1])) {
    rest.remove_prefix(2);
    needed = 3;  // server and share are the root of a share
  } else if (rest.size() >= 2 && rest[1] == ':') {
    rest.remove_prefix(2);
  }
  size_t components = 0;
  for (size_t at = 0; at <= rest.size();) {
    size_t end = rest.find_first_of("\\/", at);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view c = rest.substr(at, end - at);
    if (c == "..") return false;
    // Empty pieces from doubled or trailing separators and "." add no depth, so "C:\.\" still
    // counts as a root.
    if (!c.empty() && c != ".") ++components;
    at = end + 1;
  }
  return components >= needed;
}

// A symbolic link named by itself: the listing of the name alone has one row.
bool isLink(const std::string& ansiName) {
  for (const Entry& e : listing(ansiName, "DHL"))
    if (e.link()) return true;
  return false;
}

bool textArgs(const char* fn, Args a, size_t n) {
  // Stops at the first argument that is not text, so one call raises at most one error. The caller
  // then returns its own fallback value if the error block comes back.
  for (size_t i = 0; i < n; ++i)
    if (!a[i].isChar()) {
      argError(fn, a, n == 1 ? "expects a name" : "expects names");
      return false;
    }
  return true;
}

}  // namespace

std::string safePath(std::string_view path) {
  std::string prefix;
  std::string_view rest = path;
  std::string head = asciiLower(path.substr(0, 7));
  if (head.starts_with("ftp://")) {
    prefix = "ftp://";
    rest.remove_prefix(6);
  } else if (head.starts_with("ftps://")) {
    prefix = "ftps://";
    rest.remove_prefix(7);
  } else if (path.starts_with("//")) {
    prefix = "//";
    rest.remove_prefix(2);
  } else if (path.starts_with("\\\\")) {
    prefix = "\\\\";
    rest.remove_prefix(2);
  }
  return prefix + collapseOnce(collapseOnce(rest, '\\'), '/');
}

Value EXTENSION(Args a) {
  LK_FRAME("EXTENSION");
  if (isEmpty(a[0])) return Value("");
  if (!a[0].isChar()) return argError("EXTENSION", a, "expects a name");
  return Value(extensionOf(a[0].str()));
}

Value FILENAMEWITHOUTEXTENSION(Args a) {
  LK_FRAME("FILENAMEWITHOUTEXTENSION");
  if (!textArgs("FILENAMEWITHOUTEXTENSION", a, 1)) return Value("");
  const std::string& s = a[0].str();
  // Only the length of the extension is used, so the case of the rest is kept. The dot stays too:
  // "Raport.txt" gives "Raport.".
  return Value(s.substr(0, s.size() - extensionOf(s).size()));
}

Value PATH(Args a) {
  LK_FRAME("PATH");
  if (!textArgs("PATH", a, 1)) return Value("");
  const std::string& s = a[0].str();
  // The closing separator is part of the result: "C:\tmp\a.txt" gives "C:\tmp\", and a bare
  // "a.txt" gives an empty text.
  return Value(s.substr(0, lastComponent(s)));
}

Value FILENAME(Args a) {
  LK_FRAME("FILENAME");
  if (!textArgs("FILENAME", a, 1)) return Value("");
  std::string s = slashesAsBackslashes(a[0].str());
  return Value(s.substr(lastComponent(s)));
}

// Only turns slashes round and strips trailing separators; the last component is not removed.
// "C:/tmp//" gives "C:\tmp", "C:\" gives "C:", and a text of separators alone gives an empty one.
Value DIRECTORYNAME(Args a) {
  LK_FRAME("DIRECTORYNAME");
  if (!textArgs("DIRECTORYNAME", a, 1)) return Value("");
  std::string s = slashesAsBackslashes(a[0].str());
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return Value(std::move(s));
}

Value SAFEPATH(Args a) {
  LK_FRAME("SAFEPATH");
  if (!textArgs("SAFEPATH", a, 1)) return Value("");
  return Value(safePath(a[0].str()));
}

Value ISFTP(Args a) {
  LK_FRAME("ISFTP");
  if (isEmpty(a[0])) return Value(false);
  if (!a[0].isChar()) return argError("ISFTP", a, "expects a path");
  std::string head = asciiLower(std::string_view(a[0].str()).substr(0, 7));
  return Value(head.starts_with("ftp://") || head == "ftps://");
}

Value COPYFILE(Args a) {
  LK_FRAME("COPYFILE");
  if (!textArgs("COPYFILE", a, 2)) return Value(false);
  if (!(a[2].isNil() || a[2].isLogic())) return argError("COPYFILE", a, "expects a logical no-check flag");
  std::string source = safePath(a[0].str()), target = safePath(a[1].str());
  bool noCheck = logical(a[2]);
  // The no-check flag skips both this test and its message; a missing source then shows only as a
  // false result from the copy.
  if (!noCheck && !exists(source)) {
    LK_LINE();
    callFunction("NIEPOWODZENIE", {Value(std::string("Nie mogę odnaleźć pliku: "_852) + oem(source))});
    return Value(false);
  }
  // Whether an existing target is replaced is the Windows copy's business.
  LK_LINE();
  return Value(windowsSays("COPYFILEA", {Value(source), Value(target)}));
}

Value RENAMEFILE(Args a) {
  LK_FRAME("RENAMEFILE");
  if (!textArgs("RENAMEFILE", a, 2)) return {};
  std::string from = safePath(a[0].str()), to = safePath(a[1].str());
  // Moves only when the source is there and the target name is free. The caller gets NIL in every
  // case, so it must check the files itself to learn whether the move happened.
  if (exists(from) && !exists(to)) windowsSays("MOVEFILEA", {Value(from), Value(to)});
  return {};
}

Value DELETEFILE(Args a) {
  LK_FRAME("DELETEFILE");
  if (!textArgs("DELETEFILE", a, 1)) return {};
  std::string name = safePath(a[0].str());
  if (exists(name)) windowsSays("DELETEFILEA", {Value(name)});
  return {};
}

Value REMOVEREADONLYFLAG(Args a) {
  LK_FRAME("REMOVEREADONLYFLAG");
  if (!textArgs("REMOVEREADONLYFLAG", a, 1)) return {};
  std::string name = oem(safePath(a[0].str()));
  // A missing file has no attributes to change: nothing is read, nothing created.
  if (!logical(callFunction("FEXISTS", {Value(name), Value("DH")}))) return {};
  Value attributes = callFunction("FILEATTR", {Value(name)});
  if (!attributes.isNum() || attributes.num() < 0) return {};
  long long bits = attributes.intOr(0);
  // Bit 1 is the read-only attribute. It is known to be set here, so subtracting 1 clears it and
  // leaves the others alone: 33 becomes 32. Without the bit nothing is written.
  if (bits & 1) callFunction("SETFATTR", {Value(name), Value(bits - 1)});
  return {};
}

Value REMOVEDIR(Args a) {
  LK_FRAME("REMOVEDIR");
  if (!textArgs("REMOVEDIR", a, 1)) return {};
  if (!(a[1].isNil() || a[1].isChar())) return argError("REMOVEDIR", a, "expects a keep text");
  // Brought to code page 852 and lower case because the listed names it is compared with are in
  // that form. An empty keep text contains no name, so no file is kept.
  std::string keep = text::lower(oem(a[1].isNil() ? std::string() : a[1].str()));
  std::string folder = a[0].str();
  for (char& c : folder)
    if (c == '/') c = '\\';
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  folder = safePath(folder);
  // Must follow the clean-up above and come before anything is listed or deleted, since it judges
  // the final spelling of the folder and is what stops a root from being emptied.
  if (!removableFolder(folder)) return {};
  if (!exists(folder, "D")) return {};
  // A link goes itself; what it points to is never emptied.
  if (isLink(folder)) {
    windowsSays("REMOVEDIRECTORYA", {Value(folder), Value(0)});
    return {};
  }
  LK_LINE();
  for (const Entry& e : listing(folder + "\\*.*", "D")) {
    // With EXACT off every name beginning with "." counts as "." and is passed over.
    if (!ops::notEqual(Value(e.name), Value("..")) || !ops::notEqual(Value(e.name), Value("."))) continue;
    // The keep text is not passed on, so it covers only files directly in the folder first named;
    // subfolders are emptied without exceptions. The listed name is turned back to ANSI because
    // the inner call expects that.
    std::vector<Value> inner{Value(folder + "\\" + ansi(e.name))};
    REMOVEDIR(Args(inner));
  }
  LK_LINE();
  for (const Entry& e : listing(folder + "\\*.*", nullptr)) {
    // A substring test: the keep text "dane.txt;log.txt" keeps "e.txt" and "t" as well.
    if (keep.find(text::lower(e.name)) != std::string::npos) continue;
    windowsSays("DELETEFILEA", {Value(folder + "\\" + ansi(e.name))});
  }
  LK_LINE();
  // Windows removes only an empty folder, so this comes last, and a folder that still holds a kept
  // file stays. The outcome is not reported.
  windowsSays("REMOVEDIRECTORYA", {Value(folder), Value(0)});
  return {};
}

// Clears the way for a new file: asks before replacing, deletes the old one, then proves the place
// writable with a trial file. True means the caller may write; false means the user declined or a
// step failed, and a message is shown for the failures. The old contents may already be gone when
// the trial write fails.
Value PREPAREFILEFORWRITING(Args a) {
  LK_FRAME("PREPAREFILEFORWRITING");
  if (!textArgs("PREPAREFILEFORWRITING", a, 1)) return Value(false);
  std::string name = safePath(a[0].str());
  std::vector<Value> self{Value(name)};
  if (exists(name)) {
    LK_LINE();
    std::string question = "Plik " + oem(name) + std::string(" już istnieje. Czy chcesz zastąpić podany plik?"_852);
    if (!logical(callFunction("PYTANIE", {Value(question)}))) return Value(false);
  }
  // Does nothing for a missing file, so it needs no condition. DELETEFILE reports no result, which
  // is why existence is tested again right after it.
  DELETEFILE(Args(self));
  if (exists(name)) {
    LK_LINE();
    callFunction("NIEPOWODZENIE",
                 {Value("Najprawdopodobniej zasoby pliku " + oem(name) +
                        std::string(" są wykorzystywane przez inny program. Zamknij program, który wykorzystuje "
                                    "ten zasób lub spróbuj eksportować dane do innego pliku."_852))});
    return Value(false);
  }
  LK_LINE();
  // A one-byte trial file shows whether the folder can be written to; success is judged by the
  // file being there, not by what MEMOWRIT returns.
  callFunction("MEMOWRIT", {Value(oem(name)), Value(std::string(1, '\x01'))});
  if (!exists(name)) {
    callFunction("NIEPOWODZENIE", {Value("Nie mogę dokonać zapisu w podanej lokalizacji."_852)});
    return Value(false);
  }
  // Removes the trial file, so that its byte is not left for the caller to find.
  DELETEFILE(Args(self));
  return Value(true);
}

}  // namespace lk::core
