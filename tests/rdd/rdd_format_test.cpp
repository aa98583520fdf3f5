// The bytes the engines write and the lock offsets they take, against the
// published layouts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "rdd/index_support.h"
#include "rdd_support.h"

using rddtest::ev;

namespace {

using rddtest::be32;
using rddtest::le16;
using rddtest::le32;

// Copies n bytes from offset `at`, keeping NULs, so binary fields compare whole. Nothing checks
// the range, so a test must ASSERT the file's size first.
std::string str(const std::vector<uint8_t>& b, size_t at, size_t n) { return std::string(b.begin() + long(at), b.begin() + long(at + n)); }

// Fixture whose write() leaves a closed one-record table on disk. It returns the path without an
// extension, since each engine uses its own.
class FormatTest : public rddtest::TableTest {
 protected:
  // A table with {A C 3, N N 5.1, M M, I I} holding one record {"ab", 2.5, "notatka", -2}.
  std::string write(const char* engine, bool withInteger) {
    std::string t = dir_.file(std::string("t") + engine);
    ev("DbCreate(" + q(t) + ", {{'A','C',3,0}, {'N','N',5,1}, {'M','M',10,0}" + (withInteger ? ", {'I','I',4,0}" : "") +
       "}, '" + engine + "')");
    ev("DbUseArea(.T., '" + std::string(engine) + "', " + q(t) + ", NIL, .F.)");
    ev(std::string("DbAppend(), FIELD->A := 'ab', FIELD->N := 2.5, FIELD->M := 'notatka'") + (withInteger ? ", FIELD->I := -2" : ""));
    // The tests read the files directly, so the area is closed before any bytes are examined.
    ev("DbCloseArea()");
    return t;
  }
};

TEST_F(FormatTest, DBaseTableAndDbtMemo) {
  std::string t = write("DBFNTX", true);
  auto b = rddtest::readBytes(t + ".dbf");
  // Header 32 + 4 * 32 + 1 = 161 and record 23, whose first byte is the deletion flag. With the
  // end mark the file is 185 bytes.
  size_t fields = 4, header = 32 + 32 * fields + 1, record = 1 + 3 + 5 + 10 + 4;
  ASSERT_EQ(b.size(), header + record + 1);
  EXPECT_EQ(b[0], 0x83);  // dBase III with a memo file
  EXPECT_GE(b[1], 124);   // years since 1900
  EXPECT_EQ(le32(b, 4), 1u);
  EXPECT_EQ(le16(b, 8), header);
  EXPECT_EQ(le16(b, 10), record);
  EXPECT_EQ(b[29], 0x64);  // code page 852
  const char* names[] = {"A", "N", "M", "I"};
  const char types[] = {'C', 'N', 'M', 'I'};
  const uint8_t lens[] = {3, 5, 10, 4}, decs[] = {0, 1, 0, 0};
  for (size_t i = 0; i < fields; ++i) {
    size_t d = 32 + 32 * i;
    EXPECT_EQ(str(b, d, 11), std::string(names[i]) + std::string(11 - std::strlen(names[i]), '\0'));
    EXPECT_EQ(b[d + 11], types[i]);
    EXPECT_EQ(b[d + 16], lens[i]);
    EXPECT_EQ(b[d + 17], decs[i]);
  }
  EXPECT_EQ(b[header - 1], 0x0D);
  // A blank deletion flag, "ab" padded to 3, 2.5 right-aligned in 5, the memo's block number as 10
  // characters of text, then -2 as a little-endian 32-bit integer.
  EXPECT_EQ(str(b, header, record), std::string(" ab   2.5         1") + std::string("\xfe\xff\xff\xff", 4));
  EXPECT_EQ(b.back(), 0x1A);

  auto m = rddtest::readBytes(t + ".dbt");
  // Two blocks of 512 bytes: the header is block 0 and the memo is block 1, which makes 2 the next
  // free one.
  ASSERT_EQ(m.size(), 1024u);
  EXPECT_EQ(le32(m, 0), 2u);  // next free block
  EXPECT_EQ(str(m, 512, 9), "notatka\x1a\x1a");
}

TEST_F(FormatTest, FoxProTableAndFptMemo) {
  std::string t = write("FOXCDX", true);
  auto b = rddtest::readBytes(t + ".fox");
  // The memo field takes 4 bytes here although it was declared as 10, so the record is 17 bytes.
  // The header is 424 bytes, including 263 after the field terminator.
  size_t fields = 4, header = 32 + 32 * fields + 1 + 263, record = 1 + 3 + 5 + 4 + 4;
  ASSERT_EQ(b.size(), header + record + 1);
  EXPECT_EQ(b[0], 0x30);
  EXPECT_LT(b[1], 100);  // two-digit year
  EXPECT_EQ(le32(b, 4), 1u);
  EXPECT_EQ(le16(b, 8), header);
  EXPECT_EQ(le16(b, 10), record);
  EXPECT_EQ(b[28], 0x02);  // has a memo file
  EXPECT_EQ(b[29], 0x64);
  // Each offset adds the width of the field before it, starting after the deletion flag: 1, 1 + 3,
  // 4 + 5, 9 + 4.
  const uint32_t offsets[] = {1, 4, 9, 13};
  for (size_t i = 0; i < fields; ++i) EXPECT_EQ(le32(b, 32 + 32 * i + 12), offsets[i]) << i;
  EXPECT_EQ(b[32 + 32 * fields], 0x0D);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 32 + 32 * fields + 1, b.begin() + long(header)), std::vector<uint8_t>(263, 0));
  std::string rec = str(b, header, record);
  EXPECT_EQ(rec.substr(0, 9), " ab   2.5");
  // Block numbers count 64-byte units, so 512 / 64 = 8.
  EXPECT_EQ(le32(b, header + 9), 8u);  // the memo's block: right after the 512-byte header
  EXPECT_EQ(int32_t(le32(b, header + 13)), -2);
  EXPECT_EQ(b.back(), 0x1A);

  auto m = rddtest::readBytes(t + ".fot");
  ASSERT_EQ(m.size(), 512u + 64u);
  // The memo's 8-byte head and 7 characters fit in one block, so after block 8 the next free one
  // is 9. Numbers in this file are big-endian, unlike those in the table.
  EXPECT_EQ(be32(m, 0), 9u);
  EXPECT_EQ(m[6] << 8 | m[7], 64);
  EXPECT_EQ(be32(m, 512), 1u);  // text
  EXPECT_EQ(be32(m, 516), 7u);
  EXPECT_EQ(str(m, 520, 7), "notatka");
}

