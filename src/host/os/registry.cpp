/*
 * Keeps each registry root as a tree of keys and values in one text file. Work on keys and values
 * runs in a short session: lock, load and check the file, find the key, act, and write the whole
 * tree back if something changed. A handle is a number standing for a root, a path and granted
 * rights, so no pointer into a tree outlives its session. Handles and folder settings are
 * process-wide and guarded by one mutex. A tree belongs to a single session, and the lock file
 * keeps other processes from changing the hive meanwhile.
 */
#include "host/os/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/os/os.h"
#include "host/text/text.h"

namespace lk::os::registry {
namespace {

// ---- the tree -------------------------------------------------------------

struct HValue {
  std::string name;
  uint32_t type = kNone;
  std::string data;
  bool live = false;  // from the running system, never written to the file
};

// Siblings may share a name when their views differ. Subkeys are held through unique_ptr, so an
// HKey* stays valid while the parent's vector grows; parse and openOrCreate rely on that.
struct HKey {
  std::string name;
  View view = View::Both;
  bool readOnly = false;
  // Set again on each load by addLiveValue and not saved, unlike readOnly, which is stored as the
  // flag "r".
  bool liveReadOnly = false;
  std::vector<HValue> values;
  std::vector<std::unique_ptr<HKey>> subkeys;  // in name order

