// Hideable boxes, the store of remembered answers and the suppressed-box flags,
// together against a scripted Gui, private registry hives and a settings folder.
#include "desktop/answers.h"
#include "desktop/hideable.h"
#include "desktop/suppressed.h"

#include "desktop/desktop_support.h"
#include "host/app/settings.h"
#include "host/gui/tree.h"
#include "host/object/object.h"
#include "host/text/text.h"

namespace {

using lk::Value;
using lk::gui::Box;
using lktest::eval;
using lktest::failure;
using lktest::show;
namespace reg = lk::os::registry;
using namespace lk::literals;

constexpr const char* kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DontShowMeThisDialogAgain";
const std::string kNotice =
    "Twoja odpowiedź na pytanie została zapamiętana.\r\n\r\n"
    "Możesz zmienić ustawienia w opcji \"Administracja\\Operacje\\Zarządzaj pytaniami i powiadomieniami\".";

class RememberedTest : public lktest::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    lk::app::setSettingsFolder(lk::text::utf8ToCp852(dir / "ustawienia"));
    eval("GOkno := NIL");
    // The store keeps its entries for the process: start each test from the empty file.
    lk::desktop::pytaniaWczytaj();
  }
  void TearDown() override {
    lk::memvar::releasePublic("GOkno");
    lk::app::setSettingsFolder("");
    lktest::destroyTopLevelWindows();
    DesktopTest::TearDown();
  }
  // Windows' own key, as it is once Windows has recorded its first suppressed box.
  void makeKey() {
    uint32_t k = 0;
    ASSERT_EQ(reg::createKey(reg::kCurrentUser, kKey, reg::kAllAccess, k), 0u);
    reg::closeKey(k);
  }
  // A value as Windows writes it when the user ticks the box (name in ANSI).
  void windowsFlag(const std::string& name852) {
    uint32_t k = 0;
    ASSERT_EQ(reg::createKey(reg::kCurrentUser, kKey, reg::kAllAccess, k), 0u);
    reg::setValue(k, lk::text::cp852ToAnsi(name852), reg::kSz, std::string("no\0", 3));
    reg::closeKey(k);
  }
  // The value names under the key, as UTF-8.
  std::vector<std::string> flags() {
    std::vector<std::string> out;
    uint32_t k = 0;
    if (reg::openKey(reg::kCurrentUser, kKey, reg::kRead, k) != 0) return out;
    std::string name;
    for (uint32_t i = 0; reg::enumValue(k, i, name) == 0; ++i) out.push_back(lk::text::ansiToUtf8(name));
    reg::closeKey(k);
    return out;
  }
  bool flagged(const std::string& utf8Name) {
    for (auto& f : flags())
      if (f == utf8Name) return true;
    return false;
  }
  std::string ini() { return lktest::readText(dir / "ustawienia/Ustawienia.ini"); }
  std::string text(const Box& b) { return lk::text::cp852ToUtf8(b.text); }
};

TEST_F(RememberedTest, TheValueNameDropsLineBreaksAndQuotesAndHas250CharactersAtMost) {
  std::string longText(300, 'x');
  struct Case {
    std::string text, name;
  } cases[] = {
      {"Ala\r\nma \"kota\"", "Korvel.Varto:Alama kota"},
      {"\r\r\n\"\"", "Korvel.Varto:"},
      {"Czy usunąć?", "Korvel.Varto:Czy usunąć?"},
      {longText, "Korvel.Varto:" + std::string(237, 'x')},
      {"\"" + std::string(236, 'y') + "\r\n" + "zz", "Korvel.Varto:" + std::string(236, 'y') + "z"},
  };
  for (const Case& c : cases) {
    Value name = lk::send(lk::desktop::DONTSHOWMETHISDIALOGAGAIN({}), "key", {Value(lk::text::utf8ToCp852(c.text))});
    EXPECT_EQ(lk::text::cp852ToUtf8(name.str()), c.name) << c.text;
    EXPECT_LE(name.str().size(), 250u);
  }
  // Texts that differ only in what the name drops share one flag.
  makeKey();
  EXPECT_EQ(show("DontShowMeThisDialogAgain():add('Ala ma \"kota\"' + CHR(13) + CHR(10))"), ".T.");
  EXPECT_EQ(show("DontShowMeThisDialogAgain():get('Ala ma kota')"), ".T.");
  eval("cDlugi := REPLICATE('x', 300)");
  EXPECT_EQ(show("DontShowMeThisDialogAgain():add(cDlugi + 'a')"), ".T.");
  EXPECT_EQ(show("DontShowMeThisDialogAgain():get(cDlugi + 'b')"), ".T.");
  EXPECT_TRUE(flagged("Korvel.Varto:" + std::string(237, 'x')));
}

