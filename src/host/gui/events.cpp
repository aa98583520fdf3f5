/*
 * A first-in, first-out queue under one mutex, with a condition variable that wakes a waiting
 * taker, and beside it the focus object under a mutex of its own. Posting appends and signals;
 * taking waits, then moves the front event out, while peeking copies it and leaves it queued.
 */
#include "host/gui/events.h"

namespace lk::gui {

void EventQueue::post(Event e) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  // Signalled after the inner block has released the mutex, so the woken thread need not block on
  // it again.
  arrived_.notify_one();
}

std::optional<Event> EventQueue::take(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(mutex_);
  auto ready = [&] { return !events_.empty(); };
  if (!timeout) arrived_.wait(lock, ready);
  else if (!arrived_.wait_for(lock, *timeout, ready)) return std::nullopt;
  Event e = std::move(events_.front());
  events_.pop_front();
  return e;
}

std::optional<Event> EventQueue::peek() const {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  return events_.front();
}

size_t EventQueue::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

void EventQueue::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

EventQueue& eventQueue() {
  static EventQueue* q = new EventQueue;  // never destroyed: other threads may post until the end
  return *q;
}

namespace {
std::mutex gFocusMutex;
Value& focus() {
  static Value* v = new Value;
  return *v;
}
}  // namespace

Value appFocus() {
  std::lock_guard lock(gFocusMutex);
  return focus();
}

Value setAppFocus(Value target) {
  std::lock_guard lock(gFocusMutex);
  Value previous = focus();
  focus() = std::move(target);
  return previous;
}

}  // namespace lk::gui
