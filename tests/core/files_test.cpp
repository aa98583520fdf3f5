// The file functions on real temporary trees, reached by Windows-form names in
// the ANSI code page: drive C: stands for the test's folder.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "files_support.h"

using namespace coretest;
namespace fs = std::filesystem;

namespace {

class FileFunctionsTest : public FilesTest {
 protected:
  bool there(const std::string& utf8) const {
    struct stat st;
    return ::lstat(disk(utf8).c_str(), &st) == 0;
  }
  bool writable(const std::string& utf8) const { return ::access(disk(utf8).c_str(), W_OK) == 0; }
  void readOnly(const std::string& utf8) const { ::chmod(disk(utf8).c_str(), 0444); }
};

TEST_F(FileFunctionsTest, CopyFindsTheSourceWhateverTheCaseAndReportsTheOutcome) {
  lktest::writeText(disk("Baza danych/Zażółć gęślą.txt"), "treść");
  // The name differs from the disk in case, Polish letters included.
  EXPECT_TRUE(
      same(run("COPYFILE", {ansi("C:\\BAZA DANYCH\\ZAŻÓŁĆ GĘŚLĄ.TXT"), ansi("C:\\Baza danych\\Kopia źródła.txt")}),
           Value(true)));
  EXPECT_EQ(lktest::readText(disk("Baza danych/Kopia źródła.txt")), "treść");
  // Doubled separators are cleaned first.
  EXPECT_TRUE(
      same(run("COPYFILE", {ansi("C:\\\\baza danych\\\\zażółć gęślą.txt"), ansi("C:\\kopia2.txt")}), Value(true)));
  EXPECT_EQ(lktest::readText(disk("kopia2.txt")), "treść");
  // An existing target is replaced (the Windows copy decides, and it overwrites).
  lktest::writeText(disk("stary.txt"), "stare");
  EXPECT_TRUE(same(run("COPYFILE", {ansi("C:\\kopia2.txt"), ansi("C:\\stary.txt")}), Value(true)));
  EXPECT_EQ(lktest::readText(disk("stary.txt")), "treść");
  EXPECT_TRUE(gui->boxes().empty());
}

TEST_F(FileFunctionsTest, CopyOfAMissingSourceShowsItsMessageUnlessTheNoCheckFlagIsSet) {
  EXPECT_TRUE(same(run("COPYFILE", {ansi("C:\\Brak\\źródło.dbf"), ansi("C:\\cel.dbf")}), Value(false)));
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Nie mogę odnaleźć pliku: C:\\Brak\\źródło.dbf"});
  EXPECT_EQ(lk::text::cp852ToUtf8(gui->boxes()[0].title), "Niepowodzenie");
  gui->clear();
  EXPECT_TRUE(same(run("COPYFILE", {ansi("C:\\Brak\\źródło.dbf"), ansi("C:\\cel.dbf"), true}), Value(false)));
  EXPECT_TRUE(gui->boxes().empty());
  EXPECT_FALSE(there("cel.dbf"));
  // Not interactive: the text lands in cNiepowodzenie and nothing is shown.
  lk::memvar::setPublic("lNiepowodzenie", false);
  run("COPYFILE", {ansi("C:\\brak.txt"), ansi("C:\\cel.txt")});
  EXPECT_TRUE(gui->boxes().empty());
  EXPECT_EQ(u8(*lk::memvar::get("cNiepowodzenie")), "Nie mogę odnaleźć pliku: C:\\brak.txt");
}

TEST_F(FileFunctionsTest, AFailedCopyIsReportedAndNeverTakenForAGoodOne) {
  lktest::writeText(disk("dane.dbf"), "rekordy");
  fs::create_directories(disk("folder"));
  struct Case {
    const char* source;
    const char* target;
  } cases[] = {
      {"C:\\dane.dbf", "C:\\Nie ma takiego\\kopia.dbf"},  // no folder for the target
      {"C:\\dane.dbf", "C:\\folder"},                     // a folder where the target file should be
      {"C:\\folder", "C:\\kopia.dbf"},                    // a folder where the source file should be
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(same(run("COPYFILE", {ansi(c.source), ansi(c.target), true}), Value(false)))
        << c.source << " " << c.target;
  }
  EXPECT_FALSE(there("kopia.dbf"));
  EXPECT_EQ(lktest::readText(disk("dane.dbf")), "rekordy");
}

TEST_F(FileFunctionsTest, RenameMovesOnlyOntoAFreeName) {
  lktest::writeText(disk("Stary.txt"), "a");
  lktest::writeText(disk("zajęty.txt"), "b");
  EXPECT_TRUE(same(run("RENAMEFILE", {ansi("C:\\stary.txt"), ansi("C:\\ZAJĘTY.TXT")}), Value()));
  EXPECT_EQ(lktest::readText(disk("Stary.txt")), "a");
  EXPECT_EQ(lktest::readText(disk("zajęty.txt")), "b");
  fs::create_directories(disk("Archiwum"));
  run("RENAMEFILE", {ansi("C:\\stary.txt"), ansi("C:\\archiwum\\Nowy ż.txt")});
  EXPECT_FALSE(there("Stary.txt"));
  EXPECT_EQ(lktest::readText(disk("Archiwum/Nowy ż.txt")), "a");
  // A missing old name does nothing.
  run("RENAMEFILE", {ansi("C:\\brak.txt"), ansi("C:\\inny.txt")});
  EXPECT_FALSE(there("inny.txt"));
  EXPECT_TRUE(gui->boxes().empty());
}

TEST_F(FileFunctionsTest, DeleteIsSilentAndLeavesReadOnlyFilesAlone) {
  lktest::writeText(disk("Dane/Żółw.dbf"), "x");
  lktest::writeText(disk("Dane/chroniony.dbf"), "x");
  readOnly("Dane/chroniony.dbf");
  fs::create_directories(disk("Dane/folder"));
  for (const char* name : {"C:\\dane\\ŻÓŁW.DBF", "C:\\dane\\chroniony.dbf", "C:\\dane\\brak.dbf", "C:\\dane\\folder",
                           "C:\\brak\\brak\\brak.dbf"})
    EXPECT_TRUE(same(run("DELETEFILE", {ansi(name)}), Value())) << name;
  EXPECT_FALSE(there("Dane/Żółw.dbf"));
  EXPECT_TRUE(there("Dane/chroniony.dbf"));  // the read-only flag is not cleared first
  EXPECT_TRUE(there("Dane/folder"));
  EXPECT_TRUE(gui->boxes().empty());
}

TEST_F(FileFunctionsTest, RemoveReadOnlyFlagClearsOnlyThatFlag) {
  lktest::writeText(disk("Indeksy/Klient1.ntx"), "i");
  readOnly("Indeksy/Klient1.ntx");
  lktest::writeText(disk("Indeksy/klient2.ntx"), "i");
  ::chmod(disk("Indeksy/klient2.ntx").c_str(), 0640);
  run("REMOVEREADONLYFLAG", {ansi("C:\\INDEKSY\\KLIENT1.NTX")});
  EXPECT_TRUE(writable("Indeksy/Klient1.ntx"));
  // A file without the flag is not written: its mode stays exactly as it was.
  run("REMOVEREADONLYFLAG", {ansi("C:\\Indeksy\\klient2.ntx")});
  struct stat st;
  ASSERT_EQ(::stat(disk("Indeksy/klient2.ntx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A missing file: nothing raised, nothing created.
  run("REMOVEREADONLYFLAG", {ansi("C:\\Indeksy\\brak.ntx")});
  EXPECT_FALSE(there("Indeksy/brak.ntx"));
  // Then the delete works.
  run("DELETEFILE", {ansi("C:\\Indeksy\\Klient1.ntx")});
  EXPECT_FALSE(there("Indeksy/Klient1.ntx"));
}

TEST_F(FileFunctionsTest, RemoveDirKeepsTheTopFoldersKeptFilesAndRemovesTheRest) {
  for (const char* f : {"Top/dane.txt", "Top/log.txt", "Top/e.txt", "Top/t", "Top/inne.txt", "Top/Sub/dane.txt",
                        "Top/Sub/Głębiej/x.txt", "Top/Zażółć/plik.txt"})
    lktest::writeText(disk(f), "x");
  run("REMOVEDIR", {ansi("C:\\top\\"), "dane.txt;log.txt"});
  // The substring test keeps e.txt and t as well; subfolders go whole, kept names and all.
  for (const char* kept : {"Top/dane.txt", "Top/log.txt", "Top/e.txt", "Top/t"}) EXPECT_TRUE(there(kept)) << kept;
  for (const char* gone : {"Top/inne.txt", "Top/Sub", "Top/Zażółć"}) EXPECT_FALSE(there(gone)) << gone;
  run("REMOVEDIR", {ansi("C:/TOP")});
  EXPECT_FALSE(there("Top"));
  // A missing folder, and a file named as a folder, do nothing.
  lktest::writeText(disk("plik.txt"), "x");
  run("REMOVEDIR", {ansi("C:\\brak")});
  run("REMOVEDIR", {ansi("C:\\plik.txt")});
  EXPECT_TRUE(there("plik.txt"));
  EXPECT_TRUE(gui->boxes().empty());
}

TEST_F(FileFunctionsTest, RemoveDirRemovesLinksThemselvesNeverWhatTheyPointTo) {
  lktest::writeText(disk("Cenne/ważny.txt"), "x");
  lktest::writeText(disk("Cenne/Wnętrze/głęboki.txt"), "x");
  lktest::writeText(disk("Top/zwykły.txt"), "x");
  fs::create_directory_symlink(disk("Cenne"), disk("Top/dowiązanie"));
  fs::create_symlink(disk("Cenne/ważny.txt"), disk("Top/plik-dowiązanie.txt"));
  fs::create_directory_symlink(disk("Cenne"), disk("Skrót"));
  run("REMOVEDIR", {ansi("C:\\Top")});
  EXPECT_FALSE(there("Top"));
  // The folder named by a link: the link goes, its target stays whole.
  run("REMOVEDIR", {ansi("C:\\skrót")});
  EXPECT_FALSE(there("Skrót"));
  for (const char* kept : {"Cenne/ważny.txt", "Cenne/Wnętrze/głęboki.txt"}) EXPECT_TRUE(there(kept)) << kept;
}

TEST_F(FileFunctionsTest, RemoveDirRefusesEmptyNamesRootsAndClimbingNames) {
  // Nothing may be looked at for these names: the file functions are stubs that
  // record their calls, so a refusal that failed could not remove anything.
  std::vector<std::string> looked;
  auto stub = [&](const char* fn) {
    return [&looked, fn](lk::Args a) -> Value {
      looked.push_back(std::string(fn) + " " + u8(a[0]));
      return std::string(fn) == "FEXISTS" ? Value(false) : Value::array();
    };
  };
  for (const char* fn : {"FEXISTS", "DIRECTORY", "DELETEFILEA", "REMOVEDIRECTORYA"}) replace(fn, stub(fn));
  const char* refused[] = {"",
                           "   ",
                           "\\",
                           "/",
                           "\\\\",
                           "C:",
                           "C:\\",
                           "c:/",
                           "C:\\.",
                           "C:\\.\\",
                           ".",
                           "\\\\serwer",
                           "\\\\serwer\\udzial",
                           "\\\\serwer\\udzial\\",
                           "C:\\Dane\\..",
                           "C:\\Dane\\..\\..\\Windows",
                           "..",
                           "..\\Dane",
                           "//serwer/udzial"};
  for (const char* name : refused) run("REMOVEDIR", {Value(name)});
  EXPECT_TRUE(looked.empty()) << looked.front();
  // An ordinary name is looked at.
  run("REMOVEDIR", {Value("C:\\Dane\\Temp")});
  run("REMOVEDIR", {Value("\\\\serwer\\udzial\\Temp")});
  EXPECT_EQ(looked.size(), 2u);
}

TEST_F(FileFunctionsTest, PrepareFileForWritingAsksBeforeReplacingAndLeavesNothingBehind) {
  // A new name in a writable folder.
  fs::create_directories(disk("Eksport"));
  EXPECT_TRUE(same(run("PREPAREFILEFORWRITING", {ansi("C:\\Eksport\\..\\nowy ż.csv")}), Value(true)));
  EXPECT_FALSE(there("nowy ż.csv"));
  EXPECT_TRUE(gui->boxes().empty());
  // An existing file whose replacement the user declines stays untouched.
  lktest::writeText(disk("raport.csv"), "stary");
  gui->answer(lk::gui::kIdNo);
  EXPECT_TRUE(same(run("PREPAREFILEFORWRITING", {ansi("C:\\RAPORT.csv")}), Value(false)));
  EXPECT_EQ(lktest::readText(disk("raport.csv")), "stary");
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Plik C:\\RAPORT.csv już istnieje. Czy chcesz zastąpić podany plik?"});
  // Agreed: the old file is gone and the name is free.
  gui->clear();
  gui->answer(lk::gui::kIdYes);
  EXPECT_TRUE(same(run("PREPAREFILEFORWRITING", {ansi("C:\\raport.csv")}), Value(true)));
  EXPECT_FALSE(there("raport.csv"));
  // A read-only file cannot be replaced.
  lktest::writeText(disk("zablokowany.csv"), "x");
  readOnly("zablokowany.csv");
  gui->clear();
  gui->answer(lk::gui::kIdYes);
  EXPECT_TRUE(same(run("PREPAREFILEFORWRITING", {ansi("C:\\zablokowany.csv")}), Value(false)));
  ASSERT_EQ(boxTexts().size(), 2u);
  EXPECT_EQ(boxTexts()[1].rfind("Najprawdopodobniej zasoby pliku C:\\zablokowany.csv są wykorzystywane", 0), 0u)
      << boxTexts()[1];
  // No folder to write in.
  gui->clear();
  EXPECT_TRUE(same(run("PREPAREFILEFORWRITING", {ansi("C:\\Nie ma\\plik.csv")}), Value(false)));
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Nie mogę dokonać zapisu w podanej lokalizacji."});
}

TEST_F(FileFunctionsTest, WrongArgumentsAreClearErrorsNotCrashes) {
  struct Bad {
    const char* fn;
    std::vector<Value> args;
  } cases[] = {
      {"COPYFILE", {Value(), "C:\\a"}}, {"COPYFILE", {"C:\\a", 5}},  {"COPYFILE", {"C:\\a", "C:\\b", "tak"}},
      {"RENAMEFILE", {"C:\\a"}},        {"DELETEFILE", {Value()}},   {"REMOVEREADONLYFLAG", {12}},
      {"REMOVEDIR", {Value()}},         {"REMOVEDIR", {"C:\\x", 1}}, {"PREPAREFILEFORWRITING", {Value::array()}},
  };
  for (const Bad& b : cases) {
    lk::api::Outcome o = callByName(b.fn, b.args);
    EXPECT_FALSE(o.ok) << b.fn;
    EXPECT_NE(o.message.find(b.fn), std::string::npos) << o.message;
  }
}

}  // namespace
