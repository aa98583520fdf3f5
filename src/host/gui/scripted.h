#pragma once
// A Gui for tests: answers come from a queue, and every box and menu is recorded.
//
// A box with no queued answer gets its first button (OK, Yes, Abort, Retry) and
// no tick; a menu with no queued choice gets none (0). AppEvent on an empty
// queue raises instead of waiting, unless waiting is allowed.

#include <deque>
#include <mutex>
#include <vector>

#include "host/gui/gui.h"

namespace lk::gui {

class ScriptedGui : public Gui {
 public:
  // Queues the answer to the next box (and, for a check box, the tick).
  void answer(int button, bool tick = false);
  // Queues the item the next menu pop-up chooses.
  void choose(int item);
  // Every box shown so far, with its answer.
  std::vector<Box> boxes() const;
  std::vector<MenuPopup> menus() const;
  void clear();
  void setMayWaitForEvents(bool on);
  void setThemeActive(bool on);
  // Whether the boxes count as answered by someone (true until set).
  void setAttended(bool on);

  void show(Box& box) override;
  void popUp(MenuPopup& menu) override;
  bool mayWaitForEvents() const override;
  bool themeActive() const override;
  bool attended() const override;

 private:
  mutable std::mutex mutex_;
  std::deque<std::pair<int, bool>> answers_;
  std::deque<int> choices_;
  std::vector<Box> boxes_;
  std::vector<MenuPopup> menus_;
  bool mayWait_ = false;
  bool theme_ = true;
  bool attended_ = true;
};

}  // namespace lk::gui
