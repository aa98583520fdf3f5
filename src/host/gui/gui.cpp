/*
 * Turns box values into button lists, keeps the Gui in force, and implements two of them: one
 * plays back queued answers and records what it was shown, the other talks to the terminal. Both
 * fall back on the first button of buttonsOf. Callers get their own shared_ptr from gui(), so a
 * Gui replaced by setGui lives on until its last user lets go.
 */
#include "host/gui/gui.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <unistd.h>

#include "host/gui/console.h"
#include "host/gui/scripted.h"
#include "host/text/text.h"

namespace lk::gui {

std::vector<int> buttonsOf(int buttons) {
  // The low four bits pick the set, so icon and modality flags may be mixed in: 36 is 32 + 4, and
  // 36 & 0xF = 4 gives Yes and No. Any value without a case gives OK alone, so the list is never
  // empty and callers may take front() unchecked.
  switch (buttons & 0xF) {
    case kButtonsOkCancel: return {kIdOk, kIdCancel};
    case kButtonsAbortRetryIgnore: return {kIdAbort, kIdRetry, kIdIgnore};
    case kButtonsYesNoCancel: return {kIdYes, kIdNo, kIdCancel};
    case kButtonsYesNo: return {kIdYes, kIdNo};
    case kButtonsRetryCancel: return {kIdRetry, kIdCancel};
    default: return {kIdOk};
  }
}

namespace {
std::mutex gGuiMutex;
std::shared_ptr<Gui>& current() {
  // Built at first use and never destroyed, so threads still running while the process ends can go
  // on asking for the Gui.
  static std::shared_ptr<Gui>* g = new std::shared_ptr<Gui>(std::make_shared<ConsoleGui>());
  return *g;
}
std::atomic<int> gThemeFlags{7};
}  // namespace

std::shared_ptr<Gui> gui() {
  std::lock_guard lock(gGuiMutex);
  return current();
}

std::shared_ptr<Gui> setGui(std::shared_ptr<Gui> g) {
  std::lock_guard lock(gGuiMutex);
  std::shared_ptr<Gui> previous = current();
  // A null pointer puts a fresh console Gui in force, which keeps gui() from ever returning null.
  current() = g ? std::move(g) : std::make_shared<ConsoleGui>();
  return previous;
}

int themeAppProperties() { return gThemeFlags.load(); }
void setThemeAppProperties(int flags) { gThemeFlags.store(flags); }

// ---- scripted --------------------------------------------------------------

void ScriptedGui::answer(int button, bool tick) {
  std::lock_guard lock(mutex_);
  answers_.emplace_back(button, tick);
}

void ScriptedGui::choose(int item) {
  std::lock_guard lock(mutex_);
  choices_.push_back(item);
}

std::vector<Box> ScriptedGui::boxes() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

std::vector<MenuPopup> ScriptedGui::menus() const {
  std::lock_guard lock(mutex_);
  return menus_;
}

void ScriptedGui::clear() {
  std::lock_guard lock(mutex_);
  answers_.clear();
  choices_.clear();
  boxes_.clear();
  menus_.clear();
}

void ScriptedGui::setMayWaitForEvents(bool on) {
  std::lock_guard lock(mutex_);
  mayWait_ = on;
}

void ScriptedGui::setThemeActive(bool on) {
  std::lock_guard lock(mutex_);
  theme_ = on;
}

void ScriptedGui::setAttended(bool on) {
  std::lock_guard lock(mutex_);
  attended_ = on;
}

bool ScriptedGui::attended() const {
  std::lock_guard lock(mutex_);
  return attended_;
}

void ScriptedGui::show(Box& box) {
  std::lock_guard lock(mutex_);
  if (!answers_.empty()) {
    // The queued code is taken as it is, without checking that the box has such a button.
    box.answer = answers_.front().first;
    box.ticked = answers_.front().second;
    answers_.pop_front();
  } else {
    box.answer = buttonsOf(box.buttons).front();
    box.ticked = false;
  }
  // Recorded after the answer is filled in, so that the copy holds it.
  boxes_.push_back(box);
}

void ScriptedGui::popUp(MenuPopup& menu) {
  std::lock_guard lock(mutex_);
  menu.chosen = 0;
  if (!choices_.empty()) {
    // Not checked against the number of captions; the menu's popUp method does that.
    menu.chosen = choices_.front();
    choices_.pop_front();
  }
  menus_.push_back(menu);
}

bool ScriptedGui::mayWaitForEvents() const {
  std::lock_guard lock(mutex_);
  return mayWait_;
}

bool ScriptedGui::themeActive() const {
  std::lock_guard lock(mutex_);
  return theme_;
}

// ---- console ---------------------------------------------------------------

namespace {
// Held from the first output until the answer is read, so boxes and menus of different threads do
// not mix on the terminal.
std::mutex gConsoleMutex;

const char* label(int id) {
  switch (id) {
    case kIdOk: return "OK";
    case kIdCancel: return "Anuluj";
    case kIdAbort: return "Przerwij";
    case kIdRetry: return "Ponów";
    case kIdIgnore: return "Ignoruj";
    case kIdYes: return "Tak";
    case kIdNo: return "Nie";
  }
  return "?";
}

void write(const std::string& utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  std::fflush(stderr);
}

bool interactive() { return ::isatty(0) == 1; }

// Reads one answer line from the terminal; "" at its end.
std::string readLine() {
  std::string line;
  if (!std::getline(std::cin, line)) return {};
  return line;
}
}  // namespace

void ConsoleGui::show(Box& box) {
  std::lock_guard lock(gConsoleMutex);
  std::vector<int> buttons = buttonsOf(box.buttons);
  std::string out = "\n[" + text::cp852ToUtf8(box.title) + "]\n" + text::cp852ToUtf8(box.text) + "\n";
  // The numbers shown are positions, not result codes: a Yes/No box offers 1 and 2, and typing 2
  // picks buttons[1], which is kIdNo (7).
  for (size_t i = 0; i < buttons.size(); ++i) out += std::string(i ? " " : "") + "(" + std::to_string(i + 1) + ") " + label(buttons[i]);
  if (box.kind == Box::Kind::Check) out += "  [+ = nie pokazuj więcej]";
  // Set before any reading, as this answer stands when nobody is asked, the line is empty or the
  // number is out of range.
  box.answer = buttons.front();
  box.ticked = false;
  if (!interactive()) {
    write(out + "  -> " + label(box.answer) + "\n");
    return;
  }
  write(out + "\n> ");
  std::string line = readLine();
  // A trailing + is the tick: "2+" ticks a Check box and picks button 2, and "+" alone ticks and
  // keeps the first button. Other kinds drop the + without ticking.
  if (!line.empty() && line.back() == '+') {
    box.ticked = box.kind == Box::Kind::Check;
    line.pop_back();
  }
  int n = std::atoi(line.c_str());
  if (n >= 1 && n <= int(buttons.size())) box.answer = buttons[size_t(n - 1)];
}

bool ConsoleGui::attended() const { return interactive(); }

void ConsoleGui::popUp(MenuPopup& menu) {
  std::lock_guard lock(gConsoleMutex);
  std::string out = "\n";
  for (size_t i = 0; i < menu.captions.size(); ++i)
    out += "(" + std::to_string(i + 1) + ") " + text::cp852ToUtf8(menu.captions[i]) + "\n";
  menu.chosen = 0;
  if (!interactive()) {
    write(out + "  -> -\n");
    return;
  }
  write(out + "> ");
  // atoi gives 0 for an empty line or plain text, which leaves the menu with no choice.
  int n = std::atoi(readLine().c_str());
  if (n >= 1 && n <= int(menu.captions.size())) menu.chosen = n;
}

}  // namespace lk::gui
