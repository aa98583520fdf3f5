// The wait and progress windows: a status line on a terminal, nothing elsewhere.

#include "host/app/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/app/app.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/os/os.h"
#include "host/support.h"
#include "host/text/text.h"
#include "os/os_support.h"

using lk::Value;
namespace app = lk::app;

namespace {

constexpr const char* kErase = "\x1b[K";

class WindowsTest : public lktest::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    app::registerApp();
    lk::os::setBootClock([this] { return now; });
  }
  void TearDown() override {
    app::setStatusLineSink({});
    lk::os::setBootClock({});
  }
  // Windows draw into `drawn` from here on, as on a terminal of the width.
  void terminal(int width = 80) {
    app::setStatusLineSink([this](std::string_view s) { drawn.emplace_back(s); }, width);
  }
  uint64_t now = 1000000;
  std::vector<std::string> drawn;
};

TEST_F(WindowsTest, ProgressLineIsDrawnAtMostFiveTimesASecond) {
  terminal();
  Value w = lktest::eval("OknoPostepu():new(NIL, 'Kopia danych')");
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn.back(), std::string("\r0 Kopia danych") + kErase);

  // Calls within the redraw interval change the state but draw nothing.
  lk::send(w, "ustaw", {Value(1)});
  lk::send(w, "ustawMax", {Value(4)});
  lk::send(w, "ustawOpis", {Value(lk::text::utf8ToCp852("Tabela KSIĘGI"))});
  lk::send(w, "zrob");
  EXPECT_EQ(drawn.size(), 1u);
  EXPECT_EQ(lk::send(w, "nPozycja").num(), 2);
  EXPECT_EQ(lk::send(w, "nMax").num(), 4);
  EXPECT_EQ(lk::text::cp852ToUtf8(lk::send(w, "cOpis").str()), "Tabela KSIĘGI");
  EXPECT_EQ(lk::text::cp852ToUtf8(lk::send(w, "cTytul").str()), "Kopia danych");

  now += app::kRedrawMs;
  lk::send(w, "zrob");
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn.back(), std::string("\r[###############-----]  75% Kopia danych: Tabela KSIĘGI") + kErase);
  now += app::kRedrawMs - 1;
  lk::send(w, "zrob");
  EXPECT_EQ(drawn.size(), 2u);
  // Past the maximum the bar stays full.
  now += 1;
  lk::send(w, "ustaw", {Value(9)});
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_EQ(drawn.back().substr(0, 28), "\r[####################] 100%");

  lk::send(w, "destroy");
  ASSERT_EQ(drawn.size(), 4u);
  EXPECT_EQ(drawn.back(), std::string("\r") + kErase);
  now += 10 * app::kRedrawMs;
  lk::send(w, "zrob");
  lk::send(w, "destroy");
  EXPECT_EQ(drawn.size(), 4u);
}

TEST_F(WindowsTest, WaitWindowShowsAndClearsItsLineWithinTheWidth) {
  terminal(20);
  Value w = lktest::eval("OknoOczekiwania():new('Trwa łączenie z serwerem SQL')");
  ASSERT_EQ(drawn.size(), 1u);
  // 19 columns: the cursor never wraps to a second line.
  EXPECT_EQ(drawn.back(), std::string("\rTrwa łączenie z ser") + kErase);
  lk::send(w, "destroy");
  lk::send(w, "destroy");
  EXPECT_EQ(drawn, (std::vector<std::string>{std::string("\rTrwa łączenie z ser") + kErase, std::string("\r") + kErase}));
}

TEST_F(WindowsTest, NothingReachesStderrWhenItIsNoTerminal) {
  lktest::TempFolder dir;
  std::string path = dir / "stderr";
  int saved = ::dup(STDERR_FILENO);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  Value wait = lktest::eval("OknoOczekiwania():new('Czekaj')");
  Value w = lktest::eval("OknoPostepu():new(NIL, 'Kopia')");
  for (int i = 0; i < 5; ++i) {
    now += app::kRedrawMs;
    lk::send(w, "ustawMax", {Value(5)});
    lk::send(w, "ustaw", {Value(i)});
    lk::send(w, "ustawOpis", {Value("opis")});
    lk::send(w, "zrob");
  }
  lk::send(w, "destroy");
  lk::send(wait, "destroy");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  EXPECT_EQ(lktest::readText(path), "");
  // The state is kept all the same.
  EXPECT_EQ(lk::send(w, "nPozycja").num(), 5);
}

TEST_F(WindowsTest, AnyOrderOfCallsIsHarmless) {
  terminal(10);
  // Sequences a caller may produce: destroy first, calls after destroy, no
  // maximum, a zero or negative maximum, positions below zero, empty texts.
  const std::vector<std::vector<std::string>> sequences = {
      {"destroy", "destroy", "zrob", "ustaw(5)"},
      {"ustawMax(0)", "zrob", "ustaw(-3)", "ustawOpis('')", "destroy", "ustawMax(2)"},
      {"ustawMax(-1)", "ustaw(1000000000)", "zrob", "zrob", "destroy"},
      {"ustaw(-5)", "ustawMax(3)", "ustawOpis('bardzo długi opis, dłuższy niż linia')", "destroy", "destroy"},
  };
  for (const auto& calls : sequences) {
    lk::memvar::setPublic("oOkno", lktest::eval("OknoPostepu():new()"));
    for (const std::string& call : calls) {
      now += app::kRedrawMs;
      lktest::eval("oOkno:" + call);
    }
  }
  for (const std::string& line : drawn) {
    EXPECT_EQ(line.front(), '\r');
    EXPECT_LE(lk::text::utf8ToCp852(line).size(), std::string("\r").size() + 9 + std::string(kErase).size()) << line;
  }
  // Arguments of the wrong type are errors, not silent state changes.
  for (const char* call : {"oOkno:ustaw('1')", "oOkno:ustawMax()", "oOkno:ustawOpis(1)"})
    EXPECT_NE(lktest::failure(call), "") << call;
}

}  // namespace
