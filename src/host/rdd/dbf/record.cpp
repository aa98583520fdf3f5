/*
 * Converts between the bytes of a record and Values, choosing the form by the field's type letter.
 * Functions that take a record expect its start and find the field at f.offset, so the buffer must
 * span the whole record. A memo field holds just a block number: decodeField fetches the text
 * through the MemoFile, and encodeField stores the text there before it changes the number. A
 * value of the wrong type is refused before the record is touched.
 */
#include "host/rdd/dbf/record.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "host/date/date.h"
#include "host/number/number.h"
#include "host/rdd/area/rdd_error.h"
#include "host/os/bytes.h"

namespace lk::rdd {

namespace {

// The width alone tells the two memo pointer forms apart: four bytes are a binary number, any
// other width is digits.
bool binaryMemo(const DbfField& f) { return f.type == 'M' && f.len == 4; }


Value numberValue(const DbfField& f, double v) { return Value(Number{v, int16_t(f.len), int16_t(f.dec)}); }

// Blanks and NULs are trimmed at both ends, and a field of nothing else reads as 0. The quick
// parse counts only if it uses up the whole rest: "1,5" stops at the comma and goes on to VAL.
Value decodeNumber(const DbfField& f, const uint8_t* p) {
  const char* s = reinterpret_cast<const char*>(p);
  size_t b = 0, e = f.len;
  while (b < e && (s[b] == ' ' || s[b] == '\0')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\0')) --e;
  if (b == e) return numberValue(f, 0);
  double v = 0;
  auto r = std::from_chars(s + b, s + e, v);
  if (r.ec == std::errc() && r.ptr == s + e) return numberValue(f, v);
  // Other writers' forms ("+5", "1,5", stray characters) read as VAL reads them.
  Number n = number::val(std::string_view(s + b, e - b));
  return numberValue(f, n.v);
}

// Writes v as STR(v, len, dec) writes it into the field's len bytes, without
// building texts, when the digits are plainly decided: the scaled value lies
// well within exact integers and far from a rounding tie (where the binary and
// the decimal view of v could round apart). False leaves the rest to STR.
bool putPlainNumber(uint8_t* p, size_t len, int dec, double v) {
  static constexpr double kScale[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  if (dec < 0 || dec > 9 || !std::isfinite(v)) return false;
  double a = std::fabs(v) * kScale[dec];
  if (!(a < 1e15)) return false;
  double whole = std::floor(a), frac = a - whole;
  // The margin grows with the number, as the error of the scaling does. 2.675 with 2 decimals
  // scales to about 267.5 and is left to STR. From about 5e8 on the margin reaches 0.5, so scaled
  // values of that size all go to STR.
  if (std::fabs(frac - 0.5) <= 1e-9 * (a + 1)) return false;
  // 12.346 with 2 decimals scales to 1234.6 and rounds to 1235; the loops below put "53.21" into
  // buf, which is copied out backwards as "12.35".
  uint64_t k = uint64_t(whole) + (frac > 0.5 ? 1 : 0);
  char buf[32];
  int n = 0;  // digits from the right, the point among them
  for (int i = 0; i < dec; ++i, k /= 10) buf[n++] = char('0' + k % 10);
  if (dec > 0) buf[n++] = '.';
  bool nonZero = false;
  // The point sorts below '0', so it does not count as a digit here. The test keeps the minus sign
  // off a number that rounds to zero: -0.001 with 2 decimals is written as "0.00".
  for (int i = 0; i < n; ++i) nonZero |= buf[i] > '0';
  do {
    nonZero |= k % 10 != 0;
    buf[n++] = char('0' + k % 10);
    k /= 10;
  } while (k);
  if (v < 0 && nonZero) buf[n++] = '-';
  if (size_t(n) > len) return false;  // does not fit: STR's stars give the error
  size_t pad = len - size_t(n);
  std::memset(p, ' ', pad);
  for (int i = 0; i < n; ++i) p[pad + size_t(i)] = uint8_t(buf[n - 1 - i]);
  return true;
}

[[noreturn]] void typeError(const DbfField& f, const Value& v) {
  fail(kErrDataType, "Data type error: field " + f.name + " of type " + std::string(1, f.type) +
                         " cannot take a value of type " + std::string(1, v.valtype()));
}

}  // namespace

void blankField(const DbfField& f, uint8_t* record) {
  uint8_t* p = record + f.offset;
  // Binary fields must be blanked with zeros: four blanks would read as the number 538976288, and
  // in a memo field as a pointer to that block.
  bool zeros = f.type == 'I' || f.type == '0' || binaryMemo(f);
  std::memset(p, zeros ? 0 : ' ', f.len);
}

std::vector<uint8_t> blankRecord(const TableHeader& h) {
  // Byte 0, the deletion flag, belongs to no field and stays blank, which marks the record as not
  // deleted.
  std::vector<uint8_t> rec(h.recordLength, ' ');
  for (const DbfField& f : h.fields) blankField(f, rec.data());
  return rec;
}

// Digits may have blanks or NULs on either side but not between them: "        12" gives 12, "1 2"
// is damaged, and an all-blank field gives 0. The sum is kept in 64 bits because ten digits can
// exceed the 32 bits of a block number.
uint32_t memoBlock(const DbfField& f, const uint8_t* record) {
  const uint8_t* p = record + f.offset;
  if (binaryMemo(f)) return os::getLe32(p);
  uint64_t block = 0;
  size_t i = 0;
  while (i < f.len && (p[i] == ' ' || p[i] == 0)) ++i;
  size_t digits = 0;
  for (; i < f.len && p[i] >= '0' && p[i] <= '9'; ++i, ++digits) block = block * 10 + (p[i] - '0');
  while (i < f.len && (p[i] == ' ' || p[i] == 0)) ++i;
  if (i != f.len || block > 0xFFFFFFFFu) fail(kErrCorruption, "The memo pointer of field " + f.name + " is damaged");
  return uint32_t(block);
}

// Block 0 leaves a text pointer blank, which memoBlock reads back as 0. Other numbers are
// right-aligned, and the field must be wide enough for the digits, ten for the largest block.
void setMemoBlock(const DbfField& f, uint8_t* record, uint32_t block) {
  uint8_t* p = record + f.offset;
  if (binaryMemo(f)) {
    os::putLe32(p, block);
    return;
  }
  std::memset(p, ' ', f.len);
  if (block == 0) return;
  std::string digits = std::to_string(block);
  std::memcpy(p + f.len - digits.size(), digits.data(), digits.size());
}

Value decodeField(const DbfField& f, const uint8_t* record, MemoFile* memo) {
  const uint8_t* p = record + f.offset;
  switch (f.type) {
    case 'C': return Value(std::string_view(reinterpret_cast<const char*>(p), f.len));
    case 'N': return decodeNumber(f, p);
    // Blanks, zeros and anything else that is no valid YYYYMMDD read as the empty date.
    case 'D': return Value(date::stod(std::string_view(reinterpret_cast<const char*>(p), 8)));
    case 'L': return Value(p[0] == 'T' || p[0] == 't' || p[0] == 'Y' || p[0] == 'y');
    // The cast to a signed type restores negative numbers: four 0xFF bytes read as -1.
    case 'I': return Value(Number{double(int32_t(os::getLe32(p))), 10, 0});
    case 'M': {
      uint32_t block = memoBlock(f, record);
      if (block == 0) return Value(std::string());
      if (!memo) fail(kErrCorruption, "Field " + f.name + " points into a memo file the table does not have");
      return Value(memo->read(block));
    }
    default: return Value();
  }
}

void encodeField(const DbfField& f, uint8_t* record, const Value& v, MemoFile* memo) {
  uint8_t* p = record + f.offset;
  switch (f.type) {
    case 'C': {
      if (!v.isChar()) typeError(f, v);
      const std::string& s = v.str();
      size_t n = std::min<size_t>(s.size(), f.len);
      std::memcpy(p, s.data(), n);
      std::memset(p + n, ' ', f.len - n);
      return;
    }
    case 'N': {
      if (!v.isNum()) typeError(f, v);
      // When this returns false it has not written a byte, so STR starts from the untouched field.
      if (putPlainNumber(p, f.len, int(f.dec), v.num())) return;
      std::string s = number::str(v.num(), int(f.len), int(f.dec));
      // The text is checked before it is copied, so a number that is refused leaves the old one in
      // the record.
      if (!std::isfinite(v.num()) || s.size() != f.len || s.find('*') != std::string::npos)
        fail(kErrDataWidth, "The number " + number::display(v.numInfo()) + " does not fit field " + f.name + " (N " +
                                std::to_string(f.len) + "," + std::to_string(f.dec) + ")");
      std::memcpy(p, s.data(), f.len);
      return;
    }
    case 'D': {
      if (!v.isDate()) typeError(f, v);
      std::string s = date::dtos(v.date());
      // A date whose text is not eight characters long is stored as blanks, which decodeField
      // reads as the empty date.
      if (s.size() != 8) s = "        ";
      std::memcpy(p, s.data(), 8);
      return;
    }
    case 'L':
      if (!v.isLogic()) typeError(f, v);
      p[0] = v.logic() ? 'T' : 'F';
      return;
    case 'I': {
      if (!v.isNum()) typeError(f, v);
      double d = v.num();
      // A fraction is refused, not rounded. The range must be checked before the cast below, since
      // converting a double outside the range of int32_t is undefined.
      if (!std::isfinite(d) || d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0)
        fail(kErrDataWidth, "The number " + number::display(v.numInfo()) + " does not fit integer field " + f.name);
      os::putLe32(p, uint32_t(int32_t(d)));
      return;
    }
    case 'M': {
      if (!v.isChar()) typeError(f, v);
      // An empty text needs no memo file, so this case comes before the check for one.
      if (v.str().empty()) {
        setMemoBlock(f, record, 0);
        return;
      }
      if (!memo) fail(kErrWrite, "Field " + f.name + " has no memo file to write to");
      // The memo is written before the pointer is set; if the write throws, the record still
      // points to the old text.
      setMemoBlock(f, record, memo->write(v.str()));
      return;
    }
    default: fail(kErrDataType, "Field " + f.name + " cannot be written");
  }
}

Value blankValue(const DbfField& f) {
  switch (f.type) {
    case 'C': return Value(std::string(f.len, ' '));
    case 'N': return numberValue(f, 0);
    case 'D': return Value(Date{});
    case 'L': return Value(false);
    case 'I': return Value(Number{0, 10, 0});
    case 'M': return Value(std::string());
    default: return Value();
  }
}

}  // namespace lk::rdd
