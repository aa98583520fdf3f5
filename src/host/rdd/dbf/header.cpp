/*
 * Translates between the leading bytes of a table file and a TableHeader, in both directions.
 * parseHeader checks the bytes as it reads them and throws at the first contradiction, so a header
 * it returns has fields whose offsets and lengths add up to the record length. newHeader computes
 * the same values for a table about to be created, and buildHeader turns a TableHeader into bytes.
 * The cipher mark travels through both directions as raw bytes, which CipherMark classifies and
 * sets.
 */
#include "host/rdd/dbf/header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "host/date/date.h"
#include "host/rdd/area/rdd_error.h"
#include "host/text/text.h"
#include "host/os/bytes.h"

namespace lk::rdd {

namespace {


// Does not return, so code after a failed check can rely on the condition it ruled out.
[[noreturn]] void corrupt(const std::string& what) { fail(kErrCorruption, "Damaged table header: " + what); }

std::string hexByte(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

bool isFoxVersion(uint8_t v) { return v == 0x30 || v == 0x31 || v == 0x32; }
bool isDBaseVersion(uint8_t v) { return v == 0x03 || v == 0x83 || v == 0xF5 || v == 0xFB; }

// Field lengths each type allows when read.
void checkField(const DbfField& f) {
  auto bad = [&](const std::string& why) { corrupt("field " + f.name + " " + why); };
  // A type without a case here passes unchecked; parseHeader has refused unknown types before it
  // calls this.
  switch (f.type) {
    case 'C':
      if (f.len == 0) bad("has length 0");
      break;
    case 'N':
      if (f.len == 0 || f.len > 32) bad("has numeric length " + std::to_string(f.len));
      if (f.dec >= f.len && f.dec > 0) bad("has more decimals than digits");
      break;
    case 'D':
      if (f.len != 8) bad("is a date of length " + std::to_string(f.len));
      break;
    case 'L':
      if (f.len != 1) bad("is a logical of length " + std::to_string(f.len));
      break;
    case 'M':
      // Both memo widths are accepted in either layout.
      if (f.len != 10 && f.len != 4) bad("is a memo of length " + std::to_string(f.len));
      break;
    case 'I':
      if (f.len != 4) bad("is an integer of length " + std::to_string(f.len));
      break;
    case '0':
      if (f.len == 0) bad("has length 0");
      break;
  }
}

}  // namespace

bool TableHeader::hasMemoFields() const {
  for (const DbfField& f : fields)
    if (f.type == 'M') return true;
  return false;
}

void stampToday(Layout layout, uint8_t out[3]) {
  int y, m, d;
  date::toYmd(date::today(), y, m, d);
  // The layouts count years differently: 2024 is stored as 24 for Fox and as 124 for DBase.
  out[0] = uint8_t(layout == Layout::Fox ? y % 100 : y - 1900);
  out[1] = uint8_t(m);
  out[2] = uint8_t(d);
}

// Needs only the first 32 bytes, so a caller can learn how many bytes parseHeader must be given.
// The length is returned as stored, without a check.
uint16_t claimedHeaderLength(std::span<const uint8_t> first32) {
  if (first32.size() < 32) corrupt("the file is shorter than 32 bytes");
  return os::getLe16(first32.data() + 8);
}

// The span must cover the whole header; bytes beyond the header length are ignored. The record
// count is taken as stored and not compared with the file size.
TableHeader parseHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < 32) corrupt("the file is shorter than 32 bytes");
  const uint8_t* b = bytes.data();
  TableHeader h;
  h.version = b[0];
  if (isFoxVersion(h.version))
    h.layout = Layout::Fox;
  else if (isDBaseVersion(h.version))
    h.layout = Layout::DBase;
  else
    fail(kErrCorruption, "Not a DBF table (version byte " + hexByte(h.version) + ")");
  h.year = b[1];
  h.month = b[2];
  h.day = b[3];
  h.recordCount = os::getLe32(b + 4);
  h.headerLength = os::getLe16(b + 8);
  h.recordLength = os::getLe16(b + 10);
  h.tableFlags = b[28];
  h.codePage = b[29];
  std::memcpy(h.cipherMark, b + kCipherMarkAt, sizeof h.cipherMark);