TEST_F(RememberedTest, FlagsAreTheRegistryValuesOfTheLibrary) {
  // Until Windows has made its key there is nothing, and nothing is made.
  EXPECT_EQ(show("DontShowMeThisDialogAgain():list()"), "{}");
  EXPECT_EQ(show("DontShowMeThisDialogAgain():add('Pytanie')"), ".F.");
  EXPECT_EQ(show("DontShowMeThisDialogAgain():get('Pytanie')"), ".F.");
  EXPECT_EQ(show("DontShowMeThisDialogAgain():delete('Pytanie')"), ".F.");
  EXPECT_TRUE(flags().empty());

  makeKey();
  windowsFlag("InnyProgram:Pytanie");
  windowsFlag("korvel.varto:Pytanie");
  struct Step {
    const char* expr;
    const char* shown;
  } steps[] = {
      {"DontShowMeThisDialogAgain():add('Czy usunąć dokument \"FV 1/2024\"?')", ".T."},
      {"DontShowMeThisDialogAgain():get('Czy usunąć dokument \"FV 1/2024\"?')", ".T."},
      // Whole names compare: the flag of a longer text answers no shorter one.
      {"DontShowMeThisDialogAgain():get('Czy usunąć dokument')", ".F."},
      {"DontShowMeThisDialogAgain():get('Czy usunąć dokument \"FV 1/2024\"? Na pewno?')", ".F."},
      // Other programs' values and the prefix in another case are not the library's.
      {"DontShowMeThisDialogAgain():list()", R"({"Czy usunąć dokument FV 1/2024?"})"},
      // A blank at the end stays in the name but the registry lists names trimmed.
      {"DontShowMeThisDialogAgain():add('Koniec ')", ".T."},
      {"DontShowMeThisDialogAgain():get('Koniec ')", ".F."},
      {"ATAIL(DontShowMeThisDialogAgain():list())", "Koniec"},
      {"DontShowMeThisDialogAgain():delete('Czy usunąć dokument \"FV 1/2024\"?')", ".T."},
      {"DontShowMeThisDialogAgain():get('Czy usunąć dokument \"FV 1/2024\"?')", ".F."},
      {"DontShowMeThisDialogAgain():delete('Czy usunąć dokument \"FV 1/2024\"?')", ".F."},
      {"VALTYPE(DontShowMeThisDialogAgain():new())", "O"},
  };
  for (const Step& s : steps) EXPECT_EQ(show(s.expr), s.shown) << s.expr;
  EXPECT_TRUE(flagged("InnyProgram:Pytanie"));
  EXPECT_NE(failure("DontShowMeThisDialogAgain():key(5)"), "");
}

TEST_F(RememberedTest, OutOfInteractiveModeNothingIsShownOrRegistered) {
  eval("lNiepowodzenie := .F.");
  scripted->answer(7);
  eval("POWIADOMIENIEZMOZLIWOSCIAUKRYCIA('Zapisano')");
  EXPECT_EQ(show("PYTANIEZMOZLIWOSCIAUKRYCIA('Usunąć?', 'Pytanie', .F.)"), ".T.");
  EXPECT_EQ(show("PYTANIEZMOZLIWOSCIAZAPAMIETANIA('Drukować?')"), ".T.");
  EXPECT_TRUE(scripted->boxes().empty());
  EXPECT_EQ(show("PytaniaIPowiadomienia():wczytaj()"), "{}");
  EXPECT_EQ(ini(), "");
}

