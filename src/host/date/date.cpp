#include "host/date/date.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>

#include "host/value/raise.h"
#include "host/value/settings.h"

namespace lk::date {
namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : d[m - 1];
}

const int32_t kMinJd = 1721426;  // 0001-01-01
const int32_t kMaxJd = 5373484;  // 9999-12-31

}  // namespace

Date fromYmd(int y, int m, int d) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) return Date{};
  long a = (14 - m) / 12;
  long yy = y + 4800 - a;
  long mm = m + 12 * a - 3;
  long jd = d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
  return Date{int32_t(jd)};
}

void toYmd(Date dt, int& y, int& m, int& d) {
  if (dt.empty()) {
    y = m = d = 0;
    return;
  }
  long a = dt.jd + 32044;
  long b = (4 * a + 3) / 146097;
  long c = a - 146097 * b / 4;
  long dd = (4 * c + 3) / 1461;
  long e = c - 1461 * dd / 4;
  long mm = (5 * e + 2) / 153;
  d = int(e - (153 * mm + 2) / 5 + 1);
  m = int(mm + 3 - 12 * (mm / 10));
  y = int(100 * b + dd - 4800 + mm / 10);
}

int year(Date d) {
  int y, m, dd;
  toYmd(d, y, m, dd);
  return y;
}
int month(Date d) {
  int y, m, dd;
  toYmd(d, y, m, dd);
  return m;
}
int day(Date d) {
  int y, m, dd;
  toYmd(d, y, m, dd);
  return dd;
}

int dow(Date d) {
  if (d.empty()) return 0;
  // jd 0 was a Monday; DOW counts Sunday as 1.
  return int((d.jd + 1) % 7) + 1;
}

Date addDays(Date d, long long days) {
  if (d.empty()) return d;
  // Any count past the calendar's span gives no date; clamped, the sum cannot overflow.
  long long r = d.jd + std::clamp<long long>(days, -2 * (kMaxJd - kMinJd), 2 * (kMaxJd - kMinJd));
  if (r < kMinJd || r > kMaxJd) return Date{};
  return Date{int32_t(r)};
}

Value shiftDate(Date d, double days, const char* op, std::vector<Value> args) {
  if (d.empty()) return Value(d);
  Date r = addDays(d, toInteger(std::round(days), -(1LL << 40), 1LL << 40));
  if (r.empty() || !std::isfinite(days)) return raiseOverflow(op, "gives no date between the years 1 and 9999", std::move(args));
  return Value(r);
}

std::string dtos(Date d) {
  if (d.empty()) return std::string(8, ' ');
  int y, m, dd;
  toYmd(d, y, m, dd);
  // Written by hand: this sits on the hot path of every date key.
  std::string r(8, '0');
  for (int i = 3; i >= 0; --i, y /= 10) r[size_t(i)] = char('0' + y % 10);
  r[4] = char('0' + m / 10);
  r[5] = char('0' + m % 10);
  r[6] = char('0' + dd / 10);
  r[7] = char('0' + dd % 10);
  return r;
}

Date stod(std::string_view s) {
  if (s.size() < 8) return Date{};
  int parts[3] = {0, 0, 0};
  const int len[3] = {4, 2, 2};
  size_t pos = 0;
  for (int p = 0; p < 3; ++p) {
    for (int k = 0; k < len[p]; ++k, ++pos) {
      char c = s[pos];
      if (c < '0' || c > '9') return Date{};
      parts[p] = parts[p] * 10 + (c - '0');
    }
  }
  return fromYmd(parts[0], parts[1], parts[2]);
}