  // What must follow the descriptors: the terminator, and for Fox the backlink area. The smallest
  // DBase header is thus 32 + 32 + 1 = 65 bytes.
  size_t tail = 1 + (h.layout == Layout::Fox ? kFoxBacklink : 0);
  if (h.headerLength < 32 + 32 + tail) corrupt("header length " + std::to_string(h.headerLength) + " is too small");
  // Keeps the descriptor loop inside the span, since the loop is bounded by the header length
  // alone.
  if (h.headerLength > bytes.size()) corrupt("the file ends inside the header");
  if (h.recordLength < 2) corrupt("record length " + std::to_string(h.recordLength) + " is too small");

  std::set<std::string> names;
  // Byte 0 of a record is the deletion mark, so the first field starts at 1.
  uint32_t offset = 1;
  size_t pos = 32;
  bool terminated = false;
  while (pos < h.headerLength) {
    // Tested before the room for a full descriptor, because the terminator may stand fewer than 32
    // bytes from the header's end.
    if (b[pos] == kHeaderEnd) {
      terminated = true;
      break;
    }
    if (pos + 32 > h.headerLength) corrupt("the field descriptors have no terminator");
    const uint8_t* d = b + pos;
    size_t n = 0;
    while (n < 11 && d[n] != 0) ++n;
    if (n == 0) corrupt("a field has an empty name");
    if (n == 11) corrupt("a field name is longer than 10 characters");
    DbfField f;
    for (size_t i = 0; i < n; ++i) {
      if (d[i] < 0x21 || d[i] == 0x7F) corrupt("a field name holds a control character");
      f.name += char(d[i]);
    }
    // Folding case first makes names that differ only in case count as duplicates below.
    f.name = text::upper(f.name);
    f.type = char(d[11]);
    f.len = d[16];
    f.dec = d[17];
    if (h.layout == Layout::Fox) f.flags = d[18];
    if (f.type == 'C') {
      // Clipper keeps the high byte of long character lengths in the decimals byte.
      if (h.layout == Layout::DBase) f.len += uint32_t(f.dec) << 8;
      // Length byte 44 with decimals byte 1 has become 44 + 256 = 300 in the DBase layout. A
      // character field has no decimals, so the byte is cleared in both layouts.
      f.dec = 0;
    }
    if (f.type == '0') {
      if (!f.system()) corrupt("field " + f.name + " has type 0 but is no system field");
    } else if (std::string("CNDLMI").find(f.type) == std::string::npos) {
      // A printable type byte is reported as an unsupported field type, anything else as damage.
      if (f.type >= 0x21 && f.type < 0x7F)
        fail(kErrUnsupported, "Field " + f.name + " has type " + std::string(1, f.type) +
                                  ", which the engines do not read");
      corrupt("field " + f.name + " has the type byte " + hexByte(uint8_t(f.type)));
    }
    checkField(f);
    if (!names.insert(f.name).second) corrupt("the field name " + f.name + " appears twice");
    // Fox stores each field's offset, which must equal the running sum of the lengths before it.
    if (h.layout == Layout::Fox && os::getLe32(d + 12) != offset)
      corrupt("field " + f.name + " lies at " + std::to_string(os::getLe32(d + 12)) + " instead of " + std::to_string(offset));
    f.offset = offset;
    offset += f.len;
    if (offset > h.recordLength) corrupt("the fields are longer than the record length");
    h.fields.push_back(std::move(f));
    pos += 32;
  }
  if (!terminated) corrupt("the field descriptors have no terminator");
  if (h.fields.empty()) corrupt("the table has no fields");
  if (pos + tail > h.headerLength) corrupt("header length " + std::to_string(h.headerLength) + " is too small");
  // Exact match required: fields of 10 and 5 bytes need a record length of 1 + 10 + 5 = 16.
  if (offset != h.recordLength)
    corrupt("record length " + std::to_string(h.recordLength) + " does not match the fields (" +
            std::to_string(offset) + ")");
  return h;
}