// Which lock of an OFD probe on `path` conflicts with a write lock at `offset`.
bool lockedAt(const std::string& path, uint64_t offset, uint64_t length = 1) {
  // OFD locks belong to an open file description, so a probe through a fresh one conflicts with
  // locks held by this same process.
  int fd = ::open(path.c_str(), O_RDWR);
  struct flock fl;
  // OFD commands require l_pid to be 0, which the memset provides.
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  // A length of 0 reaches to the end of the file, however far it grows.
  fl.l_len = off_t(length);
  ::fcntl(fd, F_OFD_GETLK, &fl);
  ::close(fd);
  // F_OFD_GETLK sets l_type to F_UNLCK when the lock could be placed, and otherwise describes the
  // lock in its way. Nothing is actually locked by the probe.
  return fl.l_type != F_UNLCK;
}

TEST_F(FormatTest, LocksLieAtTheStandardOffsets) {
  struct Case {
    const char* engine;
    const char* ext;
    uint64_t record5, fileStart, fileLast;
  };
  // FoxPro: 0x7FFFFFFE - recno; the file lock ends at the header byte 0x7FFFFFFE.
  uint64_t foxHeader = 0x7FFFFFFE, foxMost = ((uint64_t(1) << 31) - (32 + 32 * 3 + 1 + 263) - 2) / (1 + 3 + 5 + 4 + 1);
  const Case cases[] = {
      {"DBFNTX", ".dbf", 1000000005, 1000000000, 1999999999},
      {"FOXCDX", ".fox", foxHeader - 5, foxHeader - foxMost, foxHeader},
  };
  for (const Case& c : cases) {
    std::string t = write(c.engine, false);
    std::string file = t + c.ext;
    ev("DbUseArea(.T., '" + std::string(c.engine) + "', " + q(t) + ", NIL, .T.)");
    // With the record from write() this makes six, so record 5 has a neighbour on both sides.
    for (int i = 0; i < 5; ++i) ev("DbAppend()");
    // Unlocking first drops any locks left by the appends, so the probes beside record 5 find only
    // what DbRLock(5) took.
    ev("DbUnlock(), DbRLock(5)");
    EXPECT_TRUE(lockedAt(file, c.record5)) << c.engine;
    EXPECT_FALSE(lockedAt(file, c.record5 - 1)) << c.engine;
    EXPECT_FALSE(lockedAt(file, c.record5 + 1)) << c.engine;
    EXPECT_TRUE(lockedAt(file, 0x7FFFFFFF)) << c.engine << ": the open-mode byte of a shared open";
    ev("DbUnlock(), FLock()");
    EXPECT_TRUE(lockedAt(file, c.fileStart)) << c.engine;
    EXPECT_TRUE(lockedAt(file, c.fileLast)) << c.engine;
    EXPECT_FALSE(lockedAt(file, c.fileStart - 1)) << c.engine;
    // For FOXCDX the byte after the file lock is 0x7FFFFFFF, which the shared open itself holds,
    // so that one is exempt.
    EXPECT_FALSE(lockedAt(file, c.fileLast + 1, 1) && c.fileLast + 1 != 0x7FFFFFFF) << c.engine;
    EXPECT_FALSE(lockedAt(file, 0, 1 << 20)) << c.engine << ": no lock ever covers the data";
    ev("DbCloseArea()");
    // Offset 0 with length 0 covers the whole range, including the open-mode byte.
    EXPECT_FALSE(lockedAt(file, 0, 0)) << c.engine << ": closing releases every lock";
  }
}

}  // namespace
