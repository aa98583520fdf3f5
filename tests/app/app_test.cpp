/*
 * Checks the host's hooks mostly as library code meets them: an expression is evaluated in the
 * runtime and its shown text, or the event it leaves behind, is compared. The fixture sets up a
 * known host before a test and puts the defaults back afterwards, because host settings, output
 * files and public variables outlive a single test. Tests of side effects open a Recording first,
 * run the hooks, then read the collected events. Handlers and translations set by a test are
 * cleared by that same test.
 */
#include "host/app/app.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/callstack/callstack.h"
#include "host/error/error.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/support.h"
#include "host/text/text.h"

using lk::Value;
namespace app = lk::app;

namespace {

class HostAppTest : public lktest::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    app::HostSetup s;
    // The folder is given with a trailing backslash and in code page 852, the form the runtime's
    // strings use; the defaults test relies on both.
    s.programFolder = lk::text::utf8ToCp852("/srv/księgowość\\");
    s.year = 2024;
    s.user = "JKOWALSKI";
    s.version = "24.1.7";
    app::initHost(s);
  }
  // Runs even when an ASSERT ends a test early, so a trace or error log path never carries over
  // into the next test.
  void TearDown() override {
    app::setTraceFile("");
    app::setErrorLogFile("");
    app::initHost();
  }
  static std::string readFile(const std::filesystem::path& p) {
    // Binary mode keeps line ends as written. A file that cannot be opened reads as an empty
    // string, which then fails the caller's search for text.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static std::filesystem::path tempFile(const char* name) {
    // The process id keeps test programs running side by side off each other's files; a leftover
    // of the same name is removed so that only this run's output is read.
    auto p = std::filesystem::temp_directory_path() / (std::string("lk_app_") + std::to_string(::getpid()) + name);
    std::filesystem::remove(p);
    return p;
  }
};

// The folders derive from the setup: the trailing backslash is dropped for KatalogProgramu, then
// "\Dane\" and the year 2024 are appended, giving "/srv/księgowość\Dane\2024\" for KatalogDanych.
TEST_F(HostAppTest, PublicVariablesHaveTheHostsDefaults) {
  struct {
    const char* expr;
    const char* shown;
  } cases[] = {
      {"KatalogProgramu", "/srv/księgowość"},
      {"KatalogKorzenia", "/srv/księgowość\\Dane\\"},
      {"KatalogDanych", "/srv/księgowość\\Dane\\2024\\"},
      {"KatalogRdzenia", "/srv/księgowość\\Rdzen\\Varto\\"},
      {"RokKsiegowy", "2024"},
      {"Opcje:separatorDaty", "."},
      {"Opcje:UkryjWartoscZero", ".F."},
      {"Opcje:OptymalizacjaRushmore", ".F."},
      {"Opcje:uzywajSystemowegoKataloguPlikowTymczasowych", ".F."},
      {"Opcje:uzywajSystemowegoKataloguPlikowTymczasowychDlaIndeksow", ".F."},
      {"oApp:cNumerWersji", "24.1.7"},
      {"oApp:firma_id", "0"},
      {"cNiepowodzenie", ""},
      {"oSqlManager", "NIL"},
      {"VALTYPE(XbpBitmapYes) + VALTYPE(XbpBitmapNo)", "CC"},
      {"Logowanie():cUzytkownik", "JKOWALSKI"},
      {"Siec():zezwalajNaPlikiTymczasowe", ".T."},
      {"Diagnostyka():wlaczona", ".T."},
      {"ISMEMVAR(\"lNiepowodzenie\") .OR. ISMEMVAR(\"gFirma\")", ".F."},
      {"GOkno:getHWND()", "0"},  // no window open yet
  };
  for (auto& c : cases) EXPECT_EQ(lktest::show(c.expr), c.shown) << c.expr;
  // Options set by the library stay until the host sets its variables again.
  lktest::eval("Opcje:uzywajSystemowegoKataloguPlikowTymczasowych := .T.");
  // One option starts as .F. and this one as .T., so the reset below is proved in both directions.
  lktest::eval("Siec():zezwalajNaPlikiTymczasowe := .F.");
  EXPECT_EQ(lktest::show("Opcje:uzywajSystemowegoKataloguPlikowTymczasowych"), ".T.");
  app::initHost();
  EXPECT_EQ(lktest::show("Opcje:uzywajSystemowegoKataloguPlikowTymczasowych"), ".F.");
  EXPECT_EQ(lktest::show("Siec():zezwalajNaPlikiTymczasowe"), ".T.");
}

