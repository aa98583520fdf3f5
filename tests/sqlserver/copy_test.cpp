// The data copies for real: DBF tables on disk (a single table, and a
// company-and-year table in two year folders read through the enumerator) and
// SQLite on the SQL side, behind an emulated SQL Server for the probe and
// TRUNCATE. Counts, years, what the copy sets while it runs and puts back on
// every way out, and the failures that must leave the destination's old data.

#include "host/macro/macro.h"
#include "sqlserver/copy_support.h"

namespace sqltest {
namespace {

// Builds the expression that dbf() places after DbAppend() in one parenthesised list, so it must
// stay a comma-separated sequence without a statement end. The positions follow kStructure: 1
// NAZWA, 2 KWOTA, 3 UWAGI. The memo text is derived from the name, so record("Adam", 10) puts 'o
// Adam' in UWAGI. A name holding an apostrophe would end the literal early.
std::string record(const std::string& name, double amount) {
  return "FIELDPUT(1, '" + name + "'), FIELDPUT(2, " + std::to_string(amount) + "), FIELDPUT(3, 'o " + name + "')";
}

// What the copy had set at one record copy into SQL.
struct AtCopy {
  // Rendered texts, not values: logicals read ".F." or ".T.", and rok is RokKsiegowy as it stood
  // at that moment.
  std::string rok, forceDbf, tempTables, manager;
};

// Both sides start with different data: SQL holds one 'stary' row per table, the DBF files hold
// other names. A copy that worked replaces one with the other, and a copy that failed must leave
// both visible as they were.
class Copy : public CopyTest {
 protected:
  void SetUp() override {
    CopyTest::SetUp();
    dictionary(kDictionary);
    // Has to run before the first sqlite() call, because it sets db_, the database file that
    // peek() connects to.
    copyManager();
    // The CHECK on NAZWA gives the tests a row that SQLite itself refuses in the middle of a copy.
    // The default of FIRMA_ID explains the 0 that rowsOf() shows for rows inserted without it.
    const std::string columns = "ID INTEGER PRIMARY KEY, FIRMA_ID NUMERIC(10,0) DEFAULT 0, NAZWA VARCHAR(20) CHECK "
                                "(NAZWA NOT LIKE 'ZLY%'), KWOTA NUMERIC(10,2), UWAGI TEXT";
    sqlite("CREATE TABLE CENNIK (" + columns + ")");
    sqlite("CREATE TABLE KLIENT (" + columns + ", ROK NUMERIC(4,0))");
    sqlite("INSERT INTO CENNIK (NAZWA, KWOTA) VALUES ('stary', 1)");
    sqlite("INSERT INTO KLIENT (NAZWA, KWOTA, ROK) VALUES ('stary', 1, 2020)");
    // What the emulated server reports as columns is kept apart from the real SQLite tables. It
    // lists the WST_ and ZMI_ columns, which the SQLite tables do not have, and gives ROK to
    // KLIENT alone, since CENNIK is a single table.
    for (bool single : {true, false}) {
      std::vector<ColumnDesc> live = {column("ID", 'I'), column("FIRMA_ID", 'N', 10), column("NAZWA", 'C', 20),
                                      column("KWOTA", 'N', 10, 2), column("UWAGI", 'M'), column("WST_UZYTK", 'C', 25),
                                      column("WST_DATA", 'D'), column("ZMI_UZYTK", 'C', 25), column("ZMI_DATA", 'D')};
      if (!single) live.push_back(column("ROK", 'N', 4));
      server->live[single ? "CENNIK" : "KLIENT"] = live;
    }
    dbf(singleFile("CENNIK"), kStructure, {record("Chleb", 3.5), record("Mleko", 2.25)});
    dbf(yearFile(2025, "KLIENT"), kStructure, {record("Adam", 10), record("Basia", 20)});
    dbf(yearFile(2026, "KLIENT"), kStructure, {record("Celina", 30)});
    std::filesystem::create_directories(root() + "/2027");  // a year without the table
    // Drops the texts sent during the set-up, so the tests can compare complete lists of what a
    // copy sent.
    script->sent.clear();
    // A second manager sits in oSqlManager, so a copy that puts oM there has something to put
    // back: state() compares with oInny, watchCopies() with oM.
    ev("M->oInny := SqlManager():new('')");
    ev("M->oSqlManager := oInny");
  }
  void TearDown() override {
    // The recording wrapper holds a pointer to this fixture, so the original function has to be
    // registered again before the fixture goes away. copies_ is empty in tests that never called
    // watchCopies().
    if (copies_) lk::registerFunction("COPYRECORDFAST", *copies_);
    lk::memvar::releasePublic("oInny");
    CopyTest::TearDown();
  }
  // Each COPYRECORDFAST records what the copy had set when it ran.
  void watchCopies() {
    // Saved before the wrapper is registered; looked up afterwards, the name would give the
    // wrapper, which would then call itself without end.
    copies_ = lk::findFunction("COPYRECORDFAST")->fn();
    lk::registerFunction("COPYRECORDFAST", [this](lk::Args a) {
      // Evaluated before the real copy runs, so the values are the ones the record is copied
      // under.
      auto now = [](const char* e) { return rddtest::render(lk::macro::evaluate(e)); };
      atCopy.push_back({now("RokKsiegowy"), now("oM:forceDBF"), now("Siec():zezwalajNaPlikiTymczasowe"),
                        now("oSqlManager == oM")});
      // The real function does the work and its result goes back unchanged, so watching does not
      // alter the copy.
      return (*copies_)(a);
    });
  }
  // The state a copy must leave as it found it.
  std::string state() {
    // One text holding the overrides, the temporary file switch, the year, the manager, the
    // selected area, and the counts of open windows and used areas. A window or area left open by
    // a copy changes it, so comparing before and after is enough.
    return show("{oM:forceSQL, oM:forceDBF, Siec():zezwalajNaPlikiTymczasowe, RokKsiegowy, oSqlManager == oInny, Select()}") +
           " windows " + std::to_string(windowsOpen()) + " areas " + std::to_string(areasInUse());
  }
  static int areasInUse() {
    // Counts the occupied areas among numbers 1 to 99; the comparison with nullptr adds 1 for each
    // area in use.
    int n = 0;
    for (int i = 1; i < 100; ++i) n += lk::rdd::areaAt(i) != nullptr;
    return n;
  }
  // The call fails with the error; the SQL table's rows, the DBF files and the
  // copy's state are as before, and no copy of a file is left behind.
  void expectFailureKeepsEverything(const std::string& call, const std::string& error) {
    // The year and the switch get known values before the snapshot is taken. The base TearDown
    // sets the switch to .T. again.
    ev("RokKsiegowy := 2026");
    ev("Siec():zezwalajNaPlikiTymczasowe := .F.");
    std::string before = state();
    std::string sqlBefore = rowsOf("CENNIK");
    std::string file = singleFile("CENNIK");
    // The missing-file test arrives here with the .dbf already removed, so presence is compared
    // with the earlier state and not required.
    bool hadDbf = std::filesystem::exists(file + ".dbf");
    std::vector<uint8_t> data = rddtest::readBytes(file + ".dbf"), memo = rddtest::readBytes(file + ".dbt");
    // Cleared after the snapshots, so the caller can afterwards check exactly which texts and
    // transaction steps the failing call caused.
    script->sent.clear();
    script->transactions.clear();
    std::string raised = failure(call);
    EXPECT_NE(raised.find(error), std::string::npos) << raised;
    EXPECT_EQ(state(), before);
    EXPECT_EQ(rowsOf("CENNIK"), sqlBefore);
    EXPECT_EQ(std::filesystem::exists(file + ".dbf"), hadDbf);
    // Compared byte by byte, with the memo file too: a DBF whose records point into a changed .dbt
    // would show wrong memo texts.
    EXPECT_EQ(rddtest::readBytes(file + ".dbf"), data);
    EXPECT_EQ(rddtest::readBytes(file + ".dbt"), memo);
    // Walks the year folders as well as Tabele, so a leftover backup is found wherever it was
    // made.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root()))
      EXPECT_EQ(e.path().string().find(".kopia"), std::string::npos) << e.path();
  }
  std::vector<AtCopy> atCopy;
  std::string rowsOf(const std::string& table) {
    // Ordering by ID gives the order of insertion. STR with two decimals makes the amounts
    // independent of how SQLite stores them, so 3.5 reads 3.50.
    return rows("SELECT NAZWA, KWOTA, FIRMA_ID" + std::string(table == "KLIENT" ? ", ROK" : "") + " FROM " + table +
                    " ORDER BY ID",
                table == "KLIENT" ? "{ALLTRIM(FIELDGET(1)), LTRIM(STR(FIELDGET(2), 10, 2)), FIELDGET(3), FIELDGET(4)}"
                                  : "{ALLTRIM(FIELDGET(1)), LTRIM(STR(FIELDGET(2), 10, 2)), FIELDGET(3)}");
  }

