#pragma once
// The call levels of the running thread, for CALLSTACK, PROCNAME and PROCLINE.
//
// Every exported library function opens a frame with its name (LK_FRAME) and
// moves the frame's line as it goes (LK_LINE), so the chain of callers can be
// listed with line numbers. Runtime built-ins open no frame, so PROCNAME(0)
// called from a library function names that function. Frames are per thread;
// names must outlive the frame (string literals or names kept by a registry).

#include <string>
#include <string_view>

namespace lk::callstack {

class Frame {
 public:
  Frame(std::string_view name, int line);
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  void setLine(int line);

 private:
  size_t index_;
};

// Level 0 is the innermost frame; a level past the outermost gives "" and 0.
std::string_view procName(int level);
int procLine(int level);
size_t depth();

}  // namespace lk::callstack

#define LK_FRAME(name) ::lk::callstack::Frame lkFrame_(name, __LINE__)
#define LK_LINE() lkFrame_.setLine(__LINE__)