TEST_F(RememberedTest, TestModeShowsThePlainBoxesEveryTime) {
  eval("lTrybTestowania := .T.");
  makeKey();
  windowsFlag(lk::desktop::dontShowKey(std::string("Usunąć?"_852)));
  scripted->answer(7);
  scripted->answer(6);
  scripted->answer(1);
  EXPECT_EQ(show("PYTANIEZMOZLIWOSCIAUKRYCIA('Usunąć?', NIL, .T.)"), ".F.");
  EXPECT_EQ(show("PYTANIEZMOZLIWOSCIAZAPAMIETANIA('Usunąć?', 'Kasowanie')"), ".T.");
  eval("POWIADOMIENIEZMOZLIWOSCIAUKRYCIA('klucz', 'Zapisano')");
  auto boxes = scripted->boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].kind, Box::Kind::Confirm);
  EXPECT_EQ(lk::text::cp852ToUtf8(boxes[0].title), "Pytanie");
  EXPECT_EQ(lk::text::cp852ToUtf8(boxes[1].title), "Kasowanie");
  EXPECT_EQ(text(boxes[2]), "Zapisano");
  EXPECT_EQ(lk::text::cp852ToUtf8(boxes[2].title), "Powiadomienie");
  EXPECT_EQ(ini(), "");  // nothing registered
}

TEST_F(RememberedTest, WithoutAMainWindowThePlainBoxIsShown) {
  lk::memvar::releasePublic("GOkno");
  scripted->answer(6);
  EXPECT_EQ(show("PYTANIEZMOZLIWOSCIAZAPAMIETANIA('Drukować?')"), ".T.");
  eval("POWIADOMIENIEZMOZLIWOSCIAUKRYCIA('Zapisano')");
  auto boxes = scripted->boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].kind, Box::Kind::Confirm);
  EXPECT_EQ(boxes[0].buttons, 4);
  EXPECT_EQ(boxes[1].kind, Box::Kind::Confirm);
  EXPECT_EQ(ini(), "");
  // With a main window the box with the check box is shown, owned by it.
  eval("GOkno := XbpDialog():new(AppDesktop(), NIL, {0, 0}, {300, 200}):create()");
  scripted->clear();
  eval("POWIADOMIENIEZMOZLIWOSCIAUKRYCIA('Zapisano')");
  ASSERT_EQ(scripted->boxes().size(), 1u);
  EXPECT_EQ(scripted->boxes()[0].kind, Box::Kind::Check);
  EXPECT_EQ(scripted->boxes()[0].style, 64);
  // The default host's GOkno stands for the main window, so its boxes can be hidden too.
  eval("oOkno := GOkno");
  lk::app::initHost();
  EXPECT_EQ(show("GOkno == oOkno"), ".F.");
  EXPECT_EQ(show("GOkno:getHWND() == oOkno:getHWND()"), ".T.");  // the one window open
  lk::memvar::releasePublic("oOkno");
  scripted->clear();
  scripted->answer(6);
  EXPECT_EQ(show("PYTANIEZMOZLIWOSCIAUKRYCIA('Drukować?')"), ".T.");
  ASSERT_EQ(scripted->boxes().size(), 1u);
  EXPECT_EQ(scripted->boxes()[0].kind, Box::Kind::Check);
}

