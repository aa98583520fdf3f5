// The expression lexer: a text becomes tokens, one at a time, without copying.

#include "host/macro/internal.h"
#include "host/text/text.h"
#include "host/value/raise.h"

namespace lk::macro::detail {

namespace {

bool identStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool identChar(char c) { return identStart(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// After one of these kinds a "[" is an index, as in a[1] or f(x)[2]. After an operator, a comma or
// an opening parenthesis, or at the start, it opens a text, as in x + [abc].
bool endsOperand(Tok k) {
  switch (k) {
    case Tok::Number:
    case Tok::String:
    case Tok::Ident:
    case Tok::True:
    case Tok::False:
    case Tok::Nil:
    case Tok::RParen:
    case Tok::RBracket:
    case Tok::RBrace:
    case Tok::Inc:
    case Tok::Dec: return true;
    default: return false;
  }
}

// The token a dotted word (.T., .AND., ...) stands for; End when it is none.
Tok dottedWord(std::string_view w) {
  if (sameWord(w, "T") || sameWord(w, "Y")) return Tok::True;
  if (sameWord(w, "F") || sameWord(w, "N")) return Tok::False;
  if (sameWord(w, "AND")) return Tok::And;
  if (sameWord(w, "OR")) return Tok::Or;
  if (sameWord(w, "NOT")) return Tok::Not;
  return Tok::End;
}

}  // namespace

// Only text is folded, so upperWord must already be in upper case or its letters cannot match. The
// size check comes first and keeps upperWord[i] in range.
bool sameWord(std::string_view text, std::string_view upperWord) {
  if (text.size() != upperWord.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (text::upperAscii(text[i]) != upperWord[i]) return false;
  return true;
}

// Looks ahead without moving i_. The word needs a closing dot: in "1.AND.2" with dot 1 the next
// dot is at 5 and the word is AND; in "1.5" there is no second dot, so the answer is false.
bool Lexer::dottedWordAt(size_t dot) const {
  size_t e = s_.find('.', dot + 1);
  return e != std::string_view::npos && dottedWord(s_.substr(dot + 1, e - dot - 1)) != Tok::End;
}

Token Lexer::next() {
  while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  Token t;
  t.pos = i_;
  // End can be asked for repeatedly: i_ stays put, so further calls give End again, with pos equal
  // to the length of the text.
  if (i_ >= s_.size()) {
    last_ = Tok::End;
    return t;
  }
  char c = s_[i_];
  // A dot starts a number only before a digit: ".5" is a number, while ".T." falls through to the
  // dotted words. A sign is a token of its own.
  if (digit(c) || (c == '.' && i_ + 1 < s_.size() && digit(s_[i_ + 1]))) {
    t.kind = Tok::Number;
    size_t b = i_;
    while (i_ < s_.size() && digit(s_[i_])) ++i_;
    // "1.AND." is the number 1 before .AND.; "1.5" and "1." are numbers.
    if (i_ < s_.size() && s_[i_] == '.' && !(i_ + 1 < s_.size() && identStart(s_[i_ + 1]) && dottedWordAt(i_))) {
      ++i_;
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    }
    // The token views the lexer's input, so the input must outlive it.
    t.text = s_.substr(b, i_ - b);
  } else if (c == '"' || c == '\'' || (c == '[' && !endsOperand(last_))) {
    char close = c == '[' ? ']' : c;
    // There are no escapes: the first closing character ends the text, so a text holding a double
    // quote has to be written with single quotes or brackets.
    size_t e = s_.find(close, i_ + 1);
    if (e == std::string_view::npos) throw CompileError{kErrSyntax, "unterminated text", i_};
    t.kind = Tok::String;
    t.text = s_.substr(i_ + 1, e - i_ - 1);
    i_ = e + 1;
  } else if (identStart(c)) {
    size_t b = i_;
    while (i_ < s_.size() && identChar(s_[i_])) ++i_;
    t.text = s_.substr(b, i_ - b);
    t.kind = sameWord(t.text, "NIL") ? Tok::Nil : Tok::Ident;
  } else if (c == '.') {
    size_t e = s_.find('.', i_ + 1);
    // A missing second dot or an unknown word, as in ".." or ".X.", leaves End here, which at this
    // point means failure and not the end of the input.
    t.kind = e == std::string_view::npos ? Tok::End : dottedWord(s_.substr(i_ + 1, e - i_ - 1));
    if (t.kind == Tok::End) throw CompileError{kErrSyntax, "unexpected \".\"", i_};
    i_ = e + 1;
  } else {
    t.kind = punct();
  }
  last_ = t.kind;
  return t;
}

Tok Lexer::punct() {
  char c = s_[i_];
  // The zero at the end of the text matches no second character below, so a final "-" becomes
  // Minus without reading out of range.
  char d = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
  auto two = [&](Tok k) {
    i_ += 2;
    return k;
  };
  auto one = [&](Tok k) {
    i_ += 1;
    return k;
  };
  // The longer token wins: "a--1" gives Dec and not two Minus. A "-" tries "->", "-=" and "--"
  // before it stands alone.
  switch (c) {
    case '-':
      if (d == '>') return two(Tok::Arrow);
      if (d == '=') return two(Tok::MinusAssign);
      if (d == '-') return two(Tok::Dec);
      return one(Tok::Minus);
    case ':': return d == '=' ? two(Tok::Assign) : one(Tok::Colon);
    case '+':
      if (d == '=') return two(Tok::PlusAssign);
      if (d == '+') return two(Tok::Inc);
      return one(Tok::Plus);
    case '*':
      if (d == '=') return two(Tok::StarAssign);
      if (d == '*') return two(Tok::Power);
      return one(Tok::Star);
    case '/': return d == '=' ? two(Tok::SlashAssign) : one(Tok::Slash);
    case '%': return d == '=' ? two(Tok::PercentAssign) : one(Tok::Percent);
    case '^': return d == '=' ? two(Tok::PowerAssign) : one(Tok::Power);
    case '=': return d == '=' ? two(Tok::EqExact) : one(Tok::EqLoose);
    case '!': return d == '=' ? two(Tok::NotEq) : one(Tok::Not);
    case '<':
      if (d == '>') return two(Tok::NotEq);
      if (d == '=') return two(Tok::LessEq);
      return one(Tok::Less);
    case '>': return d == '=' ? two(Tok::GreaterEq) : one(Tok::Greater);
    case '(': return one(Tok::LParen);
    case ')': return one(Tok::RParen);
    case '{': return one(Tok::LBrace);
    case '}': return one(Tok::RBrace);
    case '[': return one(Tok::LBracket);
    case ']': return one(Tok::RBracket);
    case ',': return one(Tok::Comma);
    case '|': return one(Tok::Pipe);
    case '@': return one(Tok::At);
    case '&': return one(Tok::Amp);
    case '#': return one(Tok::NotEq);
    case '$': return one(Tok::Dollar);
    default: break;
  }
  throw CompileError{kErrSyntax, std::string("unexpected character \"") + c + "\"", i_};
}

}  // namespace lk::macro::detail
