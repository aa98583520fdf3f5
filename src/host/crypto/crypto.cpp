/*
 * Seals and opens short texts with the cipher and random functions of OpenSSL, and converts bytes
 * to and from hexadecimal. seal builds nonce, ciphertext and tag in one buffer, and open takes the
 * same layout apart. OpenSSL calls report success as 1, so each chain of calls stops at the first
 * other result.
 */
#include "host/crypto/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace lk::crypto {
namespace {

// Frees the context on every way out, including a throw.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

Ctx newContext() {
  Ctx c(EVP_CIPHER_CTX_new());
  if (!c) throw std::runtime_error("cipher context unavailable");
  return c;
}

}  // namespace

Bytes generateKey() {
  Bytes key(kKeySize);
  if (RAND_bytes(key.data(), int(key.size())) != 1) throw std::runtime_error("random source failed");
  return key;
}

Bytes seal(std::string_view plaintext, std::span<const uint8_t> key) {
  if (key.size() != kKeySize) throw std::invalid_argument("key must be 32 bytes");
  // Sized once for all three parts, so the pointers taken into it below stay valid.
  Bytes out(kNonceSize + plaintext.size() + kTagSize);
  if (RAND_bytes(out.data(), int(kNonceSize)) != 1) throw std::runtime_error("random source failed");
  Ctx c = newContext();
  // Update stores the number of bytes written here, and the final call uses it as its offset.
  int len = 0;
  uint8_t* body = out.data() + kNonceSize;
  // The order is fixed: the tag can be read only after the final call has finished the encryption.
  bool ok = EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) == 1 &&
            EVP_EncryptUpdate(c.get(), body, &len, reinterpret_cast<const uint8_t*>(plaintext.data()),
                              int(plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(c.get(), body + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize), body + plaintext.size()) == 1;
  if (!ok) throw std::runtime_error("encryption failed");
  return out;
}

std::optional<std::string> open(std::span<const uint8_t> sealed, std::span<const uint8_t> key) {
  // The length test also keeps the subtraction below from wrapping. Exactly 28 bytes are allowed
  // and stand for an empty text.
  if (key.size() != kKeySize || sealed.size() < kNonceSize + kTagSize) return std::nullopt;
  size_t n = sealed.size() - kNonceSize - kTagSize;
  std::string out(n, '\0');
  // Copied because the control call takes a pointer to writable memory, while the input is
  // read-only.
  Bytes tag(sealed.end() - kTagSize, sealed.end());
  Ctx c = newContext();
  int len = 0;
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  // The expected tag must be set before the final call, which compares it. Until that succeeds,
  // out holds unverified text and must not be returned.
  bool ok = EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) == 1 &&
            EVP_DecryptUpdate(c.get(), dst, &len, sealed.data() + kNonceSize, int(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(c.get(), dst + len, &len) == 1;
  if (!ok) return std::nullopt;
  return out;
}

std::string toHex(std::span<const uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // The high half of the byte comes first, so 175 becomes "af".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::optional<Bytes> fromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    // The length is even by now, so the second digit of a pair exists.
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(uint8_t(hi * 16 + lo));
  }
  return out;
}

}  // namespace lk::crypto
