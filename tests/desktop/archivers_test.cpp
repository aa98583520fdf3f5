// The archiver DLLs through their wrappers, with real archives: what the zip
// interface writes Debian's 7-Zip and unzip read, and it reads theirs.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "archivers.h"
#include "desktop/desktop_support.h"
#include "host/builtins/builtins.h"
#include "host/os/process.h"
#include "host/text/text.h"

namespace {

namespace fs = std::filesystem;
using lk::Value;
using lktest::eval;
using lktest::show;

using Tree = std::map<std::string, std::string>;

// Every file below a folder: its path relative to the folder, and its bytes.
Tree tree(const std::string& root) {
  Tree t;
  if (!fs::exists(root)) return t;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) t[fs::relative(e.path(), root).string()] = lktest::readText(e.path().string());
  return t;
}

// What differs between two trees, by name ("" when they are the same).
std::string differences(const Tree& got, const Tree& want) {
  std::string out;
  for (auto& [k, v] : want) {
    auto it = got.find(k);
    if (it == got.end()) out += "missing " + k + "; ";
    else if (it->second != v) out += "differs " + k + " (" + std::to_string(it->second.size()) + " bytes); ";
  }
  for (auto& [k, v] : got)
    if (!want.count(k)) out += "extra " + k + "; ";
  return out;
}

std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

uint32_t crc32(const std::string& s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// A zip of stored entries with exactly the names given, as a hostile or careless
// archiver might write them.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto u16 = [](std::string& s, uint16_t v) { s.push_back(char(v & 0xFF)), s.push_back(char(v >> 8)); };
  auto u32 = [&](std::string& s, uint32_t v) { u16(s, uint16_t(v & 0xFFFF)), u16(s, uint16_t(v >> 16)); };
  std::string out, central;
  for (auto& [name, data] : entries) {
    uint32_t offset = uint32_t(out.size()), crc = crc32(data);
    auto common = [&](std::string& s) {
      u16(s, 20), u16(s, 0x0800), u16(s, 0), u16(s, 0), u16(s, 0x5A21);
      u32(s, crc), u32(s, uint32_t(data.size())), u32(s, uint32_t(data.size()));
      u16(s, uint16_t(name.size())), u16(s, 0);
    };
    u32(out, 0x04034b50), common(out), out += name, out += data;
    u32(central, 0x02014b50), u16(central, 0x0314), common(central);
    u16(central, 0), u16(central, 0), u16(central, 0), u32(central, 0100644u << 16), u32(central, offset);
    central += name;
  }
  uint32_t cdOffset = uint32_t(out.size());
  out += central;
  u32(out, 0x06054b50), u16(out, 0), u16(out, 0), u16(out, uint16_t(entries.size())), u16(out, uint16_t(entries.size()));
  u32(out, uint32_t(central.size())), u32(out, cdOffset), u16(out, 0);
  return out;
}

