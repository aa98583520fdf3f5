#pragma once
// A Gui for the terminal: boxes and menus are written to standard error as UTF-8;
// when standard input is a terminal the user answers there, otherwise every box
// takes its first button and every menu no item, and says so.

#include "host/gui/gui.h"

namespace lk::gui {

class ConsoleGui : public Gui {
 public:
  void show(Box& box) override;
  void popUp(MenuPopup& menu) override;
  // Only when standard input is a terminal.
  bool attended() const override;
};

}  // namespace lk::gui
