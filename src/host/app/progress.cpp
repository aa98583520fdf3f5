// The wait and progress windows as a status line on the terminal.

#include "host/app/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "host/app/internal.h"
#include "host/builtins/builtins.h"
#include "host/object/object.h"
#include "host/os/os.h"
#include "host/text/text.h"

namespace lk::app {
namespace {

std::mutex gMutex;
std::function<void(std::string_view)> gSink;
int gSinkWidth = 80;

constexpr std::string_view kEraseLine = "\x1b[K";

// Draws `line852` (or clears the line when `clear`) on the status line.
void draw(std::string_view line852, bool clear = false) {
  std::lock_guard lock(gMutex);
  int width = gSinkWidth;
  if (!gSink) {
    if (::isatty(STDERR_FILENO) != 1) return;
    winsize ws{};
    width = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
  }
  std::string out = "\r";
  if (!clear) {
    // One column short of the width, so that the cursor never wraps to a new
    // line (each 852 byte is one column).
    size_t fit = size_t(std::max(width - 1, 0));
    out += text::cp852ToUtf8(line852.substr(0, fit));
  }
  out += kEraseLine;
  if (gSink) {
    gSink(out);
    return;
  }
  for (size_t done = 0; done < out.size();) {
    ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
    if (n <= 0) return;  // a status line is not worth an error
    done += size_t(n);
  }
}

// What both windows keep: whether they are still on the screen, and when they last drew.
class StatusWindow : public Object {
 public:
  explicit StatusWindow(ClassDef* c) : Object(c) {}
  bool shown = false;
  uint64_t drawnAt = 0;

  void show(std::string_view line852) {
    shown = true;
    drawnAt = os::bootMilliseconds();
    draw(line852);
  }
  // Draws again unless the last drawing is younger than kRedrawMs.
  template <class Line>
  void refresh(Line line) {
    if (!shown) return;
    uint64_t now = os::bootMilliseconds();
    if (now - drawnAt < kRedrawMs) return;
    drawnAt = now;
    draw(line());
  }
  void hide() {
    if (!shown) return;
    shown = false;
    draw({}, true);
  }
};

StatusWindow& window(const Value& self) { return *nativeOf<StatusWindow>(self); }


std::string progressLine(const Value& self) {
  std::string title = textOf(send(self, "cTytul"));
  std::string description = textOf(send(self, "cOpis"));
  double pos = send(self, "nPozycja").numOr(0);
  double max = send(self, "nMax").numOr(0);
  std::string line;
  if (max > 0) {
    constexpr int kBar = 20;
    double share = std::clamp(pos / max, 0.0, 1.0);
    int filled = int(share * kBar);
    line = "[" + std::string(size_t(filled), '#') + std::string(size_t(kBar - filled), '-') + "] ";
    std::string percent = std::to_string(int(share * 100));
    line += std::string(3 - std::min<size_t>(3, percent.size()), ' ') + percent + "% ";
  } else {
    line = std::to_string(std::llround(pos)) + " ";
  }
  line += title;
  if (!description.empty()) line += (title.empty() ? "" : ": ") + description;
  return line;
}

// ustaw and ustawMax: a number into a member, then a redraw when due.
Method setNumber(const char* op, const char* member) {
  return [op, member](const Value& self, Args a) -> Value {
    if (!a[0].isNum()) return argError(op, a, "expects a number");
    assignMember(self, member, a[0]);
    window(self).refresh([&] { return progressLine(self); });
    return Value();
  };
}

}  // namespace

void setStatusLineSink(std::function<void(std::string_view)> sink, int width) {
  std::lock_guard lock(gMutex);
  gSink = std::move(sink);
  gSinkWidth = width;
}

void defineWindows() {
  defineClass("OknoOczekiwania")
      .native<StatusWindow>()
      .method("init", [](const Value& self, Args a) -> Value {
        window(self).show(textOf(a[0]));
        return self;
      })
      .method("destroy", [](const Value& self, Args) -> Value {
        window(self).hide();
        return Value();
      });

  defineClass("OknoPostepu")
      .native<StatusWindow>()
      .var("cTytul", "")
      .var("cOpis", "")
      .var("nPozycja", 0)
      .var("nMax", 0)
      .method("init", [](const Value& self, Args a) -> Value {
        assignMember(self, "cTytul", textOf(a[1]));
        window(self).show(progressLine(self));
        return self;
      })
      .method("ustaw", setNumber("OKNOPOSTEPU:USTAW", "nPozycja"))
      .method("ustawMax", setNumber("OKNOPOSTEPU:USTAWMAX", "nMax"))
      .method("ustawOpis", [](const Value& self, Args a) -> Value {
        if (!a[0].isChar()) return argError("OKNOPOSTEPU:USTAWOPIS", a, "expects a text");
        assignMember(self, "cOpis", a[0]);
        window(self).refresh([&] { return progressLine(self); });
        return Value();
      })
      .method("zrob", [](const Value& self, Args) -> Value {
        assignMember(self, "nPozycja", Value(send(self, "nPozycja").numOr(0) + 1));
        window(self).refresh([&] { return progressLine(self); });
        return Value();
      })
      .method("destroy", [](const Value& self, Args) -> Value {
        window(self).hide();
        return Value();
      });
}

}  // namespace lk::app
