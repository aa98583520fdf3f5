// Another edition's dictionary for the length of a block, the QUELMO
// edition's encryption, and the key text.

#include "dictionary/dictionary_support.h"

#include <sys/stat.h>

namespace {

using namespace dicttest;

// Runs blocks under another edition's dictionary through XDLWITH and checks what they see and what
// is back in place afterwards. Each dictionary written here holds one table named after its
// edition, and the shared one holds VARTO, so asking which tables exist tells which dictionary is
// in force. Blocks store what they saw in M-> variables, which are read once XDLWITH has returned.
// The last tests check the encryption switch, the hex conversion and the function registration on
// their own.
std::string oneTable(const char* name) {
  return std::string("<xdl><table name='") + name + "'><structure><column type='C' length='1'>X</column></structure></table></xdl>";
}

class WithTest : public DictionaryTest {
 protected:
  void SetUp() override {
    DictionaryTest::SetUp();
    dictionary(oneTable("VARTO"));
    for (const char* edition : {"INNA", "TRZECIA", "QUELMO"})
      writeText(dir_ / (std::string("Rdzen/") + edition + "/Baza danych/Xdl.xml"), oneTable(edition));
    lk::app::setSettingsFolder(dir_ / "Ustawienia");
  }
  // The settings folder, default driver and encryption switch are set back before the base class
  // cleans up, so a test that changed them, or failed halfway, leaves nothing for the next one.
  void TearDown() override {
    lk::app::setSettingsFolder("");
    ev("DbeSetDefault('DBFNTX')");
    ev("XdlEngine():SetEncrypt(.F.)");
    DictionaryTest::TearDown();
  }
  // The mode is set explicitly after writing, because the tests depend on it: a key file with 0600
  // is accepted, one with 0644 is refused.
  void key(const std::string& value, mode_t mode = 0600) {
    std::string file = dir_ / "Ustawienia/Szyfrowanie.ini";
    writeText(file, "[QUELMO]\nKlucz=" + value + "\n");
    ::chmod(file.c_str(), mode);
  }
  // Which of the tables the shared engine knows now.
  static const char* const kSeen;
};

const char* const WithTest::kSeen = "{XDLEXISTSTABLE('VARTO'), XDLEXISTSTABLE('INNA'), XDLEXISTSTABLE('TRZECIA')}";

TEST_F(WithTest, TheBlockSeesTheEditionAndTheSharedEngineComesBack) {
  // The leading NIL is XDLWITH's own result: the block's value is not handed back, which is why
  // the blocks here assign to variables.
  EXPECT_EQ(val(std::string("{XDLWITH('INNA', {|| M->a := ") + kSeen + "}), a, " + kSeen + "}"),
            "{NIL, {.F., .T., .F.}, {.T., .F., .F.}}");
}

TEST_F(WithTest, CallsNestAndTheHostVariableIsSwappedToo) {
  // A plain text stands in the host variable, so getting exactly it back proves the old value was
  // restored, not a new engine put there.
  ev("M->oXdlEngine := 'gospodarz'");
  // c is taken after the inner call has returned but still inside the outer block. It must show
  // INNA, so each call goes back to its caller's dictionary and not straight to the shared one.
  EXPECT_EQ(val(std::string("(XDLWITH('INNA', {|| M->a := {") + kSeen + ", oXdlEngine:plik}, XDLWITH('TRZECIA', {|| M->b := " +
                kSeen + "}), M->c := " + kSeen + "}), {a[1], b, c, oXdlEngine, " + kSeen + "})"),
            "{{.F., .T., .F.}, {.F., .F., .T.}, {.F., .T., .F.}, gospodarz, {.T., .F., .F.}}");
  EXPECT_EQ(val("(XDLWITH('INNA', {|| M->p := oXdlEngine:plik}), p)"),
            dir_.path() + "\\Rdzen\\INNA\\Baza danych\\Xdl.xml");
}

TEST_F(WithTest, TheSameEditionMakesNoNewEngine) {
  // The shared dictionary's own path, as XDLWITH builds it.
  ev("XdlEngine():Initialize(KatalogProgramu + '\\Rdzen\\INNA\\Baza danych\\Xdl.xml')");
  // Drops whatever Initialize traced, so the check below sees only what XDLWITH causes.
  hooks_.clear();
  EXPECT_EQ(val("(XDLWITH('INNA', {|| M->a := XdlEngine():oInstance}), a == XdlEngine():oInstance)"), ".T.");
  EXPECT_TRUE(hooks_.traces().empty());
  // Other letter case is another path.
  EXPECT_EQ(val("(XDLWITH('inna', {|| M->a := XdlEngine():oInstance}), a == XdlEngine():oInstance)"), ".F.");
}

TEST_F(WithTest, AnErrorLeavingTheBlockRestoresWhatItChanged) {
  ev("M->oXdlEngine := 'gospodarz'");
  EXPECT_EQ(failure("XDLWITH('INNA', {|| RaiseError('w bloku')})"), "w bloku");
  EXPECT_EQ(val(std::string("{oXdlEngine, ") + kSeen + "}"), "{gospodarz, {.T., .F., .F.}}");
}

TEST_F(WithTest, AMissingEditionRunsTheBlockWithNoTables) {
  EXPECT_EQ(val("(XDLWITH('BRAK', {|| M->n := Len(XDLTABLES())}), n)"), "0");
}

TEST_F(WithTest, QuelmoSwitchesEngineAndEncryptionForTheBlock) {
  key("0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9");
  ev("DbeSetDefault('FOXCDX')");
  // The driver is already FOXCDX before the call, yet DBFNTX is expected after it: leaving the
  // block sets DBFNTX and does not bring back the earlier driver. The lower-case name still
  // selects the QUELMO edition.
  EXPECT_EQ(val("(XDLWITH('quelmo', {|| M->a := {DbeSetDefault(), XdlEngine():SetEncrypt(), XDLEXISTSTABLE('QUELMO')}}),"
                " {a, DbeSetDefault(), XdlEngine():SetEncrypt()})"),
            "{{FOXCDX, .T., .T.}, DBFNTX, .F.}");
  // An error in the block switches back as well.
  EXPECT_NE(failure("XDLWITH('QUELMO', {|| RaiseError('x')})"), "");
  EXPECT_EQ(val("{DbeSetDefault(), XdlEngine():SetEncrypt()}"), "{DBFNTX, .F.}");
}

TEST_F(WithTest, QuelmoWithoutAPrivateKeyRunsNothing) {
  struct {
    const char* key;
    mode_t mode;
    const char* error;
  } cases[] = {
      {nullptr, 0600, "Brak klucza szyfrowania tabel wydania QUELMO"},
      {"", 0600, "Brak klucza szyfrowania tabel wydania QUELMO"},
      {"0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9", 0644, "Plik ustawień \""},
  };
  for (const auto& c : cases) {
    // Each case starts without a key file, so the nullptr case means no file at all, while the
    // empty text means a file with an empty Klucz entry.
    std::filesystem::remove(dir_ / "Ustawienia/Szyfrowanie.ini");
    if (c.key) key(c.key, c.mode);
    ev("M->lRan := .F.");
    std::string error = failure("XDLWITH('QUELMO', {|| M->lRan := .T.})");
    // Only the beginning is compared, since the expected text for the settings file stops at the
    // opening quote.
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << error;
    EXPECT_EQ(val("{lRan, DbeSetDefault(), XdlEngine():SetEncrypt(), XDLEXISTSTABLE('VARTO')}"), "{.F., DBFNTX, .F., .T.}");
  }
}

TEST_F(DictionaryTest, SetEncryptSwitchesAndKeepsTheKeyText) {
  // The key text is observable only through what the cipher gets later; here the switch.
  struct {
    const char* call;
    const char* result;
  } cases[] = {
      {"XdlEngine():SetEncrypt('tak', 'klucz')", ".F."},
      {"XdlEngine():SetEncrypt(.T., 'klucz')", ".T."},
      {"XdlEngine():SetEncrypt('tak')", ".T."},  // not a logical: a query
      {"XdlEngine():SetEncrypt()", ".T."},
      {"XdlEngine():SetEncrypt(.T., '   ')", ".F."},
      {"XdlEngine():SetEncrypt(.T., 'klucz')", ".T."},
      {"XdlEngine():SetEncrypt(.F., 'klucz')", ".F."},
  };
  // The cases share one engine and run in order, each starting from the switch the previous one
  // left. A blank key turns encryption off even when .T. is asked for.
  for (const auto& c : cases) EXPECT_EQ(val(c.call), c.result) << c.call;
}

TEST_F(DictionaryTest, Str2HexRoundsTheHighDigitHalfUp) {
  struct {
    const char* text;
    const char* hex;
  } cases[] = {
      {"'abc'", "616263"},
      {"'89'", "4849"},
      {"''", ""},
      {"Chr(0) + Chr(7) + Chr(8) + Chr(15) + Chr(247)", "0007181FF7"},
      {"'ó'", "A2"},  // code page 852: 162
  };
  // The high digit is the code divided by 16 and rounded, the low digit the plain remainder. '8'
  // is 56: 56 / 16 = 3.5 gives 4, the remainder is 8, so "48" and not "38". Chr(7) gives 0.44 and
  // stays "07", while Chr(8) gives 0.5 and becomes "18".
  for (const auto& c : cases) EXPECT_EQ(val(std::string("STR2HEX(") + c.text + ")"), c.hex) << c.text;
  // 248 / 16 = 15.5 rounds to 16, which has no hex digit, so 247 is the highest code that
  // converts.
  EXPECT_NE(failure("STR2HEX(Chr(248))"), "");
  EXPECT_NE(failure("STR2HEX(NIL)"), "");
}

TEST_F(DictionaryTest, TheNamesAreRegistered) {
  EXPECT_EQ(val("Len(AWHERE({'XDLENGINE', 'XDLTABLES', 'XDLTABLE', 'XDLDATA', 'XDLTABLETYPE', 'XDLEXISTSTABLE',"
                " 'XDLINDEX', 'XDLISSINGLETABLE', 'XDLLENGTH', 'XDLDESCRIPTION', 'XDLISSQLTABLE', 'XDLFILL', 'XDLWITH',"
                " 'STR2HEX'}, {|c| ISFUNCTION(c)}))"),
            "14");
  EXPECT_EQ(val("{XDLENGINE():className(), ValType(XDLENGINE():oInstance)}"), "{XdlEngine, O}");
}

}  // namespace
