// The table cipher end to end on FOXCDX tables with memos: what reaches the
// files, keys refused and accepted, changes refused without the key, pack and
// zap, and an independent reader opening an encrypted table.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/crypto/table_cipher.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/rdd/area/rdd_error.h"
#include "rdd/rdd_support.h"

namespace {

using lk::Value;
using rddtest::ev;
using rddtest::failure;
using rddtest::readBytes;
using rddtest::show;
using rddtest::writeBytes;

// Creates encrypted tables through host expressions, binds keys to them and checks both what the
// host reads back and the raw bytes on disk. A test puts a cipher object into the public oCipher,
// creates the table with the extra __IV field, then opens it and enables the cipher before working
// with its fields. Between these steps the area is closed, so that the files hold the writes
// before their bytes are read and the next opening starts without a key. The two constants are
// looked for in those bytes.
const char kSecret[] = "TAJNE-DANE-KLIENTA";
const char kMemoSecret[] = "NOTATKA-POUFNA-0123456789";

bool contains(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

class TableCipherTest : public rddtest::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    ev("DbeSetDefault(\"FOXCDX\")");
    table_ = dir_.file("klient");
  }
  void TearDown() override {
    lk::memvar::setPublic("oCipher", Value());
    TableTest::TearDown();
  }
  // Puts a cipher object of that key text into oCipher.
  void cipher(const std::string& key) {
    // The key object is destroyed once the cipher has been built from it; the cipher goes on
    // working without it.
    ev("(oKey := SECUREKEY():new(), oKey:setStrKey(\"" + key + "\"), oCipher := CRYPTTABLE():new(NIL, oKey), "
       "oKey:destroy(), .T.)");
  }
  // Creates the encrypted table: a code, a number and a memo.
  void create(const std::string& key) {
    cipher(key);
    ev("DbCreate(" + q(table_) + ", oCipher:setupStruct({{\"KOD\", \"C\", 20, 0}, {\"ILE\", \"N\", 8, 2}, {\"OPIS\", \"M\", 10, 0}}))");
  }
  void use(bool exclusive = true) {
    ev("DbUseArea(.T., \"FOXCDX\", " + q(table_ + ".fox") + ", NIL, " + (exclusive ? ".F." : ".T.") + ")");
  }
  // Opens the table and binds a cipher of that key; the error's subCode when refused, else 0.
  long long enableWith(const std::string& key) {
    // The area stays open even when the key is refused, so the caller closes it before the next
    // attempt.
    cipher(key);
    use();
    lk::api::Outcome o = lk::api::evaluate("oCipher:enable()");
    if (o.ok) return 0;
    // -1 stands for an error without a numeric subCode, so it cannot be taken for the 0 of
    // success.
    return lk::send(o.error, "subCode").intOr(-1);
  }
  void fill() {
    // The second record gets no memo, which lets later tests check that an empty memo still reads
    // as empty.
    ev("(DbAppend(), FieldPut(1, \"" + std::string(kSecret) + "\"), FieldPut(2, 12.5), FieldPut(3, \"" + kMemoSecret +
       "\"), DbAppend(), FieldPut(1, \"DRUGI\"), FieldPut(2, 3), DbCommit())");
  }
  std::string table_;
};

TEST_F(TableCipherTest, NothingInTheClearAndReadBackWithTheKey) {
  create("klucz-1");
  EXPECT_EQ(show("(DbUseArea(.T., \"FOXCDX\", " + q(table_ + ".fox") + ", NIL, .F.), ISCRYPTED())"), ".T.");
  ev("DbCloseArea()");
  ASSERT_EQ(enableWith("klucz-1"), 0);
  fill();
  ev("DbCloseArea()");
  EXPECT_FALSE(contains(readBytes(table_ + ".fox"), kSecret));
  EXPECT_FALSE(contains(readBytes(table_ + ".fot"), kMemoSecret));
  // A piece of the memo is looked for as well, so that a partly enciphered memo would be noticed.
  EXPECT_FALSE(contains(readBytes(table_ + ".fot"), "NOTATKA"));

  ASSERT_EQ(enableWith("klucz-1"), 0);
  // The elements are evaluated in order: DbSkip inside the array moves to the second record, whose
  // empty memo prints as nothing before the brace.
  EXPECT_EQ(show("{RecCount(), Trim(FieldGet(1)), FieldGet(2), FieldGet(3), (DbSkip(), Trim(FieldGet(1))), FieldGet(3)}"),
            std::string("{2, ") + kSecret + ", 12.50, " + kMemoSecret + ", DRUGI, }");
  // Without its key the table reads its stored bytes.
  ev("DbCloseArea()");
  use();
  EXPECT_NE(show("Trim(FieldGet(1))"), kSecret);
  // A plain table is no encrypted one.
  ev("(DbCloseArea(), DbCreate(" + q(dir_.file("jawna")) + ", {{\"A\", \"C\", 3, 0}}), DbUseArea(.T., \"FOXCDX\", " +
     q(dir_.file("jawna.fox")) + "))");
  EXPECT_EQ(show("ISCRYPTED()"), ".F.");
}