  bool protectedKey() const { return readOnly || liveReadOnly; }
};

// Name comparison and name order both go through this form. The ANSI bytes become UTF-8 first, so
// letters outside ASCII are folded as characters and not as single bytes.
std::string caseKey(std::string_view ansi) { return text::utf8CaseKey(text::ansiToUtf8(ansi)); }

// Asking with View::Both does not mean "all keys": both tests are then the same, and a key of one
// view stays hidden.
bool visible(const HKey& k, View view) { return k.view == View::Both || k.view == view; }

// A key of both views wins over one of the asked view, so the scan goes on after a view-specific
// match in case a shared key follows.
HKey* child(HKey& parent, std::string_view name, View view) {
  std::string key = caseKey(name);
  HKey* found = nullptr;
  for (auto& s : parent.subkeys) {
    if (!visible(*s, view) || caseKey(s->name) != key) continue;
    if (s->view == View::Both) return s.get();
    found = s.get();
  }
  return found;
}

// Inserts before the first sibling with a greater name, which keeps the order enumKey relies on.
// It does not look for duplicates, so callers try child() first.
HKey* addChild(HKey& parent, std::string_view name, View view) {
  auto k = std::make_unique<HKey>();
  k->name = std::string(name);
  k->view = view;
  std::string key = caseKey(name);
  auto pos = std::find_if(parent.subkeys.begin(), parent.subkeys.end(),
                          [&](const std::unique_ptr<HKey>& s) { return caseKey(s->name) > key; });
  return parent.subkeys.insert(pos, std::move(k))->get();
}

// The pointer goes into the values vector and is good only until a value is added or erased.
HValue* findValue(HKey& k, std::string_view name) {
  std::string key = caseKey(name);
  for (HValue& v : k.values)
    if (caseKey(v.name) == key) return &v;
  return nullptr;
}

// ---- the file -------------------------------------------------------------

constexpr std::string_view kMagic = "LKHIVE 1\n";

// The common reflected CRC-32: the text "123456789" gives cbf43926. The table is built once, on
// the first call, and the language makes that initialisation thread-safe.
uint32_t crc32(std::string_view s) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (char ch : s) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

const char* kHex = "0123456789abcdef";

// Blanks and line ends are escaped because they separate fields and records. The leading ":" keeps
// an empty name a visible field: "Run Once" becomes ":Run%20Once" and "" becomes ":".
std::string escape(std::string_view s) {
  std::string out = ":";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reverses escape() and refuses a missing ":", a cut-off "%" sequence and upper-case hex digits.
// On false, `out` may hold part of the text.
bool unescape(std::string_view s, std::string& out) {
  if (s.empty() || s[0] != ':') return false;
  out.clear();
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside the text: in ":%4" the "%" is at 1 and the size is 3, so 3 >= 3
    // refuses it, while ":%41" passes and gives "A".
    if (i + 2 >= s.size()) return false;
    int h = hexDigit(s[i + 1]), l = hexDigit(s[i + 2]);
    if (h < 0 || l < 0) return false;
    out += char(h << 4 | l);
    i += 2;
  }
  return true;
}

// Value data is plain hex after the ":", so ":4142" gives "AB", ":" gives empty data, and an odd
// number of digits is refused.
bool unhex(std::string_view s, std::string& out) {
  if (s.empty() || s[0] != ':' || (s.size() - 1) % 2) return false;
  out.clear();
  out.reserve((s.size() - 1) / 2);
  for (size_t i = 1; i < s.size(); i += 2) {
    int h = hexDigit(s[i]), l = hexDigit(s[i + 1]);
    if (h < 0 || l < 0) return false;
    out += char(h << 4 | l);
  }
  return true;
}

// Writes a key, its values, then its subkeys. Nesting is shown only by the depth number, so
// parse() depends on this order: a value belongs to the key line before it, and a child follows
// its parent.
void writeKey(const HKey& k, int depth, std::string& out) {
  std::string flags;
  if (k.readOnly) flags += 'r';
  if (k.view == View::Only32) flags += '3';
  if (k.view == View::Only64) flags += '6';
  if (flags.empty()) flags = "-";
  out += "K " + std::to_string(depth) + " " + flags + " " + escape(k.name) + "\n";
  for (const HValue& v : k.values) {
    if (v.live) continue;
    out += "V " + std::to_string(v.type) + " " + escape(v.name) + " :";
    for (char ch : v.data) {
      auto c = static_cast<unsigned char>(ch);
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    out += "\n";
  }
  for (const auto& s : k.subkeys) writeKey(*s, depth + 1, out);
}

std::string serialise(const HKey& root) {
  std::string out(kMagic);
  writeKey(root, 0, out);
  char end[32];
  // The checksum covers everything before this line, the header included. Eight padded digits fix
  // the line at 13 bytes (4 + 8 + the line end), the length parse() demands.
  std::snprintf(end, sizeof end, "END %08x\n", crc32(out));
  return out + end;
}

// The pieces point into `line`, so its text must outlive them. A doubled blank gives an empty
// field; a blank at the end gives none.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> f;
  size_t i = 0;
  while (i < line.size()) {
    size_t e = line.find(' ', i);
    if (e == std::string_view::npos) e = line.size();
    f.push_back(line.substr(i, e - i));
    i = e + 1;
  }
  return f;
}

// Twelve digits at most keep the sum far below the limit of the type, so it cannot overflow.
// Callers check their own narrower range.
bool parseNumber(std::string_view s, unsigned long long& out) {
  if (s.empty() || s.size() > 12) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + unsigned(c - '0');
  }
  return true;
}

// The tree of a hive file's content; false when the content is damaged.
bool parse(std::string_view content, HKey& root) {
  // Header, end line and checksum are checked before any record is read, so a file cut short is
  // refused early.
  if (content.substr(0, kMagic.size()) != kMagic) return false;
  // Searching from the back finds the last end line. The text "END " cannot come from a name, as
  // blanks in names are escaped.
  size_t endPos = content.rfind("END ");
  if (endPos == std::string_view::npos || endPos == 0 || content[endPos - 1] != '\n') return false;
  std::string_view endLine = content.substr(endPos);
  if (endLine.size() != 13 || endLine.back() != '\n') return false;
  char want[16];
  std::snprintf(want, sizeof want, "%08x", crc32(content.substr(0, endPos)));
  if (endLine.substr(4, 8) != want) return false;

  // stack[d] is the latest key at depth d. After keys at depths 0, 1 and 2 it holds three; a next
  // key at depth 1 cuts it to one, leaving the root on top as the parent.
  std::vector<HKey*> stack;
  size_t i = kMagic.size();
  while (i < endPos) {
    size_t e = content.find('\n', i);
    if (e == std::string_view::npos || e > endPos) return false;
    std::vector<std::string_view> f = fields(content.substr(i, e - i));
    i = e + 1;
    if (f.size() == 4 && f[0] == "K") {
      unsigned long long depth;
      std::string name;
      if (!parseNumber(f[1], depth) || !unescape(f[3], name)) return false;
      HKey* k;
      if (depth == 0) {
        // A second key at depth 0 would be a second root.
        if (!stack.empty()) return false;
        k = &root;
      } else {
        // A key may go at most one level deeper than the key before it; otherwise it would have no
        // parent.
        if (depth > stack.size()) return false;
        stack.resize(depth);
        HKey& parent = *stack.back();
        if (name.empty() || name.size() > kMaxKeyName || name.find('\\') != std::string::npos) return false;
        auto nk = std::make_unique<HKey>();
        k = nk.get();
        parent.subkeys.push_back(std::move(nk));
      }
      k->name = name;
      for (char c : f[2]) {
        if (c == 'r') k->readOnly = true;
        else if (c == '3') k->view = View::Only32;
        else if (c == '6') k->view = View::Only64;
        else if (c != '-') return false;
      }
      stack.push_back(k);
    } else if (f.size() == 4 && f[0] == "V") {
      if (stack.empty()) return false;
      unsigned long long type;
      HValue v;
      if (!parseNumber(f[1], type) || type > 0xFFFFFFFFull || !unescape(f[2], v.name) || !unhex(f[3], v.data)) return false;
      if (v.name.size() > kMaxValueName) return false;
      v.type = uint32_t(type);
      stack.back()->values.push_back(std::move(v));
    } else {
      return false;
    }
  }
  if (stack.empty()) return false;
  // Keep the name order however the file was written.
  std::vector<HKey*> all{&root};
  while (!all.empty()) {
    HKey* k = all.back();
    all.pop_back();
    // Name order is restored here because addChild finds its insert position by it. The stable
    // sort leaves keys of equal name but different view in file order.
    std::stable_sort(k->subkeys.begin(), k->subkeys.end(),
                     [](const auto& a, const auto& b) { return caseKey(a->name) < caseKey(b->name); });
    for (auto& s : k->subkeys) all.push_back(s.get());
  }
  return true;
}

// ---- roots, folders, handles ---------------------------------------------

struct OpenKey {
  uint32_t root = 0;
  std::vector<std::pair<std::string, View>> path;  // each key's name and view, from the root down
  // The view for looking up keys below this handle; the views inside `path` are those of the keys
  // themselves.
  View view = View::Both;
  // For an opened key kMaximumAllowed is replaced by the rights it came to, so that bit remains
  // only on root handles.
  uint32_t access = 0;
};

// The mutex is not recursive, and folderOf, resolveHandle and newHandle each take it, so none of
// them may be called while it is held.
struct State {
  std::mutex mutex;
  std::string userFolder, machineFolder;
  std::map<uint32_t, OpenKey> handles;
  uint32_t next = 0x1000;
};
State& state() {
  static State* s = new State;  // never destroyed: keys may be closed until the process ends
  return *s;
}

// A folder that was set wins over the environment. XDG_CONFIG_HOME counts only as an absolute
// path; otherwise HOME is used, so "/home/u" gives "/home/u/.config/ledgerkit/registry". An
// unknown root gives "".
std::string folderOf(uint32_t root) {
  State& s = state();
  std::string f;
  {
    std::lock_guard lock(s.mutex);
    f = root == kCurrentUser ? s.userFolder : root == kLocalMachine ? s.machineFolder : std::string();
  }
  if (!f.empty()) return f;
  if (root == kCurrentUser) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/ledgerkit/registry";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.config/ledgerkit/registry";
  }
  if (root == kLocalMachine) {
    const char* env = std::getenv("LK_MACHINE_REGISTRY");
    return env && *env ? std::string(env) : std::string("/var/lib/ledgerkit/registry");
  }
  return {};
}