TEST_F(RememberedTest, AQuestionAnsweredWithTheBoxTickedIsRememberedAndTheNoticeShownOnce) {
  const std::string q = "Czy wydrukować \"fakturę\"\r\nteraz?";
  eval("cPytanie := 'Czy wydrukować ' + CHR(34) + 'fakturę' + CHR(34) + CHR(13) + CHR(10) + 'teraz?'");
  scripted->answer(7, true);
  EXPECT_EQ(show("PYTANIEZMOZLIWOSCIAZAPAMIETANIA(cPytanie, 'Wydruk')"), ".F.");
  auto boxes = scripted->boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].kind, Box::Kind::Check);
  EXPECT_EQ(text(boxes[0]), q);
  EXPECT_EQ(lk::text::cp852ToUtf8(boxes[0].title), "Wydruk");
  EXPECT_EQ(boxes[0].buttons, 4);
  EXPECT_EQ(boxes[0].style, 64);
  EXPECT_EQ(lk::text::ansiToUtf8(boxes[0].valueName), "Korvel.Varto:Czy wydrukować fakturęteraz?");
  EXPECT_EQ(boxes[1].kind, Box::Kind::Confirm);
  EXPECT_EQ(text(boxes[1]), kNotice);
  EXPECT_EQ(lk::text::cp852ToUtf8(boxes[1].title), "Powiadomienie");
  // The section holds the text without its line breaks, quotes kept, and the answer.
  EXPECT_EQ(ini(), "[PytaniaIPowiadomienia]\nCzy wydrukować \"fakturę\"teraz?=nie\n");
  EXPECT_TRUE(flagged("Korvel.Varto:Czy wydrukować fakturęteraz?"));
  EXPECT_EQ(show("PytaniaIPowiadomienia():wczytaj()"), R"({{"Czy wydrukować "fakturę"teraz?", .F., .F.}})");

  // From now on the answer comes by itself, and no notice again.
  scripted->clear();
  scripted->answer(6, true);
  EXPECT_EQ(show("PYTANIEZMOZLIWOSCIAZAPAMIETANIA(cPytanie, 'Wydruk')"), ".F.");
  EXPECT_EQ(show("PYTANIEZMOZLIWOSCIAZAPAMIETANIA(cPytanie)"), ".F.");
  EXPECT_TRUE(scripted->boxes().empty());
}

TEST_F(RememberedTest, AnAnswerWithoutTheTickIsNotRemembered) {
  scripted->answer(6);
  EXPECT_EQ(show("PYTANIEZMOZLIWOSCIAZAPAMIETANIA('Zamknąć rok?')"), ".T.");
  EXPECT_EQ(scripted->boxes().size(), 1u);  // no notice
  EXPECT_EQ(ini(), "[PytaniaIPowiadomienia]\nZamknąć rok?=\n");
  scripted->answer(7);
  EXPECT_EQ(show("PYTANIEZMOZLIWOSCIAZAPAMIETANIA('Zamknąć rok?')"), ".F.");
  EXPECT_EQ(scripted->boxes().size(), 2u);  // asked again
  EXPECT_TRUE(flags().empty());
}

TEST_F(RememberedTest, AFlagWithoutARememberedAnswerIsDeletedAndTheBoxShown) {
  windowsFlag(lk::desktop::dontShowKey(std::string("Eksportować?"_852)));
  scripted->answer(7);
  EXPECT_EQ(show("PYTANIEZMOZLIWOSCIAZAPAMIETANIA('Eksportować?')"), ".F.");
  ASSERT_EQ(scripted->boxes().size(), 1u);
  EXPECT_EQ(scripted->boxes()[0].kind, Box::Kind::Check);
  EXPECT_FALSE(flagged("Korvel.Varto:Eksportować?"));
  // When the flag cannot be deleted (the key is read-only), the box stays
  // suppressed and, with nothing remembered, the plain question is asked.
  windowsFlag(lk::desktop::dontShowKey(std::string("Eksportować?"_852)));
  ASSERT_EQ(reg::setKeyReadOnly(reg::kCurrentUser, kKey, true), 0u);
  scripted->clear();
  scripted->answer(6);
  EXPECT_EQ(show("PYTANIEZMOZLIWOSCIAZAPAMIETANIA('Eksportować?', 'Eksport')"), ".T.");
  ASSERT_EQ(scripted->boxes().size(), 1u);
  EXPECT_EQ(scripted->boxes()[0].kind, Box::Kind::Confirm);
  EXPECT_EQ(lk::text::cp852ToUtf8(scripted->boxes()[0].title), "Eksport");
  EXPECT_TRUE(flagged("Korvel.Varto:Eksportować?"));
  ASSERT_EQ(reg::setKeyReadOnly(reg::kCurrentUser, kKey, false), 0u);
}

