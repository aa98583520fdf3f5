#pragma once
// The table cipher: enciphered records and memos of DBF tables, and the
// runtime's classes over it.
//
// Keys. SECUREKEY():new() makes a key object; setStrKey(text) gives it the
// key derived from the text: the first 16 bytes of SHA-256 of the text's
// bytes, for AES-128. "" (or no text) holds no key. destroy() forgets the
// key; a cipher object made from the key object before keeps its own copy.
//
// Tables. CRYPTTABLE():new(NIL, key object) makes a cipher object bound to
// that key. setupStruct(structure) gives a copy of the structure array with
// the row {"__IV", "C", 32, 0} appended; DBCREATE marks a table made with
// that field in its header (rdd/dbf/header.h: bytes 16-27). enable() binds
// the cipher to the current work area: from then on each record is stored
// with AES-128-CTR over every field byte but the deletion flag and __IV,
// under a fresh random IV for every write, kept in __IV as 32 hexadecimal
// digits; each memo value carries a fresh IV of its own and is stored as
// hexadecimal text (IV, then the enciphered bytes), so a DBT memo, which
// ends at 0x1A, holds it too. Writes to __IV are ignored. The first enable
// stores a key check in the header; an enable with another key, or with
// none, raises an error with subCode kSubWrongTableKey (rdd/area/rdd_error.h)
// and binds nothing. An encrypted table opened without enable refuses every
// change; DbImport refuses it as a source.
//
// ISCRYPTED() tells whether the current work area's table carries the mark
// (a damaged mark counts: enable then reports the damage).
//
// Not hidden: index keys are made from the clear values and stand in the
// clear in index files; the record count, the deletion flags, field names
// and lengths, and which memos are empty are not enciphered. There is no
// integrity check: a changed stored byte reads as another value.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "host/rdd/area/record_codec.h"

namespace lk::crypto {

using TableKey = std::array<uint8_t, 16>;

// The key derived from a text; nullopt for "".
std::optional<TableKey> tableKey(std::string_view text);

// The codec of a key (nullopt: a codec without a key, refused by every table).
std::shared_ptr<rdd::RecordCodec> tableCodec(std::optional<TableKey> key);

// Registers SECUREKEY, CRYPTTABLE and ISCRYPTED.
void registerTableCipher();

}  // namespace lk::crypto
