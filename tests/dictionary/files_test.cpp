// XDLCREATE, XDLDELETE and XDLDELETEINDEXES on real files: every road of
// Create, the initial records with their stamps, encryption decided by the
// engine that makes the file, nothing half made on a failure.

#include <filesystem>

#include "core/tempfiles.h"
#include "host/os/path.h"
#include "dictionary/dictionary.h"
#include "dictionary/dictionary_support.h"
#include "dictionary/model.h"

namespace {

using namespace dicttest;
namespace fs = std::filesystem;

// The memo column makes each table a pair of files, so the tests can also check what happens to
// the memo file.
const char* const kColumns =
    "<structure><column type='C' length='5'>KOD</column><column type='C' length='20'>NAZWA</column>"
    "<column type='N' length='5'>ILE</column><column type='M'>UWAGI</column></structure>";

std::string table(const std::string& name, const std::string& data) {
  return "<table name='" + name + "' description='Tabela " + name + "'>" + kColumns + data + "</table>";
}

// Sets up one table for each source of initial records: KLIENT holds them inline, PROW runs an
// expression, PLIK reads a CSV file. ZLYPROW fails after its first record, and ZLYREK is sound
// until a test changes it.
class FilesTest : public DictionaryTest {
 protected:
  void SetUp() override {
    DictionaryTest::SetUp();
    // A fixed user name lets the tests compare the stamps written into the audit fields.
    initHostAs("JAN");
    // BRAK in KLIENT's first record is not a column of the structure; it must be passed over
    // without an error.
    dictionary("<xdl>" +
               table("KLIENT",
                     "<data><record><column name='KOD'>K1</column><column name='NAZWA'>Pierwszy</column>"
                     "<column name='BRAK'>x</column></record><record><column name='KOD'>K2</column>"
                     "<column name='ILE'>7</column><column name='UWAGI'>notatka</column></record></data>") +
               table("PUSTA", "") +
               table("PROW", "<data provider='(RECAPPEND(), FIELDPUT(1, \"P1\"), RECAPPEND(), FIELDPUT(1, \"P2\"))'/>") +
               table("PLIK", "<data load='true'/>") +
               table("ZLYPROW", "<data provider='(RECAPPEND(), FIELDPUT(1, \"P1\"), NIEZNANAFUNKCJA())'/>") +
               table("ZLYREK", "<data><record><column name='KOD'>A</column></record>"
                               "<record><column name='KOD'>B</column></record></data>") +
               "</xdl>");
    initialData("PLIK.csv", "KOD;NAZWA\r\nC1;z pliku\r\nC2;drugi\r\n");
  }
  void TearDown() override {
    // Encryption is switched off again for the tests that follow, since one test here turns it on.
    ev("XdlEngine():SetEncrypt(.F.)");
    DictionaryTest::TearDown();
  }
  std::string f(const std::string& name) const { return dir_.file(name); }
  // The records of a table file as {KOD, NAZWA, ILE, UWAGI} rows.
  std::string rows(const std::string& file, const std::string& row = "{Trim(KOD), Trim(NAZWA), ILE, UWAGI}") {
    // Opens the table in the current area, evaluates the row expression on each record by its
    // number, and closes the area. A table without records gives "{}".
    ev("XDLOPEN(" + q(file) + ")");
    std::string out = "{";
    long long n = ev("RecCount()").intOr(0);
    // The value of the parenthesized list is its last expression, so DbGoto only moves to the
    // record and the row is what gets shown.
    for (long long i = 1; i <= n; ++i) out += (i > 1 ? ", " : "") + val("(DbGoto(" + std::to_string(i) + "), " + row + ")");
    ev("DbCloseArea()");
    return out + "}";
  }
};

TEST_F(FilesTest, ADefinitionGetsItsColumnsTheAuditFieldsAndItsRecords) {
  for (const char* engine : {"DBFNTX", "FOXCDX"}) {
    SCOPED_TRACE(engine);
    ev(std::string("DbeSetDefault('") + engine + "')");
    bool fox = std::string(engine) == "FOXCDX";
    // Each engine gets its own file name, so the check for the other engine's extension cannot be
    // upset by the previous round.
    std::string file = f(std::string("klient_") + engine);
    // By definition for one engine, by name for the other; a .dbf name is stripped.
    std::string which = fox ? "'KLIENT'" : "XDLTABLE('KLIENT')";
    EXPECT_EQ(val("XDLCREATE(" + q(file + ".dbf") + ", " + which + ")"), "NIL");
    EXPECT_TRUE(fs::exists(file + (fox ? ".fox" : ".dbf")));
    EXPECT_FALSE(fs::exists(file + (fox ? ".dbf" : ".fox")));
    // The structure is kept in a memory variable because the area is closed before it is shown.
    // The memo field is 4 wide in the .fox table and 10 in the .dbf one; the last four columns are
    // the audit fields, which the definition does not list.
    EXPECT_EQ(val("(XDLOPEN(" + q(file) + "), M->s := DbStruct(), DbCloseArea(), s)"),
              std::string("{{KOD, C, 5, 0}, {NAZWA, C, 20, 0}, {ILE, N, 5, 0}, {UWAGI, M, ") + (fox ? "4" : "10") +
                  ", 0}, {WST_UZYTK, C, 25, 0}, {WST_DATA, D, 8, 0}, {ZMI_UZYTK, C, 25, 0}, {ZMI_DATA, D, 8, 0}}");
    EXPECT_EQ(rows(file), "{{K1, Pierwszy, 0, }, {K2, , 7, notatka}}");
    // RECAPPEND stamped each record's addition.
    EXPECT_EQ(rows(file, "{Trim(WST_UZYTK), WST_DATA == Date() .AND. Empty(ZMI_DATA)}"), "{{JAN, .T.}, {JAN, .T.}}");
  }
}

TEST_F(FilesTest, TheInitialRecordsComeFromTheProviderAndTheDataFile) {
  // Both tables are made before either is read back, so each must get its own records and no
  // others.
  ev("(XDLCREATE(" + q(f("prow")) + ", 'PROW'), XDLCREATE(" + q(f("plik")) + ", 'PLIK'))");
  EXPECT_EQ(rows(f("prow")), "{{P1, , 0, }, {P2, , 0, }}");
  EXPECT_EQ(rows(f("plik")), "{{C1, z pliku, 0, }, {C2, drugi, 0, }}");
}

TEST_F(FilesTest, TheNoDataFlagAndAnExistingFile) {
  // The third argument is NIL, which leaves encryption to the engine; the fourth, .T., asks for a
  // table without its initial records.
  ev("XDLCREATE(" + q(f("pusty")) + ", 'KLIENT', NIL, .T.)");
  EXPECT_EQ(rows(f("pusty")), "{}");
  // An existing table is never created anew nor filled again.
  std::vector<uint8_t> before = rddtest::readBytes(f("pusty.dbf"));
  // Another table is open as the caller's, so the next check can show that its area is still
  // current after the call.
  ev("(DbCreate(" + q(f("inny")) + ", {{'A', 'C', 1, 0}}), DbUseArea(.T., NIL, " + q(f("inny")) + "))");
  EXPECT_EQ(val("{XDLCREATE(" + q(f("pusty")) + ", 'KLIENT'), Select(), Alias()}"), "{NIL, 1, INNY}");
  // The table was empty, so filling it again would have changed its bytes.
  EXPECT_EQ(rddtest::readBytes(f("pusty.dbf")), before);
}

TEST_F(FilesTest, AStructureArrayIsCreatedAsGivenWithoutTest) {
  ev("XDLCREATE(" + q(f("tab")) + ", {{'A', 'C', 3, 0}})");
  ev("(DbUseArea(.T., NIL, " + q(f("tab")) + "), DbAppend(), FieldPut(1, 'x'), DbCloseArea())");
  // Unlike a definition, an array replaces an existing table: column A and its one record are
  // gone, and B with 0 records is there.
  ev("XDLCREATE(" + q(f("tab")) + ", {{'B', 'N', 4, 0}})");
  EXPECT_EQ(val("(DbUseArea(.T., NIL, " + q(f("tab")) + "), {DbStruct(), RecCount()})"), "{{{B, N, 4, 0}}, 0}");
}

TEST_F(FilesTest, BadInputIsAClearErrorAndMakesNothing) {
  // The number 5 is neither a name, a definition nor an array, and the message gives its type
  // letter, N.
  EXPECT_EQ(failure("XDLCREATE(" + q(f("x")) + ", 5)"), "Nieznany typ tabeli \"N\"");
  EXPECT_NE(failure("XDLCREATE(" + q(f("x")) + ", 'NIEMA')").find("Definicja tabeli \"NIEMA\""), std::string::npos);
  EXPECT_NE(failure("XDLCREATE(" + q(f("brak/folder/x")) + ", 'KLIENT')"), "");
  // Only folders may be left in the test folder: a failed call must not leave a table or memo file
  // behind.
  for (const auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_TRUE(e.is_directory()) << e.path();
}

TEST_F(FilesTest, ATableWhoseInitialRecordsFailIsDeletedAndTheErrorRaised) {
  struct {
    const char* table;
    const char* column;  // what the dictionary is changed to, so that a record write fails
  } cases[] = {{"ZLYPROW", nullptr}, {"ZLYREK", "ILE"}};
  // ZLYPROW fails by itself, calling an unknown function after adding P1. ZLYREK's first record
  // can be written, and the second fails on a text put into the numeric ILE. Either way the table
  // is already partly filled when the error comes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    if (c.column) {
      // The second record names ILE, a number, with a text.
      ev(std::string("AAdd(XDLTABLE('") + c.table + "'):Data[2], {'" + c.column + "', 'tekst'})");
    }
    // The caller's table sits in area 1 and must be the current one again after the error.
    ev("(DbCreate(" + q(f("wolajacy")) + ", {{'A', 'C', 1, 0}}), DbUseArea(.T., NIL, " + q(f("wolajacy")) + "))");
    std::string file = f(std::string("zly_") + c.table);
    EXPECT_NE(failure(std::string("XDLCREATE(") + q(file) + ", '" + c.table + "')"), "");
    EXPECT_FALSE(fs::exists(file + ".dbf"));
    EXPECT_FALSE(fs::exists(file + ".dbt"));
    EXPECT_EQ(val("{Select(), Alias(), Used()}"), "{1, WOLAJACY, .T.}");
    // Frees area 1 and the caller's file, which the next round creates again under the same name.
    ev("DbCloseAll()");
  }
}

