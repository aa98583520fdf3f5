#include "host/date/date.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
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

// Day numbers count from 0000-03-01, the start of a year whose leap day comes
// last; both conversions run in unsigned arithmetic over the 400-year cycle.
namespace {
constexpr int64_t kMarchZero = 1721120;  // the day number of 0000-03-01
}

namespace {
bool validYmd(int y, int m, int d) { return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(y, m); }
}  // namespace

Date fromYmd(int y, int m, int d) {
  if (!validYmd(y, m, d)) return Date{};
  unsigned yy = unsigned(y) - (m <= 2 ? 1 : 0);
  unsigned mm = unsigned(m > 2 ? m - 3 : m + 9);  // months from March
  unsigned days = 365 * yy + yy / 4 - yy / 100 + yy / 400 + (153 * mm + 2) / 5 + unsigned(d) - 1;
  return Date{int32_t(days + kMarchZero)};
}

void toYmd(Date dt, int& y, int& m, int& d) {
  if (dt.empty()) {
    y = m = d = 0;
    return;
  }
  int64_t z = int64_t(dt.jd) - kMarchZero;
  // Day numbers outside years 0-9999 come from no date the runtime makes:
  // their 400-year cycle is split off first.
  int64_t era = 0;
  if (z < 0 || z >= 25 * 146097) {
    era = (z >= 0 ? z : z - 146096) / 146097;
    z -= era * 146097;
  }
  // Centuries of 36524 days with the long one last, then years of 365.25
  // days with the leap year last, then months from March by 153 days per 5.
  uint32_t n1 = 4 * uint32_t(z) + 3;
  uint32_t century = n1 / 146097;
  uint32_t n2 = (n1 % 146097) | 3;  // 4 * (day of the century) + 3
  uint64_t p2 = uint64_t(2939745) * n2;
  uint32_t yoc = uint32_t(p2 >> 32);                // year of the century
  uint32_t doy = uint32_t(p2) / 2939745 / 4;        // day of the year from March 1
  uint32_t n3 = 2141 * doy + 197913;
  uint32_t month = n3 >> 16, day = (n3 & 0xFFFF) / 2141 + 1;
  bool next = doy >= 306;  // January and February belong to the next year
  y = int(int64_t(100 * century + yoc + (next ? 1 : 0)) + era * 400);
  m = int(next ? month - 12 : month);
  d = int(day);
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

namespace {
// "00" to "99", for writing two digits at a time.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

uint64_t pair(unsigned n) {
  return uint64_t(uint8_t(kPairs[2 * n])) | uint64_t(uint8_t(kPairs[2 * n + 1])) << 8;
}
}  // namespace

// DTOS and STOD sit on the path of every date key and every D field read:
// the eight characters are made and read as one machine word (the machine
// is little-endian: the first character is the lowest byte).
static_assert(std::endian::native == std::endian::little);

std::string dtos(Date d) {
  if (d.empty()) return std::string(8, ' ');
  int y, m, dd;
  toYmd(d, y, m, dd);
  // A day number past the calendar (no date the runtime makes) keeps the
  // last four digits of its year.
  unsigned uy = unsigned(y);
  if (uy > 9999) uy %= 10000;
  uint64_t word = pair(uy / 100) | pair(uy % 100) << 16 | pair(unsigned(m)) << 32 | pair(unsigned(dd)) << 48;
  char r[8];
  std::memcpy(r, &word, 8);
  return std::string(r, 8);
}

namespace {
// The year, month and day the first eight characters spell, when they are
// all digits.
bool digitsYmd(std::string_view s, int& y, int& m, int& d) {
  if (s.size() < 8) return false;
  // The eight characters at once: each must be a digit (no byte above 0x7F,
  // none below '0', none that passes 0x7F when 0x46 is added: above '9').
  uint64_t x;
  std::memcpy(&x, s.data(), 8);
  constexpr uint64_t kHigh = 0x8080808080808080u;
  uint64_t digits = x - 0x3030303030303030u;
  if ((x | digits | (x + 0x4646464646464646u)) & kHigh) return false;
  // Pairs of digits, then the values.
  uint64_t pairs = (digits * 10 + (digits >> 8)) & 0x00FF00FF00FF00FFu;
  y = int(pairs & 0xFF) * 100 + int((pairs >> 16) & 0xFF);
  m = int((pairs >> 32) & 0xFF);
  d = int((pairs >> 48) & 0xFF);
  return true;
}
}  // namespace

Date stod(std::string_view s) {
  int y, m, d;
  return digitsYmd(s, y, m, d) ? fromYmd(y, m, d) : Date{};
}

bool spellsDate(std::string_view s) {
  int y, m, d;
  return digitsYmd(s, y, m, d) && validYmd(y, m, d);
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
