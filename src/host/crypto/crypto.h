#pragma once
// Authenticated encryption of short texts (secrets kept at rest).
//
// AES-256-GCM: a fresh random 12-byte nonce per seal, a 16-byte tag over the
// ciphertext. A sealed text is nonce + ciphertext + tag; open checks the tag,
// so a wrong key or a changed byte gives no text at all, never a wrong one.
// Keys are 32 random bytes. Nothing here logs, keeps or shows what it handles.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lk::crypto {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;

// A new key from the system's random source; throws std::runtime_error when
// the source fails.
Bytes generateKey();
// The text sealed under the key (kNonceSize + text size + kTagSize bytes).
// Throws std::invalid_argument for a key that is not kKeySize bytes, and
// std::runtime_error when the cipher fails.
Bytes seal(std::string_view plaintext, std::span<const uint8_t> key);
// The text back, or std::nullopt when the key is wrong, the bytes were changed
// or cut, or the key is not kKeySize bytes.
std::optional<std::string> open(std::span<const uint8_t> sealed, std::span<const uint8_t> key);

// Lower-case hexadecimal, two digits a byte, and back (std::nullopt for an odd
// length or a character that is not a digit of either case).
std::string toHex(std::span<const uint8_t> bytes);
std::optional<Bytes> fromHex(std::string_view text);

}  // namespace lk::crypto
