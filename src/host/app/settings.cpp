// Ustawienia and its INI files.

#include "host/app/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "host/app/internal.h"
#include "host/builtins/builtins.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/os/os.h"
#include "host/os/path.h"
#include "host/text/text.h"
#include "host/value/raise.h"

namespace lk::app {
namespace {

// Settings files are held in memory as a list of lines, edited there and written back whole.
// Ustawienia turns a name into a path and loads the file into a PlikIni object, where parseLine
// sorts each line into header, entry or other. browse, get, update and clear walk that list under
// the same section rules. update marks the entries it touches, and text() rebuilds just those,
// giving the rest back from raw. Edits stay in the object until save is called. The one state
// shared between objects is the folder override, guarded by the mutex.
std::mutex gMutex;
std::string gFolder;

// ---- the format ------------------------------------------------------------

struct Line {
  // Other covers blank lines, comments and text without an unescaped "="; such lines are kept so
  // that save can write them back, but no lookup sees them.
  enum class Kind { Other, Header, Entry };
  Kind kind = Kind::Other;
  std::string raw;      // as read (852), written back while unchanged
  std::string name;     // Header: the section's name
  std::string key, value;
  // Set when key and value no longer match raw; text() then ignores raw. An entry added by update
  // has an empty raw, so without this flag it would be written as a blank line.
  bool changed = false;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads an escaped stretch: unescaped blanks at both ends are dropped, escapes resolved.
std::string unescape(std::string_view s) {
  std::string out;
  size_t keep = 0;  // the length of `out` up to its last character that is no plain blank
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\' || i + 1 == s.size()) {
      out.push_back(c);
      if (!isBlank(c)) keep = out.size();
      continue;
    }
    char n = s[++i];
    if (n == 'r') out.push_back('\r');
    else if (n == 'n') out.push_back('\n');
    else if (n == 't') out.push_back('\t');
    else if (n == 'x' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      // "\x41" gives 4 * 16 + 1 = 65, one byte. Without two hex digits the branch is not taken,
      // and the x is kept without its backslash.
      out.push_back(char(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(n);
    }
    // Whatever came from an escape counts as content, blank or not: after "a\" and two spaces, the
    // first space is kept and the second, unescaped, is cut by the resize.
    keep = out.size();
  }
  out.resize(keep);
  return out;
}

// The inverse of unescape for one half of a line. A key needs more than a value: a bare "=" would
// end it early, and a leading ";", "#" or "[" could make parseLine take the line for a comment or
// a header. The value starts after the first unescaped "=", so these may stand in it bare.
std::string escape(std::string_view s, bool key) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Spaces inside the text survive parsing as they are; just the first and last would be
    // trimmed.
    bool edge = i == 0 || i + 1 == s.size();
    if (c == '\\') out += "\\\\";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      // The unsigned cast in the test matters: where char is signed, code page 852 letters from
      // 0x80 up would compare below 0x20 and be escaped too. Byte 0x1B becomes "\x1B", four
      // characters plus the terminator.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(c));
      out += buf;
    } else if (key && c == '=') out += "\\=";
    else if ((edge && c == ' ') || (key && i == 0 && (c == ';' || c == '#' || c == '['))) {
      out.push_back('\\');
      out.push_back(c);
    } else out.push_back(c);
  }
  return out;
}

// The position of the first "=" that no "\" escapes, or npos.
size_t separator(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    // Steps over the escaped character as well, so "a\=b=c" splits at index 4, the second "=".
    if (s[i] == '\\') ++i;
    else if (s[i] == '=') return i;
  }
  return std::string_view::npos;
}

// The kind is decided on the trimmed text, but key and value are cut from raw: trimming first
// would strip a final space that a backslash protects and leave the backslash bare.
Line parseLine(std::string raw) {
  Line l;
  std::string t = trimmed(raw);
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
    l.kind = Line::Kind::Header;
    l.name = trimmed(std::string_view(t).substr(1, t.size() - 2));
  } else if (!t.empty() && t[0] != ';' && t[0] != '#') {
    size_t eq = separator(raw);
    if (eq != std::string::npos) {
      l.kind = Line::Kind::Entry;
      l.key = unescape(std::string_view(raw).substr(0, eq));
      l.value = unescape(std::string_view(raw).substr(eq + 1));
    }
  }
  l.raw = std::move(raw);
  return l;
}

bool sameSection(std::string_view a, std::string_view b) { return text::upper(a) == text::upper(b); }

// ---- the INI file object ----------------------------------------------------

class IniFile : public Object {
 public:
  explicit IniFile(ClassDef* c) : Object(c) {}
  std::string path852;   // the file's name as the settings class gave it
  std::vector<Line> lines;
  bool crlf = false;
  bool bom = false;