class ArchiversTest : public lktest::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // The programs read the entries' UTF-8 names in a UTF-8 locale.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    source = dir / "źródło";
    std::mt19937 random(20240101);
    std::string binary(300000, '\0');
    for (char& c : binary) c = char(random());
    lktest::writeText(source + "/Zażółć gęślą jaźń.txt", "Zażółć gęślą jaźń\r\nZAŻÓŁĆ GĘŚLĄ JAŹŃ\r\n");
    lktest::writeText(source + "/Łódź/ćma.bin", binary);
    lktest::writeText(source + "/Łódź/Kraków/pusty.dbf", "");
    lktest::writeText(source + "/faktury.ntx", std::string(5000, 'N'));
    // The host's wrappers, loaded by file name (".dll" finds the ".so").
    load("o7", "Biblioteka7Zip", LK_SEVENZIP_DLL);
    load("oZip", "BibliotekaAddZIP", LK_ADDZIP_DLL);
    load("oUnZip", "BibliotekaAddUnZIP", LK_ADDUNZIP_DLL);
      lk::memvar::setPublic("cDllZip", Value(std::string(LK_ADDZIP_DLL)));
    lk::memvar::setPublic("cDllUnZip", Value(std::string(LK_ADDUNZIP_DLL)));
  }
  void TearDown() override {
    eval("o7:wyladuj()");
    eval("oZip:wyladuj()");
    eval("oUnZip:wyladuj()");
    ::unsetenv("LC_ALL");
    ::unsetenv("LK_SEVENZIP");
    DesktopTest::TearDown();
  }
  void load(const char* var, const char* cls, std::string so) {
    so.replace(so.size() - 3, 3, ".dll");
    lk::memvar::setPublic("cDll", Value(so));
    eval(std::string(var) + " := " + cls + "():new()");
    ASSERT_EQ(show(std::string(var) + ":zaladuj(cDll)"), ".T.") << so;
  }
  // A 7-Zip command; texts are UTF-8, as the interface's Unicode mode takes them.
  int sevenZip(const std::string& command) {
    lk::memvar::setPublic("cKomenda", Value(command));
    return int(eval("o7:SevenZip(NIL, cKomenda)").intOr(-99));
  }
  // A call of a zip or unzip wrapper method with a path or text in UTF-8,
  // handed over as the host does: its code page 852 text converted to ANSI.
  int with(const char* object, const char* method, const std::string& utf8) {
    lk::memvar::setPublic("cTekst", Value(lk::text::utf8ToCp852(utf8)));
    return int(eval(std::string(object) + ":" + method + "(CONVTOANSICP(cTekst))").intOr(-99));
  }
  int run(const char* expr) { return int(eval(expr).intOr(-99)); }
  // Zips the source folder with the zip interface.
  int zipSource(const std::string& archive, const std::string& password = "", int level = 6) {
    eval("oZip:zaladuj(cDllZip)");
    EXPECT_EQ(run(("oZip:SetCompressionLevel(" + std::to_string(level) + ")").c_str()), 0);
    with("oZip", "ArchiveName", archive);
    with("oZip", "Include", source);
    run("oZip:Recurse(1)");
    if (!password.empty()) with("oZip", "Encrypt", password);
    return run("oZip:zip()");
  }
  int unzipTo(const std::string& archive, const std::string& target, const std::string& password = "") {
    run("oUnZip:wyladuj()");
    eval("oUnZip:zaladuj(cDllUnZip)");
    with("oUnZip", "ArchiveName", archive);
    with("oUnZip", "ExtractTo", target);
    if (!password.empty()) with("oUnZip", "decrypt", password);
    return run("oUnZip:unZip()");
  }
  int program(std::vector<std::string> argv) {
    lk::os::SpawnOptions o;
    o.codePage = lk::os::CodePage::Utf8;
    o.wait = true;
    auto r = lk::os::spawnProcess(argv, o);
    EXPECT_TRUE(r.started) << argv[0];
    return r.exitCode;
  }
  // The source tree as it looks once extracted under the folder's own name.
  Tree expected() {
    Tree t;
    for (auto& [k, v] : tree(source)) t["źródło/" + k] = v;
    return t;
  }

  std::string source;
};

TEST_F(ArchiversTest, SevenZipRoundTripsAFolderWithPolishNames) {
  std::string archive = dir / "kopia zapasowa.7z";
  EXPECT_EQ(sevenZip("a \"" + archive + "\" \"" + source + "\""), 0);
  EXPECT_EQ(sevenZip("x \"" + archive + "\" -o\"" + dir / "rozpakowane" + "\""), 0);
  EXPECT_EQ(differences(tree(dir / "rozpakowane"), expected()), "");
  // A zip made by 7-Zip, encrypted, is read by the unzip interface.
  std::string zip = dir / "z 7zip.zip";
  EXPECT_EQ(sevenZip("a -tzip -ptajne \"" + zip + "\" \"" + source + "\""), 0);
  EXPECT_EQ(unzipTo(zip, dir / "z7", "tajne"), 0);
  EXPECT_EQ(differences(tree(dir / "z7"), expected()), "");
}