 private:
  std::optional<lk::NativeFn> copies_;
};

TEST_F(Copy, DbfToSqlFillsEachTableOnceWithTheYearsOfItsFolders) {
  watchCopies();
  // No folder is named 2024, so the years in KLIENT can come from the folders alone, and a year
  // left behind by the copy shows in state().
  ev("RokKsiegowy := 2024");
  std::string before = state();
  // Two CENNIK records plus three KLIENT records make 5. The "*" and the second CENNIK add nothing
  // to the count.
  EXPECT_EQ(show("oM:updateSQL(NIL, {'CENNIK', '*', 'KLIENT', 'CENNIK'})"), "5");
  EXPECT_EQ(state(), before);
  EXPECT_EQ(rowsOf("CENNIK"), "{{Chleb, 3.50, 0}, {Mleko, 2.25, 0}}");
  EXPECT_EQ(rowsOf("KLIENT"), "{{Adam, 10.00, 0, 2025}, {Basia, 20.00, 0, 2025}, {Celina, 30.00, 0, 2026}}");
  EXPECT_EQ(rows("SELECT UWAGI FROM KLIENT ORDER BY ID", "ALLTRIM(FIELDGET(1))"), "{o Adam, o Basia, o Celina}");
  // While copying: the year of each record, the overrides off, temporary tables off, this manager in oSqlManager.
  ASSERT_EQ(atCopy.size(), 5u);
  std::vector<std::string> years;
  for (const AtCopy& c : atCopy) {
    years.push_back(c.rok);
    // The three texts joined: forceDBF is .F., temporary files are .F., and oSqlManager is oM.
    EXPECT_EQ(c.forceDbf + c.tempTables + c.manager, ".F..F..T.");
  }
  // The single table is copied under the caller's year 2024, while the KLIENT records run under
  // the year of their folder: two for 2025, one for 2026.
  EXPECT_EQ(years, (std::vector<std::string>{"2024", "2024", "2025", "2025", "2026"}));
  // One TRUNCATE per table, not per year folder: a second one before 2026 would wipe the rows just
  // copied from 2025.
  EXPECT_EQ(sentStarting("TRUNCATE"), (std::vector<std::string>{"TRUNCATE TABLE CENNIK", "TRUNCATE TABLE KLIENT"}));
  EXPECT_EQ(sentStarting("SELECT TOP 1").size(), 2u);  // one schema pass, "*" and the repeat skipped
  // Each table has a transaction of its own, so a later table's failure would not undo one already
  // committed.
  EXPECT_EQ(script->transactions, (std::vector<std::string>{"BEGIN", "COMMIT", "BEGIN", "COMMIT"}));
  EXPECT_EQ(windowCalls.front().call, "init(Aktualizacja danych w strukturach SQL)");

  std::vector<lk::app::HostEvent> ends;
  // Keeps the opening and closing trace lines of the manager's methods. Their text shows the list
  // after the repeated CENNIK was removed but with "*" still in it, and the flag is set on the
  // closing line.
  for (const lk::app::HostEvent& e : hooks_.events())
    if (e.hook == "Diagnostyka:trace" && (e.text.rfind("+SqlManager", 0) == 0 || e.text.rfind("-SqlManager", 0) == 0))
      ends.push_back(e);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].text, "+SqlManager:updateSQL({\"CENNIK\", \"*\", \"KLIENT\"})");
  EXPECT_FALSE(ends[0].flag);
  EXPECT_EQ(ends[1].text, "-SqlManager:updateSQL({\"CENNIK\", \"*\", \"KLIENT\"})");
  EXPECT_TRUE(ends[1].flag);
}

