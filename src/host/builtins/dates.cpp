#include "host/builtins/builtins.h"
#include "host/date/date.h"
#include "host/functions/functions.h"
#include "host/value/settings.h"

namespace lk::builtins {
namespace {
template <int (*Part)(Date)>
Value datePart(const char* name, Args a) {
  if (!a[0].isDate()) return argError(name, a, "expects a date");
  return Value(Part(a[0].date()));
}
}  // namespace

void registerDates() {
  registerFunction("DATE", [](Args) { return Value(date::today()); });
  registerFunction("TIME", [](Args) { return Value(date::timeText()); });
  registerFunction("SECONDS", [](Args) { return Value::number(date::secondsSinceMidnight(), 2); });
  registerFunction("YEAR", [](Args a) { return datePart<date::year>("YEAR", a); });
  registerFunction("MONTH", [](Args a) { return datePart<date::month>("MONTH", a); });
  registerFunction("DAY", [](Args a) { return datePart<date::day>("DAY", a); });
  registerFunction("DOW", [](Args a) { return datePart<date::dow>("DOW", a); });
  registerFunction("CTOD", [](Args a) -> Value {
    if (!a[0].isChar()) return argError("CTOD", a, "expects a text");
    return Value(date::ctod(a[0].str()));
  });
  registerFunction("DTOC", [](Args a) -> Value {
    if (!a[0].isDate()) return argError("DTOC", a, "expects a date");
    return Value(date::dtoc(a[0].date()));
  });
  registerFunction("DTOS", [](Args a) -> Value {
    if (!a[0].isDate()) return argError("DTOS", a, "expects a date");
    return Value(date::dtos(a[0].date()));
  });
  registerFunction("STOD", [](Args a) -> Value {
    if (a[0].isNil()) return Value(Date{});
    if (!a[0].isChar()) return argError("STOD", a, "expects a text");
    return Value(date::stod(a[0].str()));
  });
  registerFunction("CDOW", [](Args a) -> Value {
    if (!a[0].isDate()) return argError("CDOW", a, "expects a date");
    static const char* names[] = {"", "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    return Value(names[date::dow(a[0].date())]);
  });
  registerFunction("CMONTH", [](Args a) -> Value {
    if (!a[0].isDate()) return argError("CMONTH", a, "expects a date");
    static const char* names[] = {"",       "January",   "February", "March",    "April",
                                  "May",    "June",      "July",     "August",   "September",
                                  "October", "November", "December"};
    return Value(names[date::month(a[0].date())]);
  });
}

}  // namespace lk::builtins
