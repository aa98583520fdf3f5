/*
 * Finds, cuts, removes and extends marked regions of an SQL text by plain string search. The
 * private find turns a text and a name into offsets, and cut, remove and append slice the text by
 * them. isTag looks for the begin marker alone, so it can be true for a text in which the other
 * three find no region. No state is kept, and each result is a new string.
 */
#include <string>

#include "host/text/text.h"
#include "sqlserver/sqlserver.h"

namespace lk::sqlserver::tags {
namespace {

struct Region {
  size_t begin = std::string::npos;  // the begin marker's first character
  size_t contentBegin = 0;
  size_t end = 0;                    // the end marker's first character
  size_t after = 0;                  // the first character after the end marker
  bool found() const { return begin != std::string::npos; }
};

Region find(std::string_view text, std::string_view name) {
  Region r;
  std::string open = beginMarker(name), close = endMarker(name);
  size_t b = text.find(open);
  if (b == std::string_view::npos) return r;
  // Searching from behind the begin marker skips an end marker that stands earlier. The offsets
  // are filled only when both are found, so half a pair reads as not found.
  size_t e = text.find(close, b + open.size());
  if (e == std::string_view::npos) return r;
  r.begin = b;
  r.contentBegin = b + open.size();
  r.end = e;
  r.after = e + close.size();
  return r;
}

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::string beginMarker(std::string_view name) { return "/*$" + std::string(name) + "*/"; }
std::string endMarker(std::string_view name) { return "/*^" + std::string(name) + "*/"; }

bool isTag(std::string_view text, std::string_view name) {
  return text.find(beginMarker(name)) != std::string_view::npos;
}

std::string tag(std::string_view content, std::string_view name) {
  return beginMarker(name) + std::string(content) + endMarker(name);
}

std::string cut(std::string_view text, std::string_view name) {
  Region r = find(text, name);
  if (!r.found()) return std::string(text);
  return std::string(text::trim(text.substr(r.contentBegin, r.end - r.contentBegin)));
}

std::string remove(std::string_view text, std::string_view name) {
  std::string out(text);
  if (Region r = find(text, name); r.found()) {
    size_t after = r.after;
    // Blanks on both sides: one of them goes with the region, so one stays.
    if (r.begin > 0 && text[r.begin - 1] == ' ' && after < text.size() && text[after] == ' ') ++after;
    out = std::string(text::trim(std::string(text.substr(0, r.begin)) + std::string(text.substr(after))));
  }
  // A condition dropped from the end takes its WHERE, or its connecting AND, along.
  if (endsWith(out, " WHERE")) out = std::string(text::trim(std::string_view(out).substr(0, out.size() - 6)));
  // Both endings are tested even when no region was found, and in upper case only: "a=1 AND"
  // becomes "a=1".
  if (endsWith(out, " AND")) out = std::string(text::trim(std::string_view(out).substr(0, out.size() - 4)));
  return out;
}

std::string append(std::string_view text, std::string_view name, std::string_view addition) {
  Region r = find(text, name);
  if (!r.found()) return std::string(text);
  return std::string(text.substr(0, r.end)) + std::string(addition) + std::string(text.substr(r.end));
}

}  // namespace lk::sqlserver::tags