  void load() {
    lines.clear();
    auto posix = os::posixPath(path852, os::CodePage::Cp852);
    std::optional<std::string> content = posix ? os::readFile(*posix) : std::nullopt;
    if (!content) return;  // a missing file is an empty one
    std::string_view c = *content;
    // The mark is cut off before parsing, or it would become part of the first line and hide a
    // header there.
    if (c.substr(0, 3) == "\xEF\xBB\xBF") {
      bom = true;
      c.remove_prefix(3);
    }
    crlf = c.find("\r\n") != std::string_view::npos;
    size_t start = 0;
    while (start < c.size()) {
      size_t end = c.find('\n', start);
      std::string_view line = c.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(parseLine(text::utf8ToCp852(line)));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  // Calls fn(index) for every entry line of the section, in file order.
  template <class F>
  void eachEntry(std::string_view section, F fn) const {
    // Lines before the first header belong to section "", so the scan for it starts inside. A
    // header just switches the flag, which lets a section split over several blocks read as one.
    bool inside = section.empty();
    for (size_t i = 0; i < lines.size(); ++i) {
      const Line& l = lines[i];
      if (l.kind == Line::Kind::Header) inside = sameSection(l.name, section);
      else if (inside && l.kind == Line::Kind::Entry && !fn(i)) return;
    }
  }

  // Gives the first match when a key is repeated; get and update both go through here, so they
  // agree on the line.
  std::optional<size_t> find(std::string_view section, std::string_view key) const {
    std::optional<size_t> at;
    eachEntry(section, [&](size_t i) {
      if (lines[i].key != key) return true;
      at = i;
      return false;
    });
    return at;
  }

  void update(std::string_view section, std::string key, std::string value) {
    if (auto i = find(section, key)) {
      lines[*i].value = std::move(value);
      lines[*i].changed = true;
      return;
    }
    Line l;
    l.kind = Line::Kind::Entry;
    l.key = std::move(key);
    l.value = std::move(value);
    l.changed = true;
    // After the last entry (or the header) of the section's last block.
    std::optional<size_t> after;
    // The same walk as eachEntry, but headers count too, so a section without entries still gives
    // a place to insert. With [A], x, a comment and [B] at 0 to 3, a new key of A goes in at index
    // 2, before the comment.
    bool inside = section.empty();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].kind == Line::Kind::Header) {
        inside = sameSection(lines[i].name, section);
        if (inside) after = i;
      } else if (inside && lines[i].kind == Line::Kind::Entry) {
        after = i;
      }
    }
    if (after) {
      lines.insert(lines.begin() + long(*after) + 1, std::move(l));
      return;
    }
    if (section.empty()) {
      // Section "" has no entry yet, so its first one goes to the very top, where no header can
      // claim it.
      lines.insert(lines.begin(), std::move(l));
      return;
    }
    if (!lines.empty() && !trimmed(lines.back().raw).empty()) lines.push_back(parseLine(""));
    // The header stays unmarked and is written from raw; with changed set, text() would write it
    // as an entry.
    Line h;
    h.kind = Line::Kind::Header;
    h.name = std::string(section);
    h.raw = "[" + h.name + "]";
    lines.push_back(std::move(h));
    lines.push_back(std::move(l));
  }

  void clear(std::string_view section) {
    std::vector<Line> kept;
    bool inside = section.empty();
    for (Line& l : lines) {
      if (l.kind == Line::Kind::Header) inside = sameSection(l.name, section);
      else if (inside && l.kind == Line::Kind::Entry) continue;
      kept.push_back(std::move(l));
    }
    lines = std::move(kept);
  }

  std::string text() const {
    std::string out = bom ? "\xEF\xBB\xBF" : "";
    const char* eol = crlf ? "\r\n" : "\n";
    for (const Line& l : lines) {
      std::string s = l.changed ? escape(l.key, true) + "=" + escape(l.value, false) : l.raw;
      out += text::cp852ToUtf8(s);
      out += eol;
    }
    return out;
  }
};

IniFile& ini(const Value& self) { return *nativeOf<IniFile>(self); }

// A section or key argument: a text; a section name must fit between "[" and "]" on one line.
bool badName(const char* op, Args a, size_t i, bool section) {
  const Value& v = a[i];
  bool bad = !v.isChar();
  if (!bad && section)
    for (char c : v.str())
      if (c == ']' || c == '\r' || c == '\n') bad = true;
  if (bad) argError(op, a, section ? "expects a section name (a text without \"]\" or line breaks)" : "expects a key text");
  return bad;
}

Value raiseWrite(const std::string& path852, int err) {
  return raiseFileWrite("PLIKINI", "Cannot write the settings file " + path852, path852, err, true);
}

