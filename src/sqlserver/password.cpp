// The password at rest: sealed (AES-256-GCM) under a key kept in a file of its
// own beside the settings file, so every reader of the settings who may read
// the key recovers the password, and nobody else does.

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/crypto/crypto.h"
#include "host/os/os.h"
#include "host/os/path.h"
#include "host/text/text.h"
#include "sqlserver/manager.h"

using namespace lk::literals;

namespace lk::sqlserver {
namespace {

// Marks the protected form; a stored value without it is clear text.
constexpr std::string_view kPrefix = "aes256gcm:";

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The key file's path in the runtime's form (code page 852).
std::string keyPath(const std::string& settings852) {
  if (const char* env = std::getenv("LK_SQLDB_KEY"); env && *env) return text::utf8ToCp852(env);
  size_t sep = settings852.find_last_of("\\/");
  std::string folder = sep == std::string::npos ? std::string() : settings852.substr(0, sep + 1);
  return folder + "SqlDb.key";
}

std::optional<std::string> posix(const std::string& path852) { return os::posixPath(path852, os::CodePage::Cp852); }

// The key in the file; nullopt when the file is missing (errno ENOENT) or
// unreadable. A file that holds no key raises.
std::optional<crypto::Bytes> readKey(const std::string& path852, bool& damaged) {
  damaged = false;
  std::optional<std::string> p = posix(path852);
  if (!p) {
    errno = ENOENT;
    return std::nullopt;
  }
  std::optional<std::string> content = os::readFile(*p);
  if (!content) return std::nullopt;
  std::string_view hex = *content;
  while (!hex.empty() && std::isspace(static_cast<unsigned char>(hex.back()))) hex.remove_suffix(1);
  std::optional<crypto::Bytes> key = crypto::fromHex(hex);
  if (!key || key->size() != crypto::kKeySize) {
    damaged = true;
    return std::nullopt;
  }
  return key;
}

std::string reason(int err) { return std::strerror(err); }

// The key for sealing: the file's, or a new one in a new file that only its
// owner may read until the settings file it belongs to is written.
std::optional<crypto::Bytes> keyForSealing(const std::string& settings852, bool& created) {
  std::string path = keyPath(settings852);
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool damaged = false;
    if (std::optional<crypto::Bytes> key = readKey(path, damaged)) return key;
    if (damaged) {
      raiseText(std::string("Plik klucza hasła SQL "_852) + quoted(path) + " jest uszkodzony");
      return std::nullopt;
    }
    if (errno != ENOENT) {
      raiseText(std::string("Nie można odczytać pliku klucza hasła SQL "_852) + quoted(path) + ": " + reason(errno));
      return std::nullopt;
    }
    crypto::Bytes key = crypto::generateKey();
    std::optional<std::string> p = posix(path);
    std::optional<unsigned> settingsMode;
    if (std::optional<std::string> s = posix(settings852)) settingsMode = os::fileMode(*s);
    unsigned mode = settingsMode ? (*settingsMode & 0666u) : 0600u;
    if (p && os::createFileExclusive(*p, crypto::toHex(key) + "\n", mode)) {
      created = true;
      return key;
    }
    if (!p || errno != EEXIST) {
      raiseText(std::string("Nie można utworzyć pliku klucza hasła SQL "_852) + quoted(path) + ": " +
                reason(p ? errno : ENOENT));
      return std::nullopt;
    }
    // Another process created it first: its key is the one.
  }
  raiseText(std::string("Nie można odczytać pliku klucza hasła SQL "_852) + quoted(path));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> protectPassword(const std::string& password, const std::string& settings852,
                                           bool& createdKey) {
  createdKey = false;
  if (password.empty()) return std::string();
  std::optional<crypto::Bytes> key = keyForSealing(settings852, createdKey);
  if (!key) return std::nullopt;
  return std::string(kPrefix) + crypto::toHex(crypto::seal(password, *key));
}

std::optional<std::string> revealPassword(const std::string& stored, const std::string& settings852) {
  if (stored.compare(0, kPrefix.size(), kPrefix) != 0) return stored;
  std::string path = keyPath(settings852);
  bool damaged = false;
  std::optional<crypto::Bytes> key = readKey(path, damaged);
  if (!key) {
    if (damaged)
      raiseText(std::string("Plik klucza hasła SQL "_852) + quoted(path) + " jest uszkodzony");
    else
      raiseText(std::string("Brak pliku klucza hasła SQL "_852) + quoted(path) + " (" + reason(errno) +
                std::string("): hasło z pliku ustawień "_852) + quoted(settings852) +
                std::string(" nie może zostać odczytane"_852));
    return std::nullopt;
  }
  std::optional<crypto::Bytes> sealed = crypto::fromHex(std::string_view(stored).substr(kPrefix.size()));
  std::optional<std::string> password = sealed ? crypto::open(*sealed, *key) : std::nullopt;
  if (!password) {
    raiseText(std::string("Hasło w pliku ustawień "_852) + quoted(settings852) +
              std::string(" nie pasuje do klucza "_852) + quoted(path) +
              std::string(" (inny klucz albo uszkodzony zapis)"_852));
    return std::nullopt;
  }
  return password;
}

void matchKeyPermissions(const std::string& settings852, bool createdKey) {
  if (!createdKey) return;
  std::optional<std::string> s = posix(settings852);
  std::optional<std::string> k = posix(keyPath(settings852));
  if (!s || !k) return;
  std::optional<unsigned> settingsMode = os::fileMode(*s);
  std::optional<unsigned> keyMode = os::fileMode(*k);
  // A new key is readable by exactly the settings file's readers.
  if (settingsMode && keyMode && *keyMode != (*settingsMode & 0666u)) os::setFileMode(*k, *settingsMode & 0666u);
}

}  // namespace lk::sqlserver