TEST_F(Copy, SqlToDbfRefillsEachFileFromItsYearsQuery) {
  ev("RokKsiegowy := 2026");
  sqlite("DELETE FROM KLIENT");
  // One row for 2025, two for 2026 and one for 2027, whose folder has no KLIENT file. With the
  // 'stary' row of CENNIK that makes the 4 records counted below, and Gienek is copied nowhere.
  sqlite("INSERT INTO KLIENT (NAZWA, KWOTA, UWAGI, ROK) VALUES ('Dawid', 4, 'd', 2025), ('Ewa', 5, 'e', 2026), "
         "('Franek', 6, 'f', 2026), ('Gienek', 7, 'g', 2027)");
  ev("Siec():zezwalajNaPlikiTymczasowe := .F.");
  // The index files of the very file refilled go; a bare name's file elsewhere is not it.
  const std::string stale = singleFile("CENNIK") + "1.ntx", other = root() + "/2026/CENNIK1.ntx";
  // One byte is enough, because the test checks only whether the files exist afterwards.
  rddtest::writeBytes(stale, {1});
  rddtest::writeBytes(other, {1});
  std::string before = state();
  EXPECT_EQ(show("oM:updateDBF(.F., {'KLIENT', '*', 'CENNIK', 'KLIENT'})"), "4");
  EXPECT_EQ(state(), before);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(other));
  std::string fields = "{ALLTRIM(NAZWA), KWOTA, ALLTRIM(UWAGI)}";
  EXPECT_EQ(records(yearFile(2025, "KLIENT"), fields), "{{Dawid, 4.00, d}}");
  EXPECT_EQ(records(yearFile(2026, "KLIENT"), fields), "{{Ewa, 5.00, e}, {Franek, 6.00, f}}");
  // The 'stary' row was inserted without UWAGI, so its NULL arrives in the memo field as an empty
  // text.
  EXPECT_EQ(records(singleFile("CENNIK"), fields), "{{stary, 1.00, }}");
  // The copy refills files that exist; it does not create one for a year that has rows but no
  // file.
  EXPECT_FALSE(std::filesystem::exists(yearFile(2027, "KLIENT") + ".dbf"));
  // The tables follow the order of the list, and the company table is asked once for each year
  // folder that holds its file.
  EXPECT_EQ(sentStarting("SELECT * FROM"),
            (std::vector<std::string>{"SELECT * FROM KLIENT WHERE ROK=2025", "SELECT * FROM KLIENT WHERE ROK=2026",
                                      "SELECT * FROM CENNIK"}));
  // Copying into DBF sends no schema probe, unlike the other direction.
  EXPECT_TRUE(sentStarting("SELECT TOP 1").empty());
  // No copy left behind.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root()))
    EXPECT_EQ(e.path().string().find(".kopia"), std::string::npos) << e.path();
  // The progress steps skip "*"; the maximum counts it.
  std::vector<std::string> progress;
  for (const WindowCall& c : windowCalls)
    if (c.window == "progress") progress.push_back(c.call);
  EXPECT_EQ(progress, (std::vector<std::string>{"init(NIL, Aktualizacja danych w strukturach DBF)", "ustaw(1)",
                                                "ustawMax(3)", "ustawOpis(Aktualizacja danych w strukturach DBF (KLIENT))",
                                                "zrob()", "ustawOpis(Aktualizacja danych w strukturach DBF (CENNIK))",
                                                "zrob()", "destroy()"}));
  bool ended = false;
  for (const lk::app::HostEvent& e : hooks_.events()) ended |= e.text == "-SqlManager:updateDBF(...)" && e.flag;
  EXPECT_TRUE(ended);
}

