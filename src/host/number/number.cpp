/*
 * Turns numbers into text and back, and formats values by a picture. Number text starts from the
 * shortest decimal digits of the double, which are then cut and rounded as characters, so results
 * follow the decimal number a reader sees rather than its binary neighbour. Text for display first
 * limits the digits to the significant ones, while rounding a value works on all of them. Digits
 * are made without a sign; each caller adds the minus itself, and only when a nonzero digit is
 * left.
 */
#include "host/number/number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/date/date.h"
#include "host/text/text.h"

namespace lk::number {
namespace {

// The runtime shows at most this many significant digits: a double holds no more
// that its writer meant (0.1 * 3 is 0.3, not 0.30000000000000004).
constexpr size_t kSignificantDigits = 15;

// Shortest decimal digits and exponent of |v|: v = 0.d1d2d3... * 10^exp; for
// display (`shown`) rounded half up to kSignificantDigits.
void shortestDigits(double v, bool shown, std::string& digits, int& exp) {
  // Needs a finite v: the text of an infinity has no exponent to find. 12.5 is written as
  // 1.25e+01, which gives digits 125 and exp 2, that is 0.125 * 10^2.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, size_t(res.ptr - buf));
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int e10 = 0;
  // from_chars does not accept a leading plus, so it is stepped over.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), e10);
  digits.clear();
  for (char c : mant)
    if (c != '.') digits += c;
  exp = e10 + 1;
  if (!shown || digits.size() <= kSignificantDigits) return;
  bool up = digits[kSignificantDigits] >= '5';
  digits.resize(kSignificantDigits);
  // Carries the rounding leftwards: a 9 turns to 0 and passes the carry on, any other digit takes
  // it and ends the loop.
  for (size_t i = digits.size(); up && i-- > 0;) {
    up = digits[i] == '9';
    digits[i] = up ? '0' : char(digits[i] + 1);
  }
  // The carry ran off the front, so all kept digits were nines and are now zeros. A leading 1
  // replaces the last zero and the exponent grows by one.
  if (up) {
    digits.insert(digits.begin(), '1');
    digits.pop_back();
    ++exp;
  }
}

// fixedDigits, with the digits as shown (`shown`) or all of them.
std::string decimalDigits(double v, int dec, bool shown) {
  if (dec < 0) dec = 0;
  if (!std::isfinite(v)) return "0";
  if (v == 0) return dec > 0 ? "0." + std::string(size_t(dec), '0') : "0";
  std::string digits;
  int exp;
  shortestDigits(v, shown, digits, exp);
  // Whole digits are digits[0..exp), fractional digits follow.
  // Build a digit string aligned so that position (exp + dec) is the cut.
  std::string all;
  // For 0.05 with one decimal exp is -1, so one zero goes in front and all is "05". The cut falls
  // after the 0, the 5 rounds it up, and the result is "0.1".
  int lead = exp < 0 ? -exp : 0;  // zeros between the point and the first digit
  all.assign(size_t(lead), '0');
  all += digits;
  int pointPos = exp < 0 ? 0 : exp;  // number of whole digits in `all`
  int keep = pointPos + dec;
  // Makes sure the rounding digit at position keep exists, even when v has fewer digits than asked
  // for.
  if (int(all.size()) < keep + 1) all.append(size_t(keep + 1 - int(all.size())), '0');
  // Half up on decimal digits: 1.005 to two decimals gives 1.01, though the double itself lies
  // slightly below 1.005.
  bool roundUp = all[size_t(keep)] >= '5';
  std::string kept = all.substr(0, size_t(keep));
  if (keep == 0) {  // below one with no decimals: only the rounding digit decides
    kept = "0";
    pointPos = 1;
  }
  if (roundUp) {
    int i = int(kept.size()) - 1;
    while (i >= 0) {
      if (kept[size_t(i)] == '9') {
        kept[size_t(i)] = '0';
        --i;
      } else {
        ++kept[size_t(i)];
        break;
      }
    }
    // Every kept digit was a 9: 9.99 with one decimal goes from "99" to "00" to "100", and the
    // point moves right to give "10.0".
    if (i < 0) {
      kept.insert(kept.begin(), '1');
      ++pointPos;
    }
  }
  std::string whole = kept.substr(0, size_t(pointPos));
  std::string frac = kept.substr(size_t(pointPos));
  if (whole.empty()) whole = "0";
  size_t nz = whole.find_first_not_of('0');
  whole = nz == std::string::npos ? "0" : whole.substr(nz);
  if (frac.size() < size_t(dec)) frac.append(size_t(dec) - frac.size(), '0');
  return dec > 0 ? whole + "." + frac.substr(0, size_t(dec)) : whole;
}

}  // namespace

std::string fixedDigits(double v, int dec) { return decimalDigits(v, dec, false); }

double round(double v, int dec) {
  if (!std::isfinite(v)) return v;
  if (dec > 15) return v;
  if (dec < -308) return 0;  // 10^-dec is no double: every number rounds to 0
  std::string s = fixedDigits(v, dec < 0 ? 0 : dec);
  double r = std::strtod(s.c_str(), nullptr);
  if (dec < 0) {
    double p = std::pow(10.0, -dec);
    // Negative dec rounds left of the point: 1250 with dec -2 is 12.5 + 0.5, truncated to 13,
    // times 100, so 1300.
    r = std::trunc(std::fabs(v) / p + 0.5) * p;
  }
  // r is a magnitude here. The sign returns only for a nonzero result, so -0.4 rounds to 0 and not
  // to negative zero.
  bool neg = v < 0 && r != 0;
  return neg ? -r : r;
}

namespace {
int defaultWidth(int dec) { return 10 + (dec > 0 ? dec + 1 : 0); }

std::string formatted(double v, int dec) {
  std::string s = decimalDigits(v, dec, true);
  // A value that rounds away loses its minus: -0.04 with one decimal shows as "0.0".
  bool neg = v < 0 && s.find_first_not_of("0.") != std::string::npos;
  return neg ? "-" + s : s;
}

// An infinite or not-a-number value has no digits: it fills its width with
// asterisks, as a number too wide for it does.
std::string overflowMark(int width) { return std::string(size_t(std::max(width, 1)), '*'); }
}  // namespace

std::string str(double v, int width, int dec) {
  if (dec < 0) dec = 0;
  if (!std::isfinite(v)) return overflowMark(width > 0 ? width : defaultWidth(dec));
  std::string s = formatted(v, dec);
  if (width <= 0) return s;
  if (int(s.size()) > width) return std::string(size_t(width), '*');
  return std::string(size_t(width) - s.size(), ' ') + s;
}

std::string str(const Number& n, std::optional<int> width, std::optional<int> dec) {
  // A width without decimals means none: 3.75 with width 6 gives "4" after five blanks. With
  // neither given, the number's own decimals count.
  int d = dec ? *dec : (width ? 0 : n.dec);
  if (d < 0) d = 0;
  if (width && *width > 0) return str(n.v, *width, d);
  // The number's own width applies only when no decimals were asked for, since it was meant for
  // its own count of them.
  int w = n.width > 0 && !dec ? n.width : defaultWidth(d);
  if (!std::isfinite(n.v)) return overflowMark(w);
  std::string s = formatted(n.v, d);
  if (int(s.size()) >= w) return s;  // a default width grows rather than overflowing
  return std::string(size_t(w) - s.size(), ' ') + s;
}

std::string display(const Number& n) {
  std::string s = str(n);
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

std::string strZero(const Number& n, std::optional<int> width, std::optional<int> dec) {
  std::string s = str(n, width, dec);
  if (s.find('*') != std::string::npos) return s;
  size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return s;
  bool neg = s[first] == '-';
  std::string body = s.substr(first + (neg ? 1 : 0));
  size_t w = s.size();
  // The zeros go between sign and digits and the length stays the same: "  -5" becomes "-005".
  std::string r = (neg ? "-" : "") + std::string(w - body.size() - (neg ? 1 : 0), '0') + body;
  return r;
}

Number val(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    neg = s[i] == '-';
    ++i;
  }
  while (i < s.size() && s[i] == ' ') ++i;
  std::string digits;
  int dec = 0;
  bool point = false;
  // Reads up to the first character that is neither a digit nor the first point: "12.50abc" gives
  // 12.5 with two decimals, and "1e5" gives 1.
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      if (point) ++dec;
    } else if (c == '.' && !point) {
      point = true;
      digits += c;
    } else {
      break;
    }
  }
  double v = digits.empty() || digits == "." ? 0 : std::strtod(digits.c_str(), nullptr);
  if (neg) v = -v;
  return Number{v, 0, int16_t(dec)};
}

