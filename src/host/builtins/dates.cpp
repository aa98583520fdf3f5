/*
 * Implements the date and time built-ins as type checks in front of the date module, which does
 * the calendar work. Those that take a date or a text pass a wrong type to argError and return its
 * value. The numeric parts of a date share one template, while the names of days and months come
 * from tables indexed by such a part.
 */
#include "host/builtins/builtins.h"
#include "host/builtins/exports.h"
#include "host/date/date.h"
#include "host/functions/functions.h"
#include "host/value/settings.h"

namespace lk::builtins {
namespace {
// The part function is a template argument, so YEAR and its siblings differ only in that function
// and in the name shown in an error.
template <int (*Part)(Date)>
Value datePart(const char* name, Args a) {
  if (!a[0].isDate()) return argError(name, a, "expects a date");
  return Value(Part(a[0].date()));
}
}  // namespace

Value DATE(Args) { return Value(date::today()); }

Value TIME(Args) { return Value(date::timeText()); }

Value SECONDS(Args) { return Value::number(date::secondsSinceMidnight(), 2); }

Value YEAR(Args a) { return datePart<date::year>("YEAR", a); }

Value MONTH(Args a) { return datePart<date::month>("MONTH", a); }

Value DAY(Args a) { return datePart<date::day>("DAY", a); }

Value DOW(Args a) { return datePart<date::dow>("DOW", a); }

Value CTOD(Args a) {
  if (!a[0].isChar()) return argError("CTOD", a, "expects a text");
  return Value(date::ctod(a[0].str()));
}

Value DTOC(Args a) {
  if (!a[0].isDate()) return argError("DTOC", a, "expects a date");
  return Value(date::dtoc(a[0].date()));
}

Value DTOS(Args a) {
  if (!a[0].isDate()) return argError("DTOS", a, "expects a date");
  return Value(date::dtos(a[0].date()));
}

Value STOD(Args a) {
  // NIL gives a default Date without an error, which CTOD does not allow.
  if (a[0].isNil()) return Value(Date{});
  if (!a[0].isChar()) return argError("STOD", a, "expects a text");
  return Value(date::stod(a[0].str()));
}

Value CDOW(Args a) {
  if (!a[0].isDate()) return argError("CDOW", a, "expects a date");
  // Slot 0 answers a weekday of 0 with an empty text, and 1 gives Sunday. The index is not
  // checked, so dow has to stay within 0 to 7.
  static const char* names[] = {"", "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  return Value(names[date::dow(a[0].date())]);
}

Value CMONTH(Args a) {
  if (!a[0].isDate()) return argError("CMONTH", a, "expects a date");
  // Laid out like the weekday names: slot 0 is empty, 1 is January, and month has to stay within 0
  // to 12.
  static const char* names[] = {"",       "January",   "February", "March",    "April",
                                "May",    "June",      "July",     "August",   "September",
                                "October", "November", "December"};
  return Value(names[date::month(a[0].date())]);
}


}  // namespace lk::builtins
