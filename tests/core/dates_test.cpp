/*
 * Calls the date functions by name against a clock fixed at 15 June 2023 and compares results with
 * tables of expected values. Omitted arguments fall back on that clock, and the default separator
 * comes from the host's Opcje object, so the fixture sets both before a test and resets them
 * afterwards. A date that does not exist or lies out of range is expected as the empty date, while
 * a wrong argument type is expected as a failed Outcome that names the function.
 */
#include "core_support.h"
#include "host/app/app.h"
#include "host/date/date.h"
#include "host/macro/macro.h"
#include "host/memvar/memvar.h"

using namespace coretest;

namespace {

Value d(int y, int m, int day) { return Value(lk::date::fromYmd(y, m, day)); }
// The empty date is the answer when no valid date can be formed. It is not the same as nil, which
// stands for an omitted argument and often means today: DODAJROK gives the empty date for kEmpty
// but 15 June 2024 for nil.
const Value kEmpty{lk::Date{}};
const Value nil;

// Today is Thursday 15 June 2023 for every test here.
class DatesTest : public CoreTest {
 protected:
  // The base fixture goes first, because the assignment to Opcje needs a running host.
  void SetUp() override {
    CoreTest::SetUp();
    lk::date::setClock([] {
      lk::date::LocalTime t;
      t.date = lk::date::fromYmd(2023, 6, 15);
      t.hour = 9;
      return t;
    });
    // DTOCS without a separator argument reads this option, so it gets a known value before each
    // test.
    lk::macro::evaluate("Opcje:separatorDaty := \".\"");
  }
  // The clock and the separator are shared by the whole process and would otherwise reach the next
  // test. The assignment needs Opcje to exist, so a test that releases it must bring it back
  // before this point.
  void TearDown() override {
    lk::date::setClock(nullptr);
    lk::macro::evaluate("Opcje:separatorDaty := \".\"");
  }
};

TEST_F(DatesTest, DateToTextAndTextTests) {
  // DTOCS pads the year to four digits and the month and day to two, and writes the empty date as
  // zeros in the same pattern. CZYTOJESTDATA checks the calendar as well as the form: 31.02.2024
  // fails while 29.02.2024 passes. DATAPUSTA counts NIL and blank text as empty too.
  expectAll({
      {"DTOCS", {d(1993, 10, 11), "-"}, "1993-10-11"},
      {"DTOCS", {kEmpty, "-"}, "0000-00-00"},
      {"DTOCS", {d(1993, 10, 11), ""}, "19931011"},
      {"DTOCS", {d(7, 1, 2), "/"}, "0007/01/02"},
      {"DTOCS", {d(1993, 10, 11)}, "1993.10.11"},  // the host's separator
      {"CZYTOJESTDATA", {""}, false},
      {"CZYTOJESTDATA", {"X"}, false},
      {"CZYTOJESTDATA", {"31.02.2024"}, false},
      {"CZYTOJESTDATA", {"29.02.2024"}, true},
      {"CZYTOJESTDATA", {"11-10-1993"}, true},
      {"DATAPUSTA", {kEmpty}, true},
      {"DATAPUSTA", {nil}, true},
      {"DATAPUSTA", {"  "}, true},
      {"DATAPUSTA", {d(2024, 1, 1)}, false},
  });
  // The option is read at the time of the call, so a change shows in the very next DTOCS.
  lk::macro::evaluate("Opcje:separatorDaty := \"/\"");
  expectAll({{"DTOCS", {d(2024, 2, 29)}, "2024/02/29"}});
}

TEST_F(DatesTest, AddYears) {
  // The step is one year when omitted. 29 February 2020 plus one year moves to 1 March 2021, as
  // 2021 has no such day, but plus four stays on 29 February. Years outside 1 to 9999 give the
  // empty date: 2000 + 8000 is 10000 and 1 - 1 is 0.
  expectAll({
      {"DODAJROK", {d(2020, 2, 29)}, d(2021, 3, 1)},
      {"DODAJROK", {d(2020, 2, 29), 4}, d(2024, 2, 29)},
      {"DODAJROK", {d(2020, 2, 29), -1}, d(2019, 3, 1)},
      {"DODAJROK", {d(2023, 12, 31)}, d(2024, 12, 31)},
      {"DODAJROK", {d(2024, 1, 31), 0}, d(2024, 1, 31)},
      {"DODAJROK", {nil, nil}, d(2024, 6, 15)},
      {"DODAJROK", {nil, 10}, d(2033, 6, 15)},
      // No date to find: the empty date, never an endless search.
      {"DODAJROK", {kEmpty}, kEmpty},
      {"DODAJROK", {kEmpty, 5}, kEmpty},
      {"DODAJROK", {d(9999, 12, 31), 1}, kEmpty},
      {"DODAJROK", {d(1, 1, 1), -1}, kEmpty},
      {"DODAJROK", {d(2000, 2, 29), 8000}, kEmpty},
      {"DODAJROK", {d(2000, 6, 1), 1e9}, kEmpty},
  });
}

TEST_F(DatesTest, YearsMonthsAndTheirDays) {
  // A missing year or month is taken from the fixed clock, so {2024} alone means June 2024. Months
  // outside 1 to 12 give the empty date in the first and last day functions, but
  // NTYDZIENNASTEPNEGOMIESIACA carries them over: month 25 of 2023 is followed by month 26, which
  // is two years and two months, hence February 2025. Its day defaults to 1, and a fraction such
  // as 1.5 is refused.
  expectAll({
      {"ISLEAP", {1900}, false},
      {"ISLEAP", {2000}, true},
      {"ISLEAP", {2024}, true},
      {"ISLEAP", {2023}, false},
      {"ISLEAP", {d(2020, 7, 1)}, true},
      {"PIERWSZYDZIENROKU", {}, d(2023, 1, 1)},
      {"PIERWSZYDZIENROKU", {2020}, d(2020, 1, 1)},
      {"PIERWSZYDZIENROKU", {d(2019, 5, 5)}, d(2019, 1, 1)},
      {"OSTATNIDZIENROKU", {}, d(2023, 12, 31)},
      {"OSTATNIDZIENROKU", {1999}, d(1999, 12, 31)},
      {"OSTATNIDZIENROKU", {10000}, kEmpty},
      {"OSTATNIDZIENMIESIACA", {2024, 2}, d(2024, 2, 29)},
      {"OSTATNIDZIENMIESIACA", {2023, 2}, d(2023, 2, 28)},
      {"OSTATNIDZIENMIESIACA", {2023, 11}, d(2023, 11, 30)},
      {"OSTATNIDZIENMIESIACA", {2023, 12}, d(2023, 12, 31)},
      {"OSTATNIDZIENMIESIACA", {d(2021, 4, 12)}, d(2021, 4, 30)},
      {"OSTATNIDZIENMIESIACA", {d(2021, 4, 12), 2}, d(2021, 4, 30)},  // the month beside a date is ignored
      {"OSTATNIDZIENMIESIACA", {}, d(2023, 6, 30)},
      {"OSTATNIDZIENMIESIACA", {nil, 2}, d(2023, 2, 28)},
      {"OSTATNIDZIENMIESIACA", {2024}, d(2024, 6, 30)},
      {"OSTATNIDZIENMIESIACA", {2023, 13}, kEmpty},
      {"PIERWSZYDZIENMIESIACA", {}, d(2023, 6, 1)},
      {"PIERWSZYDZIENMIESIACA", {nil, 5}, d(2023, 5, 1)},
      {"PIERWSZYDZIENMIESIACA", {2022}, d(2022, 6, 1)},
      {"PIERWSZYDZIENMIESIACA", {d(2020, 2, 29)}, d(2020, 2, 1)},
      {"PIERWSZYDZIENMIESIACA", {2023, 0}, kEmpty},
      {"NTYDZIENNASTEPNEGOMIESIACA", {2023, 12, 15}, d(2024, 1, 15)},
      {"NTYDZIENNASTEPNEGOMIESIACA", {2023, 1, 30}, kEmpty},  // February has no 30th; nothing is clamped
      {"NTYDZIENNASTEPNEGOMIESIACA", {2023, 3, 31}, kEmpty},
      {"NTYDZIENNASTEPNEGOMIESIACA", {2024, 1, 29}, d(2024, 2, 29)},
      {"NTYDZIENNASTEPNEGOMIESIACA", {2023, 25}, d(2025, 2, 1)},
      {"NTYDZIENNASTEPNEGOMIESIACA", {}, d(2023, 7, 1)},
      {"NTYDZIENNASTEPNEGOMIESIACA", {nil, nil, 20}, d(2023, 7, 20)},
      {"NTYDZIENNASTEPNEGOMIESIACA", {2023, 1, 1.5}, kEmpty},
      {"GOTOWADATA", {2024, 2, 29}, d(2024, 2, 29)},
      {"GOTOWADATA", {2023, 2, 29}, kEmpty},
      {"GOTOWADATA", {2023, 12, 0}, kEmpty},
  });
}

TEST_F(DatesTest, MovableHolidaysAreComputedForEveryYear) {
  // Easter Monday and Corpus Christi as the calendar lists them.
  struct Year {
    // Both dates are written out instead of computed, so the test does not repeat the algorithm it
    // checks.
    int year;
    // Month first, then day, in the order d() takes them.
    int easterMonday[2];
    // Corpus Christi falls 59 days after Easter Monday: 10 April 2023 plus 59 days is 8 June. A
    // slip in this table can be found that way.
    int corpusChristi[2];
  } years[] = {
      {2018, {4, 2}, {5, 31}},  {2019, {4, 22}, {6, 20}}, {2020, {4, 13}, {6, 11}}, {2021, {4, 5}, {6, 3}},
      {2022, {4, 18}, {6, 16}}, {2023, {4, 10}, {6, 8}},  {2024, {4, 1}, {5, 30}},  {2025, {4, 21}, {6, 19}},
      {2026, {4, 6}, {6, 4}},   {2027, {3, 29}, {5, 27}}, {2030, {4, 22}, {6, 20}}, {2038, {4, 26}, {6, 24}},
      {2000, {4, 24}, {6, 22}}, {1999, {4, 5}, {6, 3}},
  };
  // The years cover early and late Easters, from Easter Monday on 29 March 2027 to 26 April 2038,
  // which follows the latest Easter Sunday the calendar allows.
  for (const Year& y : years) {
    Value monday = d(y.year, y.easterMonday[0], y.easterMonday[1]);
    Value corpus = d(y.year, y.corpusChristi[0], y.corpusChristi[1]);
    // Testing the day after as well catches a result that is one day late, which a check of the
    // holiday alone would report only as a missing holiday.
    expectAll({
        {"CZYDZIENROBOCZY", {monday}, false},
        {"CZYDZIENROBOCZY", {corpus}, false},
        // The days after each are ordinary: a Tuesday and a Friday.
        {"CZYDZIENROBOCZY", {Value(lk::date::addDays(monday.date(), 1))}, true},
        {"CZYDZIENROBOCZY", {Value(lk::date::addDays(corpus.date(), 1))}, true},
    });
  }
}

TEST_F(DatesTest, WorkingDaysAroundFixedHolidaysAndWeekends) {
  // DZIENROBOCZY gives back a working day unchanged and otherwise moves forward until it finds
  // one. From Saturday 29 April 2023 it passes Sunday and the holiday on Monday 1 May and stops at
  // 2 May. The empty date counts as working and comes back as it is, so there is no search from
  // it. The row for the year 9999 checks that the search still works a few days before the last
  // date.
  expectAll({
      {"CZYDZIENROBOCZY", {d(2023, 6, 14)}, true},   // a Wednesday
      {"CZYDZIENROBOCZY", {d(2023, 6, 17)}, false},  // Saturday
      {"CZYDZIENROBOCZY", {d(2023, 6, 18)}, false},  // Sunday
      {"CZYDZIENROBOCZY", {d(2024, 1, 1)}, false},   // New Year, a Monday
      {"CZYDZIENROBOCZY", {d(2024, 1, 2)}, true},
      {"CZYDZIENROBOCZY", {d(2025, 1, 6)}, false},  // Epiphany
      {"CZYDZIENROBOCZY", {d(2024, 5, 1)}, false},
      {"CZYDZIENROBOCZY", {d(2023, 5, 3)}, false},
      {"CZYDZIENROBOCZY", {d(2023, 5, 2)}, true},
      {"CZYDZIENROBOCZY", {d(2023, 8, 15)}, false},
      {"CZYDZIENROBOCZY", {d(2023, 11, 1)}, false},
      {"CZYDZIENROBOCZY", {d(2024, 11, 11)}, false},
      {"CZYDZIENROBOCZY", {d(2023, 12, 25)}, false},
      {"CZYDZIENROBOCZY", {d(2023, 12, 26)}, false},
      {"CZYDZIENROBOCZY", {d(2023, 12, 27)}, true},
      // Christmas Eve is a public holiday from 2025 on.
      {"CZYDZIENROBOCZY", {d(2024, 12, 24)}, true},
      {"CZYDZIENROBOCZY", {d(2025, 12, 24)}, false},
      {"CZYDZIENROBOCZY", {d(2026, 12, 24)}, false},
      {"CZYDZIENROBOCZY", {kEmpty}, true},
      {"DZIENROBOCZY", {d(2023, 6, 14)}, d(2023, 6, 14)},
      {"DZIENROBOCZY", {d(2023, 6, 17)}, d(2023, 6, 19)},  // Saturday before an ordinary Monday
      {"DZIENROBOCZY", {d(2021, 12, 25)}, d(2021, 12, 27)},
      {"DZIENROBOCZY", {d(2025, 12, 24)}, d(2025, 12, 29)},  // 24-26 December, then a weekend
      {"DZIENROBOCZY", {d(2025, 4, 19)}, d(2025, 4, 22)},    // Easter Saturday to Tuesday
      {"DZIENROBOCZY", {d(2023, 4, 29)}, d(2023, 5, 2)},     // weekend, then 1 May
      {"DZIENROBOCZY", {kEmpty}, kEmpty},
      {"DZIENROBOCZY", {d(9999, 12, 25)}, d(9999, 12, 27)},
  });
}

TEST_F(DatesTest, ParseDateAcceptedAndRefusedForms) {
  // One expected value serves the accepted forms of the same day, since a time after the date is
  // dropped. The fields have fixed widths: two digits for day, month and hour, four for the year.
  // That is why "1.2.2018" and "17.02.2018 9:30" are refused, and text left over after the date is
  // refused too.
  const Value feb17 = d(2018, 2, 17);
  expectAll({
      {"PARSUJDATE", {"17.02.2018"}, feb17},
      {"PARSUJDATE", {"17.02.2018 09:30"}, feb17},
      {"PARSUJDATE", {"2018-02-17"}, feb17},
      {"PARSUJDATE", {"2018-02-17 09:30:15"}, feb17},
      {"PARSUJDATE", {"2018-02-17T09:30"}, feb17},
      {"PARSUJDATE", {"20180217"}, feb17},
      {"PARSUJDATE", {"29.02.2024"}, d(2024, 2, 29)},
      // Refused: the empty date.
      {"PARSUJDATE", {""}, kEmpty},
      {"PARSUJDATE", {"   "}, kEmpty},
      {"PARSUJDATE", {nil}, kEmpty},
      {"PARSUJDATE", {"17/02/2018"}, kEmpty},
      {"PARSUJDATE", {" 17.02.2018"}, kEmpty},  // not trimmed
      {"PARSUJDATE", {"31.02.2018"}, kEmpty},
      {"PARSUJDATE", {"29.02.2023"}, kEmpty},
      {"PARSUJDATE", {"17.02.18"}, kEmpty},
      {"PARSUJDATE", {"17.02.2018 9:30"}, kEmpty},
      {"PARSUJDATE", {"1.2.2018"}, kEmpty},
      {"PARSUJDATE", {"2018-2-17"}, kEmpty},
      {"PARSUJDATE", {"dzisiaj"}, kEmpty},
      {"PARSUJDATE", {"17.02.2018x"}, kEmpty},
  });
}

TEST_F(DatesTest, AgeInWholeYears) {
  // Builds the two arguments from day-first texts: date of birth, then the date at which the age
  // is asked.
  auto c = [](const char* birth, const char* at) {
    return std::vector<Value>{Value(lk::date::ctod(birth)), Value(lk::date::ctod(at))};
  };
  // The age is the difference of the years, less one while the birthday is still to come: 11
  // October 1993 to 3 August 2019 is 26 - 1 = 25. Someone born on 29 February turns a year older
  // on 1 March in a common year. A birth after the reference date gives 0, not a negative age.
  expectAll({
      {"WIEK", c("11-10-1993", "03-08-2019"), 25},
      {"WIEK", c("11-10-1993", "31-08-2019"), 25},
      {"WIEK", c("11-12-1981", "03-08-2019"), 37},
      {"WIEK", c("11-12-1981", "15-12-2019"), 38},
      {"WIEK", c("02-10-2014", "01-10-2019"), 4},
      {"WIEK", c("02-10-2014", "01-11-2019"), 5},
      {"WIEK", c("01-10-2014", "01-11-2014"), 0},
      {"WIEK", c("01-10-2014", "01-03-2020"), 5},
      // The new year of age counts from the birthday itself.
      {"WIEK", c("02-10-2014", "02-10-2019"), 5},
      {"WIEK", c("29-02-2000", "28-02-2001"), 0},
      {"WIEK", c("29-02-2000", "01-03-2001"), 1},
      {"WIEK", c("01-01-2030", "01-01-2020"), 0},  // born after the reference date
      {"WIEK", {d(2000, 6, 15)}, 23},              // at today
      {"WIEK", {d(2000, 6, 16)}, 22},
  });
}

TEST_F(DatesTest, WrongTypesRaiseAClearError) {
  // Some rows fail although a sister function would accept the argument: ISLEAP does not fall back
  // on today, GOTOWADATA needs all three parts, and NTYDZIENNASTEPNEGOMIESIACA takes no date in
  // place of the year. A number such as 20240101 is not read as a date.
  struct Bad {
    const char* fn;
    std::vector<Value> args;
  } cases[] = {
      {"DTOCS", {"2024-01-01", "-"}},
      {"DTOCS", {d(2024, 1, 1), 5}},
      {"CZYTOJESTDATA", {5}},
      {"DODAJROK", {"2024"}},
      {"DODAJROK", {d(2024, 1, 1), "1"}},
      {"ISLEAP", {}},
      {"ISLEAP", {"2024"}},
      {"PIERWSZYDZIENROKU", {"2024"}},
      {"OSTATNIDZIENMIESIACA", {2024, "2"}},
      {"NTYDZIENNASTEPNEGOMIESIACA", {d(2024, 1, 1)}},
      {"GOTOWADATA", {2024, 2}},
      {"CZYDZIENROBOCZY", {"2024-01-01"}},
      {"DZIENROBOCZY", {20240101}},
      {"PARSUJDATE", {20180217}},
      {"WIEK", {"1993"}},
      {"WIEK", {d(1993, 1, 1), 2019}},
  };
  for (const Bad& b : cases) {
    lk::api::Outcome o = callByName(b.fn, b.args);
    EXPECT_FALSE(o.ok) << b.fn;
    // Only the function's name is required in the message, so its wording may change without
    // breaking the test.
    EXPECT_NE(o.message.find(b.fn), std::string::npos) << o.message;
  }
}

TEST_F(DatesTest, DateSeparatorComesFromTheHostsOptions) {
  // With Opcje gone, DTOCS has nowhere to take its default separator from and must fail.
  lk::memvar::releasePublic("Opcje");
  lk::api::Outcome o = callByName("DTOCS", {d(2024, 1, 2)});
  // The host is set up again right after the call, before the checks, because TearDown assigns to
  // Opcje.
  lk::app::initHost();
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.message.find("OPCJE"), std::string::npos) << o.message;
  // With a separator given, the options are not needed.
  expectAll({{"DTOCS", {d(2024, 1, 2), "-"}, "2024-01-02"}});
}

}  // namespace