bool knownRoot(uint32_t root) { return root == kCurrentUser || root == kLocalMachine; }

// Asking for any of these makes an open check for write access. kReadControl is left out because
// kRead contains it, and a plain read would otherwise count as a write.
constexpr uint32_t kWriteRights = kSetValue | kCreateSubKey | kCreateLink | kDelete | kWriteDac | kWriteOwner;

// The 32-bit flag wins when both are given; without a flag the parent handle's view goes on.
View viewOf(uint32_t access, View inherited) {
  if (access & kWow64_32Key) return View::Only32;
  if (access & kWow64_64Key) return View::Only64;
  return inherited;
}

// Splits a key path; false for an empty component (a leading or doubled "\").
bool splitPath(std::string_view path, std::vector<std::string>& out, uint32_t& error) {
  out.clear();
  // One "\" at the end is accepted: "A\B\" gives A and B, and "\" alone names the key itself, as
  // "" does. A second one at the end leaves an empty component and answers 161.
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return true;
  size_t i = 0;
  for (;;) {
    size_t e = path.find('\\', i);
    std::string_view c = path.substr(i, e == std::string_view::npos ? std::string_view::npos : e - i);
    if (c.empty()) {
      error = kErrorBadPathname;
      return false;
    }
    if (c.size() > kMaxKeyName) {
      error = kErrorInvalidParameter;
      return false;
    }
    out.emplace_back(c);
    if (e == std::string_view::npos) return true;
    i = e + 1;
  }
}