// Offsets already in the given fields are overwritten; the fields themselves are not validated
// here.
TableHeader newHeader(Layout layout, std::vector<DbfField> fields) {
  TableHeader h;
  h.layout = layout;
  h.fields = std::move(fields);
  bool memo = h.hasMemoFields();
  // DBase shows memo fields in the version byte, Fox in the table flags.
  h.version = layout == Layout::Fox ? 0x30 : (memo ? 0x83 : 0x03);
  h.tableFlags = layout == Layout::Fox && memo ? 0x02 : 0;
  h.codePage = kCodePage852;
  uint8_t today[3];
  stampToday(layout, today);
  h.year = today[0];
  h.month = today[1];
  h.day = today[2];
  uint32_t offset = 1;
  for (DbfField& f : h.fields) {
    f.offset = offset;
    offset += f.len;
  }
  size_t headerLength = 32 + 32 * h.fields.size() + 1 + (layout == Layout::Fox ? kFoxBacklink : 0);
  // Both sums are checked before they are narrowed to 16 bits, where a larger value would wrap.
  // For DBase the header limit allows 2046 fields.
  if (offset > 65535) fail(kErrArg, "The record would be " + std::to_string(offset) + " bytes long (at most 65535)");
  if (headerLength > 65535) fail(kErrArg, "The table would have too many fields");
  h.recordLength = uint16_t(offset);
  h.headerLength = uint16_t(headerLength);
  // Name, type and length must all match for the table to start out with a fresh cipher mark.
  for (const DbfField& f : h.fields)
    if (f.name == kCipherIvField && f.type == 'C' && f.len == kCipherIvLength) CipherMark::setFresh(h);
  return h;
}

namespace {
constexpr uint8_t kMarkMagic[4] = {'L', 'K', 'C', 1};
}

// All zeros means no mark, and a nonzero mark without the magic is damaged. After the magic, eight
// zero bytes mean that no key check has been set yet.
CipherMark::State CipherMark::of(const TableHeader& h) {
  const uint8_t* m = h.cipherMark;
  bool zero = std::all_of(m, m + sizeof h.cipherMark, [](uint8_t b) { return b == 0; });
  if (zero) return State::None;
  if (std::memcmp(m, kMarkMagic, 4) != 0) return State::Damaged;
  bool noCheck = std::all_of(m + 4, m + 12, [](uint8_t b) { return b == 0; });
  return noCheck ? State::Fresh : State::Keyed;
}

// Clears the whole mark first, since a leftover key check would make it read as Keyed.
void CipherMark::setFresh(TableHeader& h) {
  std::memset(h.cipherMark, 0, sizeof h.cipherMark);
  std::memcpy(h.cipherMark, kMarkMagic, 4);
}

void CipherMark::setKeyCheck(TableHeader& h, const uint8_t check[8]) {
  std::memcpy(h.cipherMark, kMarkMagic, 4);
  std::memcpy(h.cipherMark + 4, check, 8);
}

// The header length must already cover all descriptors and the terminator, because the writes
// below do not check it. The buffer starts zeroed, so name padding, the Fox backlink and bytes
// TableHeader has no member for come out as zero.
std::vector<uint8_t> buildHeader(const TableHeader& h) {
  std::vector<uint8_t> out(h.headerLength, 0);
  out[0] = h.version;
  out[1] = h.year;
  out[2] = h.month;
  out[3] = h.day;
  os::putLe32(&out[4], h.recordCount);
  os::putLe16(&out[8], uint16_t(h.headerLength));
  os::putLe16(&out[10], uint16_t(h.recordLength));
  out[28] = h.tableFlags;
  out[29] = h.codePage;
  std::memcpy(&out[kCipherMarkAt], h.cipherMark, sizeof h.cipherMark);
  size_t pos = 32;
  for (const DbfField& f : h.fields) {
    uint8_t* d = &out[pos];
    // Stops at 10 characters so that the eleventh byte stays zero and ends the name.
    for (size_t i = 0; i < f.name.size() && i < 10; ++i) d[i] = uint8_t(f.name[i]);
    d[11] = uint8_t(f.type);
    uint32_t len = f.len;
    uint8_t dec = f.dec;
    // The reverse of the split in parseHeader: length 300 is written as decimals byte 1 and length
    // byte 44.
    if (f.type == 'C' && h.layout == Layout::DBase) {
      dec = uint8_t(len >> 8);
      len &= 0xFF;
    }
    if (h.layout == Layout::Fox) {
      os::putLe32(d + 12, f.offset);
      d[18] = f.flags;
    }
    d[16] = uint8_t(len);
    d[17] = dec;
    pos += 32;
  }
  out[pos] = kHeaderEnd;
  return out;
}

}  // namespace lk::rdd
