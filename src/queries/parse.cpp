// Placeholders {1}..{11} filled with the caller's values, each written in the
// form its place in the template needs.

#include "core/core.h"
#include "host/builtins/builtins.h"
#include "host/date/date.h"
#include "host/functions/functions.h"
#include "host/value/raise.h"
#include "host/text/text.h"
#include "queries/internal.h"

using namespace lk::literals;

namespace lk::queries {
namespace {

using core::replaceAll;

// Where a placeholder stands in the template. SQL knows all of them; an
// expression of the runtime only its two kinds of text literal.
enum class Place { Outside, Apostrophes, Quotes, Brackets, LineComment, BlockComment };

bool inLiteral(Place p) { return p == Place::Apostrophes || p == Place::Quotes || p == Place::Brackets; }

std::string withoutNul(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\0') out += c;
  return out;
}

// The value as its place needs it; nullopt for a type no store reads.
std::optional<std::string> convert(const Value& v, Mode mode, Place place) {
  bool sql = mode == Mode::Sql;
  if (v.isChar()) {
    std::string s = withoutNul(v.str());
    if (sql) {
      switch (place) {
        case Place::Quotes: return replaceAll(s, '"', "\"\"");
        case Place::Brackets: return replaceAll(s, ']', "]]");
        case Place::Apostrophes: return replaceAll(s, '\'', "''");
        default: return "'" + replaceAll(s, '\'', "''") + "'";
      }
    }
    // An expression text has no escape inside its literals: the quote is joined in.
    if (place == Place::Apostrophes) return replaceAll(s, '\'', "'+chr(39)+'");
    std::string joined = replaceAll(s, '"', "\"+chr(34)+\"");
    return place == Place::Quotes ? joined : "\"" + joined + "\"";
  }
  if (v.isNum()) {
    std::string s = core::strTrim(v);
    // After a minus or inside an expression a bare -5 would read as another operator.
    if (!inLiteral(place) && !s.empty() && s[0] == '-') return "(" + s + ")";
    return s;
  }
  if (v.isLogic()) {
    if (sql) return std::string(v.logic() ? "1" : "0");
    return std::string(v.logic() ? ".T." : ".F.");
  }
  if (v.isDate()) {
    std::string digits = date::dtos(v.date());
    if (inLiteral(place)) return digits;
    return sql ? "'" + digits + "'" : "SToD('" + digits + "')";
  }
  return std::nullopt;
}

Value boundError(const Value& index) {
  ErrorInfo e;
  e.genCode = kErrBound;
  e.operation = "array access";
  e.description = "Bound error: array access";
  e.args = {index};
  return raise(std::move(e));
}

}  // namespace

std::optional<std::string> parse(Mode mode, std::string_view text, Args values) {
  bool sql = mode == Mode::Sql;
  std::string out;
  out.reserve(text.size() + 16);
  Place place = Place::Outside;
  int depth = 0;  // of nested block comments
  // What the error texts show: the placeholders before the faulty one filled.
  auto filledSoFar = [&](size_t at) { return out + std::string(text.substr(at)); };
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '{') {
      size_t end = text.find('}', i);
      std::string digits = end == std::string_view::npos ? std::string() : std::string(text.substr(i + 1, end - i - 1));
      double n = callFunction("VAL", {Value(digits)}).numOr(0);
      if (n == 0) {
        raiseError(Value(std::string("Niewłaściwy parametr 0 polecenie XQL "_852) + filledSoFar(i)));
        return std::nullopt;
      }
      if (place == Place::LineComment || place == Place::BlockComment) {
        raiseError(Value(std::string("Parametr {"_852) + core::strTrim(Value(n)) +
                         std::string("} XQL w komentarzu polecenia XQL "_852) + filledSoFar(i)));
        return std::nullopt;
      }
      long long index = toInteger(n);
      if (index < 1 || index > 11) {
        boundError(Value(n));
        return std::nullopt;
      }
      const Value& value = size_t(index - 1) < values.count() ? values[size_t(index - 1)] : nil();
      std::optional<std::string> converted = convert(value, mode, place);
      if (!converted) {
        raiseError(Value(std::string("Nieobsługiwany typ parametru ("_852) + value.valtype() +
                         std::string(") XQL w wyrażeniu "_852) + filledSoFar(i)));
        return std::nullopt;
      }
      out += *converted;
      i = end + 1;
      continue;
    }
    char after = i + 1 < text.size() ? text[i + 1] : '\0';
    size_t step = 1;
    switch (place) {
      case Place::Outside:
        if (c == '\'') place = Place::Apostrophes;
        else if (c == '"') place = Place::Quotes;
        else if (sql && c == '[') place = Place::Brackets;
        else if (sql && c == '-' && after == '-') place = Place::LineComment, step = 2;
        else if (sql && c == '/' && after == '*') place = Place::BlockComment, depth = 1, step = 2;
        break;
      case Place::Apostrophes:
      case Place::Quotes:
      case Place::Brackets: {
        char closer = place == Place::Apostrophes ? '\'' : place == Place::Quotes ? '"' : ']';
        if (c != closer) break;
        // SQL doubles the closer to stand for itself; an expression's literal simply ends.
        if (sql && after == closer) step = 2;
        else place = Place::Outside;
        break;
      }
      case Place::LineComment:
        if (c == '\n') place = Place::Outside;
        break;
      case Place::BlockComment:
        if (c == '/' && after == '*') ++depth, step = 2;
        else if (c == '*' && after == '/') step = 2, place = --depth == 0 ? Place::Outside : place;
        break;
    }
    out.append(text.substr(i, step));
    i += step;
  }
  return out;
}

Value parseMethod(Args a) {
  const Value& mode = a[0];
  Mode m = Mode::Sql;
  if (mode.isChar() && mode.str() == "DBF") m = Mode::Dbf;
  else if (!mode.isNil() && !(mode.isChar() && mode.str() == "SQL"))
    return raiseArg("XQLENGINE:PARSE", "the mode must be \"SQL\" or \"DBF\"", {mode});
  if (!a[1].isChar()) return raiseArg("XQLENGINE:PARSE", "expects the text to fill", {a[1]});
  std::optional<std::string> filled = parse(m, a[1].str(), a.from(2));
  return filled ? Value(std::move(*filled)) : Value();
}

Value getSqlQuery(Args a) {
  std::optional<QueryRow> row = find(a[0]);
  if (!row) {
    raiseUnknown(a[0]);
    return {};
  }
  std::optional<std::string> filled = parse(Mode::Sql, row->sql, a.from(1));
  return filled ? Value(std::move(*filled)) : Value();
}

}  // namespace lk::queries