// What a handle stands for: a root (every right) or an open key.
bool resolveHandle(uint32_t h, OpenKey& out) {
  if (knownRoot(h)) {
    out = OpenKey{h, {}, View::Both, kAllAccess | kMaximumAllowed};
    return true;
  }
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.handles.find(h);
  if (it == s.handles.end()) return false;
  // A copy is handed out so that the mutex is not held during file work. A handle closed meanwhile
  // does not disturb an operation already past this point.
  out = it->second;
  return true;
}

// ---- one hive session -----------------------------------------------------

void addLiveValue(HKey& root, std::initializer_list<const char*> path, const char* name, const std::string& utf8) {
  // An empty fact adds nothing: neither the keys on the path nor the read-only mark.
  if (utf8.empty()) return;
  HKey* k = &root;
  for (const char* c : path) {
    HKey* n = child(*k, c, View::Both);
    k = n ? n : addChild(*k, c, View::Both);
  }
  // Only the last key of the path is protected; the keys above it still accept changes.
  k->liveReadOnly = true;
  std::string data = text::utf8ToAnsi(utf8);
  // The stored string includes its ending NUL, as Windows programs usually store REG_SZ data.
  data.push_back('\0');
  if (HValue* v = findValue(*k, name)) {
    v->type = kSz;
    v->data = data;
    v->live = true;
  } else {
    k->values.push_back(HValue{name, kSz, data, true});
  }
}

// One load of a hive. Call open() first and use the tree only if it gives 0. The lock lasts until
// the destructor, so a write session's load, change and save are one step for other processes
// using the same lock.
class Session {
 public:
  Session(uint32_t root, bool write) : root_(root), write_(write) {}
  ~Session() {
    if (lockFd_ >= 0) {
      ::flock(lockFd_, LOCK_UN);
      ::close(lockFd_);
    }
  }

