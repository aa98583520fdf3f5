#pragma once
// Dates and Polish working days.
//
// A year-or-date argument stands for its year (and, where a month may be left
// out, for its month too); a number is the year. Left-out arguments default to
// today (the runtime's clock). Dates are built from their parts directly, so the
// result is the date a day-month-year text would give, whatever the host's date
// format; a day that does not exist gives the empty date. The host's date
// separator is Opcje:separatorDaty (DTOCS without a separator).
//
// Working days: not Saturday or Sunday, not one of the fixed public holidays
// (1.1, 6.1, 1.5, 3.5, 15.8, 1.11, 11.11, 25.12, 26.12, and 24.12 from 2025 on),
// and not Easter Monday or Corpus Christi, which are computed from the Gregorian
// Easter date of each year. The empty date counts as a working day.

#include "host/value/value.h"

namespace lk::core {

Value DTOCS(Args a);                       // (date[, separator]) -> "yyyy" sep "mm" sep "dd"
Value CZYTOJESTDATA(Args a);               // (text) -> CTOD of it is a date
Value DATAPUSTA(Args a);                   // (value) -> EMPTY
Value DODAJROK(Args a);                    // ([date][, years 1]) -> the same day that many years on;
                                           //   29 February into a common year gives 1 March; the
                                           //   empty date, or a year outside 1-9999, gives the empty date
Value PIERWSZYDZIENROKU(Args a);           // ([year or date]) -> 1 January
Value OSTATNIDZIENROKU(Args a);            // ([year or date]) -> 31 December
Value ISLEAP(Args a);                      // (year or date) -> Gregorian leap year
Value OSTATNIDZIENMIESIACA(Args a);        // ([year or date][, month]) -> the month's last day
Value PIERWSZYDZIENMIESIACA(Args a);       // ([year or date][, month]) -> the month's first day
Value NTYDZIENNASTEPNEGOMIESIACA(Args a);  // ([year][, month][, day 1]) -> that day of the next month
                                           //   (empty when that month lacks the day)
Value GOTOWADATA(Args a);                  // (year, month, day) -> the date, empty when impossible
Value DZIENROBOCZY(Args a);                // (date) -> the first working day on or after it
Value CZYDZIENROBOCZY(Args a);             // (date) -> whether it is a working day
Value PARSUJDATE(Args a);                  // (text) -> "dd.mm.yyyy"[" hh:mm"], else STOD of the first
                                           //   10 characters less "-"; anything else the empty date
Value WIEK(Args a);                        // (birth[, at today]) -> whole years, at least 0; the new
                                           //   year of age counts from the birthday itself

// The days of a month (February by ISLEAP; months other than 2, 4, 6, 9, 11 have 31).
int ostatniDzien(int year, int month);
// Gregorian Easter Sunday of a year (1583 on; earlier years are reckoned the same way).
Date easterSunday(int year);

}  // namespace lk::core
