/*
 * Evaluates the message box functions in the host language and checks what they showed, returned
 * and reported. Answers are queued in scripted before the call, and the boxes are read back from
 * it afterwards; recording holds the hook calls and quits. The public variable lNiepowodzenie
 * decides whether boxes appear at all, so tests set or release it first. With boxes off, questions
 * answer .T., failures go to cNiepowodzenie and critical errors go to the error block.
 */
#include "desktop/messages.h"

#include "desktop/desktop_support.h"
#include "host/error/error.h"
#include "host/gui/events.h"
#include "host/gui/tree.h"
#include "host/object/object.h"

namespace {

using lktest::eval;
using lktest::failure;
using lktest::show;
using lk::gui::Box;
using namespace lk::literals;

// Adds nothing of its own: scripted, recording and calls() come from DesktopTest.
class MessagesTest : public lktest::DesktopTest {};

// Each row is one call with the box it must show. An answer of 6 gives .T., while 7 and 2 both
// give .F. The styles are sums: 64 + 69632 is the 69696 of the INFOBOX rows, and the error
// variants use 16 in place of 32 or 64.
TEST_F(MessagesTest, EachBoxHasItsTitleButtonsStyleAndFraming) {
  struct Case {
    const char* expr;
    int answer;  // queued, 0 for none
    Box::Kind kind;
    const char* text;
    const char* title;
    // Compared for Confirm boxes only; the zeros in the Message row are fillers.
    int buttons, style;
    bool framed;
    const char* result;
  } cases[] = {
      {"NIEPOWODZENIE('Brak pliku KLIENT.DBF')", 0, Box::Kind::Message, "Brak pliku KLIENT.DBF", "Niepowodzenie", 0, 0, true, "NIL"},
      {"POWIADOMIENIE('Zapisano')", 0, Box::Kind::Confirm, "Zapisano", "Powiadomienie", 0, 64 + 69632, false, "NIL"},
      {"POWIADOMIENIE('Błąd zapisu', .T.)", 0, Box::Kind::Confirm, "Błąd zapisu", "Powiadomienie", 0, 16 + 69632, true, "NIL"},
      {"INFOBOX('Koniec')", 0, Box::Kind::Confirm, "Koniec", "Informacja", 0, 69696, false, "NIL"},
      {"INFOBOX('Koniec', NIL)", 0, Box::Kind::Confirm, "Koniec", "Informacja", 0, 69696, false, "NIL"},
      {"INFOBOX('Koniec', 'Eksport')", 0, Box::Kind::Confirm, "Koniec", "Eksport", 0, 69696, false, "NIL"},
      {"PYTANIE()", 6, Box::Kind::Confirm, "Czy jesteś pewien?", "Pytanie", 4, 32 + 69632, false, ".T."},
      {"PYTANIE('Usunąć?')", 7, Box::Kind::Confirm, "Usunąć?", "Pytanie", 4, 32 + 69632, false, ".F."},
      {"PYTANIE('Ponowić?', 'Niepowodzenie', .T.)", 7, Box::Kind::Confirm, "Ponowić?", "Niepowodzenie", 4, 16 + 69632, true, ".F."},
      {"PYTANIE('Ponowić?', 'Niepowodzenie', .T.)", 2, Box::Kind::Confirm, "Ponowić?", "Niepowodzenie", 4, 16 + 69632, true, ".F."},
      {"PYTANIE('Ponowić?', 'Niepowodzenie', .T.)", 6, Box::Kind::Confirm, "Ponowić?", "Niepowodzenie", 4, 16 + 69632, true, ".T."},
      {"BLADKRYTYCZNY('Zatrzymano program')", 0, Box::Kind::Confirm, "Zatrzymano program", "Błąd krytyczny", 0, 16, true, "NIL"},
  };
  for (const Case& c : cases) {
    // Both recorders are emptied per row, so the box count, the hook counts and the first event
    // belong to this call alone.
    scripted->clear();
    recording->clear();
    if (c.answer) scripted->answer(c.answer);
    EXPECT_EQ(show(c.expr), c.result) << c.expr;
    auto boxes = scripted->boxes();
    // Stops the test here if no box was shown, since boxes[0] is read next.
    ASSERT_EQ(boxes.size(), 1u) << c.expr;
    const Box& b = boxes[0];
    EXPECT_EQ(b.kind, c.kind) << c.expr;
    // The expectations are UTF-8 as in this source, while the box holds code page 852 bytes.
    EXPECT_EQ(b.text, lk::text::utf8ToCp852(c.text)) << c.expr;
    EXPECT_EQ(b.title, lk::text::utf8ToCp852(c.title)) << c.expr;
    if (c.kind == Box::Kind::Confirm) {
      EXPECT_EQ(b.buttons, c.buttons) << c.expr;
      EXPECT_EQ(b.style, c.style) << c.expr;
      EXPECT_TRUE(b.owner.isNil()) << c.expr;
    }
    EXPECT_EQ(calls("Xbp2Win:startError"), c.framed ? 1 : 0) << c.expr;
    EXPECT_EQ(calls("Xbp2Win:stopError"), c.framed ? 1 : 0) << c.expr;
    if (c.framed) {
      // The first event since the clear must be the start of the error frame, so nothing is
      // recorded ahead of it.
      EXPECT_EQ(recording->events().front().hook, "Xbp2Win:startError") << c.expr;
    }
  }
}

// A missing variable, NIL, .T. and even a text leave the boxes on; only a logical .F. turns them
// off. Three calls per row give three boxes or none.
TEST_F(MessagesTest, OnlyAnExistingFalseSwitchesTheBoxesOff) {
  struct Case {
    const char* setup;
    bool shown;
  } cases[] = {{nullptr, true}, {"lNiepowodzenie := .T.", true}, {"lNiepowodzenie := NIL", true},
               {"lNiepowodzenie := 'nie'", true}, {"lNiepowodzenie := .F.", false}};
  for (const Case& c : cases) {
    // Without this the first row, which has no setup, would see a variable left from elsewhere
    // instead of a missing one.
    lk::memvar::releasePublic("lNiepowodzenie");
    if (c.setup) eval(c.setup);
    scripted->clear();
    eval("INFOBOX('x')");
    eval("POWIADOMIENIE('x')");
    eval("PYTANIE('x')");
    // The null setup is printed as "missing", because a null char pointer must not be streamed.
    EXPECT_EQ(scripted->boxes().size(), c.shown ? 3u : 0u) << (c.setup ? c.setup : "missing");
    EXPECT_EQ(lk::desktop::trybInteraktywny(), c.shown);
  }
}

TEST_F(MessagesTest, NonInteractiveWorkShowsNothingAndLeavesTheLastFailure) {
  eval("lNiepowodzenie := .F.");
  scripted->answer(7);  // would refuse, were it asked
  EXPECT_EQ(show("PYTANIE('Usunąć?', 'Pytanie', .T.)"), ".T.");
  EXPECT_EQ(show("PYTANIE(5, {}, 'x')"), ".T.");  // whatever its arguments
  eval("POWIADOMIENIE('a', .T.)");
  eval("INFOBOX('b')");
  eval("NIEPOWODZENIE('Pierwszy')");
  eval("NIEPOWODZENIE('Drugi')");
  // The second failure replaces the first; they are not collected.
  EXPECT_EQ(show("cNiepowodzenie"), "Drugi");
  EXPECT_TRUE(scripted->boxes().empty());
  EXPECT_EQ(calls("Xbp2Win:startError"), 0);
}

// With boxes off the text reaches the error block as the description. The block returns normally
// here, so the call goes on to one stack report and one quit with code 1.
TEST_F(MessagesTest, ACriticalErrorGoesToTheErrorBlockAndTheQuitStillFollows) {
  eval("lNiepowodzenie := .F.");
  eval("cOpis := ''");
  eval("ERRORBLOCK({|e| cOpis := e:description, NIL})");
  EXPECT_EQ(show("BLADKRYTYCZNY('Zatrzymano działanie programu')"), "NIL");
  // Puts the initial block back before the next expression, so an error there is not swallowed by
  // the test's block.
  lk::setErrorBlock(lk::initialErrorBlock());
  EXPECT_EQ(show("cOpis"), "Zatrzymano działanie programu");
  EXPECT_TRUE(scripted->boxes().empty());
  EXPECT_EQ(recording->quits(), std::vector<int>{1});
  EXPECT_EQ(calls("Diagnostyka:raportujStosWywolan"), 1);
}

// Here the error breaks out to the handler instead of returning, so neither the report nor the
// quit is reached.
TEST_F(MessagesTest, ACriticalErrorInAGuardedSectionThatBreaksStopsThere) {
  eval("lNiepowodzenie := .F.");
  bool recovered = false;
  lk::guarded(
      [] {
        std::vector<lk::Value> v{lk::Value("Błąd")};
        lk::desktop::BLADKRYTYCZNY(lk::Args(v));
        ADD_FAILURE() << "the break should have left the section";
        return lk::Value();
      },
      [&](lk::Value e) {
        // Becomes true only if the handler ran and received the original text, so one flag proves
        // both.
        recovered = lk::errorDescription(e) == "Błąd";
        return lk::Value();
      });
  EXPECT_TRUE(recovered);
  EXPECT_TRUE(recording->quits().empty());
  EXPECT_EQ(calls("Diagnostyka:raportujStosWywolan"), 0);
  EXPECT_TRUE(scripted->boxes().empty());
}

// The switch is set on the class object. It stops only the report: the box and the quit with code
// 1 remain.
TEST_F(MessagesTest, WithDiagnosticsOffTheQuitComesWithoutAReport) {
  lk::assignMember(lk::classObject("Diagnostyka"), "wlaczona", false);
  eval("BLADKRYTYCZNY('Koniec')");
  EXPECT_EQ(scripted->boxes().size(), 1u);
  EXPECT_EQ(calls("Diagnostyka:raportujStosWywolan"), 0);
  EXPECT_EQ(recording->quits(), std::vector<int>{1});
}

// Test mode needs a logical .T.; the number 1 does not count.
TEST_F(MessagesTest, TestModeAndHelpRequests) {
  EXPECT_FALSE(lk::desktop::trybTestowania());
  eval("lTrybTestowania := 1");
  EXPECT_FALSE(lk::desktop::trybTestowania());
  eval("lTrybTestowania := .T.");
  EXPECT_TRUE(lk::desktop::trybTestowania());

  // Empties the queue so that the event taken next can only be the one SHOWHELP posts.
  lk::gui::eventQueue().clear();
  eval("SHOWHELP(AppDesktop(), 'pomoc')");
  // A zero wait means the event must already be queued when SHOWHELP returns.
  auto e = lk::gui::eventQueue().take(std::chrono::milliseconds(0));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 134217731);
  EXPECT_EQ(e->mp1.str(), "pomoc");
  EXPECT_TRUE(e->mp2.isNil());
  EXPECT_TRUE(e->target.sameRef(lk::gui::appDesktop()));
}

// The error must name the function the caller can recognise. NIEPOWODZENIE without a text is
// reported under MSGBOX instead.
TEST_F(MessagesTest, BadArgumentsRaiseClearErrors) {
  EXPECT_NE(failure("POWIADOMIENIE('x', 'tak')").find("POWIADOMIENIE"), std::string::npos);
  EXPECT_NE(failure("PYTANIE('x', 'y', 1)").find("PYTANIE"), std::string::npos);
  EXPECT_NE(failure("NIEPOWODZENIE()").find("MSGBOX"), std::string::npos);
  eval("lNiepowodzenie := .F.");
  // With boxes off the failure text needs cNiepowodzenie to exist already; it is not created on
  // demand, and the error names it.
  lk::memvar::releasePublic("cNiepowodzenie");
  EXPECT_NE(failure("NIEPOWODZENIE('x')").find("cNiepowodzenie"), std::string::npos);
}

}  // namespace
