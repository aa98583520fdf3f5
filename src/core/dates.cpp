#include "core/dates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/date/date.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/text/text.h"
#include "host/value/compare.h"

namespace lk::core {
namespace {

// A number as a whole year, month or day, rounded as STRZERO writes it; kept
// within a range no calendar computation overflows on (beyond 9999 is no date).
int whole(double v) { return int(toInteger(std::round(v), -1000000, 1000000)); }

// A year-or-date argument; NIL is the current year when `optional`. False after
// an argument error has been raised.
bool yearArg(const char* fn, Args a, size_t i, bool optional, int& year) {
  const Value& v = a[i];
  if (v.isNil() && optional)
    year = date::year(date::today());
  else if (v.isDate())
    year = date::year(v.date());
  else if (v.isNum())
    year = whole(v.num());
  else {
    argError(fn, a, optional ? "expects a year or a date" : "expects a year or a date (required)");
    return false;
  }
  return true;
}

bool monthArg(const char* fn, Args a, size_t i, int& month) {
  const Value& v = a[i];
  if (v.isNil())
    month = date::month(date::today());
  else if (v.isNum())
    month = whole(v.num());
  else {
    argError(fn, a, "expects a month number");
    return false;
  }
  return true;
}

// The year and month of OSTATNIDZIENMIESIACA and PIERWSZYDZIENMIESIACA: a date
// gives both (a month beside it is ignored); otherwise each defaults to today's.
bool yearMonthArgs(const char* fn, Args a, int& year, int& month) {
  if (a[0].isDate()) {
    year = date::year(a[0].date());
    month = date::month(a[0].date());
    return true;
  }
  return yearArg(fn, a, 0, true, year) && monthArg(fn, a, 1, month);
}

bool dateArg(const char* fn, Args a, size_t i, Date& d) {
  if (!a[i].isDate()) {
    argError(fn, a, "expects a date");
    return false;
  }
  d = a[i].date();
  return true;
}

std::string zeros(int n, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*d", width, n);
  return buf;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Fixed public holidays as (day, month); 24 December joined them in 2025.
struct DayMonth {
  int day, month;
};
constexpr DayMonth kFixedHolidays[] = {{1, 1}, {6, 1}, {1, 5}, {3, 5}, {15, 8}, {1, 11}, {11, 11}, {25, 12}, {26, 12}};
constexpr int kChristmasEveFrom = 2025;

bool workingDay(Date d) {
  if (d.empty()) return true;
  int w = date::dow(d);
  if (w == 1 || w == 7) return false;
  int y, m, dd;
  date::toYmd(d, y, m, dd);
  for (const DayMonth& h : kFixedHolidays)
    if (h.day == dd && h.month == m) return false;
  if (m == 12 && dd == 24 && y >= kChristmasEveFrom) return false;
  Date easter = easterSunday(y);
  // Easter Monday, and Corpus Christi on the Thursday 60 days after Easter.
  if (d == date::addDays(easter, 1) || d == date::addDays(easter, 60)) return false;
  return true;
}

bool digitAt(std::string_view s, size_t oneBased) { return text::isDigit(s[oneBased - 1]); }

}  // namespace

int ostatniDzien(int year, int month) {
  if (month == 2) return leapYear(year) ? 29 : 28;
  if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
  return 31;
}

Date easterSunday(int year) {
  // The anonymous Gregorian computus (Meeus, Jones, Butcher).
  int a = year % 19, b = year / 100, c = year % 100, d = b / 4, e = b % 4;
  int f = (b + 8) / 25, g = (b - f + 1) / 3, h = (19 * a + b - d - g + 15) % 30;
  int i = c / 4, k = c % 4, l = (32 + 2 * e + 2 * i - h - k) % 7;
  int m = (a + 11 * h + 22 * l) / 451;
  int month = (h + l - 7 * m + 114) / 31, day = (h + l - 7 * m + 114) % 31 + 1;
  return date::fromYmd(year, month, day);
}

Value DTOCS(Args a) {
  LK_FRAME("DTOCS");
  Date d;
  if (!dateArg("DTOCS", a, 0, d)) return Value("");
  LK_LINE();
  Value sep = a[1].isNil() ? macro::evaluate("Opcje:separatorDaty") : a[1];
  if (!sep.isChar()) return argError("DTOCS", a, "expects a separator text");
  int y, m, dd;
  date::toYmd(d, y, m, dd);
  return Value(zeros(y, 4) + sep.str() + zeros(m, 2) + sep.str() + zeros(dd, 2));
}

Value CZYTOJESTDATA(Args a) {
  LK_FRAME("CZYTOJESTDATA");
  if (!a[0].isChar()) return argError("CZYTOJESTDATA", a, "expects a text");
  return Value(!date::ctod(a[0].str()).empty());
}

Value DATAPUSTA(Args a) {
  LK_FRAME("DATAPUSTA");
  return Value(isEmpty(a[0]));
}

Value DODAJROK(Args a) {
  LK_FRAME("DODAJROK");
  Date d = date::today();
  if (!a[0].isNil() && !dateArg("DODAJROK", a, 0, d)) return Value(Date{});
  if (!(a[1].isNil() || a[1].isNum())) return argError("DODAJROK", a, "expects a count of years");
  int years = a[1].isNil() ? 1 : whole(a[1].num());
  // A day the target year lacks (29 February) moves on to the next day of the
  // given date; two rounds settle any real date, and an empty date or a year
  // outside the calendar finds none and gives the empty date.
  for (int round = 0; round < 3 && !d.empty(); ++round) {
    int y, m, dd;
    date::toYmd(d, y, m, dd);
    Date r = date::fromYmd(y + years, m, dd);
    if (!r.empty()) return Value(r);
    d = date::addDays(d, 1);
  }
  return Value(Date{});
}

Value PIERWSZYDZIENROKU(Args a) {
  LK_FRAME("PIERWSZYDZIENROKU");
  int y;
  if (!yearArg("PIERWSZYDZIENROKU", a, 0, true, y)) return Value(Date{});
  return Value(date::fromYmd(y, 1, 1));
}

Value OSTATNIDZIENROKU(Args a) {
  LK_FRAME("OSTATNIDZIENROKU");
  int y;
  if (!yearArg("OSTATNIDZIENROKU", a, 0, true, y)) return Value(Date{});
  return Value(date::fromYmd(y, 12, 31));
}

Value ISLEAP(Args a) {
  LK_FRAME("ISLEAP");
  int y;
  if (!yearArg("ISLEAP", a, 0, false, y)) return Value(false);
  return Value(leapYear(y));
}

Value OSTATNIDZIENMIESIACA(Args a) {
  LK_FRAME("OSTATNIDZIENMIESIACA");
  int y, m;
  if (!yearMonthArgs("OSTATNIDZIENMIESIACA", a, y, m)) return Value(Date{});
  return Value(date::fromYmd(y, m, ostatniDzien(y, m)));
}

Value PIERWSZYDZIENMIESIACA(Args a) {
  LK_FRAME("PIERWSZYDZIENMIESIACA");
  int y, m;
  if (!yearMonthArgs("PIERWSZYDZIENMIESIACA", a, y, m)) return Value(Date{});
  return Value(date::fromYmd(y, m, 1));
}

Value NTYDZIENNASTEPNEGOMIESIACA(Args a) {
  LK_FRAME("NTYDZIENNASTEPNEGOMIESIACA");
  int y, m;
  if (!(a[0].isNil() || a[0].isNum()) || !(a[1].isNil() || a[1].isNum()) || !(a[2].isNil() || a[2].isNum()))
    return argError("NTYDZIENNASTEPNEGOMIESIACA", a, "expects a year, a month and a day");
  if (!yearArg("NTYDZIENNASTEPNEGOMIESIACA", a, 0, true, y) || !monthArg("NTYDZIENNASTEPNEGOMIESIACA", a, 1, m))
    return Value(Date{});
  double day = a[2].isNil() ? 1 : a[2].num();
  // The day is written as it is: a fraction makes no date, and nothing is clamped.
  if (day != std::trunc(day)) return Value(Date{});
  m += 1;
  if (m > 12) {
    y += (m - 1) / 12;
    m = (m - 1) % 12 + 1;
  }
  return Value(date::fromYmd(y, m, whole(day)));
}

Value GOTOWADATA(Args a) {
  LK_FRAME("GOTOWADATA");
  if (!a[0].isNum() || !a[1].isNum() || !a[2].isNum())
    return argError("GOTOWADATA", a, "expects a year, a month and a day");
  return Value(date::fromYmd(whole(a[0].num()), whole(a[1].num()), whole(a[2].num())));
}

Value CZYDZIENROBOCZY(Args a) {
  LK_FRAME("CZYDZIENROBOCZY");
  Date d;
  if (!dateArg("CZYDZIENROBOCZY", a, 0, d)) return Value(false);
  return Value(workingDay(d));
}

Value DZIENROBOCZY(Args a) {
  LK_FRAME("DZIENROBOCZY");
  Date d;
  if (!dateArg("DZIENROBOCZY", a, 0, d)) return Value(Date{});
  // Past 31 December 9999 the date turns empty, which counts as working: the walk ends.
  while (!workingDay(d)) d = date::addDays(d, 1);
  return Value(d);
}

Value PARSUJDATE(Args a) {
  LK_FRAME("PARSUJDATE");
  if (isEmpty(a[0])) return Value(Date{});
  if (!a[0].isChar()) return argError("PARSUJDATE", a, "expects a text");
  std::string_view s = a[0].str();
  auto dayMonthYear = [&] {
    for (size_t i : {1, 2, 4, 5, 7, 8, 9, 10})
      if (!digitAt(s, i)) return false;
    return s[2] == '.' && s[5] == '.';
  };
  auto fromDayMonthYear = [&] {
    return Value(date::stod(std::string(s.substr(6, 4)) + std::string(s.substr(3, 2)) + std::string(s.substr(0, 2))));
  };
  if (s.size() == 10 && dayMonthYear()) return fromDayMonthYear();
  if (s.size() == 16 && dayMonthYear() && s[10] == ' ' && digitAt(s, 12) && digitAt(s, 13) && s[13] == ':' &&
      digitAt(s, 15) && digitAt(s, 16))
    return fromDayMonthYear();
  std::string compact;
  for (char c : s.substr(0, 10))
    if (c != '-') compact += c;
  return Value(date::stod(compact));
}

Value WIEK(Args a) {
  LK_FRAME("WIEK");
  Date birth, at = date::today();
  if (!dateArg("WIEK", a, 0, birth)) return Value(0);
  if (!a[1].isNil() && !dateArg("WIEK", a, 1, at)) return Value(0);
  int by, bm, bd, ay, am, ad;
  date::toYmd(birth, by, bm, bd);
  date::toYmd(at, ay, am, ad);
  int age = ay - by - 1;
  if (am > bm || (am == bm && ad >= bd)) ++age;
  return Value(std::max(age, 0));
}

}  // namespace lk::core
