/*
 * Exercises the INI settings store the way programs reach it: expressions and messages change an
 * INI object, save writes it, and a new read or the raw bytes on disk show what was kept. The
 * fixture points the host at a temporary folder, and a case that checks the file sends save after
 * its updates and only then reads. Texts and paths cross into the runtime in CP852, while the
 * system calls and the file contents use UTF-8.
 */
#include "host/app/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "host/app/app.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/support.h"
#include "host/text/text.h"
#include "os/os_support.h"

using lk::Value;
using lktest::eval;
using lktest::failure;
using lktest::show;
namespace app = lk::app;

namespace {

class SettingsTest : public lktest::RuntimeTest {
 protected:
  // The base runtime comes up first, then the host with its program folder, and the settings
  // folder last. The two folders differ because one case clears the settings folder to see the
  // fallback to the program folder.
  void SetUp() override {
    RuntimeTest::SetUp();
    app::HostSetup s;
    s.programFolder = lk::text::utf8ToCp852(dir.path() + "/program");
    app::initHost(s);
    app::setSettingsFolder(lk::text::utf8ToCp852(dir / "ustawienia"));
  }
  // Both settings outlive the fixture object, so they are reset before the temporary folder they
  // point to goes away.
  void TearDown() override {
    app::setSettingsFolder("");
    app::initHost();
  }
  std::string file() const { return dir / "ustawienia/Ustawienia.ini"; }
  // The INI object of a fresh read of the file.
  Value ini() { return eval("Ustawienia():ini('Ustawienia')"); }
  lktest::TempFolder dir;
};

TEST_F(SettingsTest, AnyTextComesBackAsItWasStored) {
  // Texts with the format's own characters, as keys and as values.
  const std::vector<std::string> texts = {
      "Czy usunąć kontrahenta \"Kowalski\"?",
      "a=b=c",
      "; nie komentarz",
      "# też nie",
      "[nie sekcja]",
      "  wcięty i z blankiem na końcu ",
      "ukośnik \\ i \\= i \\n dosłownie",
      "tab\tw środku",
      std::string("znak\x01sterujący"),
      "zażółć gęślą jaźń ZAŻÓŁĆ",
      "",
  };
  {
    Value f = ini();
    // Pairs key i with text 10 - i of the eleven, so each text is stored once as a key and once as
    // a value: key 0 gets the empty text, the empty key gets text 0, and text 5 is paired with
    // itself.
    for (size_t i = 0; i < texts.size(); ++i)
      lk::send(f, "update", {Value("Sekcja"), Value(lk::text::utf8ToCp852(texts[i])),
                             Value(lk::text::utf8ToCp852(texts[texts.size() - 1 - i]))});
    EXPECT_TRUE(lk::send(f, "save").logicOr(false));
  }
  Value f = ini();
  Value keys = lk::send(f, "browse", {Value("Sekcja")});
  ASSERT_TRUE(keys.isArray());
  ASSERT_EQ(keys.arr()->size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(lk::text::cp852ToUtf8(keys.arr()->items[i].str()), texts[i]);
    Value v = lk::send(f, "get", {Value("Sekcja"), keys.arr()->items[i]});
    EXPECT_EQ(lk::text::cp852ToUtf8(v.str()), texts[texts.size() - 1 - i]) << texts[i];
  }
  // The file is UTF-8 text, one line per key.
  std::string content = lktest::readText(file());
  EXPECT_NE(content.find("zażółć gęślą jaźń ZAŻÓŁĆ="), std::string::npos) << content;
  // An equals sign inside a key is written as \=, which leaves the first bare one as the
  // separator. The closing = in the pattern makes it match the key's own line, not the line where
  // the same text is a value.
  EXPECT_NE(content.find("a\\=b\\=c="), std::string::npos) << content;
}

TEST_F(SettingsTest, WhatTheObjectDidNotTouchIsWrittenBackAsItWas) {
  lktest::writeText(file(),
                    "; ustawienia programu\r\n"
                    "[Ogolne]\r\n"
                    "Jezyk = pl   \r\n"
                    "\r\n"
                    "[PytaniaIPowiadomienia]\r\n"
                    "Stare=tak\r\n"
                    "; uwaga w sekcji\r\n"
                    "Drugie=nie\r\n"
                    "[Drukarka]\r\n"
                    "Nazwa=HP\r\n");
  Value f = ini();
  // Section names ignore case, so ogolne finds [Ogolne], and the blanks around the value in the
  // file are dropped on reading.
  EXPECT_EQ(show("Ustawienia():ini('Ustawienia'):get('ogolne', 'Jezyk')"), "pl");
  EXPECT_EQ(show("Ustawienia():ini('Ustawienia'):get('Ogolne', 'JEZYK')"), "");  // keys compare exactly
  // Clearing takes the keys Stare and Drugie but leaves the heading and the comment line, as the
  // expected file below shows.
  lk::send(f, "clear", {Value("pytaniaipowiadomienia")});
  lk::send(f, "update", {Value("PytaniaIPowiadomienia"), Value("Nowe"), Value("")});
  lk::send(f, "update", {Value("Drukarka"), Value("Nazwa"), Value("Brother")});
  // A section not yet in the file goes to its end after a blank line, and the added lines take the
  // CRLF endings of the rest.
  lk::send(f, "update", {Value("Siec"), Value("Serwer"), Value("ksiegowosc")});
  lk::send(f, "save");
  EXPECT_EQ(lktest::readText(file()),
            "; ustawienia programu\r\n"
            "[Ogolne]\r\n"
            "Jezyk = pl   \r\n"
            "\r\n"
            "[PytaniaIPowiadomienia]\r\n"
            "Nowe=\r\n"
            "; uwaga w sekcji\r\n"
            "[Drukarka]\r\n"
            "Nazwa=Brother\r\n"
            "\r\n"
            "[Siec]\r\n"
            "Serwer=ksiegowosc\r\n");
  EXPECT_EQ(show("Ustawienia():ini('Ustawienia'):browse('PytaniaIPowiadomienia')"), R"({"Nowe"})");
}

TEST_F(SettingsTest, KeysListInFileOrderEachOnce) {
  // [A] and [a] are one section in two pieces, so browse('A') joins them: b, a, B, then d, with
  // the second b dropped. B stays apart from b because keys compare exactly, and the line before
  // the first heading belongs to the section with the empty name.
  lktest::writeText(file(), "przed=0\n[A]\nb=1\na=2\nB=3\n[X]\nc=4\n[a]\nb=5\nd=6\n");
  struct Case {
    const char* expr;
    const char* shown;
  } cases[] = {
      {"Ustawienia():ini('Ustawienia'):browse('A')", R"({"b", "a", "B", "d"})"},
      {"Ustawienia():ini('Ustawienia'):get('A', 'b')", "1"},  // the first of two wins
      {"Ustawienia():ini('Ustawienia'):get('a', 'd')", "6"},
      {"Ustawienia():ini('Ustawienia'):browse('')", R"({"przed"})"},
      {"Ustawienia():ini('Ustawienia'):browse('Brak')", "{}"},
      {"Ustawienia():ini('Ustawienia'):get('Brak', 'x')", ""},
      {"Ustawienia():ini('Inne'):browse('A')", "{}"},  // a file that does not exist is empty
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.expr), c.shown) << c.expr;
}