namespace {
// The order of day, month and year in a format, and the width of its year.
struct FormatShape {
  char order[3] = {'d', 'm', 'y'};
  int yearDigits = 4;
};

FormatShape shapeOf(std::string_view fmt) {
  FormatShape s;
  int n = 0;
  s.yearDigits = 0;
  for (size_t i = 0; i < fmt.size();) {
    char c = char(std::tolower(static_cast<unsigned char>(fmt[i])));
    if (c == 'd' || c == 'm' || c == 'y') {
      size_t j = i;
      while (j < fmt.size() && std::tolower(static_cast<unsigned char>(fmt[j])) == c) ++j;
      if (n < 3) s.order[n++] = c;
      if (c == 'y') s.yearDigits = int(j - i);
      i = j;
    } else {
      ++i;
    }
  }
  if (s.yearDigits == 0) s.yearDigits = 4;
  return s;
}
}  // namespace

std::string dtoc(Date d, std::string_view fmt) {
  int y = 0, m = 0, dd = 0;
  bool empty = d.empty();
  if (!empty) toYmd(d, y, m, dd);
  std::string out;
  for (size_t i = 0; i < fmt.size();) {
    char c = char(std::tolower(static_cast<unsigned char>(fmt[i])));
    if (c == 'd' || c == 'm' || c == 'y') {
      size_t j = i;
      while (j < fmt.size() && std::tolower(static_cast<unsigned char>(fmt[j])) == c) ++j;
      int width = int(j - i);
      int value = c == 'd' ? dd : (c == 'm' ? m : y);
      if (c == 'y' && width < 4) value %= 100;
      char buf[16];
      std::snprintf(buf, sizeof buf, "%0*d", width, value);
      std::string part = buf;
      if (part.size() > size_t(width)) part = part.substr(part.size() - size_t(width));
      out += empty ? std::string(size_t(width), ' ') : part;
      i = j;
    } else {
      out += fmt[i++];
    }
  }
  return out;
}

Date ctod(std::string_view s, std::string_view fmt) {
  FormatShape shape = shapeOf(fmt);
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  int vals[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  for (int p = 0; p < 3; ++p) {
    if (p > 0) {
      // exactly one separator between the numbers
      if (i >= s.size() || (s[i] >= '0' && s[i] <= '9')) return Date{};
      ++i;
    }
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (digits[p] >= 4) return Date{};
      vals[p] = vals[p] * 10 + (s[i] - '0');
      ++digits[p];
      ++i;
    }
    if (digits[p] == 0) return Date{};
  }
  while (i < s.size() && s[i] == ' ') ++i;
  if (i != s.size()) return Date{};
  int y = 0, m = 0, d = 0, yDigits = 0;
  for (int p = 0; p < 3; ++p) {
    switch (shape.order[p]) {
      case 'd': d = vals[p]; break;
      case 'm': m = vals[p]; break;
      default:
        y = vals[p];
        yDigits = digits[p];
    }
  }
  if (yDigits <= 2) {
    int epoch = settings::epoch();
    int century = epoch / 100 * 100;
    y += century;
    if (y < epoch) y += 100;
  }
  return fromYmd(y, m, d);
}

std::string dtoc(Date d) { return dtoc(d, settings::dateFormat()); }
Date ctod(std::string_view s) { return ctod(s, settings::dateFormat()); }

namespace {
std::mutex gClockMutex;
std::function<LocalTime()> gClock;

LocalTime systemNow() {
  auto tp = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(tp);
  std::tm tm{};
  localtime_r(&t, &tm);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count() % 1000;
  LocalTime r;
  r.date = fromYmd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  r.hour = tm.tm_hour;
  r.minute = tm.tm_min;
  r.second = tm.tm_sec;
  r.hundredths = int(ms / 10);
  return r;
}
}  // namespace

LocalTime now() {
  std::function<LocalTime()> c;
  {
    std::lock_guard lock(gClockMutex);
    c = gClock;
  }
  return c ? c() : systemNow();
}

void setClock(std::function<LocalTime()> clock) {
  std::lock_guard lock(gClockMutex);
  gClock = std::move(clock);
}

Date today() { return now().date; }

std::string timeText() {
  LocalTime t = now();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

double secondsSinceMidnight() {
  LocalTime t = now();
  return t.hour * 3600.0 + t.minute * 60.0 + t.second + t.hundredths / 100.0;
}

}  // namespace lk::date
