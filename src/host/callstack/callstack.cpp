/*
 * Keeps the thread's call levels in a vector that grows with each Frame and shrinks when it is
 * destroyed.
 */
#include "host/callstack/callstack.h"

#include <vector>

namespace lk::callstack {
namespace {
struct Entry {
  std::string_view name;
  int line;
};
// The outermost frame is first, so the queries count back from the end.
thread_local std::vector<Entry> tStack;
}  // namespace

Frame::Frame(std::string_view name, int line) : index_(tStack.size()) { tStack.push_back({name, line}); }

// Cuts back to the size before this frame's push.
Frame::~Frame() { tStack.resize(index_); }

void Frame::setLine(int line) {
  if (index_ < tStack.size()) tStack[index_].line = line;
}

std::string_view procName(int level) {
  if (level < 0 || size_t(level) >= tStack.size()) return {};
  return tStack[tStack.size() - 1 - size_t(level)].name;
}

int procLine(int level) {
  if (level < 0 || size_t(level) >= tStack.size()) return 0;
  return tStack[tStack.size() - 1 - size_t(level)].line;
}

size_t depth() { return tStack.size(); }

}  // namespace lk::callstack