  // Loads the hive; 0, or the code to answer (damaged 1009, cannot lock).
  uint32_t open() {
    folder_ = folderOf(root_);
    file_ = folder_ + (root_ == kCurrentUser ? "/user.hive" : "/machine.hive");
    struct stat st;
    bool folderThere = ::stat(folder_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // Only a write session makes the folder. For a read, a missing folder simply means an empty
    // hive.
    if (write_ && !folderThere) {
      if (!makeFolders(folder_, root_ == kCurrentUser ? 0700 : 0755)) return windowsError(errno);
      folderThere = true;
    }
    if (folderThere) {
      // The lock is on a file of its own because saving renames a new file over the hive; a lock
      // on the hive would stay with the replaced file.
      std::string lockFile = folder_ + (root_ == kCurrentUser ? "/user.hive.lock" : "/machine.hive.lock");
      lockFd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      // A lock file that this user may not write can still be locked through a read-only
      // descriptor.
      if (lockFd_ < 0) lockFd_ = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
      if (lockFd_ >= 0) {
        // Readers share the lock and a writer holds it alone. A signal can interrupt the wait, so
        // it is tried again.
        while (::flock(lockFd_, write_ ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
        }
      } else if (write_) {
        return windowsError(errno);
      }
    }
    // A damaged file ends the session here, before any save could replace it. A file that does not
    // exist yet leaves the tree empty and is no error.
    if (auto content = readFile(file_)) {
      if (!parse(*content, tree_)) return kErrorBadDb;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return windowsError(errno);
    }
    if (root_ == kLocalMachine) {
      SystemFacts f = systemFacts();
      addLiveValue(tree_, {"System", "CurrentControlSet", "Control", "ComputerName", "ComputerName"}, "ComputerName",
                   f.computerName);
      addLiveValue(tree_, {"SOFTWARE", "Microsoft", "Windows NT", "CurrentVersion"}, "ProductName", f.productName);
    }
    return 0;
  }

  // Whether the user may change the hive at all.
  bool writable() const {
    struct stat st;
    // Saving makes a new file in the folder and renames it, so the folder must be writable as well
    // as the hive file.
    if (::stat(file_.c_str(), &st) == 0) return ::access(file_.c_str(), W_OK) == 0 && ::access(folder_.c_str(), W_OK) == 0;
    if (::stat(folder_.c_str(), &st) == 0) return ::access(folder_.c_str(), W_OK) == 0;
    // No folder yet: writable when it can be made (the nearest existing parent is writable).
    std::string p = folder_;
    // Reached by read sessions, since a write session has already made the folder. It climbs one
    // level at a time, from "/var/lib/ledgerkit/registry" to "/var/lib/ledgerkit" to "/var/lib",
    // and the first folder that exists decides.
    while (!p.empty()) {
      size_t slash = p.find_last_of('/');
      p = slash == 0 ? "/" : slash == std::string::npos ? std::string() : p.substr(0, slash);
      if (p.empty()) return false;
      if (::stat(p.c_str(), &st) == 0) return ::access(p.c_str(), W_OK) == 0;
      if (p == "/") return false;
    }
    return false;
  }

  // Needs a session opened for writing: the exclusive lock keeps two writers from overwriting each
  // other's changes. The user hive is private to its owner, while the machine hive may be read by
  // others.
  uint32_t save() {
    if (!writeFileAtomic(file_, serialise(tree_), true, root_ == kCurrentUser ? 0600 : 0644)) return windowsError(errno);
    removeStaleTemporaries();
    return 0;
  }

  // A writer killed between writing and renaming leaves its temporary file; the
  // next writer (holding the lock) removes those of processes that have ended.
  void removeStaleTemporaries() {
    std::string prefix = file_.substr(file_.find_last_of('/') + 1) + ".tmp";
    DIR* d = ::opendir(folder_.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.compare(0, prefix.size(), prefix) != 0) continue;
      // The process number follows the prefix: "user.hive.tmp1234" gives 1234. A name without a
      // number gives 0 and is left alone.
      pid_t pid = pid_t(std::atol(n.c_str() + prefix.size()));
      // Signal 0 only tests whether the process exists. ESRCH alone means it has ended; EPERM
      // means it runs under another user, so its file stays.
      if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) ::unlink((folder_ + "/" + n).c_str());
    }
    ::closedir(d);
  }

  HKey& tree() { return tree_; }

  // The key an open handle names, or nullptr (the key has been deleted).
  HKey* find(const std::vector<std::pair<std::string, View>>& path) {
    // Unlike child(), this wants the exact view recorded at open time, so a handle does not slip
    // to a key of the same name in another view.
    HKey* k = &tree_;
    for (const auto& [name, view] : path) {
      HKey* next = nullptr;
      std::string key = caseKey(name);
      for (auto& s : k->subkeys)
        if (s->view == view && caseKey(s->name) == key) next = s.get();
      if (!next) return nullptr;
      k = next;
    }
    return k;
  }

 private:
  uint32_t root_;
  bool write_;
  std::string folder_, file_;
  int lockFd_ = -1;
  HKey tree_;
};

uint32_t newHandle(OpenKey k) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  uint32_t h = s.next;
  // Numbers rise by 4 and start again before 0x7FFFFFF0, so no handle can equal a root, which
  // begin at 0x80000000.
  s.next += 4;
  if (s.next >= 0x7FFFFFF0u) s.next = 0x1000;
  s.handles[h] = std::move(k);
  return h;
}