// The engine that makes the file decides: under the encrypting edition a
// DBFNTX area current does not make the new .fox table a clear one.
TEST_F(FilesTest, EncryptionIsDecidedByTheEngineThatMakesTheFile) {
  // The current area belongs to DBFNTX, whose tables are not encrypted, while the new table will
  // be made by FOXCDX.
  ev("(DbCreate(" + q(f("biezaca")) + ", {{'A', 'C', 1, 0}}), DbUseArea(.T., 'DBFNTX', " + q(f("biezaca")) + "))");
  ev("(XdlEngine():SetEncrypt(.T., 'klucz edycji'), DbeSetDefault('FOXCDX'))");
  EXPECT_FALSE(lk::dictionary::requiresEncryption());  // asked without an engine: the current area's
  EXPECT_EQ(val("XDLCREATE(" + q(f("klient")) + ", 'KLIENT')"), "NIL");
  EXPECT_EQ(val("{Select(), Alias()}"), "{1, BIEZACA}");
  // The raw bytes are searched, since reading through the engine would show the text whether or
  // not the file is encrypted.
  std::vector<uint8_t> fox = rddtest::readBytes(f("klient.fox"));
  std::string bytes(fox.begin(), fox.end());
  EXPECT_EQ(bytes.find("Pierwszy"), std::string::npos);
  std::vector<uint8_t> fot = rddtest::readBytes(f("klient.fot"));
  EXPECT_EQ(std::string(fot.begin(), fot.end()).find("notatka"), std::string::npos);
  EXPECT_EQ(val("(XDLOPEN(" + q(f("klient")) + "), M->r := {ISCRYPTED(), FieldPos('__IV') > 0}, DbCloseArea(), r)"),
            "{.T., .T.}");
  // Through XDLOPEN the same records read as clear text, so the encrypted table can still be used
  // normally.
  EXPECT_EQ(rows(f("klient")), "{{K1, Pierwszy, 0, }, {K2, , 7, notatka}}");
  // An explicit .F. makes it clear; DBFNTX tables are never encrypted.
  ev("XDLCREATE(" + q(f("jawny")) + ", 'KLIENT', .F.)");
  EXPECT_EQ(val("(XDLOPEN(" + q(f("jawny")) + "), M->r := FieldPos('__IV'), DbCloseArea(), r)"), "0");
  ev("DbeSetDefault('DBFNTX')");
  ev("XDLCREATE(" + q(f("ntx")) + ", 'KLIENT', .T.)");
  EXPECT_EQ(val("(XDLOPEN(" + q(f("ntx")) + "), M->r := FieldPos('__IV'), DbCloseArea(), r)"), "0");
  // A structure array is encrypted when asked, whatever the engine says.
  ev("DbeSetDefault('FOXCDX')");
  ev("XDLCREATE(" + q(f("tablica")) + ", {{'A', 'C', 1, 0}}, .T.)");
  EXPECT_EQ(val("(DbUseArea(.T., NIL, " + q(f("tablica")) + "), ISCRYPTED())"), ".T.");
}