TEST_F(HostAppTest, TheMainWindowIsTheFirstTopLevelWindowStillOpen) {
  lktest::eval("oA := XbpDialog():new(AppDesktop(), NIL, {0, 0}, {300, 200}):create()");
  lktest::eval("oB := XbpDialog():new(AppDesktop(), NIL, {10, 10}, {300, 200}):create()");
  lktest::eval("oC := XbpDialog():new(oA, NIL, {10, 10}, {100, 100}):create()");  // a child is no main window
  // The second half matters: two windows without a handle would both give 0 and compare equal.
  EXPECT_EQ(lktest::show("GOkno:getHWND() == oA:getHWND() .AND. oA:getHWND() > 0"), ".T.");
  lktest::eval("oA:destroy()");
  // oB was created second and takes over once oA is gone; the child oC is passed over.
  EXPECT_EQ(lktest::show("GOkno:getHWND() == oB:getHWND()"), ".T.");
  lktest::eval("oB:destroy()");
  EXPECT_EQ(lktest::show("GOkno:getHWND()"), "0");
  // A host puts its own window in its place.
  lktest::eval("oB := XbpDialog():new(AppDesktop(), NIL, {0, 0}, {300, 200}):create()");
  // Assigning to the variable replaces the computed main window with a fixed object.
  lktest::eval("GOkno := oB");
  EXPECT_EQ(lktest::show("GOkno:getHWND() == oB:getHWND()"), ".T.");
  lktest::eval("oB:destroy()");
  // These names are public and would otherwise still hold destroyed windows when later tests run.
  for (const char* name : {"oA", "oB", "oC"}) lk::memvar::releasePublic(name);
}

TEST_F(HostAppTest, EveryHookIsReachableByName) {
  for (const char* name : {"Diagnostyka", "ProstaPrzegladarka", "Siec", "ErrorLog", "KontekstZbioru", "Logowanie",
                           "Xbp2Win", "AppQuit", "SkrotyKlawiszowe", "TxtDocument", "TxtTranslate"}) {
    EXPECT_EQ(lktest::show(std::string("ISFUNCTION(\"") + name + "\", 67)"), ".T.") << name;
  }
  // The class must also be found by its name as text, not only through its class function.
  EXPECT_EQ(lktest::show("VALTYPE(CLASSOBJECT(\"Logowanie\"))"), "O");
  EXPECT_EQ(lktest::show("KontekstZbioru():toKontekst(1)"), ".F.");
  EXPECT_EQ(lktest::show("CLASSOBJECT(\"KontekstZbioru\"):zamknijWszystkie()"), "NIL");
}

TEST_F(HostAppTest, DiagnosticsAreRecordedAndWrittenToTheTraceFile) {
  auto file = tempFile("trace.log");
  app::setTraceFile(file.string());
  // Created before the first hook call, since a recording holds only what happens during its
  // lifetime.
  app::Recording rec;
  lktest::eval("Diagnostyka():trace(\"Używam katalogu tymczasowego /tmp\")");
  lktest::eval("Diagnostyka():trace(\"-SqlManager:updateDBF\", .T.)");
  {
    // The frames exist only inside this block. The report lists them outermost first with their
    // line numbers, hence "->OTWORZZBIOR(120)->RECLOCK(33)" below.
    lk::callstack::Frame outer("OTWORZZBIOR", 120);
    lk::callstack::Frame inner("RECLOCK", 33);
    lktest::eval("Diagnostyka():raportujStosWywolan()");
  }
  Value err = lk::newErrorObject();
  lk::assignMember(err, "description", lk::text::utf8ToCp852("Nie można zablokować"));
  lk::send(lk::classObject("Diagnostyka"), "raportujBlad", {err});

  auto ev = rec.events();
  // An ASSERT, because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].hook, "Diagnostyka:trace");
  EXPECT_EQ(lk::text::cp852ToUtf8(ev[0].text), "Używam katalogu tymczasowego /tmp");
  EXPECT_FALSE(ev[0].flag);
  EXPECT_TRUE(ev[1].flag);
  EXPECT_EQ(ev[2].hook, "Diagnostyka:raportujStosWywolan");
  EXPECT_NE(ev[2].text.find("->OTWORZZBIOR(120)->RECLOCK(33)"), std::string::npos) << ev[2].text;
  EXPECT_EQ(ev[3].hook, "Diagnostyka:raportujBlad");
  EXPECT_NE(lk::text::cp852ToUtf8(ev[3].text).find("Nie można zablokować"), std::string::npos);
  // Only the two trace calls count as traces; the stack and error reports appear among the events
  // alone.
  EXPECT_EQ(rec.traces().size(), 2u);

  std::string written = readFile(file);
  // The file is searched for UTF-8 text directly, while the recorded event had to be converted
  // from code page 852.
  EXPECT_NE(written.find("Używam katalogu tymczasowego /tmp\n"), std::string::npos) << written;
  // The .T. passed as second argument shows up in the file as " <<" at the end of the line.
  EXPECT_NE(written.find("-SqlManager:updateDBF <<\n"), std::string::npos);
  std::filesystem::remove(file);
}