TEST_F(RememberedTest, AHiddenQuestionGivesTheCallersDefault) {
  struct Case {
    const char* call;
    const char* result;
  } afterHiding[] = {
      {"PYTANIEZMOZLIWOSCIAUKRYCIA('Pominąć?')", ".F."},
      {"PYTANIEZMOZLIWOSCIAUKRYCIA('Pominąć?', 'Tytuł', .T.)", ".T."},
      {"PYTANIEZMOZLIWOSCIAUKRYCIA('Pominąć?', NIL, .F.)", ".F."},
  };
  scripted->answer(6, true);
  EXPECT_EQ(show("PYTANIEZMOZLIWOSCIAUKRYCIA('Pominąć?', 'Tytuł', .F.)"), ".T.");
  ASSERT_EQ(scripted->boxes().size(), 1u);
  EXPECT_EQ(lk::text::cp852ToUtf8(scripted->boxes()[0].title), "Tytuł");
  for (const Case& c : afterHiding) EXPECT_EQ(show(c.call), c.result) << c.call;
  EXPECT_EQ(scripted->boxes().size(), 1u);
  // Which button hid it is not recorded.
  EXPECT_EQ(ini(), "[PytaniaIPowiadomienia]\nPominąć?=\n");
  EXPECT_NE(failure("PYTANIEZMOZLIWOSCIAUKRYCIA('Pominąć?', NIL, 1)"), "");
}

TEST_F(RememberedTest, ANotificationHiddenOnceStaysHiddenForItsKey) {
  scripted->answer(1, true);
  eval("POWIADOMIENIEZMOZLIWOSCIAUKRYCIA('eksport', 'Wyeksportowano 10 faktur')");
  eval("POWIADOMIENIEZMOZLIWOSCIAUKRYCIA('eksport', 'Wyeksportowano 3 faktury')");
  eval("POWIADOMIENIEZMOZLIWOSCIAUKRYCIA('eksport')");
  auto boxes = scripted->boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(text(boxes[0]), "Wyeksportowano 10 faktur");
  EXPECT_EQ(lk::text::cp852ToUtf8(boxes[0].title), "Powiadomienie");
  EXPECT_EQ(lk::text::ansiToUtf8(boxes[0].valueName), "Korvel.Varto:eksport");
  // A second, unhidden key still shows; its text defaults to the key.
  eval("POWIADOMIENIEZMOZLIWOSCIAUKRYCIA('Zapisano kopię')");
  ASSERT_EQ(scripted->boxes().size(), 2u);
  EXPECT_EQ(text(scripted->boxes()[1]), "Zapisano kopię");
  EXPECT_EQ(ini(), "[PytaniaIPowiadomienia]\neksport=\nZapisano kopię=\n");
}

TEST_F(RememberedTest, TheStoreMatchesWholeTextsInNormalForm) {
  struct Step {
    const char* expr;
    const char* shown;
  } steps[] = {
      {"PytaniaIPowiadomienia():dodaj('Usunąć' + CHR(13) + CHR(10) + 'dokument?')", ".T."},
      {"PytaniaIPowiadomienia():dodaj('Usunąć' + CHR(10) + 'dokument?')", ".T."},
      {"LEN(PytaniaIPowiadomienia():wczytaj())", "1"},
      {"PytaniaIPowiadomienia():normalizuj(NIL)", ""},
      {"PytaniaIPowiadomienia():zapiszWartoscDomyslna('Usunąćdokument?', .T.)", "NIL"},
      {"PytaniaIPowiadomienia():pobierzWartoscDomyslna('Usunąć' + CHR(13) + 'dokument?')", ".T."},
      // A shorter text is another text.
      {"PytaniaIPowiadomienia():pobierzWartoscDomyslna('Usunąć')", "NIL"},
      {"PytaniaIPowiadomienia():pobierzWartoscDomyslna('Usunąćdokument?!')", "NIL"},
      {"LEN(PytaniaIPowiadomienia():wczytaj())", "1"},  // asking added nothing
      // Without an answer, "no" is stored.
      {"PytaniaIPowiadomienia():zapiszWartoscDomyslna('Archiwizować?')", "NIL"},
      {"PytaniaIPowiadomienia():pobierzWartoscDomyslna('Archiwizować?')", ".F."},
      // Any other answer is kept as given, and written as none.
      {"PytaniaIPowiadomienia():zapiszWartoscDomyslna('Eksportować?', 'tak')", "NIL"},
      {"PytaniaIPowiadomienia():pobierzWartoscDomyslna('Eksportować?')", "tak"},
      {"PytaniaIPowiadomienia():zapiszWartoscDomyslna('Eksportować?', 1)", "NIL"},
      {"PytaniaIPowiadomienia():pobierzWartoscDomyslna('Eksportować?')", "1"},
  };
  for (const Step& s : steps) EXPECT_EQ(show(s.expr), s.shown) << s.expr;
  const std::string saved = "[PytaniaIPowiadomienia]\nUsunąćdokument?=tak\nArchiwizować?=nie\nEksportować?=\n";
  EXPECT_EQ(ini(), saved);
  // Entries of another shape are refused, and nothing is written.
  for (const char* bad : {"{'a', .T., NIL}", "'a'", "{{'a', .T.}}", "{{1, .T., NIL}}", "{{'a', 'tak', .T.}}",
                          "{{'b', .T., NIL}, 'a'}"}) {
    EXPECT_NE(failure(std::string("PytaniaIPowiadomienia():zapisz(") + bad + ")"), "") << bad;
    EXPECT_EQ(ini(), saved) << bad;
  }
}

