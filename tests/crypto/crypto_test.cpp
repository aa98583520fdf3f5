// Authenticated encryption: what is sealed opens with its key alone, and any
// change to the key or the bytes gives nothing back.

#include <gtest/gtest.h>

#include "host/crypto/crypto.h"

namespace {

using lk::crypto::Bytes;

TEST(Crypto, SealedTextsOpenWithTheirKeyOnly) {
  Bytes key = lk::crypto::generateKey();
  ASSERT_EQ(key.size(), lk::crypto::kKeySize);
  for (std::string text : {std::string(), std::string("a"), std::string("zażółć;}{"), std::string(1000, '\0')}) {
    Bytes sealed = lk::crypto::seal(text, key);
    EXPECT_EQ(sealed.size(), lk::crypto::kNonceSize + text.size() + lk::crypto::kTagSize);
    std::optional<std::string> back = lk::crypto::open(sealed, key);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == text);
  }
  // A fresh nonce each time: the same text never seals to the same bytes.
  EXPECT_NE(lk::crypto::seal("same", key), lk::crypto::seal("same", key));
  EXPECT_NE(lk::crypto::generateKey(), key);
}

TEST(Crypto, AnyChangeIsRefused) {
  Bytes key = lk::crypto::generateKey();
  const Bytes sealed = lk::crypto::seal("sekret", key);
  // Every byte: the nonce, the ciphertext and the tag are all covered.
  for (size_t i = 0; i < sealed.size(); ++i) {
    Bytes changed = sealed;
    changed[i] ^= 0x01;
    EXPECT_FALSE(lk::crypto::open(changed, key).has_value()) << i;
  }
  Bytes otherKey = key;
  otherKey[31] ^= 0x80;
  EXPECT_FALSE(lk::crypto::open(sealed, otherKey).has_value());
  EXPECT_FALSE(lk::crypto::open(Bytes(sealed.begin(), sealed.end() - 1), key).has_value());
  EXPECT_FALSE(lk::crypto::open(Bytes(5), key).has_value());
  EXPECT_FALSE(lk::crypto::open(sealed, Bytes(16)).has_value());
  EXPECT_THROW(lk::crypto::seal("x", Bytes(16)), std::invalid_argument);
}

TEST(Crypto, HexadecimalText) {
  const Bytes bytes{0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(lk::crypto::toHex(bytes), "000fa5ff");
  EXPECT_EQ(lk::crypto::fromHex("000FA5ff"), bytes);
  EXPECT_EQ(lk::crypto::fromHex(""), Bytes{});
  for (const char* bad : {"0", "0g", "zz", " 00"}) EXPECT_FALSE(lk::crypto::fromHex(bad).has_value()) << bad;
}

}  // namespace