TEST_F(SettingsTest, FilesLiveInTheSettingsFolder) {
  std::string folder = lk::text::cp852ToUtf8(app::settingsFolder());
  EXPECT_EQ(show("Ustawienia():plik('SqlDb.xml')"), folder + "\\SqlDb.xml");
  // Without a folder set, the program folder's "Ustawienia", or LK_SETTINGS_FOLDER.
  app::setSettingsFolder("");
  EXPECT_EQ(show("Ustawienia():plik('SqlDb.xml')"), dir.path() + "/program\\Ustawienia\\SqlDb.xml");
  ::setenv("LK_SETTINGS_FOLDER", (dir / "env").c_str(), 1);
  // The variable was set after the earlier calls and takes effect at once, so the folder is worked
  // out per call.
  EXPECT_EQ(show("Ustawienia():plik('a.ini')"), dir.path() + "/env\\a.ini");
  Value f = eval("Ustawienia():ini('Moje')");
  lk::send(f, "update", {Value("S"), Value("k"), Value("v")});
  lk::send(f, "save");
  ::unsetenv("LK_SETTINGS_FOLDER");
  EXPECT_EQ(lktest::readText(dir / "env/Moje.ini"), "[S]\nk=v\n");
}

// A file kept for its owner alone (one holding a key) stays so when saved again;
// a new file gets the usual permissions.
TEST_F(SettingsTest, SavingKeepsTheFilesPermissions) {
  // ownerOnly takes the CP852 path, while stat and chmod below need the UTF-8 one.
  std::string path = lk::text::utf8ToCp852(file());
  EXPECT_TRUE(app::ownerOnly(path));  // no file yet
  Value f = ini();
  lk::send(f, "update", {Value("S"), Value("k"), Value("v")});
  lk::send(f, "save");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(app::ownerOnly(path));
  ::chmod(file().c_str(), 0600);
  EXPECT_TRUE(app::ownerOnly(path));
  f = ini();
  lk::send(f, "update", {Value("S"), Value("k"), Value("w")});
  lk::send(f, "save");
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(lktest::readText(file()), "[S]\nk=w\n");
}

TEST_F(SettingsTest, BadArgumentsAndFailedWritesAreErrors) {
  // Wrong types and missing arguments must raise, and so must the section name 'S]', whose bracket
  // would end its heading early.
  for (const char* expr : {"Ustawienia():ini()", "Ustawienia():ini('')", "Ustawienia():plik(1)",
                           "Ustawienia():ini('U'):browse(NIL)", "Ustawienia():ini('U'):get('S')",
                           "Ustawienia():ini('U'):update('S', 'k', 1)", "Ustawienia():ini('U'):update('S]', 'k', 'v')",
                           "Ustawienia():ini('U'):clear(1)"})
    EXPECT_NE(failure(expr), "") << expr;
  // A settings folder that cannot be made: the save raises instead of losing the change.
  lktest::writeText(dir / "plik", "");
  // plik is a regular file, so no folder can be made below it, whatever rights the test runs with.
  app::setSettingsFolder(lk::text::utf8ToCp852(dir / "plik/pod"));
  Value f = ini();
  lk::send(f, "update", {Value("S"), Value("k"), Value("v")});
  lk::api::Outcome o = lk::api::evaluate("Ustawienia():ini('Ustawienia'):save()");
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.message.find("Cannot write the settings file"), std::string::npos) << o.message;
}

}  // namespace