TEST_F(RememberedTest, AHostDialogsListWithEmptyAnswersIsWrittenAndReadBack) {
  makeKey();
  windowsFlag(lk::desktop::dontShowKey(std::string("Drukować?"_852)));
  // A dialog that shows "" for no answer and leaves a new entry's shown flag unset.
  EXPECT_EQ(show("PytaniaIPowiadomienia():zapisz({{'Drukować?', .T., ''}, {'Eksport', NIL, ''}, "
                 "{'Usunąć?', .F., .T.}, {'Zamknąć?', .T., .F.}})"),
            ".T.");
  EXPECT_EQ(ini(), "[PytaniaIPowiadomienia]\nDrukować?=\nEksport=\nUsunąć?=tak\nZamknąć?=nie\n");
  EXPECT_FALSE(flagged("Korvel.Varto:Drukować?"));
  EXPECT_TRUE(flagged("Korvel.Varto:Eksport"));
  EXPECT_TRUE(flagged("Korvel.Varto:Usunąć?"));
  EXPECT_EQ(show("PytaniaIPowiadomienia():wczytaj()"),
            R"({{"Drukować?", .T., NIL}, {"Eksport", .F., NIL}, {"Usunąć?", .F., .T.}, {"Zamknąć?", .T., .F.}})");
  // Asked again, a question without an answer is asked.
  scripted->answer(7);
  EXPECT_EQ(show("PYTANIEZMOZLIWOSCIAZAPAMIETANIA('Drukować?')"), ".F.");
  EXPECT_EQ(scripted->boxes().size(), 1u);
}

TEST_F(RememberedTest, OnlyTakAndNieAreAnswersAndAnUnchangedAnswerWritesNothing) {
  lktest::writeText(dir / "ustawienia/Ustawienia.ini",
                    "[Inne]\nx=1\n[PytaniaIPowiadomienia]\nA=tak\nB=Tak\nC=nie \nD=NIE\nE=\n");
  EXPECT_EQ(show("PytaniaIPowiadomienia():wczytaj()"),
            R"({{"A", .T., .T.}, {"B", .T., NIL}, {"C", .T., .F.}, {"D", .T., NIL}, {"E", .T., NIL}})");
  // The same answer again: no save (the hand-made line below would be gone).
  lktest::writeText(dir / "ustawienia/Ustawienia.ini",
                    "[Inne]\nx=1\n[PytaniaIPowiadomienia]\nA=tak\nB=Tak\nC=nie \nD=NIE\nE=\nReczny=tak\n");
  eval("PytaniaIPowiadomienia():zapiszWartoscDomyslna('A', .T.)");
  EXPECT_NE(ini().find("Reczny=tak"), std::string::npos);
  // A change saves the entries in memory: other answers written back as they count.
  eval("PytaniaIPowiadomienia():zapiszWartoscDomyslna('E', .T.)");
  EXPECT_EQ(ini(), "[Inne]\nx=1\n[PytaniaIPowiadomienia]\nA=tak\nB=\nC=nie\nD=\nE=tak\n");
}

