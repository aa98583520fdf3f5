// Key encodings of both formats: the bytes each standard prescribes, the
// order they sort in, and the way back to the value.

#include <cstring>
#include <random>

#include "host/date/date.h"
#include "host/rdd/index/key_compare.h"
#include "host/rdd/index/order_expr.h"
#include "rddidx/orders.h"

namespace rddidx {
namespace {

// Two digits per byte, high half first. The bytes are taken as unsigned so that those from 0x80 up
// give a valid index into the digits.
std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// The runtime is started before each test because the tests build values and evaluate expressions.
class KeyEncoding : public ::testing::Test {
 protected:
  void SetUp() override { lk::initRuntime(); }
};

TEST_F(KeyEncoding, NtxKeysAreTheTextsTheStandardStores) {
  // Size is the key's width and dec its decimals; texts are padded with blanks or cut to the size.
  struct Row {
    lk::Value v;
    int size, dec;
    std::string want;
  };
  // For -12.50 the digits 1, 2, 5, 0 become + * ' and a comma. Digit bytes of negative numbers run
  // from 0x23 to 0x2C, all below "0" (0x30), and a larger digit gives a smaller byte, so plain
  // byte order puts negatives first and -20 before -10. An empty date is blanks, which sort before
  // any digit.
  const Row rows[] = {
      {lk::Value("Kot"), 6, 0, "Kot   "},
      {lk::Value("Kotlet"), 3, 0, "Kot"},
      {lk::Value::number(12.5, 10, 2), 10, 2, "0000012.50"},
      // a negative number: minus and leading blanks as "0", each digit d as 0x2C - d
      {lk::Value::number(-12.5, 10, 2), 10, 2, ",,,,,+*.',"},
      {lk::Value(0), 5, 0, "00000"},
      {lk::Value(lk::date::fromYmd(2024, 1, 31)), 8, 0, "20240131"},
      {lk::Value(lk::Date{}), 8, 0, "        "},
      {lk::Value(true), 1, 0, "T"},
      {lk::Value(false), 1, 0, "F"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(lk::rdd::ntx::keyBytes(r.v, r.size, r.dec), r.want) << r.want;
  }
}

TEST_F(KeyEncoding, CdxKeysAreTheBytesTheStandardStores) {
  struct Row {
    lk::Value v;
    int len;
    std::string wantHex;
  };
  // Numbers are 8-byte doubles, high byte first. Zero and positive values get the sign bit
  // flipped, negative ones every bit: 1.0 is 3ff0... and becomes bff0..., -1.0 is bff0... and
  // becomes 400f.... Dates take the same path as day numbers, an empty date as 0.
  const Row rows[] = {
      {lk::Value("AB"), 4, "41422020"},
      {lk::Value(0), 8, "8000000000000000"},
      {lk::Value(1.0), 8, "bff0000000000000"},
      {lk::Value(-1.0), 8, "400fffffffffffff"},
      {lk::Value(-12.5), 8, "3fd6ffffffffffff"},
      {lk::Value(lk::date::fromYmd(2000, 1, 1)), 8, "c142b42c80000000"},  // Julian day 2451545
      {lk::Value(lk::Date{}), 8, "8000000000000000"},
      {lk::Value(true), 1, "54"},
  };
  for (const Row& r : rows) EXPECT_EQ(hex(lk::rdd::cdx::keyBytes(r.v, r.len)), r.wantHex) << r.wantHex;
}

TEST_F(KeyEncoding, BytesSortAsTheValuesAndComeBack) {
  // The fixed seed repeats the same values on every run.
  std::mt19937 rng(5);
  for (int i = 0; i < 20000; ++i) {
    // Values from -10000.00 to 10000.00 in steps of 0.01, so two decimals hold them and both signs
    // occur: a draw of 1001250 gives 12.5.
    double a = (int(rng() % 2000001) - 1000000) / 100.0, b = (int(rng() % 2000001) - 1000000) / 100.0;
    lk::Value va = lk::Value::number(a, 12, 2), vb = lk::Value::number(b, 12, 2);
    std::string na = lk::rdd::ntx::keyBytes(va, 12, 2), nb = lk::rdd::ntx::keyBytes(vb, 12, 2);
    std::string ca = lk::rdd::cdx::keyBytes(va, 8), cb = lk::rdd::cdx::keyBytes(vb, 8);
    // std::string compares its chars as unsigned bytes, which the CDX keys need, since their first
    // byte is often 0x80 or above. Equal values pass too, both sides then being false.
    ASSERT_EQ(a < b, na < nb) << a << " " << b;
    ASSERT_EQ(a < b, ca < cb) << a << " " << b;
    ASSERT_DOUBLE_EQ(lk::rdd::ntx::keyValue(na, 'N', 2).num(), a);
    ASSERT_DOUBLE_EQ(lk::rdd::cdx::keyValue(ca, 'N').num(), a);
    lk::Date da{int32_t(1721426 + rng() % 3000000)}, db{int32_t(1721426 + rng() % 3000000)};
    ASSERT_EQ(da < db, lk::rdd::ntx::keyBytes(da, 8, 0) < lk::rdd::ntx::keyBytes(db, 8, 0));
    ASSERT_EQ(da < db, lk::rdd::cdx::keyBytes(da, 8) < lk::rdd::cdx::keyBytes(db, 8));
    // NTX reads a date back from its text, CDX from its number, and both must give the same day.
    ASSERT_EQ(lk::rdd::ntx::keyValue(lk::rdd::ntx::keyBytes(da, 8, 0), 'D', 0).date(), da);
    ASSERT_EQ(lk::rdd::cdx::keyValue(lk::rdd::cdx::keyBytes(da, 8), 'D').date(), da);
  }
  for (bool l : {true, false}) {
    EXPECT_EQ(lk::rdd::ntx::keyValue(lk::rdd::ntx::keyBytes(l, 1, 0), 'L', 0).logic(), l);
    EXPECT_EQ(lk::rdd::cdx::keyValue(lk::rdd::cdx::keyBytes(l, 1), 'L').logic(), l);
  }
}

// The comparison the searches use, eight bytes at a time with the tail as an
// overlapping last eight, orders as memcmp does for every length and every
// place of the first difference, high bytes included.
TEST_F(KeyEncoding, KeyBytesCompareAsMemcmp) {
  // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1. compareBytes is
  // not reduced, so it must return exactly these values.
  auto sign = [](int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; };
  // Lengths 0 to 26 cover no bytes at all, less than one word of eight, and up to three whole
  // words with a tail.
  for (size_t n = 0; n <= 26; ++n) {
    std::string a(n, 'K');
    for (size_t i = 0; i < n; ++i) a[i] = char('0' + i % 10);
    ASSERT_EQ(lk::rdd::compareBytes(a.data(), a.data(), n), 0) << n;
    for (size_t at = 0; at < n; ++at) {
      // One step up, one step down, and a change that makes the byte exactly 0x80: for "3" (0x33)
      // the step is 0x4D. As a signed char 0x80 would be negative and sort first, so this catches
      // a signed comparison.
      for (char d : {char(1), char(-1), char(0x80 - int(a[at]))}) {
        std::string b = a;
        b[at] = char(b[at] + d);
        ASSERT_EQ(lk::rdd::compareBytes(a.data(), b.data(), n), sign(std::memcmp(a.data(), b.data(), n)))
            << "length " << n << ", difference at " << at;
        // The arguments are swapped to check the opposite sign as well.
        ASSERT_EQ(lk::rdd::compareBytes(b.data(), a.data(), n), sign(std::memcmp(b.data(), a.data(), n)));
      }
    }
  }
}

TEST_F(KeyEncoding, ShapesAndSeekBytes) {
  // A number that carries its own width and decimals passes them on to the key.
  auto n = lk::rdd::ntx::keyShape(lk::Value::number(3.25, 8, 2));
  EXPECT_EQ(n.type, 'N');
  EXPECT_EQ(n.size, 8);
  EXPECT_EQ(n.dec, 2);
  EXPECT_EQ(lk::rdd::ntx::keyShape(lk::Value::number(3.25, 2)).size, 13);  // default width: 10 digits, point, decimals
  EXPECT_EQ(lk::rdd::cdx::keyShape(lk::Value(lk::Date{})).size, 8);
  EXPECT_EQ(lk::rdd::ntx::seekBytes(lk::Value("AB"), 6, 0), "AB");  // a prefix stays a prefix
  // A text longer than the key is cut to the key length, as the stored keys are.
  EXPECT_EQ(lk::rdd::cdx::seekBytes(lk::Value("ABCDEFGH"), 4), "ABCD");
  // These values give no usable key type or width, so both formats must throw instead of choosing
  // one.
  for (const lk::Value& bad : {lk::Value(), lk::Value::array({}), lk::Value("")}) {
    EXPECT_THROW(lk::rdd::ntx::keyShape(bad), lk::rdd::IndexError);
    EXPECT_THROW(lk::rdd::cdx::keyShape(bad), lk::rdd::IndexError);
  }
}

TEST_F(KeyEncoding, KeyExpressionsGoThroughTheMacroCompiler) {
  // UPPER gives "AB" and STR(12, 4) gives "  12", which join to the six-character key. The second
  // argument is the condition a record must meet; 1 > 2 is false, so the record is not accepted.
  lk::rdd::OrderExpr e("UPPER(\"ab\") + STR(12, 4)", "1 > 2");
  EXPECT_EQ(e.key().str(), "AB  12");
  EXPECT_FALSE(e.accepts());
  EXPECT_TRUE(lk::rdd::OrderExpr("DTOS(STOD(\"20240131\"))", "").accepts());
}

}  // namespace
}  // namespace rddidx
