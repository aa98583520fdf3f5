#pragma once
// The registry: one file-backed hive per root, with Windows' rules and result codes.
//
// HKEY_CURRENT_USER lives in the user's configuration folder
// ($XDG_CONFIG_HOME/ledgerkit/registry/user.hive, else ~/.config/...);
// HKEY_LOCAL_MACHINE in a settable folder (LK_MACHINE_REGISTRY, else
// /var/lib/ledgerkit/registry), machine.hive. Other roots answer 6 (invalid handle).
//
// - Key and value names are text in the ANSI code page, compared ignoring case
//   and kept in the case they were created with. A key path is a name, never a
//   file path: "\" separates its keys, and every other character ("/", "..")
//   belongs to a key name. A key name has at most 255 characters, a value name
//   at most 16,383; longer names answer 87.
// - Values are typed (REG_SZ, REG_DWORD, ...) and hold their bytes as given.
//   Subkeys enumerate in name order, values in the order they were first set.
// - Views: a key may exist in both registry views (the default) or only in the
//   32-bit or the 64-bit one. An open without a view flag sees only keys of both
//   views; KEY_WOW64_32KEY (512) adds the 32-bit ones, KEY_WOW64_64KEY (256) the
//   64-bit ones. A handle opened in a view passes it on to opens below it.
// - Access: asking for a write right (set value, create subkey, delete, ...) on a
//   key marked read-only, or in a hive whose file the user may not write, answers
//   5; so does an operation that the handle's granted rights do not cover.
// - Every operation reads the hive afresh under a lock file, so several processes
//   share it; a change is written to a new file and renamed over the hive, so a
//   crash leaves the old content or the new one. A hive file that is damaged
//   (bad header, bad line, bad checksum, cut short) is refused with 1009 for every
//   operation and never written over; the user must repair or remove it.
// - The machine hive also answers, from the live system, "ComputerName" under
//   System\CurrentControlSet\Control\ComputerName\ComputerName and "ProductName"
//   under SOFTWARE\Microsoft\Windows NT\CurrentVersion (those keys are read-only).
//
// Result codes are Windows': 0 success, 2 no such key or value, 5 access denied,
// 6 invalid handle, 87 invalid parameter, 161 bad path, 234 more data,
// 259 no more items, 1009 damaged hive, 1018 key deleted. Thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

namespace lk::os::registry {

constexpr uint32_t kClassesRoot = 0x80000000u;
constexpr uint32_t kCurrentUser = 0x80000001u;
constexpr uint32_t kLocalMachine = 0x80000002u;

enum : uint32_t {
  kQueryValue = 0x0001,
  kSetValue = 0x0002,
  kCreateSubKey = 0x0004,
  kEnumerateSubKeys = 0x0008,
  kNotify = 0x0010,
  kCreateLink = 0x0020,
  kWow64_64Key = 0x0100,
  kWow64_32Key = 0x0200,
  kDelete = 0x10000,
  kReadControl = 0x20000,
  kWriteDac = 0x40000,
  kWriteOwner = 0x80000,
  kMaximumAllowed = 0x2000000,
  kRead = 0x20019,
  kWrite = 0x20006,
  kAllAccess = 0xF003F,
};

enum : uint32_t { kNone = 0, kSz = 1, kExpandSz = 2, kBinary = 3, kDword = 4, kMultiSz = 7, kQword = 11 };

enum class View : uint8_t { Both, Only32, Only64 };

constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;

// RegOpenKeyEx: `parent` is a root or an open key; an empty path opens the key itself.
uint32_t openKey(uint32_t parent, std::string_view path, uint32_t access, uint32_t& key);
// Opens the key, creating the missing keys on the way (in `view` when it is not Both).
uint32_t createKey(uint32_t parent, std::string_view path, uint32_t access, uint32_t& key, View view = View::Both);
uint32_t closeKey(uint32_t key);

struct ValueData {
  uint32_t type = kNone;
  std::string data;
};
// RegQueryValueEx: the value of that name ("" is the key's default value).
uint32_t queryValue(uint32_t key, std::string_view name, ValueData& out);
uint32_t setValue(uint32_t key, std::string_view name, uint32_t type, std::string_view data);
uint32_t deleteValue(uint32_t key, std::string_view name);
// The index-th value (from 0): its name and, when `out` is given, its data; 259 past the last.
uint32_t enumValue(uint32_t key, uint32_t index, std::string& name, ValueData* out = nullptr);
// The index-th subkey in name order; 259 past the last.
uint32_t enumKey(uint32_t key, uint32_t index, std::string& name);
// RegDeleteKey: deletes a key without subkeys (5 when it has some); "" deletes `key` itself.
uint32_t deleteKey(uint32_t key, std::string_view path);

// Marks a key read-only (or not); an administrator's act, not a Windows call.
uint32_t setKeyReadOnly(uint32_t root, std::string_view path, bool readOnly, View view = View::Both);

// The folders of the hives; "" goes back to the default.
void setUserHiveFolder(std::string folder);
void setMachineHiveFolder(std::string folder);
// The hive file of a root ("" for a root without one).
std::string hiveFile(uint32_t root);

}  // namespace lk::os::registry