TEST_F(FilesTest, DeleteAndDeleteIndexesRemoveEveryFileThatExists) {
  // A folder with Polish letters: the names reach the file functions in ANSI.
  fs::create_directories(f("Księgowość"));
  std::string t = f("Księgowość/klient");
  // The content does not matter, since the files are only looked up by name and removed.
  for (const char* ext : {".dbf", ".dbt", ".cdx", "1.ntx", "2.ntx", "4.ntx", "100.ntx", "101.ntx", ".ntx"})
    writeText(t + ext, "x");
  EXPECT_EQ(val("XDLDELETEINDEXES(" + q(t + ".dbf") + ")"), "NIL");
  // The gap at 3 does not stop the search, and 100 is still removed while 101 is kept. A .ntx file
  // without a number is not taken for an index either.
  for (const char* gone : {".cdx", "1.ntx", "2.ntx", "4.ntx", "100.ntx"}) EXPECT_FALSE(fs::exists(t + gone)) << gone;
  for (const char* kept : {".dbf", ".dbt", "101.ntx", ".ntx"}) EXPECT_TRUE(fs::exists(t + kept)) << kept;
  // A fresh index shows that XDLDELETE removes the indexes as well as the table and its memo file.
  writeText(t + "3.ntx", "x");
  EXPECT_EQ(val("XDLDELETE(" + q(t) + ")"), "NIL");
  for (const char* gone : {".dbf", ".dbt", "3.ntx"}) EXPECT_FALSE(fs::exists(t + gone)) << gone;
}