TEST_F(TableCipherTest, AnotherKeyOrNoneIsRefusedAndBindsNothing) {
  create("klucz-1");
  ASSERT_EQ(enableWith("klucz-1"), 0);
  fill();
  ev("DbCloseArea()");
  for (const char* key : {"klucz-2", ""}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(enableWith(key), lk::rdd::kSubWrongTableKey);
    EXPECT_NE(failure("FieldPut(1, \"X\")"), "");
    ev("DbCloseArea()");
  }
  // The first key stays the table's.
  EXPECT_EQ(enableWith("klucz-1"), 0);
}

TEST_F(TableCipherTest, EveryWriteOfARecordStoresOtherBytes) {
  create("k");
  ASSERT_EQ(enableWith("k"), 0);
  ev("(DbAppend(), FieldPut(1, \"STALY\"), DbCommit())");
  std::vector<uint8_t> first = readBytes(table_ + ".fox");
  ev("(FieldPut(1, \"STALY\"), DbCommit())");
  std::vector<uint8_t> second = readBytes(table_ + ".fox");
  EXPECT_NE(first, second);
  // The IV field belongs to the cipher.
  std::string iv = show("FieldGet(FieldPos(\"__IV\"))");
  // The assignment is dropped without an error. Had it been stored, the record would no longer
  // match the IV it was enciphered with and could not be read.
  ev("(FieldPut(FieldPos(\"__IV\"), Replicate(\"0\", 32)), DbCommit())");
  EXPECT_EQ(show("Trim(FieldGet(1))"), "STALY");
  EXPECT_EQ(show("FieldGet(FieldPos(\"__IV\"))"), iv);
  EXPECT_NE(iv, std::string(32, '0'));
  ev("DbCloseArea()");
  ASSERT_EQ(enableWith("k"), 0);
  EXPECT_EQ(show("Trim(FieldGet(1))"), "STALY");
}

TEST_F(TableCipherTest, WithoutTheKeyEveryChangeIsRefused) {
  create("k");
  ASSERT_EQ(enableWith("k"), 0);
  fill();
  // The deleted record gives DbPack something to remove; otherwise a pack that wrongly went ahead
  // might leave the files as they were.
  ev("(DbGoTop(), DbDelete(), DbCommit(), DbCloseArea())");
  std::vector<uint8_t> fox = readBytes(table_ + ".fox"), fot = readBytes(table_ + ".fot");
  for (const char* change : {"FieldPut(1, \"X\")", "DbAppend()", "DbDelete()", "(DbSkip(), DbRecall())", "DbPack()", "DbZap()"}) {
    SCOPED_TRACE(change);
    use();
    EXPECT_NE(failure(change), "");
    ev("DbCloseArea()");
    // Byte-for-byte equality also covers the headers, so a change has to be refused before
    // anything is written.
    EXPECT_EQ(readBytes(table_ + ".fox"), fox);
    EXPECT_EQ(readBytes(table_ + ".fot"), fot);
  }
}

TEST_F(TableCipherTest, PackAndZapKeepTheKey) {
  create("k");
  ASSERT_EQ(enableWith("k"), 0);
  fill();
  ev("(DbGoTop(), DbDelete(), DbPack(), DbCloseArea())");
  ASSERT_EQ(enableWith("k"), 0);
  EXPECT_EQ(show("{RecCount(), Trim(FieldGet(1)), FieldGet(3)}"), "{1, DRUGI, }");
  ev("(FieldPut(3, \"po spakowaniu\"), DbAppend(), FieldPut(1, \"TRZECI\"), FieldPut(3, \"" + std::string(kMemoSecret) +
     "\"), DbGoTop(), DbCloseArea())");
  EXPECT_FALSE(contains(readBytes(table_ + ".fot"), kMemoSecret));
  EXPECT_EQ(enableWith("inny"), lk::rdd::kSubWrongTableKey);
  ev("DbCloseArea()");
  ASSERT_EQ(enableWith("k"), 0);
  EXPECT_EQ(show("{FieldGet(3), (DbSkip(), FieldGet(3))}"), std::string("{po spakowaniu, ") + kMemoSecret + "}");
  // Zapping leaves no records, and other keys are still refused below, so the key check does not
  // depend on a record being there.
  ev("(DbZap(), DbCloseArea())");
  EXPECT_EQ(enableWith("inny"), lk::rdd::kSubWrongTableKey);
  ev("DbCloseArea()");
  EXPECT_EQ(enableWith(""), lk::rdd::kSubWrongTableKey);
  ev("DbCloseArea()");
  ASSERT_EQ(enableWith("k"), 0);
  EXPECT_EQ(show("RecCount()"), "0");
}

