#include "sqlserver/filter.h"

#include "host/text/text.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace lk::sqlserver {

namespace {

// What the filter needs of a token: words (keywords among them), the
// parentheses and the statement separator. Literals, names and operators are
// only "something here".
enum class Kind { Word, Open, Close, Semicolon, Other };

struct Token {
  Kind kind;
  size_t begin;
  size_t end;
};

bool isWordByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
         c == '#' || c == '$' || c >= 0x80;
}

// Past the closing quote of a run opened at `at`, where the closer doubled stands
// for itself; nullopt when the text ends first.
std::optional<size_t> skipQuoted(std::string_view s, size_t at, char closer) {
  for (size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] != closer) continue;
    if (i + 1 < s.size() && s[i + 1] == closer) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return std::nullopt;
}

// Past the end of a block comment opened at `at`; SQL Server nests them.
std::optional<size_t> skipBlockComment(std::string_view s, size_t at) {
  int depth = 0;
  for (size_t i = at; i + 1 < s.size();) {
    if (s[i] == '/' && s[i + 1] == '*') {
      ++depth;
      i += 2;
    } else if (s[i] == '*' && s[i + 1] == '/') {
      i += 2;
      if (--depth == 0) return i;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

// The text's tokens without white space and comments; nullopt for a text that
// does not end where its literals, names and comments end.
std::optional<std::vector<Token>> tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      size_t nl = s.find('\n', i);
      i = nl == std::string_view::npos ? s.size() : nl + 1;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      auto e = skipBlockComment(s, i);
      if (!e) return std::nullopt;
      i = *e;
    } else if (c == '\'' || c == '"' || c == '[') {
      auto e = skipQuoted(s, i, c == '[' ? ']' : char(c));
      if (!e) return std::nullopt;
      out.push_back({Kind::Other, i, *e});
      i = *e;
    } else if (isWordByte(c)) {
      size_t b = i;
      while (i < s.size() && isWordByte(static_cast<unsigned char>(s[i]))) ++i;
      out.push_back({Kind::Word, b, i});
    } else {
      Kind k = c == '(' ? Kind::Open : c == ')' ? Kind::Close : c == ';' ? Kind::Semicolon : Kind::Other;
      out.push_back({k, i, i + 1});
      ++i;
    }
  }
  return out;
}

bool equalsNoCase(std::string_view a, std::string_view upper) {
  if (a.size() != upper.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (text::upperAscii(a[i]) != upper[i]) return false;
  }
  return true;
}

struct Insertion {
  size_t at;
  std::string text;
};

// One SELECT at one parenthesis depth, from its SELECT to the end of its condition.
struct Level {
  bool open = false;      // a SELECT began and its condition has not ended yet
  bool hasFrom = false;
  bool hasWhere = false;
  size_t whereEnd = 0;    // just past the word WHERE
  size_t condFirst = 0;   // index of the condition's first token
  bool condOr = false;    // an OR at this depth inside the condition
};

class Filter {
 public:
  Filter(std::string_view sql, const std::vector<Token>& tokens, std::string id)
      : sql_(sql), tokens_(tokens), id_(std::move(id)) {}

  // nullopt when the parentheses do not balance.
  std::optional<std::vector<Insertion>> run() {
    std::vector<Level> levels(1);
    for (size_t t = 0; t < tokens_.size(); ++t) {
      const Token& tok = tokens_[t];
      Level& level = levels.back();
      switch (tok.kind) {
        case Kind::Open:
          levels.emplace_back();
          break;
        case Kind::Close:
          if (levels.size() == 1) return std::nullopt;
          close(level, t);
          levels.pop_back();
          break;
        case Kind::Semicolon:
          close(level, t);
          break;
        case Kind::Word:
          word(level, t);
          break;
        case Kind::Other:
          break;
      }
    }
    if (levels.size() != 1) return std::nullopt;
    close(levels.back(), tokens_.size());
    return std::move(insertions_);
  }

 private:
  std::string_view text(size_t t) const { return sql_.substr(tokens_[t].begin, tokens_[t].end - tokens_[t].begin); }
  bool isWord(size_t t, std::string_view upper) const {
    return t < tokens_.size() && tokens_[t].kind == Kind::Word && equalsNoCase(text(t), upper);
  }

  void word(Level& level, size_t t) {
    if (isWord(t, "SELECT")) {
      close(level, t);
      level = Level{};
      level.open = true;
      return;
    }
    if (!level.open) return;
    if (isWord(t, "UNION") || isWord(t, "EXCEPT") || isWord(t, "INTERSECT") || isWord(t, "HAVING") ||
        ((isWord(t, "ORDER") || isWord(t, "GROUP")) && isWord(t + 1, "BY"))) {
      close(level, t);
    } else if (!level.hasWhere && isWord(t, "FROM")) {
      level.hasFrom = true;
    } else if (!level.hasWhere && isWord(t, "WHERE")) {
      level.hasWhere = true;
      level.whereEnd = tokens_[t].end;
      level.condFirst = t + 1;
    } else if (level.hasWhere && isWord(t, "OR")) {
      level.condOr = true;
    }
  }

  // Ends the level's condition at token `stop` (the token after its last one).
  void close(Level& level, size_t stop) {
    if (!level.open) return;
    level.open = false;
    if (!level.hasFrom) return;
    const std::string filter = "FIRMA_ID=" + id_;
    if (!level.hasWhere) {
      // stop > 0: the level's SELECT token precedes it.
      insertions_.push_back({tokens_[stop - 1].end, " WHERE " + filter});
      return;
    }
    if (level.condFirst == stop) {
      insertions_.push_back({level.whereEnd, " " + filter});
      return;
    }
    size_t first = tokens_[level.condFirst].begin;
    std::string prefix = (first == level.whereEnd ? " " : "") + filter + " AND " + (level.condOr ? "(" : "");
    insertions_.push_back({first, std::move(prefix)});
    if (level.condOr) insertions_.push_back({tokens_[stop - 1].end, ")"});
  }

  std::string_view sql_;
  const std::vector<Token>& tokens_;
  std::string id_;
  std::vector<Insertion> insertions_;
};

}  // namespace

std::string injectCompanyId(std::string_view sql852, long long companyId) {
  if (companyId == 0 || !sql852.starts_with("SELECT ")) return std::string(sql852);
  auto tokens = tokenize(sql852);
  if (!tokens) return std::string(sql852);
  auto insertions = Filter(sql852, *tokens, std::to_string(companyId)).run();
  if (!insertions) return std::string(sql852);
  std::stable_sort(insertions->begin(), insertions->end(),
                   [](const Insertion& a, const Insertion& b) { return a.at < b.at; });
  std::string out;
  size_t extra = 0;
  for (const Insertion& ins : *insertions) extra += ins.text.size();
  out.reserve(sql852.size() + extra);
  size_t from = 0;
  for (const Insertion& ins : *insertions) {
    out.append(sql852, from, ins.at - from);
    out += ins.text;
    from = ins.at;
  }
  out.append(sql852, from);
  return out;
}

}  // namespace lk::sqlserver
