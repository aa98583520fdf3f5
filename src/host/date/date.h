#pragma once
// Dates as the runtime keeps them: Julian day numbers, 0 being the empty date.
//
// DTOC and CTOD follow the date format setting ("dd.mm.yyyy" unless the host
// sets another). CTOD reads the day, month and year in the format's order
// whatever single separator stands between them (" ", "/", "-", "." or any
// other non-digit); a two-digit year is placed by the EPOCH setting; a text that
// is no valid date gives the empty date. The clock can be replaced for tests.

#include <functional>
#include <string>
#include <string_view>

#include "host/value/value.h"

namespace lk::date {

// The date of a calendar day, or the empty date when the day does not exist (years 1 to 9999).
Date fromYmd(int year, int month, int day);
// Calendar parts of a date; all 0 for the empty date.
void toYmd(Date d, int& year, int& month, int& day);
int year(Date d);
int month(Date d);
int day(Date d);
// DOW: 1 for Sunday to 7 for Saturday, 0 for the empty date.
int dow(Date d);
// Date plus days; the empty date stays empty; a result outside years 1-9999 is empty.
Date addDays(Date d, long long days);
// The date operators' date plus a number: the number rounded to whole days; the
// empty date stays empty; a result outside years 1-9999 (or a number that is no
// count of days at all) raises a numeric overflow for `op` over `args`, and the
// error block's answer is the result.
Value shiftDate(Date d, double days, const char* op, std::vector<Value> args);

std::string dtos(Date d);            // "YYYYMMDD", 8 blanks when empty
Date stod(std::string_view s);       // the inverse; anything else gives the empty date
bool spellsDate(std::string_view s); // whether stod gives a date (then dtos gives the text back)
std::string dtoc(Date d);            // under the date format
Date ctod(std::string_view s);       // under the date format
std::string dtoc(Date d, std::string_view format);
Date ctod(std::string_view s, std::string_view format);

// The clock: local date, "hh:mm:ss" and seconds since midnight with hundredths.
struct LocalTime {
  Date date;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};
LocalTime now();
// Replaces the clock (nullptr restores the system clock).
void setClock(std::function<LocalTime()> clock);
Date today();
std::string timeText();
double secondsSinceMidnight();

}  // namespace lk::date
