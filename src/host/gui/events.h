#pragma once
// The application's event queue: what AppEvent waits for and PostAppEvent fills.
//
// An event is a code, two parameters and the object it is meant for. Events are
// taken in the order they were posted. Any thread may post; a waiting thread
// wakes when an event arrives. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "host/value/value.h"

namespace lk::gui {

// xbe_None: what AppEvent gives on a time-out and NextAppEvent on an empty queue.
constexpr int kNoEvent = 0;

struct Event {
  int code = kNoEvent;
  Value mp1, mp2;
  Value target;
};

class EventQueue {
 public:
  void post(Event e);
  // Takes the next event, waiting at most `timeout` (std::nullopt: for ever).
  std::optional<Event> take(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // The next event, left queued.
  std::optional<Event> peek() const;
  size_t size() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Event> events_;
};

// The application's queue.
EventQueue& eventQueue();

// The object SetAppFocus last gave the focus (NIL when none).
Value appFocus();
// Gives the focus to an object; the object that had it.
Value setAppFocus(Value target);

}  // namespace lk::gui
