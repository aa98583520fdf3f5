/*
 * Enciphers and deciphers table records and memo values with AES-128-CTR and offers this to
 * runtime programs. A text becomes a key through tableKey, a cipher object takes the key over when
 * it is made, and enable wraps it in a codec for the current work area. CTR mixes in the same key
 * stream both ways, so encoding and decoding share the private routines run and crypt. A codec
 * keeps one cipher context and one pool of IVs between calls, so its calls must not overlap on two
 * threads.
 */
#include "host/crypto/table_cipher.h"

#include "host/crypto/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "host/functions/functions.h"
#include "host/object/object.h"
#include "host/rdd/area/rdd_error.h"
#include "host/rdd/rdd.h"
#include "host/text/text.h"
#include "host/value/raise.h"

namespace lk::crypto {
namespace {

constexpr size_t kIvSize = 16;
// What the key check is made from besides the key, so it is no digest of the
// key alone.
constexpr char kCheckLabel[] = "ledgerkit table key check 1";

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

void randomBytes(uint8_t* out, size_t n) {
  if (RAND_bytes(out, int(n)) != 1) rdd::fail(kErrWrite, "The random source failed: nothing was enciphered");
}

void sha256(const void* data, size_t n, uint8_t out[32]) {
  unsigned len = 0;
  if (EVP_Digest(data, n, out, &len, EVP_sha256(), nullptr) != 1 || len != 32)
    throw std::runtime_error("SHA-256 failed");
}

// AES-128-CTR under one key; the context is kept and given a new IV for
// every record or memo, which CTR needs unique under the key.
class TableCodec final : public rdd::RecordCodec {
 public:
  explicit TableCodec(std::optional<TableKey> key) : key_(key) {}

  // With no key it gives false and leaves out untouched.
  bool keyCheck(uint8_t out[8]) const override {
    if (!key_) return false;
    // The - 1 drops the label's terminating zero: 27 characters and 16 key bytes make 43 hashed
    // bytes. Another label or layout would no longer match checks stored earlier.
    uint8_t buf[sizeof kCheckLabel - 1 + 16];
    std::memcpy(buf, kCheckLabel, sizeof kCheckLabel - 1);
    std::memcpy(buf + sizeof kCheckLabel - 1, key_->data(), 16);
    uint8_t digest[32];
    sha256(buf, sizeof buf, digest);
    std::memcpy(out, digest, 8);
    // An all-zero check would read as "no key stored yet".
    if (std::all_of(out, out + 8, [](uint8_t b) { return b == 0; })) out[0] = 1;
    return true;
  }

  void encodeRecord(const rdd::CodecLayout& l, const uint8_t* clear, uint8_t* out) override {
    // The copy comes first because crypt works in place on out and skips the deletion flag, which
    // must arrive there unchanged.
    std::memcpy(out, clear, l.recordLength);
    uint8_t iv[kIvSize];
    freshIv(iv);
    std::string hex = toHex({iv, kIvSize});
    // The min keeps the 32 digits inside the IV field; whatever the clear record held there is
    // overwritten.
    std::memcpy(out + l.ivOffset, hex.data(), std::min<size_t>(hex.size(), l.ivLength));
    crypt(l, iv, out);
  }

  void decodeRecord(const rdd::CodecLayout& l, uint8_t* record) override {
    std::optional<Bytes> iv = fromHex({reinterpret_cast<const char*>(record + l.ivOffset), 2 * kIvSize});
    if (!iv) rdd::fail(kErrCorruption, "An encrypted record has a damaged IV");
    crypt(l, iv->data(), record);
  }

  std::string encodeMemo(std::string_view clear) override {
    // An empty memo takes no IV and stays empty, which decodeMemo relies on.
    if (clear.empty()) return {};
    // The IV stands in front of the text: 10 characters give 26 bytes, stored as 52 hexadecimal
    // digits.
    std::vector<uint8_t> bytes(kIvSize + clear.size());
    freshIv(bytes.data());
    std::memcpy(bytes.data() + kIvSize, clear.data(), clear.size());
    run(bytes.data(), bytes.data() + kIvSize, clear.size());
    return toHex(bytes);
  }

