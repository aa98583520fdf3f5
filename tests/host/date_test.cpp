/*
 * Checks date conversion twice over, directly through lk::date and through expressions such as
 * DTOC, CTOD and STOD. A date is a day number, and input that names no real day gives the empty
 * date without raising an error. The date format and the clock are shared settings, so the tests
 * that change them put them back before they end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/date/date.h"
#include "host/value/settings.h"
#include "support.h"

using lktest::show;

class DateTest : public lktest::RuntimeTest {};

TEST_F(DateTest, CalendarRoundTrip) {
  // Day 28 exists in every month, so each combination is a real date; the years include both ends
  // of the accepted range, 1 and 9999.
  for (int y : {1, 1582, 1900, 1999, 2000, 2024, 9999})
    for (int m : {1, 2, 12}) {
      lk::Date d = lk::date::fromYmd(y, m, 28);
      int yy, mm, dd;
      lk::date::toYmd(d, yy, mm, dd);
      // Packs the three parts into one number, as 2024, 2, 28 into 20240228, so one comparison
      // covers them all.
      EXPECT_EQ(yy * 10000 + mm * 100 + dd, y * 10000 + m * 100 + 28);
    }
  EXPECT_TRUE(lk::date::fromYmd(2023, 2, 29).empty());
  EXPECT_FALSE(lk::date::fromYmd(2024, 2, 29).empty());
  EXPECT_TRUE(lk::date::fromYmd(10000, 1, 1).empty());
  EXPECT_EQ(lk::date::dow(lk::date::fromYmd(2024, 1, 31)), 4);  // a Wednesday; Sunday is 1
}

// Two-digit years fall in a hundred-year window: 49 is read as 2049 and 50 as 1950. Parts may lack
// a leading zero, but a doubled separator or text after the year makes the whole date empty.
TEST_F(DateTest, CtodReadsTheFormatsOrderWhateverTheSeparator) {
  struct Case {
    const char* text;
    const char* dtos;
  } cases[] = {
      {"31.01.2024", "20240131"}, {"31/01/2024", "20240131"}, {"31-01-2024", "20240131"},
      {"31 01 2024", "20240131"}, {"1.2.2024", "20240201"},   {"29.02.2023", "        "},
      {"31.01.24", "20240131"},   {"31.01.49", "20490131"},   {"31.01.50", "19500131"},
      {"  .  .    ", "        "}, {"", "        "},             {"abc", "        "},
      {"31..01.2024", "        "}, {"31.01.2024x", "        "}, {"32.01.2024", "        "},
  };
  for (auto& c : cases) EXPECT_EQ(lk::date::dtos(lk::date::ctod(c.text)), c.dtos) << c.text;
}

// Every day of years 1 to 9999, walked by the calendar's own rules: day
// numbers, parts, DTOS texts and STOD all agree with the walk.
TEST_F(DateTest, EveryCalendarDayConvertsBothWays) {
  // A fixed anchor, the Julian day number of 1 January 2000. The walk below proves that days
  // follow one another, and this proves that the count starts at the right place.
  EXPECT_EQ(lk::date::fromYmd(2000, 1, 1).jd, 2451545);
  int32_t jd = lk::date::fromYmd(1, 1, 1).jd;
  EXPECT_EQ(jd, 1721426);
  const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int y = 1; y <= 9999; ++y) {
    // The Gregorian rule is used for the early years too: 1900 is no leap year, 2000 is one.
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    for (int m = 1; m <= 12; ++m) {
      int days = lengths[m - 1] + (m == 2 && leap ? 1 : 0);
      // jd is not reset by month or year, so a single day skipped or counted twice would put all
      // later days out of step.
      for (int d = 1; d <= days; ++d, ++jd) {
        // ASSERT stops at the first wrong day; EXPECT would report millions of failures after one
        // slip.
        ASSERT_EQ(lk::date::fromYmd(y, m, d).jd, jd) << y << "-" << m << "-" << d;
        int yy, mm, dd;
        lk::date::toYmd(lk::Date{jd}, yy, mm, dd);
        ASSERT_TRUE(yy == y && mm == m && dd == d) << jd;
        char want[32];
        std::snprintf(want, sizeof want, "%04d%02d%02d", y, m, d);
        std::string text = lk::date::dtos(lk::Date{jd});
        ASSERT_EQ(text, want) << jd;
        ASSERT_EQ(lk::date::stod(text).jd, jd) << text;
        ASSERT_TRUE(lk::date::spellsDate(text)) << text;
      }
      // The day after a month's last must be refused, which covers 29 February in common years.
      EXPECT_TRUE(lk::date::fromYmd(y, m, days + 1).empty()) << y << "-" << m;
    }
  }
  EXPECT_EQ(lk::date::dtos(lk::Date{}), "        ");
}

TEST_F(DateTest, StodRefusesWhatIsNoDate) {
  // The slash and the colon are the characters just before 0 and just after 9, so they catch a
  // digit test that is off by one. The last text is written in two pieces because the hex escape
  // would otherwise swallow the digits after it.
  for (const char* text : {"", "2024013", "        ", "00000000", "2024 131", "2024013a", "/0240131", ":0240131",
                           "20240230", "20241301", "20240001", "20240100", "00000101", "2024\xb1" "31"}) {
    EXPECT_TRUE(lk::date::stod(text).empty()) << text;
    EXPECT_FALSE(lk::date::spellsDate(text)) << text;
  }
  // Only the first eight characters count.
  EXPECT_EQ(lk::date::dtos(lk::date::stod("20240131xyz")), "20240131");
  EXPECT_TRUE(lk::date::spellsDate("20240131xyz"));
}

TEST_F(DateTest, FormatSettingDrivesDtocAndCtod) {
  EXPECT_EQ(show("DTOC(STOD(\"20240131\"))"), "31.01.2024");
  EXPECT_EQ(show("DTOC(CTOD(\"\"))"), "  .  .    ");
  lk::settings::setDateFormat("yyyy-mm-dd");
  EXPECT_EQ(show("DTOC(STOD(\"20240131\"))"), "2024-01-31");
  // The format gives the order of the parts; the slashes typed here need not match its dashes.
  EXPECT_EQ(show("DTOS(CTOD(\"2024/01/31\"))"), "20240131");
  lk::settings::setDateFormat("dd.mm.yyyy");
}

TEST_F(DateTest, ArithmeticAndEmptyDates) {
  // 2024 is a leap year: 29 days reach 29 February and the thirtieth is 1 March.
  EXPECT_EQ(show("STOD(\"20240131\") + 30"), "01.03.2024");
  EXPECT_EQ(show("STOD(\"20240301\") - STOD(\"20240131\")"), "30");
  EXPECT_EQ(show("STOD(\"20240301\") - 1"), "29.02.2024");
  // An empty date stays empty when days are added, so it cannot turn into a real one by
  // arithmetic.
  EXPECT_EQ(show("EMPTY(STOD(\"\") + 5)"), ".T.");
  EXPECT_EQ(show("YEAR(STOD(\"\"))"), "0");
  EXPECT_EQ(show("DTOS(STOD(\"20241301\"))"), "        ");
  EXPECT_EQ(show("DOW(STOD(\"20240128\"))"), "1");
}

TEST_F(DateTest, InjectableClock) {
  // Minutes and seconds are left at their defaults, so TIME() shows 10:00:00 and SECONDS() gives
  // 10 * 3600 + 25 / 100 = 36000.25.
  lk::date::setClock([] {
    lk::date::LocalTime t;
    t.date = lk::date::fromYmd(2024, 5, 6);
    t.hour = 10;
    t.hundredths = 25;
    return t;
  });
  EXPECT_EQ(show("DATE()"), "06.05.2024");
  EXPECT_EQ(show("TIME()"), "10:00:00");
  EXPECT_EQ(show("SECONDS()"), "36000.25");
  // Takes the fixed clock away again, or later tests would go on seeing 6 May 2024.
  lk::date::setClock(nullptr);
}