TEST_F(ArchiversTest, TheZipInterfaceWritesWhat7ZipAndUnzipRead) {
  struct Case {
    const char* name;
    const char* password;
    int level;
  } cases[] = {{"plain", "", 6}, {"encrypted", "Tajne hasło 1", 9}, {"stored", "abc", 0}};
  for (const Case& c : cases) {
    std::string archive = dir / (std::string("kopia ") + c.name + ".zip");
    std::string out = dir / (std::string("out-") + c.name);
    EXPECT_EQ(zipSource(archive, c.password, c.level), 0) << c.name;
    EXPECT_EQ(run("oZip:GetLastError()"), 0);
    // Ours.
    EXPECT_EQ(unzipTo(archive, out + "/nasz", c.password), 0) << c.name;
    EXPECT_EQ(differences(tree(out + "/nasz"), expected()), "") << c.name;
    // Debian's unzip.
    std::vector<std::string> argv{"unzip", "-qq"};
    if (*c.password) argv.insert(argv.end(), {"-P", c.password});
    argv.insert(argv.end(), {"-d", out + "/unzip", archive});
    EXPECT_EQ(program(argv), 0) << c.name;
    EXPECT_EQ(differences(tree(out + "/unzip"), expected()), "") << c.name;
    // Debian's 7-Zip, through the 7-Zip interface.
    std::string p = *c.password ? std::string(" \"-p") + c.password + "\"" : std::string();
    EXPECT_EQ(sevenZip("x" + p + " \"" + archive + "\" -o\"" + out + "/7zip\""), 0) << c.name;
    EXPECT_EQ(differences(tree(out + "/7zip"), expected()), "") << c.name;
  }
}

TEST_F(ArchiversTest, AWrongPasswordIsTheArchiversErrorAndLeavesNothing) {
  std::string archive = dir / "tajne.zip";
  ASSERT_EQ(zipSource(archive, "dobre"), 0);
  struct Case {
    const char* name;
    const char* password;
  } cases[] = {{"wrong", "złe"}, {"none", ""}};
  for (const Case& c : cases) {
    std::string out = dir / (std::string("out-") + c.name);
    EXPECT_EQ(unzipTo(archive, out, c.password), LK_AZ_PASSWORD) << c.name;
    EXPECT_EQ(run("oUnZip:GetLastError()"), LK_AZ_PASSWORD) << c.name;
    EXPECT_TRUE(tree(out).empty()) << c.name;  // no file half written
  }
  EXPECT_EQ(sevenZip("t -pzle \"" + archive + "\""), LK_7Z_PASSWORD);
  // A 7z archive with a password too.
  std::string sz = dir / "tajne.7z";
  ASSERT_EQ(sevenZip("a -pdobre \"" + sz + "\" \"" + source + "\""), 0);
  EXPECT_EQ(sevenZip("x -pzle \"" + sz + "\" -o\"" + dir / "out-7z" + "\""), LK_7Z_PASSWORD);
  EXPECT_EQ(sevenZip("t -pdobre \"" + sz + "\""), 0);
}

TEST_F(ArchiversTest, ADamagedArchiveIsTheArchiversErrorNotSuccess) {
  std::string good = dir / "dobre.zip";
  ASSERT_EQ(zipSource(good), 0);
  std::string bytes = lktest::readText(good);
  std::string flipped = bytes;
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i) flipped[i] = char(~flipped[i]);
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"flipped bytes", flipped},
      {"cut short", bytes.substr(0, bytes.size() / 2)},
      {"no archive", "To nie jest archiwum, tylko zwykły tekst.\n"},
  };
  for (const Case& c : cases) {
    std::string archive = dir / (std::string(c.name) + ".zip");
    lktest::writeText(archive, c.content);
    EXPECT_EQ(unzipTo(archive, dir / "out", ""), LK_AZ_DAMAGED) << c.name;
    int r = sevenZip("t \"" + archive + "\"");
    EXPECT_TRUE(r == LK_7Z_DAMAGED) << c.name << ": " << r;
  }
  EXPECT_EQ(unzipTo(dir / "nie ma.zip", dir / "out", ""), LK_AZ_CANNOT_OPEN);
}

