// XDLOPEN: the engine and extension, the trapped and the raising open, and
// the table cipher switched on for the area the open made.

#include "dictionary/dictionary.h"
#include "dictionary/dictionary_support.h"
#include "dictionary/model.h"
#include "host/error/error.h"

namespace {

using namespace dicttest;

// Opens tables through XDLOPEN and checks which file, engine and area result, how failures come
// back, and whether the cipher lands on the right area. The tests need no table definitions, so
// the dictionary is empty. Encrypted cases start from encrypted(), which leaves the shared engine
// switched to FOXCDX with the key still set; a test that wants another key must change it before
// the open. That setting outlives a test, so TearDown switches encryption off.
class OpenTest : public DictionaryTest {
 protected:
  void SetUp() override {
    DictionaryTest::SetUp();
    dictionary("<xdl/>");
  }
  void TearDown() override {
    ev("XdlEngine():SetEncrypt(.F.)");
    DictionaryTest::TearDown();
  }
  // An encrypted FOXCDX table under the key "sekret" with one record.
  std::string encrypted() {
    // The key must be set before the cipher object is fetched, and the structure must pass through
    // setupStruct before the table is created. The public oCipher lets the evaluated expressions
    // reach that object.
    ev("(DbeSetDefault('FOXCDX'), XdlEngine():SetEncrypt(.T., 'sekret'))");
    lk::memvar::setPublic("oCipher", lk::dictionary::cryptTable(*lk::dictionary::engineOf(lk::dictionary::sharedEngine())));
    std::string t = dir_.file("tajna");
    ev("DbCreate(" + q(t) + ", oCipher:setupStruct({{'KOD', 'C', 10, 0}}))");
    // The cipher is enabled before the record is appended, so ALFA is written through it. The
    // table is closed again, and the returned path has no extension.
    ev("(DbUseArea(.T., 'FOXCDX', " + q(t + ".fox") + ", NIL, .F.), oCipher:enable(), DbAppend(), FieldPut(1, 'ALFA'), "
       "DbCloseArea())");
    return t;
  }
  // The subCode of the error XDLOPEN raises to the boundary; 0 when none.
  static long long subCodeOf(const std::string& expr) {
    // Evaluated through the API because the error object itself is needed, not just its text. An
    // error without a whole-number subCode gives -1, which keeps it apart from success.
    lk::api::Outcome o = lk::api::evaluate(lk::text::utf8ToCp852(expr));
    return o.ok ? 0 : lk::send(o.error, "subCode").intOr(-1);
  }
};

// Two tables share one base name: the first has field A, the ".fox" one field B. The field found
// therefore tells which file was opened. The engine decides the extension, even against the one in
// the path: "klient.dbf" under FOXCDX opens B, and "klient.fox" under DBFNTX opens A. The second
// open takes area 2, as the first stays open.
TEST_F(OpenTest, OpensWithTheEnginesExtensionInANewArea) {
  ev("(DbCreate(" + q(dir_.file("klient")) + ", {{'A', 'C', 2, 0}}), DbeSetDefault('FOXCDX'), "
     "DbCreate(" + q(dir_.file("klient")) + ", {{'B', 'C', 2, 0}}))");
  EXPECT_EQ(val("{XDLOPEN(" + q(dir_.file("klient.dbf")) + "), DbInfo(7), FieldName(1), Select()}"), "{.T., FOXCDX, B, 1}");
  EXPECT_EQ(val("{XDLOPEN(" + q(dir_.file("klient.fox")) + ", 'DBFNTX', .F.), DbInfo(7), FieldName(1), Select()}"),
            "{.T., DBFNTX, A, 2}");
}

TEST_F(OpenTest, AFailedOpenIsTrappedUnlessAskedToRaise) {
  std::string missing = q(dir_.file("brak"));
  EXPECT_EQ(val("XDLOPEN(" + missing + ")"), ".F.");
  EXPECT_NE(failure("XDLOPEN(" + missing + ", NIL, NIL, .T.)"), "");
  ev("DbCreate(" + q(dir_.file("jest")) + ", {{'A', 'C', 2, 0}})");
  // With the raise flag the result carries no meaning.
  EXPECT_EQ(val("{XDLOPEN(" + q(dir_.file("jest")) + ", NIL, NIL, .T.), Used()}"), "{.F., .T.}");
}

// The key set by encrypted() is still in force, so the old record reads as ALFA and a new value
// survives a write and a read.
TEST_F(OpenTest, AnEncryptedTableGetsTheCipherWithTheKey) {
  std::string t = encrypted();
  EXPECT_EQ(val("{XDLOPEN(" + q(t) + ", NIL, .F.), Trim(FieldGet(1)), (FieldPut(1, 'BETA'), DbCommit(), Trim(FieldGet(1)))}"),
            "{.T., ALFA, BETA}");
}

TEST_F(OpenTest, ARefusedKeyClosesTheNewAreaAndRaisesWhateverTheRaiseFlag) {
  std::string t = encrypted();
  for (const char* key : {"'inny'", "NIL"}) {
    SCOPED_TRACE(key);
    // Two refusals: encryption on with another key, and encryption off with none. Closing the
    // areas first makes area 1 the expected one afterwards.
    ev(std::string("(DbCloseAll(), XdlEngine():SetEncrypt(") + (std::string(key) == "NIL" ? ".F." : ".T.") + ", " + key + "))");
    for (const char* raise : {"NIL", ".T."}) {
      // The error number is the same with and without the raise flag, and the area opened for the
      // attempt is closed again.
      EXPECT_EQ(subCodeOf("XDLOPEN(" + q(t) + ", NIL, NIL, " + raise + ")"), lk::dictionary::kWrongTableKey);
      EXPECT_EQ(val("{Select(), Used()}"), "{1, .F.}");
    }
  }
}

TEST_F(OpenTest, TheCallersAreaNeverGetsTheCipherAfterAFailedOpen) {
  std::string t = encrypted();
  // The caller's area: the encrypted table, opened without its key.
  ev("DbUseArea(.T., 'FOXCDX', " + q(t + ".fox") + ")");
  // A block that returns lets the code after the failed open run on, which is the case where the
  // caller's area is still current and could be taken for the new one.
  lk::Value saved = lk::setErrorBlock(lk::Value(lk::makeBlock([](lk::Args) -> lk::Value { return lk::Value(); })));
  lk::Value result = ev("XDLOPEN(" + q(dir_.file("brak")) + ", NIL, NIL, .T.)");
  // Put back before the checks, since failure() below depends on errors being raised normally.
  lk::setErrorBlock(saved);
  EXPECT_EQ(rddtest::render(result), ".F.");
  EXPECT_EQ(val("(DbSelectArea(1), {Used(), ISCRYPTED()})"), "{.T., .T.}");
  // The engine still holds the right key, so a cipher enabled here by mistake would let this write
  // through. Its failure shows that area 1 was left alone.
  EXPECT_NE(failure("(DbSelectArea(1), FieldPut(1, 'X'))"), "");
}

}  // namespace