TEST_F(Copy, SilentCopiesShowNoWindowAndUnconfiguredOnesDoNothing) {
  // Runs first on purpose of the counts: it leaves the two DBF records in SQL, so the copy back
  // also gives 2 and not the 1 of the original 'stary' row.
  EXPECT_EQ(show("oM:updateSQL(.T., {'CENNIK'})"), "2");
  EXPECT_EQ(show("oM:updateDBF(.T., {'CENNIK'})"), "2");
  EXPECT_TRUE(windowCalls.empty());
  script->sent.clear();
  ev("RokKsiegowy := 2024");
  // With no tables configured both methods return 0 before sending a text, opening a window or
  // changing the year.
  ev("oM:aTable := {}");
  EXPECT_EQ(show("{oM:updateSQL(NIL, {'CENNIK'}), oM:updateDBF(NIL, {'CENNIK'}), RokKsiegowy}"), "{0, 0, 2024}");
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(windowCalls.empty());
}

TEST_F(Copy, ADbfValueTheSqlTableRefusesMidCopyLeavesItsOldRows) {
  // Chleb is accepted before the CHECK refuses ZLY, so the failure comes when the old rows are
  // already gone within the transaction and only the rollback brings them back.
  dbf(singleFile("CENNIK"), kStructure, {record("Chleb", 1), record("ZLY", 2), record("Ser", 3)});
  expectFailureKeepsEverything("oM:updateSQL(NIL, {'CENNIK'})", "CHECK");
  EXPECT_EQ(script->transactions, (std::vector<std::string>{"BEGIN", "ROLLBACK"}));
}