TEST_F(ArchiversTest, NoEntryWritesOutsideTheTargetFolder) {
  std::string base = dir / "atak";
  std::string target = base + "/cel";
  fs::create_directories(base + "/obok");
  fs::create_directories(target);
  // A link inside the target that leads out of it.
  fs::create_directory_symlink(base + "/obok", target + "/skrot");
  std::string archive = dir / "zly.zip";
  lktest::writeText(archive, storedZip({{"../poza.txt", "x"},
                                        {"a/../../poza2.txt", "x"},
                                        {"..\\poza3.txt", "x"},
                                        {base + "/obok/bezwzgledny.txt", "x"},
                                        {"C:\\Windows\\dysk.txt", "x"},
                                        {"skrot/przez-link.txt", "x"},
                                        {"dobry/żółw.txt", "zostaje"}}));
  EXPECT_EQ(unzipTo(archive, target, ""), LK_AZ_UNSAFE_NAME);
  EXPECT_EQ(names(base), (std::vector<std::string>{"cel", "obok"}));
  EXPECT_TRUE(names(base + "/obok").empty());
  EXPECT_EQ(lktest::readText(target + "/dobry/żółw.txt"), "zostaje");
  EXPECT_EQ(names(target), (std::vector<std::string>{"dobry", "skrot"}));
  // 7-Zip, asked to extract the same into a folder of its own, writes nothing outside either.
  sevenZip("x -y \"" + archive + "\" -o\"" + base + "/cel7\"");
  EXPECT_EQ(names(base), (std::vector<std::string>{"cel", "cel7", "obok"}));
  EXPECT_TRUE(names(base + "/obok").empty());
  EXPECT_EQ(lktest::readText(base + "/cel7/dobry/żółw.txt"), "zostaje");
}

TEST_F(ArchiversTest, UnzipSettingsChooseWhatIsWrittenAndWhere) {
  std::string archive = dir / "kopia.zip";
  ASSERT_EQ(zipSource(archive), 0);
  std::string out = dir / "out";
  // Only the entries asked for, every one straight into the target.
  eval("oUnZip:zaladuj(cDllUnZip)");
  with("oUnZip", "ArchiveName", archive);
  with("oUnZip", "ExtractTo", out);
  with("oUnZip", "Include", "*.dbf");
  with("oUnZip", "Include", "źródło/Zażółć*");
  run("oUnZip:RestoreStructure(0)");
  EXPECT_EQ(run("oUnZip:unZip()"), 0);
  EXPECT_EQ(names(out), (std::vector<std::string>{"Zażółć gęślą jaźń.txt", "pusty.dbf"}));
  // An existing file is kept unless overwriting is asked for.
  lktest::writeText(out + "/pusty.dbf", "moje");
  EXPECT_EQ(run("oUnZip:unZip()"), 0);
  EXPECT_EQ(run("oUnZip:GetLastWarning()"), LK_AZ_WARN_EXISTS);
  EXPECT_EQ(lktest::readText(out + "/pusty.dbf"), "moje");
  run("oUnZip:Overwrite(1)");
  EXPECT_EQ(run("oUnZip:unZip()"), 0);
  EXPECT_EQ(run("oUnZip:GetLastWarning()"), 0);
  EXPECT_EQ(lktest::readText(out + "/pusty.dbf"), "");
  // A reload starts from the defaults again.
  EXPECT_EQ(unzipTo(archive, dir / "out2"), 0);
  EXPECT_EQ(differences(tree(dir / "out2"), expected()), "");
}