namespace {

struct Picture {
  std::string functions;  // upper-cased letters after "@"
  std::string tmpl;
  bool has(char f) const { return functions.find(f) != std::string::npos; }
};

Picture parsePicture(std::string_view p) {
  Picture r;
  // "@E 999.99" splits at the first blank into functions "E" and template "999.99"; without a
  // blank, everything after "@" is functions.
  if (!p.empty() && p[0] == '@') {
    size_t sp = p.find(' ');
    std::string_view f = p.substr(1, sp == std::string_view::npos ? std::string_view::npos : sp - 1);
    for (char c : f) r.functions += text::upperAscii(c);
    if (sp != std::string_view::npos) r.tmpl = std::string(p.substr(sp + 1));
  } else {
    r.tmpl = std::string(p);
  }
  return r;
}

std::string numberTemplate(double v, const std::string& tmpl, bool european) {
  if (!std::isfinite(v)) return std::string(tmpl.size(), '*');
  // Whole and decimal digit slots of the template.
  size_t point = tmpl.find('.');
  std::string wholeT = point == std::string::npos ? tmpl : tmpl.substr(0, point);
  std::string fracT = point == std::string::npos ? std::string() : tmpl.substr(point + 1);
  int fracSlots = 0;
  for (char c : fracT)
    if (c == '9' || c == '#') ++fracSlots;
  std::string digits = decimalDigits(v, fracSlots, true);
  bool neg = v < 0 && digits.find_first_not_of("0.") != std::string::npos;
  size_t dp = digits.find('.');
  std::string whole = dp == std::string::npos ? digits : digits.substr(0, dp);
  std::string frac = dp == std::string::npos ? std::string() : digits.substr(dp + 1);
  // The minus takes up a digit slot: -12 fits "999" but fills "99" with asterisks.
  if (neg) whole = "-" + whole;
  int wholeSlots = 0;
  for (char c : wholeT)
    if (c == '9' || c == '#') ++wholeSlots;
  if (int(whole.size()) > wholeSlots) return std::string(tmpl.size(), '*');
  // Fill whole slots from the right.
  std::string out = wholeT;
  int wi = int(whole.size()) - 1;
  // Going from the right, wi tells whether any digits remain, so a comma with nothing to its left
  // turns blank: 5 in "9,999" is a 5 after four blanks. The template is always written with ","
  // and "." as in 9,999.99; european swaps them only in the output, giving 1.234,50 for 1234.5.
  for (int i = int(out.size()) - 1; i >= 0; --i) {
    char c = out[size_t(i)];
    if (c == '9' || c == '#') {
      if (wi >= 0) out[size_t(i)] = whole[size_t(wi--)];
      else out[size_t(i)] = ' ';
    } else if (c == ',') {
      out[size_t(i)] = (wi >= 0) ? (european ? '.' : ',') : ' ';
    }
  }
  if (point != std::string::npos) {
    out += european ? ',' : '.';
    size_t fi = 0;
    for (char c : fracT) {
      if (c == '9' || c == '#') out += fi < frac.size() ? frac[fi++] : '0';
      else out += c;
    }
  }
  return out;
}

}  // namespace