TEST_F(FilesTest, DeleteIndexesEmptiesTheIndexSubfolderToo) {
  const char* was = ::getenv("TEMP");
  // The value is copied because the pointer from getenv may no longer hold it once setenv has
  // changed the variable.
  std::string saved = was ? was : "";
  fs::create_directories(f("Sys Tmp"));
  ::setenv("TEMP", f("Sys Tmp").c_str(), 1);
  // The temporary folders must be worked out again after TEMP has changed, here and once more when
  // it is restored.
  lk::core::resetTempFolders();
  ev("Opcje:uzywajSystemowegoKataloguPlikowTymczasowychDlaIndeksow := .T.");
  std::string t = f("klient");
  std::vector<std::string> kept;
  // Two numbered files in the subfolder, with a gap between them.
  for (int n : {1, 3}) {
    std::string name(ev("DBTABLEINDEXNAME(" + q(t) + ", " + std::to_string(n) + ")").strOr(""));
    // The function returns a Windows name, which has to become a POSIX path before the test can
    // write the file.
    std::optional<std::string> posix = lk::os::posixPath(name);
    ASSERT_TRUE(posix) << name;
    kept.push_back(*posix);
  }
  // If the index name still lay beside the table, the test would prove nothing about the
  // subfolder.
  ASSERT_NE(kept[0], t + "1.ntx");
  for (const std::string& k : kept) writeText(k, "x");
  ev("XDLDELETEINDEXES(" + q(t) + ")");
  ev("Opcje:uzywajSystemowegoKataloguPlikowTymczasowychDlaIndeksow := .F.");
  // A variable that was not set before is removed, not left empty.
  if (was) ::setenv("TEMP", saved.c_str(), 1);
  else ::unsetenv("TEMP");
  lk::core::resetTempFolders();
  for (const std::string& k : kept) EXPECT_FALSE(fs::exists(k)) << k;
}

}  // namespace