// Walks down from the parent's key, adding missing keys to the loaded tree only. The file is
// written once, after the access checks, and the handle is made last, so a refused call leaves
// `key` 0 and the hive as it was.
uint32_t openOrCreate(uint32_t parent, std::string_view path, uint32_t access, uint32_t& key, bool create, View createView) {
  key = 0;
  OpenKey base;
  if (!resolveHandle(parent, base)) return kErrorInvalidHandle;
  std::vector<std::string> parts;
  uint32_t err = 0;
  if (!splitPath(path, parts, err)) return err;
  View view = viewOf(access, base.view);
  // Creating takes the exclusive lock even if every key turns out to exist, as that is known only
  // after loading.
  Session s(base.root, create);
  if (uint32_t r = s.open()) return r;
  HKey* k = s.find(base.path);
  if (!k) return kErrorKeyDeleted;
  OpenKey result{base.root, base.path, view, access};
  bool changed = false;
  for (const std::string& c : parts) {
    HKey* n = child(*k, c, view);
    if (!n) {
      if (!create) return kErrorFileNotFound;
      // Tested before each new key, so a read-only key takes no new subkeys.
      if (k->protectedKey() || !s.writable()) return kErrorAccessDenied;
      n = addChild(*k, c, createView == View::Both ? View::Both : createView);
      changed = true;
    }
    // Records the found key's own name and view, not the requested ones, because find() compares
    // the view exactly.
    result.path.emplace_back(n->name, n->view);
    k = n;
  }
  // Only the last key of the path decides here; a read-only mark on a key above it is not
  // inherited.
  bool wantsWrite = (access & kWriteRights) != 0;
  if (access & kMaximumAllowed) {
    // A request for the maximum is cut down instead of refused: on a read-only key it gives read
    // rights alone.
    result.access = kRead | ((k->protectedKey() || !s.writable()) ? 0 : kWrite | kDelete);
  } else if (wantsWrite && (k->protectedKey() || !s.writable())) {
    return kErrorAccessDenied;
  }
  if (changed)
    if (uint32_t r = s.save()) return r;
  key = newHandle(std::move(result));
  return 0;
}

// Runs `body` on the key of an open handle, checking the right it needs.
template <class F>
uint32_t onKey(uint32_t h, uint32_t right, bool write, F&& body) {
  OpenKey k;
  if (!resolveHandle(h, k)) return kErrorInvalidHandle;
  // All bits of `right` must be granted. This comes before loading, so a handle lacking the right
  // answers 5 even if the hive is damaged.
  if ((k.access & right) != right && !(k.access & kMaximumAllowed)) return kErrorAccessDenied;
  Session s(k.root, write);
  if (uint32_t r = s.open()) return r;
  HKey* key = s.find(k.path);
  if (!key) return kErrorKeyDeleted;
  // Checked again on each write, so marking a key read-only also stops handles that were opened
  // earlier with write rights.
  if (write && (key->protectedKey() || !s.writable())) return kErrorAccessDenied;
  bool changed = false;
  uint32_t r = body(*key, changed, s);
  // The body sets `changed` itself; an error code or an unset flag leaves the file untouched. The
  // key pointer it receives ends with the session.
  if (r == 0 && changed) r = s.save();
  return r;
}

}  // namespace

uint32_t openKey(uint32_t parent, std::string_view path, uint32_t access, uint32_t& key) {
  return openOrCreate(parent, path, access, key, false, View::Both);
}

uint32_t createKey(uint32_t parent, std::string_view path, uint32_t access, uint32_t& key, View view) {
  return openOrCreate(parent, path, access, key, true, view);
}

uint32_t closeKey(uint32_t key) {
  // Closing a root succeeds and does nothing.
  if (knownRoot(key) || key == kClassesRoot) return 0;
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.handles.erase(key) ? 0u : uint32_t(kErrorInvalidHandle);
}

uint32_t queryValue(uint32_t key, std::string_view name, ValueData& out) {
  return onKey(key, kQueryValue, false, [&](HKey& k, bool&, Session&) -> uint32_t {
    HValue* v = findValue(k, name);
    if (!v) return kErrorFileNotFound;
    out.type = v->type;
    out.data = v->data;
    return 0;
  });
}

// The type and the bytes are stored without checking one against the other. An existing value
// keeps its place and the spelling of its name; a new one goes to the end, which gives the
// enumeration order.
uint32_t setValue(uint32_t key, std::string_view name, uint32_t type, std::string_view data) {
  if (name.size() > kMaxValueName) return kErrorInvalidParameter;
  return onKey(key, kSetValue, true, [&](HKey& k, bool& changed, Session&) -> uint32_t {
    if (HValue* v = findValue(k, name)) {
      v->type = type;
      v->data = std::string(data);
      v->live = false;
    } else {
      k.values.push_back(HValue{std::string(name), type, std::string(data), false});
    }
    changed = true;
    return 0;
  });
}

uint32_t deleteValue(uint32_t key, std::string_view name) {
  return onKey(key, kSetValue, true, [&](HKey& k, bool& changed, Session&) -> uint32_t {
    std::string ck = caseKey(name);
    auto it = std::find_if(k.values.begin(), k.values.end(), [&](const HValue& v) { return caseKey(v.name) == ck; });
    // A live value cannot be deleted, as the next load would add it again.
    if (it == k.values.end() || it->live) return it == k.values.end() ? kErrorFileNotFound : kErrorAccessDenied;
    k.values.erase(it);
    changed = true;
    return 0;
  });
}