TEST_F(ArchiversTest, ZipSettingsChooseWhatGoesIn) {
  std::string archive = dir / "wybrane.zip";
  auto entries = [&] {
    std::string out = dir / "lista";
    fs::remove_all(out);
    EXPECT_EQ(unzipTo(archive, out), 0);
    std::vector<std::string> e;
    for (auto& [k, v] : tree(out)) e.push_back(k);
    return e;
  };
  using Names = std::vector<std::string>;
  // A pattern, reaching into subfolders, names relative to the pattern's folder, some left out.
  eval("oZip:zaladuj(cDllZip)");
  with("oZip", "ArchiveName", archive);
  with("oZip", "Include", source + "/*.*");
  with("oZip", "Exclude", "*.ntx");
  run("oZip:Recurse(1)");
  EXPECT_EQ(run("oZip:zip()"), 0);
  EXPECT_EQ(entries(), (Names{"Zażółć gęślą jaźń.txt", "Łódź/Kraków/pusty.dbf", "Łódź/ćma.bin"}));
  // Adding to the archive keeps its entries; names only.
  eval("oZip:zaladuj(cDllZip)");
  with("oZip", "ArchiveName", archive);
  with("oZip", "Include", source + "/faktury.ntx");
  run("oZip:SaveStructure(0)");
  EXPECT_EQ(run("oZip:zip()"), 0);
  EXPECT_EQ(entries(), (Names{"Zażółć gęślą jaźń.txt", "faktury.ntx", "Łódź/Kraków/pusty.dbf", "Łódź/ćma.bin"}));
  // Overwrite makes it afresh.
  run("oZip:Overwrite(1)");
  EXPECT_EQ(run("oZip:zip()"), 0);
  EXPECT_EQ(entries(), (Names{"faktury.ntx"}));
  // A job that fails leaves the archive as it was.
  std::string before = lktest::readText(archive);
  eval("oZip:zaladuj(cDllZip)");
  with("oZip", "ArchiveName", archive);
  with("oZip", "Include", source + "/nie ma.*");
  EXPECT_EQ(run("oZip:zip()"), LK_AZ_NO_FILES);
  EXPECT_EQ(run("oZip:GetLastWarning()"), LK_AZ_WARN_NOT_FOUND);
  EXPECT_EQ(lktest::readText(archive), before);
  // Settings out of range are refused.
  struct Case {
    const char* call;
    int result;
  } refused[] = {{"oZip:Span(1)", LK_AZ_UNSUPPORTED}, {"oZip:Span(0)", 0},
                 {"oZip:SetCompressionLevel(10)", LK_AZ_BAD_ARGUMENT}, {"oZip:SaveStructure(3)", LK_AZ_BAD_ARGUMENT},
                 {"oZip:ArchiveName(NIL)", LK_AZ_BAD_ARGUMENT}};
  for (const Case& c : refused) EXPECT_EQ(run(c.call), c.result) << c.call;
  eval("oZip:zaladuj(cDllZip)");
  EXPECT_EQ(run("oZip:zip()"), LK_AZ_NO_ARCHIVE);
  // Nothing but the archive is left in its folder: no temporary file stays behind.
  for (auto& n : names(dir.path())) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

TEST_F(ArchiversTest, SevenZipCommandsThatCannotRunAreErrors) {
  EXPECT_EQ(sevenZip(""), LK_7Z_COMMAND_LINE);
  EXPECT_EQ(sevenZip("a -nieznany-przelacznik x.7z y"), LK_7Z_COMMAND_LINE);
  EXPECT_EQ(sevenZip("t \"" + dir / "nie ma.7z" + "\""), LK_7Z_FATAL);
  ::setenv("LK_SEVENZIP", (dir / "brak/7zz").c_str(), 1);
  EXPECT_EQ(sevenZip("i"), LK_7Z_NO_PROGRAM);
  // A program that the interface starts gets the arguments as they were split,
  // and no shell ever sees them.
  std::string script = dir / "echo.sh";
  lktest::writeText(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> \"$0.log\"; done\nexit 0\n");
  fs::permissions(script, fs::perms::owner_all);
  ::setenv("LK_SEVENZIP", script.c_str(), 1);
  EXPECT_EQ(sevenZip("a \"ze spacją.7z\" $HOME;rm a\\\"b \"c d\"\\\\"), 0);
  EXPECT_EQ(lktest::readText(script + ".log"), "[a][ze spacją.7z][$HOME;rm][a\"b][c d\\\\]");
  lktest::writeText(script + ".log", "");
  EXPECT_EQ(sevenZip("-HIDE l -- -hide"), 0);
  EXPECT_EQ(lktest::readText(script + ".log"), "[l][--][-hide]");
}

}  // namespace
