/*
 * Checks the Windows-style file functions and SLEEP by calling them by name through the library
 * and comparing results. Each file test gets a fresh small tree in a temporary folder, then asks
 * for its entries by backslashed, differently cased code page 852 paths, so path translation is
 * exercised along with the function itself. Directory rows are flattened to short strings for
 * comparison. The SLEEP test needs no tree and swaps in its own sleeper.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "api/api.h"
#include "host/builtins/builtins.h"
#include "host/functions/functions.h"
#include "host/win/files.h"
#include "host/text/text.h"
#include "os/os_support.h"

using lk::Value;

namespace {

class FileFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    lk::api::initialise();
    // A small tree: files in mixed case, a hidden file, a folder, a link to it, a read-only file.
    lktest::writeText(dir_ / "Baza danych/Firma.dbf", "12345");
    lktest::writeText(dir_ / "Baza danych/firma.dbt", "x");
    lktest::writeText(dir_ / "Baza danych/Zażółć.txt", "abc");
    lktest::writeText(dir_ / "Baza danych/.ukryty", "h");
    lktest::writeText(dir_ / "Baza danych/Sub/plik", "");
    std::filesystem::create_directory_symlink(dir_ / "Baza danych/Sub", dir_ / "Baza danych/Link");
    lktest::writeText(dir_ / "Baza danych/tylko.txt", "r");
    // Write permission goes only after the file has been written; this is what later shows as the
    // letter R and as attribute bit 1.
    std::filesystem::permissions(dir_ / "Baza danych/tylko.txt", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
  }
  // The Windows-form name of something in the tree, in code page 852, with the case changed.
  std::string win(const std::string& rel) const {
    std::string w = dir_.path();
    // Only the temporary folder's own path is converted here; rel is appended as given, so callers
    // must write nested names with backslashes, as in "Nowy\\Pl.txt".
    for (char& c : w)
      if (c == '/') c = '\\';
    return lk::text::utf8ToCp852(w + "\\BAZA DANYCH\\" + rel);
  }
  Value call(const char* fn, std::vector<Value> args) { return lk::callFunction(fn, args); }
  lktest::TempFolder dir_;
};

std::vector<std::string> names(const Value& rows) {
  std::vector<std::string> r;
  // Joins column 0, the name, and column 4, the attribute letters, so a read-only file reads
  // "tylko.txt:AR".
  for (const Value& row : rows.arr()->items)
    r.push_back(lk::text::cp852ToUtf8(row.arr()->items[0].str()) + ":" + row.arr()->items[4].str());
  return r;
}

}  // namespace

TEST_F(FileFunctions, DirectoryListsByMaskIgnoringCaseWithAttributeLetters) {
  using V = std::vector<std::string>;
  EXPECT_EQ(names(call("DIRECTORY", {win("*.*")})), (V{"Firma.dbf:A", "firma.dbt:A", "tylko.txt:AR", "Zażółć.txt:A"}));
  EXPECT_EQ(names(call("DIRECTORY", {win("FIRMA.???")})), (V{"Firma.dbf:A", "firma.dbt:A"}));
  // Without the second argument the folder, the link and the hidden file stay out of the listing;
  // "DH" brings them in, along with "." and "..".
  EXPECT_EQ(names(call("DIRECTORY", {win("*"), "DH"})),
            (V{".:D", "..:D", ".ukryty:AH", "Firma.dbf:A", "firma.dbt:A", "Link:DL", "Sub:D", "tylko.txt:AR",
               "Zażółć.txt:A"}));
  EXPECT_EQ(names(call("DIRECTORY", {win("zażółć.TXT")})), (V{"Zażółć.txt:A"}));
  Value row = call("DIRECTORY", {win("firma.dbf")}).arr()->items.at(0);
  EXPECT_EQ(row.arr()->items[1].num(), 5);
  EXPECT_TRUE(row.arr()->items[2].isDate());
  EXPECT_EQ(call("DIRECTORY", {win("nic*")}).arr()->size(), 0u);
}

TEST_F(FileFunctions, ExistenceAttributesAndSizes) {
  EXPECT_TRUE(call("FEXISTS", {win("FIRMA.DBF")}).logic());
  EXPECT_FALSE(call("FEXISTS", {win("Sub")}).logic());  // a folder only when asked for
  EXPECT_TRUE(call("FEXISTS", {win("Sub"), "D"}).logic());
  EXPECT_TRUE(call("FILE", {win("firma.???")}).logic());
  EXPECT_FALSE(call("FEXISTS", {win(".ukryty")}).logic());
  EXPECT_TRUE(call("FEXISTS", {win(".ukryty"), "H"}).logic());
  // 33 is 32 (archive) plus 1 (read-only); setting 32 below therefore clears the read-only bit.
  EXPECT_EQ(call("FILEATTR", {win("tylko.txt")}).num(), 33);
  EXPECT_EQ(call("FILEATTR", {win("Sub")}).num(), 16);
  // A link to a folder carries the directory bit, 16, plus the reparse point bit, 1024.
  EXPECT_EQ(call("FILEATTR", {win("Link")}).num(), 16 + 1024);
  EXPECT_EQ(call("FILEATTR", {win("brak")}).num(), -1);
  EXPECT_EQ(call("SETFATTR", {win("tylko.txt"), 32}).num(), 0);
  EXPECT_EQ(call("FILEATTR", {win("tylko.txt")}).num(), 32);
  EXPECT_EQ(call("FSIZE", {win("firma.dbf")}).num(), 5);
  EXPECT_EQ(call("FSIZE", {win("brak")}).num(), -1);
  // ADIR fills the caller's array, so the slots must exist beforehand; the result is the match
  // count.
  Value names = Value::array({Value(), Value()});
  EXPECT_EQ(call("ADIR", {win("*.dbf"), names}).num(), 1);
  EXPECT_EQ(names.arr()->items[0].str(), "Firma.dbf");
}

TEST_F(FileFunctions, CreateWriteAndReadBack) {
  EXPECT_EQ(call("CREATEDIR", {win("Nowy")}).num(), 0);
  EXPECT_EQ(call("CREATEDIR", {win("Nowy")}).num(), 183);  // already exists
  EXPECT_EQ(call("CREATEDIR", {win("brak\\głęboko")}).num(), 3);  // path not found
  // The zero is added as a counted string because a literal would end at it.
  std::string text = lk::text::utf8ToCp852("zażółć\r\n") + std::string(1, '\0') + "\x1a";
  EXPECT_TRUE(call("MEMOWRIT", {win("Nowy\\Pl.txt"), text}).logic());
  EXPECT_EQ(call("MEMOREAD", {win("nowy\\PL.TXT")}).str(), text);  // every byte, zero and 0x1A included
  EXPECT_EQ(call("MEMOREAD", {win("brak.txt")}).str(), "");
  EXPECT_FALSE(call("MEMOWRIT", {win("brak\\x.txt"), "a"}).logic());
}

TEST(Sleep, CountsHundredthsThroughTheReplaceableClock) {
  lk::api::initialise();
  long long slept = -1;
  lk::win::setSleeper([&](long long h) { slept = h; });
  std::vector<Value> args{Value(250)};
  lk::callFunction("SLEEP", args);
  // The sleeper holds a reference to the local slept, so it must be removed before the test
  // returns.
  lk::win::setSleeper(nullptr);
  EXPECT_EQ(slept, 250);
}