TEST_F(RememberedTest, AnExplicitSaveBringsTheFlagsInLineWithTheList) {
  makeKey();
  windowsFlag(lk::desktop::dontShowKey("Pokazywany"));
  eval("PytaniaIPowiadomienia():zapisz({{'Ukryty \"cytat\"', .F., .T.}, {'Pokazywany', .T., .F.}})");
  EXPECT_TRUE(flagged("Korvel.Varto:Ukryty cytat"));
  EXPECT_FALSE(flagged("Korvel.Varto:Pokazywany"));
  EXPECT_EQ(ini(), "[PytaniaIPowiadomienia]\nUkryty \"cytat\"=tak\nPokazywany=nie\n");
  // A text with quotes whose box is suppressed loads as hidden, and keeps its flag.
  EXPECT_EQ(show("PytaniaIPowiadomienia():wczytaj()"), R"({{"Ukryty "cytat"", .F., .T.}, {"Pokazywany", .T., .F.}})");
  eval("PytaniaIPowiadomienia():zapisz()");
  EXPECT_TRUE(flagged("Korvel.Varto:Ukryty cytat"));
  // The array handed over is the store's own from then on.
  eval("aLista := PytaniaIPowiadomienia():wczytaj()");
  eval("aLista[2][2] := .F.");
  eval("PytaniaIPowiadomienia():zapisz(aLista)");
  EXPECT_TRUE(flagged("Korvel.Varto:Pokazywany"));
  EXPECT_EQ(show("PytaniaIPowiadomienia():wczytaj() == aLista"), ".F.");  // a reload is a new array
}

TEST_F(RememberedTest, TheStoresOwnSavesKeepAFlagWrittenSinceTheLastLoad) {
  scripted->answer(6);
  EXPECT_EQ(show("PYTANIEZMOZLIWOSCIAUKRYCIA('Pierwsze?')"), ".T.");
  // Windows records the tick of another box of the same text (say, in another
  // window of the program) while the entries in memory still say "shown".
  windowsFlag(lk::desktop::dontShowKey("Pierwsze?"));
  // The next new text saves the whole store: the flag stays.
  scripted->answer(6);
  EXPECT_EQ(show("PYTANIEZMOZLIWOSCIAUKRYCIA('Drugie?')"), ".T.");
  EXPECT_TRUE(flagged("Korvel.Varto:Pierwsze?"));
  eval("PytaniaIPowiadomienia():zapiszWartoscDomyslna('Drugie?', .T.)");
  EXPECT_TRUE(flagged("Korvel.Varto:Pierwsze?"));
  EXPECT_EQ(show("PytaniaIPowiadomienia():wczytaj()[1][2]"), ".F.");
  // A list the host edited and saves on purpose is written as it says.
  eval("PytaniaIPowiadomienia():zapisz({{'Pierwsze?', .T., NIL}, {'Drugie?', .T., .T.}})");
  EXPECT_FALSE(flagged("Korvel.Varto:Pierwsze?"));
}

TEST_F(RememberedTest, TheFlagOfALongerTextLeavesAShorterOneShown) {
  makeKey();
  windowsFlag(lk::desktop::dontShowKey(std::string("Czy zamknąć okno i zapisać?"_852)));
  lktest::writeText(dir / "ustawienia/Ustawienia.ini",
                    "[PytaniaIPowiadomienia]\nCzy zamknąć okno=tak\nCzy zamknąć okno i zapisać?=nie\n");
  EXPECT_EQ(show("PytaniaIPowiadomienia():wczytaj()"),
            R"({{"Czy zamknąć okno", .T., .T.}, {"Czy zamknąć okno i zapisać?", .F., .F.}})");
  // The shorter question is asked: its box is not suppressed.
  scripted->answer(7);
  EXPECT_EQ(show("PYTANIEZMOZLIWOSCIAZAPAMIETANIA('Czy zamknąć okno')"), ".F.");
  EXPECT_EQ(scripted->boxes().size(), 1u);
  // The longer one answers by itself.
  EXPECT_EQ(show("PYTANIEZMOZLIWOSCIAZAPAMIETANIA('Czy zamknąć okno i zapisać?')"), ".F.");
  EXPECT_EQ(scripted->boxes().size(), 1u);
}

}  // namespace