  std::string decodeMemo(std::string_view stored) override {
    if (stored.empty()) return {};
    std::optional<Bytes> bytes = fromHex(stored);
    // Exactly 16 bytes pass: an IV with nothing behind it decodes to an empty string.
    if (!bytes || bytes->size() < kIvSize) rdd::fail(kErrCorruption, "An encrypted memo is damaged");
    run(bytes->data(), bytes->data() + kIvSize, bytes->size() - kIvSize);
    return std::string(reinterpret_cast<const char*>(bytes->data() + kIvSize), bytes->size() - kIvSize);
  }

 private:
  // IVs come from the random source in batches: one draw per record costs
  // more than the cipher itself.
  void freshIv(uint8_t* out) {
    // The pool holds 256 IVs in 4096 bytes. After the last one poolUsed_ is 4096, adding 16
    // exceeds the size, and the pool is drawn anew.
    if (poolUsed_ + kIvSize > sizeof pool_) {
      randomBytes(pool_, sizeof pool_);
      poolUsed_ = 0;
    }
    std::memcpy(out, pool_ + poolUsed_, kIvSize);
    // Each IV is handed out once.
    std::memset(pool_ + poolUsed_, 0, kIvSize);
    poolUsed_ += kIvSize;
  }

  EVP_CIPHER_CTX* context() {
    if (!ctx_) {
      ctx_.reset(EVP_CIPHER_CTX_new());
      // Cipher and key are set here without an IV; run and crypt then pass an IV alone, which
      // restarts the stream and keeps the key. Both test key_ before they call this, because it is
      // dereferenced here.
      if (!ctx_ || EVP_EncryptInit_ex(ctx_.get(), EVP_aes_128_ctr(), nullptr, key_->data(), nullptr) != 1)
        throw std::runtime_error("cipher context unavailable");
    }
    return ctx_.get();
  }

  // The key stream from `iv` over one run of bytes, in place.
  void run(const uint8_t* iv, uint8_t* data, size_t n) {
    if (!key_) rdd::failWrongKey("No table key was given", "");
    EVP_CIPHER_CTX* c = context();
    int len = 0;
    if (EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, iv) != 1 ||
        (n && EVP_EncryptUpdate(c, data, &len, data, int(n)) != 1))
      rdd::fail(kErrWrite, "The table cipher failed");
  }

  // One stream over the record's bytes after the deletion flag, the IV field left out.
  void crypt(const rdd::CodecLayout& l, const uint8_t* iv, uint8_t* rec) {
    if (!key_) rdd::failWrongKey("No table key was given", "");
    EVP_CIPHER_CTX* c = context();
    int len = 0;
    // With a 60-byte record, ivOffset 11 and ivLength 32, ivEnd is 43: bytes 1 to 10 and 43 to 59
    // are enciphered.
    uint32_t ivEnd = l.ivOffset + l.ivLength;
    bool ok = EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, iv) == 1;
    if (ok && l.ivOffset > 1) ok = EVP_EncryptUpdate(c, rec + 1, &len, rec + 1, int(l.ivOffset - 1)) == 1;
    // No IV is set between the two updates, so the stream continues: in that example this part
    // uses key stream bytes 10 to 26.
    if (ok && l.recordLength > ivEnd) ok = EVP_EncryptUpdate(c, rec + ivEnd, &len, rec + ivEnd, int(l.recordLength - ivEnd)) == 1;
    if (!ok) rdd::fail(kErrWrite, "The table cipher failed");
  }

  std::optional<TableKey> key_;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx_;
  uint8_t pool_[kIvSize * 256];
  // Starting at the full size makes the first freshIv fill the pool.
  size_t poolUsed_ = sizeof pool_;
};