TEST_F(TableCipherTest, SharedAppendsAreEnciphered) {
  create("k");
  cipher("k");
  use(false);
  ev("oCipher:enable()");
  ev("(DbAppend(), FieldPut(1, \"" + std::string(kSecret) + "\"), DbUnlock(), DbCommit(), DbCloseArea())");
  EXPECT_FALSE(contains(readBytes(table_ + ".fox"), kSecret));
  ASSERT_EQ(enableWith("k"), 0);
  EXPECT_EQ(show("Trim(FieldGet(1))"), kSecret);
}

TEST_F(TableCipherTest, DbImportRefusesAnEncryptedSource) {
  create("k");
  ASSERT_EQ(enableWith("k"), 0);
  fill();
  // The plain target is the current area when the import is tried, and it must stay empty.
  ev("(DbCloseArea(), DbCreate(" + q(dir_.file("cel")) + ", {{\"KOD\", \"C\", 20, 0}}), DbUseArea(.T., \"FOXCDX\", " +
     q(dir_.file("cel.fox")) + ", NIL, .F.))");
  EXPECT_NE(failure("DbImport(" + q(table_ + ".fox") + ", NIL, NIL, NIL, NIL, NIL, NIL, \"FOXCDX\")"), "");
  EXPECT_EQ(show("RecCount()"), "0");
}

TEST_F(TableCipherTest, ADamagedMarkIsAClearError) {
  create("k");
  std::vector<uint8_t> fox = readBytes(table_ + ".fox");
  // Exclusive-or with 0x55 flips four bits, so the byte changes whatever it held. The table still
  // counts as encrypted, and so is not written to as a plain one.
  fox[17] ^= 0x55;  // inside the mark
  writeBytes(table_ + ".fox", fox);
  cipher("k");
  use();
  EXPECT_EQ(show("ISCRYPTED()"), ".T.");
  lk::api::Outcome o = lk::api::evaluate("oCipher:enable()");
  ASSERT_FALSE(o.ok);
  EXPECT_NE(lk::text::cp852ToUtf8(o.message).find("encryption mark"), std::string::npos) << o.message;
  EXPECT_NE(failure("DbAppend()"), "");
}

TEST_F(TableCipherTest, SetupStructAppendsTheIvRowToACopy) {
  cipher("k");
  // Len(a) stays 1, so the caller's array is not lengthened. The equal rows a[1] and b[1] compare
  // as .F. because == on arrays asks whether both are the same array, so the rows are copied too.
  EXPECT_EQ(show("(a := {{\"A\", \"C\", 3, 0}}, b := oCipher:setupStruct(a), {Len(a), b, a[1] == b[1]})"),
            "{1, {{A, C, 3, 0}, {__IV, C, 32, 0}}, .F.}");
  // A structure that already has __IV is not given a second one, so two passes yield 2 rows and
  // not 3.
  EXPECT_EQ(show("Len(oCipher:setupStruct(oCipher:setupStruct({{\"A\", \"C\", 3, 0}})))"), "2");
}

// The independent reader opens an encrypted table and reads its structure
// (its records, memo pointers included, are enciphered).
TEST_F(TableCipherTest, AnIndependentReaderOpensIt) {
  cipher("k");
  ev("DbCreate(" + q(table_) + ", oCipher:setupStruct({{\"KOD\", \"C\", 20, 0}, {\"OPIS\", \"M\", 10, 0}}))");
  use();
  ev("(oCipher:enable(), DbAppend(), FieldPut(1, \"" + std::string(kSecret) + "\"), FieldPut(2, \"" + kMemoSecret +
     "\"), DbCloseArea())");
  std::filesystem::copy_file(table_ + ".fox", dir_.file("oracle.dbf"));
  std::filesystem::copy_file(table_ + ".fot", dir_.file("oracle.fpt"));
  // Warnings are silenced and error output is merged in, since the text is compared exactly and
  // shown when the program fails.
  std::string cmd = "/usr/bin/python3 -W ignore " LK_ORACLE_SCRIPT " structure " + dir_.file("oracle.dbf") + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ASSERT_EQ(pclose(p), 0) << out;
  // The memo column was declared 10 wide and is stored 4 wide.
  EXPECT_EQ(out, "S|KOD:C:20:0|OPIS:M:4:0|__IV:C:32:0\n1\n");
}

TEST(TableKey, DerivedFromTheTextAndNoneForEmpty) {
  EXPECT_FALSE(lk::crypto::tableKey("").has_value());
  EXPECT_EQ(lk::crypto::tableKey("a"), lk::crypto::tableKey("a"));
  EXPECT_NE(lk::crypto::tableKey("a"), lk::crypto::tableKey("b"));
  uint8_t c1[8], c2[8];
  // Without a key there is no check value, so the comparison below uses the one the next call
  // writes to c1.
  EXPECT_FALSE(lk::crypto::tableCodec(std::nullopt)->keyCheck(c1));
  ASSERT_TRUE(lk::crypto::tableCodec(lk::crypto::tableKey("a"))->keyCheck(c1));
  ASSERT_TRUE(lk::crypto::tableCodec(lk::crypto::tableKey("b"))->keyCheck(c2));
  EXPECT_FALSE(std::equal(c1, c1 + 8, c2));
}

}  // namespace