TEST_F(Copy, AMissingDbfFileEmptiesNothing) {
  std::filesystem::remove(singleFile("CENNIK") + ".dbf");
  expectFailureKeepsEverything("oM:updateSQL(NIL, {'CENNIK'})", "Program nie odnalazł pliku");
  // The file is looked for before the table is emptied, so no rollback is needed to keep the old
  // rows.
  EXPECT_TRUE(sentStarting("TRUNCATE").empty());
}

TEST_F(Copy, AnSqlNumberTooLargeForItsDbfFieldMidCopyLeavesTheOldRecords) {
  // KWOTA is 10 wide with 2 decimals, which leaves 7 digits before the point; 123456789.50 needs
  // 12 characters. The rows 'stary' and 'Tani' fit and come first, so the file has been partly
  // refilled when the error comes.
  sqlite("INSERT INTO CENNIK (NAZWA, KWOTA, UWAGI) VALUES ('Tani', 1, 'y'), ('Drogi', 123456789.5, 'x')");
  // Its index files still match the old records that are put back.
  rddtest::writeBytes(singleFile("CENNIK") + "1.ntx", {1});
  expectFailureKeepsEverything("oM:updateDBF(NIL, {'CENNIK'})", "does not fit");
  EXPECT_TRUE(std::filesystem::exists(singleFile("CENNIK") + "1.ntx"));
  EXPECT_EQ(records(singleFile("CENNIK"), "{ALLTRIM(NAZWA), KWOTA, ALLTRIM(UWAGI)}"),
            "{{Chleb, 3.50, o Chleb}, {Mleko, 2.25, o Mleko}}");
}

TEST_F(Copy, ACompanyIdOrAnUnsafeNameIsRefusedBeforeAnythingIsTouched) {
  std::vector<uint8_t> data = rddtest::readBytes(singleFile("CENNIK") + ".dbf");
  struct Case {
    const char* arrange;
    const char* list;
    const char* error;
  };
  // The first case has a good list but a chosen company. The others put the good CENNIK first and
  // the bad entry second, so a check made table by table would already have copied CENNIK before
  // it reached the error.
  const Case cases[] = {
      {"oApp:firma_id := 3", "{'CENNIK'}", "przy wybranej firmie"},
      {"oApp:firma_id := 0", "{'CENNIK', 'KLIENT WHERE 1=1'}", "only letters, digits and the underscore"},
      {"oApp:firma_id := 0", "{'CENNIK', ''}", "only letters, digits and the underscore"},
      {"oApp:firma_id := 0", "{'CENNIK', 7}", "only letters, digits and the underscore"},
  };
  for (const Case& c : cases)
    for (const char* method : {"updateSQL", "updateDBF"}) {
      // Names the method and list in a failure message, since both loops share the same checks.
      SCOPED_TRACE(std::string(method) + " " + c.list);
      ev(c.arrange);
      std::string before = state();
      script->sent.clear();
      EXPECT_NE(failure("oM:" + std::string(method) + "(.T., " + c.list + ")").find(c.error), std::string::npos);
      // Nothing may reach the server, which shows that the refusal comes before any statement.
      EXPECT_TRUE(sent().empty());
      EXPECT_EQ(state(), before);
    }
  ev("oApp:firma_id := 0");
  // Checked once after all the cases: neither direction changed its destination, though CENNIK was
  // named in each list.
  EXPECT_EQ(rddtest::readBytes(singleFile("CENNIK") + ".dbf"), data);
  EXPECT_EQ(rowsOf("CENNIK"), "{{stary, 1.00, 0}}");
}

}  // namespace
}  // namespace sqltest