// Worked out afresh on each call, so a change of the override, the variable or KatalogProgramu
// applies to the next name. An object already handed out keeps the path it got.
std::string folderOr852() {
  {
    std::lock_guard lock(gMutex);
    if (!gFolder.empty()) return gFolder;
  }
  if (const char* env = std::getenv("LK_SETTINGS_FOLDER"); env && *env) return text::utf8ToCp852(env);
  auto program = memvar::get("KatalogProgramu");
  std::string p = program && program->isChar() ? program->str() : std::string();
  return p + "\\Ustawienia";
}

// The override may be in POSIX form, so a folder ending in either separator gets no further
// backslash.
std::string plik(std::string_view name) {
  std::string folder = folderOr852();
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder + std::string(name);
}

void defineAll() {
  defineClass("PlikIni")
      .native<IniFile>()
      .method("browse", [](const Value& self, Args a) -> Value {
        if (badName("PLIKINI:BROWSE", a, 0, true)) return Value::array();
        IniFile& f = ini(self);
        std::vector<Value> keys;
        std::vector<std::string> seen;
        f.eachEntry(a[0].str(), [&](size_t i) {
          const std::string& k = f.lines[i].key;
          for (const std::string& s : seen)
            if (s == k) return true;
          seen.push_back(k);
          keys.push_back(Value(k));
          return true;
        });
        return Value::array(std::move(keys));
      })
      .method("get", [](const Value& self, Args a) -> Value {
        if (badName("PLIKINI:GET", a, 0, true) || badName("PLIKINI:GET", a, 1, false)) return Value("");
        IniFile& f = ini(self);
        auto i = f.find(a[0].str(), a[1].str());
        return Value(i ? f.lines[*i].value : std::string());
      })
      .method("clear", [](const Value& self, Args a) -> Value {
        if (badName("PLIKINI:CLEAR", a, 0, true)) return Value(false);
        ini(self).clear(a[0].str());
        return Value(true);
      })
      .method("update", [](const Value& self, Args a) -> Value {
        if (badName("PLIKINI:UPDATE", a, 0, true) || badName("PLIKINI:UPDATE", a, 1, false)) return Value(false);
        if (!a[2].isChar()) {
          argError("PLIKINI:UPDATE", a, "expects the value as a text");
          return Value(false);
        }
        ini(self).update(a[0].str(), a[1].str(), a[2].str());
        return Value(true);
      })
      .method("save", [](const Value& self, Args) -> Value {
        IniFile& f = ini(self);
        auto posix = os::posixPath(f.path852, os::CodePage::Cp852);
        if (!posix) return raiseWrite(f.path852, ENOENT);
        size_t slash = posix->find_last_of('/');
        // A folder that could not be made shows up as a failure of the write below.
        if (slash != std::string::npos && slash > 0) os::makeFolders(posix->substr(0, slash));
        // A file kept private (one holding a key) stays private when saved again.
        unsigned mode = os::fileMode(*posix).value_or(0644u);
        if (!os::writeFileAtomic(*posix, f.text(), true, mode)) return raiseWrite(f.path852, errno);
        return Value(true);
      });

  defineClass("Ustawienia")
      .classMethod("plik", [](const Value&, Args a) -> Value {
        if (!a[0].isChar()) return argError("USTAWIENIA:PLIK", a, "expects a file name");
        return Value(plik(a[0].str()));
      })
      .classMethod("ini", [](const Value&, Args a) -> Value {
        if (!a[0].isChar() || a[0].str().empty()) return argError("USTAWIENIA:INI", a, "expects the settings file's name");
        std::string name = a[0].str();
        // A dot counts as an extension just in the last part of the name: "a.d\kasa" becomes
        // "a.d\kasa.ini", while "kasa.cfg" stays as it is.
        size_t slash = name.find_last_of("\\/");
        if (name.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) name += ".ini";
        // The static_cast relies on PlikIni being registered with IniFile as its native class. The
        // path must be set before load, which reads it.
        auto obj = findClass("PlikIni")->allocate();
        IniFile& f = *static_cast<IniFile*>(obj.get());
        f.path852 = plik(name);
        f.load();
        return Value(obj);
      });
}

}  // namespace

void defineSettings() {
  static std::once_flag once;
  std::call_once(once, defineAll);
}

void setSettingsFolder(std::string folder852) {
  std::lock_guard lock(gMutex);
  gFolder = std::move(folder852);
}

std::string settingsFolder() { return folderOr852(); }

bool ownerOnly(std::string_view path852) {
  auto posix = os::posixPath(std::string(path852), os::CodePage::Cp852);
  std::optional<unsigned> mode = posix ? os::fileMode(*posix) : std::nullopt;
  // 077 masks the bits of group and others: 0600 & 077 is 0 and passes, 0640 & 077 is 040 and does
  // not.
  return !mode || (*mode & 077) == 0;
}

}  // namespace lk::app