std::string transform(const Value& v, std::string_view picture) {
  Picture p = parsePicture(picture);
  std::string out;
  if (v.isNum()) {
    const Number& n = v.numInfo();
    bool european = p.has('E');
    if (p.tmpl.empty()) {
      out = str(n);
      if (p.has('N')) {
        // the default text of the number, trimmed
        size_t b = out.find_first_not_of(' ');
        out = b == std::string::npos ? std::string() : out.substr(b);
      }
      if (european) {
        for (char& c : out)
          if (c == '.') c = ',';
      }
    } else {
      out = numberTemplate(n.v, p.tmpl, european);
    }
    if (p.has('Z') && n.v == 0) out = std::string(out.size(), ' ');
    if (p.has('(') && n.v < 0 && out.find('*') == std::string::npos) {
      // The parenthesis takes the first position of the width (where the minus's
      // blank is), the digits keep their places, and ")" follows.
      size_t m = out.find('-');
      if (m != std::string::npos) out[m] = ' ';
      // -5 under "@( 999" is " -5", then "  5", and ends as "( 5)".
      out = (out.empty() || out[0] != ' ' ? "(" + out : "(" + out.substr(1)) + ")";
    }
    if (p.has('C') && n.v > 0) out += " CR";
    if (p.has('X') && n.v < 0) out += " DB";
    // Moves leading blanks to the end, keeping the width. It runs after CR and DB are added, so
    // the mark stays beside the number.
    if (p.has('B')) {
      size_t b = out.find_first_not_of(' ');
      if (b != std::string::npos && b > 0) out = out.substr(b) + std::string(b, ' ');
    }
    return out;
  }
  if (v.isChar()) {
    const std::string& s = v.str();
    if (p.tmpl.empty()) {
      out = p.has('!') ? text::upper(s) : s;
      return out;
    }
    size_t si = 0;
    for (char t : p.tmpl) {
      if (std::string_view("9#AXNL!Y").find(t) != std::string_view::npos) {
        char c = si < s.size() ? s[si++] : ' ';
        if (t == '!' || p.has('!')) c = text::upper(c);
        out += c;
      } else if (p.has('R')) {
        out += t;
      } else {
        out += t;
        // Without R a fixed template character uses up a character of the text: "12345" under
        // "99-99" gives "12-45", but under "@R 99-99" it gives "12-34".
        ++si;
      }
    }
    return out;
  }
  if (v.isDate()) return date::dtoc(v.date());
  if (v.isLogic()) {
    bool y = p.tmpl.find('Y') != std::string::npos || p.has('Y');
    return v.logic() ? (y ? "Y" : "T") : (y ? "N" : "F");
  }
  return {};
}

}  // namespace lk::number
