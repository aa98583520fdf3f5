#pragma once
// The wait window OknoOczekiwania and the progress window OknoPostepu, drawn
// as one status line on the terminal:
//
//   OknoOczekiwania():new(text)  shows the text; destroy() clears the line
//   OknoPostepu():new(NIL, title)  members cTytul, cOpis, nPozycja (0), nMax (0);
//     ustaw(n) the position, ustawMax(n) the maximum, ustawOpis(text) the
//     description, zrob() one step on; destroy() clears the line
// The progress line reads "[#####---------------]  25% title: description";
// without a maximum it shows the position in place of the bar. A window draws
// when it is made and then at most every kRedrawMs of the boot clock
// (os::bootMilliseconds), however fast its calls come; the state in the
// members is always current. After destroy a window draws nothing more, and
// every call stays harmless.
//
// The line goes to stderr when stderr is a terminal and nowhere otherwise, so
// a batch job's logs carry no drawing.

#include <cstdint>
#include <functional>
#include <string_view>

namespace lk::app {

inline constexpr uint64_t kRedrawMs = 200;

// Replaces the terminal (tests): the windows draw into `sink` (UTF-8 text with
// "\r" and the erase-line code) as on a terminal `width` columns wide. An
// empty function goes back to stderr.
void setStatusLineSink(std::function<void(std::string_view)> sink, int width = 80);

}  // namespace lk::app