// ---- the runtime's classes --------------------------------------------------

struct KeyObject : Object {
  explicit KeyObject(ClassDef* c) : Object(c) {}
  std::optional<TableKey> key;
};

struct CipherObject : Object {
  explicit CipherObject(ClassDef* c) : Object(c) {}
  std::optional<TableKey> key;
};

// Builds a new outer array and new row arrays instead of changing the caller's. An IV row already
// there is recognised by its trimmed, upper-cased name, so a second call adds no second row.
Value setupStruct(const Value& structure) {
  if (!structure.isArray()) return raiseArg("CRYPTTABLE:SETUPSTRUCT", "expects a structure array", {structure});
  std::vector<Value> rows;
  bool hasIv = false;
  for (const Value& row : structure.arr()->items) {
    if (row.isArray()) {
      const auto& el = row.arr()->items;
      if (!el.empty() && el[0].isChar() && text::upper(text::trim(el[0].str())) == rdd::kCipherIvField) hasIv = true;
      rows.push_back(Value::array(el));
    } else {
      rows.push_back(row);
    }
  }
  if (!hasIv)
    rows.push_back(Value::array({Value(rdd::kCipherIvField), Value("C"), Value(double(rdd::kCipherIvLength)), Value(0.0)}));
  return Value::array(std::move(rows));
}

Value enable(const Value& self) {
  CipherObject* c = nativeOf<CipherObject>(self);
  rdd::WorkArea* area = rdd::currentArea();
  if (!area) return raiseArg("CRYPTTABLE:ENABLE", "no table is open in the current work area");
  try {
    // Each call makes a new codec with its own copy of the key, context and IV pool.
    area->enableCodec(tableCodec(c->key));
  } catch (const rdd::RddError& e) {
    return rdd::raiseRdd(e, "CRYPTTABLE:ENABLE", "DBE");
  }
  return {};
}

Value ISCRYPTED(Args) {
  rdd::WorkArea* area = rdd::currentArea();
  return Value(area && area->ciphered());
}

void defineClasses() {
  defineClass("SECUREKEY")
      .native<KeyObject>()
      .method("init", [](const Value&, Args) -> Value { return {}; })
      .method("setStrKey",
              [](const Value& self, Args a) -> Value {
                // An argument that is not a character value counts as "", so it also drops a key
                // set before.
                nativeOf<KeyObject>(self)->key = tableKey(a[0].isChar() ? std::string_view(a[0].str()) : "");
                return {};
              })
      .method("destroy", [](const Value& self, Args) -> Value {
        nativeOf<KeyObject>(self)->key.reset();
        return {};
      });
  defineClass("CRYPTTABLE")
      .native<CipherObject>()
      .method("init",
              [](const Value& self, Args a) -> Value {
                // If the second argument is no key object, the cipher object stays without a key
                // and nothing is raised here.
                if (KeyObject* k = nativeOf<KeyObject>(a[1])) nativeOf<CipherObject>(self)->key = k->key;
                return {};
              })
      .method("setupStruct", [](const Value&, Args a) -> Value { return setupStruct(a[0]); })
      .method("enable", [](const Value& self, Args) -> Value { return enable(self); });
}

}  // namespace

// Another digest or another cut would give the same text a different key, and tables enciphered
// before could not be read with it.
std::optional<TableKey> tableKey(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint8_t digest[32];
  sha256(text.data(), text.size(), digest);
  TableKey key;
  std::memcpy(key.data(), digest, key.size());
  return key;
}

std::shared_ptr<rdd::RecordCodec> tableCodec(std::optional<TableKey> key) {
  return std::make_shared<TableCodec>(key);
}

void registerTableCipher() {
  static std::once_flag once;
  std::call_once(once, [] {
    defineClasses();
    static const Export entries[] = {{"ISCRYPTED", ISCRYPTED}};
    registerFunctions(entries);
  });
}

}  // namespace lk::crypto
