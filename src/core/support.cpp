/*
 * Text, error and comparison helpers on the host's values, independent of one another and without
 * shared state.
 */
#include "core/support.h"

#include <algorithm>

#include "host/functions/functions.h"
#include "host/value/compare.h"
#include "host/value/raise.h"

namespace lk::core::detail {

// The view points into the caller's text, which must outlive it.
std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

std::string substr(std::string_view s, long long start, long long count) {
  // Turns the 1-based start into an offset: "abcd" from 3 with count 9 gives offset 2 and min(9,
  // 2) = 2 characters, "cd".
  long long from = start > 0 ? start - 1 : 0;
  if (from >= (long long)s.size() || count <= 0) return {};
  return std::string(s.substr(size_t(from), size_t(std::min(count, (long long)s.size() - from))));
}

Value boundError(const char* function, Args args) {
  ErrorInfo e;
  e.genCode = kErrBound;
  e.operation = upperName(function);
  e.description = "Bound error: " + e.operation;
  for (const Value& a : args.span()) e.args.push_back(a);
  e.canSubstitute = true;
  return raise(std::move(e));
}

bool sameValue(const Value& a, const Value& b) { return a.kind() == b.kind() && exactEquals(a, b); }

}  // namespace lk::core::detail
