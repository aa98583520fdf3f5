// The company's quantity and price decimals from the newest year's company
// table, as the widened tagged columns show them.

#include "dictionary/dictionary_support.h"

#include <filesystem>

#include "host/date/date.h"

namespace {

using namespace dicttest;

// Builds company tables in folders named after years counted from today, because the search for
// the newest one starts near the current year.
class DecimalsTest : public DictionaryTest {
 protected:
  static int thisYear() { return lk::date::year(lk::date::today()); }
  // A company table in the year's folder; fields left out when the values are negative.
  void company(int year, int quantity, int price) {
    std::string folder = dir_ / ("Dane/" + std::to_string(year));
    std::filesystem::create_directories(folder);
    std::string file = folder + "/Firma";
    // A field left out is not the same as a zero in it: a table without the fields ends the search
    // with the default of four.
    std::string fields = "{{'NAZWA', 'C', 10, 0}";
    if (quantity >= 0) fields += ", {'ILOSC_IMPP', 'N', 2, 0}";
    if (price >= 0) fields += ", {'CENA_IMPP', 'N', 2, 0}";
    ev("DbCreate('" + file + "', " + fields + "})");
    std::string puts = "DbAppend()";
    if (quantity >= 0) puts += ", FieldPut(FieldPos('ILOSC_IMPP'), " + std::to_string(quantity) + ")";
    if (price >= 0) puts += ", FieldPut(FieldPos('CENA_IMPP'), " + std::to_string(price) + ")";
    ev("(DbUseArea(.T., 'DBFNTX', '" + file + "'), " + puts + ", DbCloseArea())");
  }
  // The widened {length, decimals} of a quantity and a price column N 12.4.
  std::string widened() {
    // Writing the dictionary makes the engine read it again, so the decimals are worked out anew
    // on each call.
    dictionary("<xdl><table name='T'><structure>"
               "<column type='N' length='12' precision='4' tag='quantity'>ILOSC</column>"
               "<column type='N' length='12' precision='4' tag='price'>CENA</column>"
               "</structure></table></xdl>");
    return val("{XDLTABLE('T'):Struct[1][3], XDLTABLE('T'):Struct[1][4], XDLTABLE('T'):Struct[2][3], "
               "XDLTABLE('T'):Struct[2][4]}");
  }
};

TEST_F(DecimalsTest, NoYearFolderGivesFour) { EXPECT_EQ(widened(), "{12, 4, 12, 4}"); }

TEST_F(DecimalsTest, DecimalsFromTheCompanyRecord) {
  // A quantity gets its setting plus 3 decimals and a price its setting plus 2, with 4 as the
  // least. For {2, 3} both reach 5, and the length grows from 12 to 13 by the same step, so the
  // digits before the point stay.
  struct {
    int quantity, price;
    const char* shown;
  } cases[] = {
      {0, 0, "{12, 4, 12, 4}"},
      {1, 2, "{12, 4, 12, 4}"},
      {2, 3, "{13, 5, 13, 5}"},
      {3, 0, "{14, 6, 12, 4}"},
  };
  for (const auto& c : cases) {
    // Each case starts without the previous one's table.
    std::filesystem::remove_all(dir_ / "Dane");
    company(thisYear() - 1, c.quantity, c.price);
    EXPECT_EQ(widened(), c.shown) << c.quantity << " " << c.price;
  }
}

TEST_F(DecimalsTest, TheNewestReadableYearCountsAndADamagedOneIsReported) {
  company(thisYear() - 3, 5, 5);  // older, larger: never read
  company(thisYear() - 1, 2, 3);
  std::filesystem::create_directories(dir_ / "Dane/" + std::to_string(thisYear()));  // a folder without a company file
  // Next year's file is not a table: it must be reported once and passed over, and the search goes
  // on to older years.
  writeText(dir_ / ("Dane/" + std::to_string(thisYear() + 1) + "/Firma.dbf"), "to nie jest tabela");
  std::string scratch = dir_ / "WLASNA";
  ev("DbCreate('" + scratch + "', {{'X', 'C', 1, 0}})");
  // Opens the caller's table in area 7, away from the first area, so a wrong return to another
  // area would show.
  ev("(DbSelectArea(7), DbUseArea(.F., 'DBFNTX', '" + scratch + "'))");
  // Reports made during the setup must not be counted.
  hooks_.clear();
  EXPECT_EQ(widened(), "{13, 5, 13, 5}");
  // The caller's area is current again, and the areas opened for the years are closed.
  EXPECT_EQ(val("{Select(), Alias(), Used()}"), "{7, WLASNA, .T.}");
  int open = 0;
  for (int area = 1; area <= 20; ++area)
    if (ev("(DbSelectArea(" + std::to_string(area) + "), Used())").logicOr(false)) ++open;
  // The one open area is the caller's own.
  EXPECT_EQ(open, 1);
  int reports = 0;
  for (const lk::app::HostEvent& e : hooks_.events())
    if (e.hook == "Diagnostyka:raportujBlad") ++reports;
  EXPECT_EQ(reports, 1);
}

TEST_F(DecimalsTest, NextYearIsReadFirstAndAYearWithoutTheFieldsEndsTheScan) {
  company(thisYear() + 1, 3, 3);
  // Were this year read first, the settings of 1 and 1 would give four decimals for both columns.
  company(thisYear(), 1, 1);
  EXPECT_EQ(widened(), "{14, 6, 13, 5}");
  std::filesystem::remove_all(dir_ / "Dane");
  company(thisYear() - 2, 5, 5);
  // The record without the fields stops the search, so the larger settings from two years back are
  // not used.
  company(thisYear(), -1, -1);
  EXPECT_EQ(widened(), "{12, 4, 12, 4}");
}

TEST_F(DecimalsTest, AnotherCompanyGetsFourWithoutReading) {
  company(thisYear(), 3, 3);
  ScriptedManager& m = ScriptedManager::install();
  // The manager would answer yes for FIRMA, so the empty lists below show that it was not even
  // asked.
  m.sqlTables = {"FIRMA"};
  ev("oApp:firma_id := 7");
  EXPECT_EQ(widened(), "{12, 4, 12, 4}");
  EXPECT_TRUE(m.asked.empty());
  EXPECT_TRUE(m.queries.empty());
}

TEST_F(DecimalsTest, TheSqlRouteReadsTheYearsQuery) {
  // A company table with other settings lies in the folder; reading it would give {14, 6, 13, 5}.
  company(thisYear(), 3, 3);
  std::string rows = dir_ / "WYNIK";
  ev("DbCreate('" + rows + "', {{'ILOSC_IMPP', 'N', 2, 0}, {'CENA_IMPP', 'N', 2, 0}})");
  ev("(DbUseArea(.T., 'DBFNTX', '" + rows + "'), DbAppend(), FieldPut(1, 2), FieldPut(2, 4), DbCloseArea())");
  ScriptedManager& m = ScriptedManager::install();
  m.sqlTables = {"FIRMA"};
  m.readerTable = rows;
  // The query's row holds 2 and 4: 2 + 3 = 5 and 4 + 2 = 6 decimals.
  EXPECT_EQ(widened(), "{13, 5, 14, 6}");
  EXPECT_EQ(m.queries, (std::vector<std::string>{"SELECT * FROM FIRMA WHERE ROK=" + std::to_string(thisYear())}));
  // The area opened for the query's rows is closed again.
  EXPECT_EQ(val("Used()"), ".F.");
}

}  // namespace