// Each call loads the hive anew, so the index refers to its present content. After deleting the
// first of a, b, c, index 1 is c and b would be skipped; delete from the last index down instead.
uint32_t enumValue(uint32_t key, uint32_t index, std::string& name, ValueData* out) {
  return onKey(key, kQueryValue, false, [&](HKey& k, bool&, Session&) -> uint32_t {
    if (index >= k.values.size()) return kErrorNoMoreItems;
    const HValue& v = k.values[index];
    name = v.name;
    if (out) {
      out->type = v.type;
      out->data = v.data;
    }
    return 0;
  });
}

uint32_t enumKey(uint32_t key, uint32_t index, std::string& name) {
  OpenKey ok;
  if (!resolveHandle(key, ok)) return kErrorInvalidHandle;
  // The handle is resolved here as well because onKey does not pass its view to the body.
  View view = ok.view;
  return onKey(key, kEnumerateSubKeys, false, [&](HKey& k, bool&, Session&) -> uint32_t {
    uint32_t n = 0;
    for (auto& s : k.subkeys) {
      if (!visible(*s, view)) continue;
      // Only visible keys are counted: with A and C in both views and B in the 32-bit one, index 1
      // is C for a handle without a view.
      if (n++ == index) {
        name = s->name;
        return 0;
      }
    }
    return kErrorNoMoreItems;
  });
}

uint32_t deleteKey(uint32_t key, std::string_view path) {
  OpenKey base;
  if (!resolveHandle(key, base)) return kErrorInvalidHandle;
  std::vector<std::string> parts;
  uint32_t err = 0;
  if (!splitPath(path, parts, err)) return err;
  Session s(base.root, true);
  if (uint32_t r = s.open()) return r;
  HKey* parent = nullptr;
  HKey* k = s.find(base.path);
  if (!k) return kErrorKeyDeleted;
  if (parts.empty()) {
    if (base.path.empty()) return kErrorAccessDenied;  // a root stays
    // To delete the handle's own key, its parent is found by dropping the last step of the
    // recorded path.
    auto up = base.path;
    up.pop_back();
    parent = s.find(up);
  } else {
    for (const std::string& c : parts) {
      parent = k;
      k = child(*k, c, base.view);
      if (!k) return kErrorFileNotFound;
    }
  }
  if (!parent) return kErrorKeyDeleted;
  // Subkeys of every view count, so a key can be refused for subkeys that this handle does not
  // see.
  if (!k->subkeys.empty() || k->protectedKey() || !s.writable()) return kErrorAccessDenied;
  // Matches by address, since a sibling in another view may have the same name. Erasing frees the
  // key, so `k` must not be used afterwards.
  auto it = std::find_if(parent->subkeys.begin(), parent->subkeys.end(), [&](const auto& p) { return p.get() == k; });
  parent->subkeys.erase(it);
  return s.save();
}

// Does not go through onKey, which refuses writes to a read-only key and so could never clear the
// mark. An empty path marks the root, and subkeys are not affected.
uint32_t setKeyReadOnly(uint32_t root, std::string_view path, bool readOnly, View view) {
  if (!knownRoot(root)) return kErrorInvalidHandle;
  std::vector<std::string> parts;
  uint32_t err = 0;
  if (!splitPath(path, parts, err)) return err;
  Session s(root, true);
  if (uint32_t r = s.open()) return r;
  HKey* k = &s.tree();
  for (const std::string& c : parts) {
    k = child(*k, c, view);
    if (!k) return kErrorFileNotFound;
  }
  k->readOnly = readOnly;
  return s.save();
}

// Takes effect from the next session. Open handles hold only a root and a path, so they are then
// looked up in the hive of the new folder.
void setUserHiveFolder(std::string folder) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.userFolder = std::move(folder);
}

void setMachineHiveFolder(std::string folder) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.machineFolder = std::move(folder);
}

// Only builds the path; the file need not exist.
std::string hiveFile(uint32_t root) {
  if (!knownRoot(root)) return {};
  return folderOf(root) + (root == kCurrentUser ? "/user.hive" : "/machine.hive");
}

}  // namespace lk::os::registry