TEST_F(HostAppTest, ErrorLogQuitAndErrorBoxFramingAreRecorded) {
  auto log = tempFile("error.log");
  app::setErrorLogFile(log.string());
  app::Recording rec;
  // The expressions below reach the error object by name, so it has to be a public variable.
  lk::memvar::setPublic("xError", lk::newErrorObject());
  lktest::eval("xError:description := \"Błąd odczytu\"");
  lktest::eval("ErrorLog( xError, 0 )");
  lktest::eval("Xbp2Win():startError()");
  lktest::eval("Xbp2Win():stopError()");
  EXPECT_EQ(lktest::show("AppQuit(1)"), "NIL");  // recorded, the process goes on
  lktest::eval("ProstaPrzegladarka():zarejestrujWorkSpace()");
  lktest::eval("Diagnostyka():zarejestrujWorkSpace()");

  std::vector<std::string> hooks;
  for (auto& e : rec.events()) hooks.push_back(e.hook);
  // The whole list is compared, so a missing, extra or reordered event fails the test.
  EXPECT_EQ(hooks, (std::vector<std::string>{"ErrorLog", "Xbp2Win:startError", "Xbp2Win:stopError", "AppQuit",
                                             "ProstaPrzegladarka:zarejestrujWorkSpace",
                                             "Diagnostyka:zarejestrujWorkSpace"}));
  EXPECT_EQ(rec.quits(), std::vector<int>{1});
  EXPECT_NE(readFile(log).find("Błąd odczytu"), std::string::npos);
  std::filesystem::remove(log);
  lk::memvar::releasePublic("xError");
}

// Of the two quits, 3 reaches the handler and 4 stays in the recording, so the handler's list ends
// as {3}.
TEST_F(HostAppTest, OutsideARecordingAppQuitGoesToTheQuitHandler) {
  std::vector<int> codes;
  app::setQuitHandler([&](int code) { codes.push_back(code); });
  lktest::eval("AppQuit(3)");
  {
    app::Recording rec;  // a recording takes the quit instead
    lktest::eval("AppQuit(4)");
    EXPECT_EQ(rec.quits(), std::vector<int>{4});
  }
  // The handler holds a reference to the local list and must be removed before that list goes out
  // of scope.
  app::setQuitHandler(nullptr);
  EXPECT_EQ(codes, std::vector<int>{3});
}

// The innermost live recording takes the event and does not pass it on: "b" goes to inner alone,
// and outer resumes with "c" once inner is gone.
TEST_F(HostAppTest, RecordingsNest) {
  app::Recording outer;
  lktest::eval("Diagnostyka():trace(\"a\")");
  {
    app::Recording inner;
    lktest::eval("Diagnostyka():trace(\"b\")");
    EXPECT_EQ(inner.traces(), std::vector<std::string>{"b"});
  }
  lktest::eval("Diagnostyka():trace(\"c\")");
  EXPECT_EQ(outer.traces(), (std::vector<std::string>{"a", "c"}));
}

TEST_F(HostAppTest, TranslationsAndShortcuts) {
  app::clearTranslations();
  app::setTranslation("Liczby", "dwa", "two");
  // TxtDocument selects a document and returns the one selected before: nothing here, "Liczby" on
  // the later call.
  EXPECT_EQ(lktest::show("TxtDocument(\"Liczby\")"), "");
  EXPECT_EQ(lktest::show("TxtTranslate(\"dwa\")"), "two");
  EXPECT_EQ(lktest::show("TxtTranslate(\"trzy\")"), "trzy");  // no translation: the word itself
  EXPECT_EQ(lktest::show("TxtDocument(\"Inny\")"), "Liczby");
  // Translations belong to their document, so with "Inny" selected the word from "Liczby" comes
  // back unchanged.
  EXPECT_EQ(lktest::show("TxtTranslate(\"dwa\")"), "dwa");
  // A value that is not text passes through as it is.
  EXPECT_EQ(lktest::show("TxtTranslate(5)"), "5");
  app::clearTranslations();

  // With no handler set, a key counts as not handled.
  EXPECT_EQ(lktest::show("SkrotyKlawiszowe():obsluz(27)"), ".F.");
  // The type is tested before the number is read, because the key arrives as a general value.
  app::setShortcutHandler([](const Value& key) { return key.isNum() && key.num() == 113; });
  EXPECT_EQ(lktest::show("SkrotyKlawiszowe():obsluz(113)"), ".T.");
  EXPECT_EQ(lktest::show("SkrotyKlawiszowe():obsluz(27)"), ".F.");
  app::setShortcutHandler(nullptr);
}

}  // namespace
