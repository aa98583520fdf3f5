// Schema synchronisation against an emulated SQL Server in front of SQLite:
// a missing table created in one batch and filled, an up-to-date one left
// alone, a changed one altered, rejected scripts rolled back and reported, and
// the numbered indexes kept on the dictionary's column lists.

#include "sqlserver/copy_support.h"

namespace sqltest {
namespace {

// Runs the manager's StructureUpdate and CreateIndex against a scripted server and checks the
// exact SQL, transactions, traces, reports and message boxes that result. The table's state is
// chosen through server->live: with no entry for CENNIK the create path runs, with the full column
// list nothing is changed, and with a shorter list the alter path runs. script->errors makes
// chosen statements fail and script->answers supplies catalogue replies. The logs in script, gui_
// and hooks_ accumulate within a test, so a test that makes several calls has to clear them before
// it counts again.
class Sync : public CopyTest {
 protected:
  void SetUp() override {
    CopyTest::SetUp();
    dictionary(kDictionary);
    copyManager();
    // SQLite cannot parse the T-SQL create script with its [dbo] prefix and ON [PRIMARY] clause,
    // so the emulated server is given an equivalent definition here.
    server->sqlite["CENNIK"] =
        "CREATE TABLE CENNIK (ID INTEGER PRIMARY KEY, FIRMA_ID NUMERIC(10,0) DEFAULT 0, NAZWA VARCHAR(20), KWOTA "
        "NUMERIC(10,2), UWAGI TEXT)";
    // This is a separate map from server->live: the table still counts as missing when a test
    // starts.
    server->created["CENNIK"] = upToDate();
    dbf(singleFile("CENNIK"), kStructure,
        {"FIELDPUT(1, 'Chleb'), FIELDPUT(2, 3.5)", "FIELDPUT(1, 'Mleko'), FIELDPUT(2, 2.25)"});
    // Drops whatever the setup itself sent, so that tests can compare the whole of sent() with an
    // exact list.
    script->sent.clear();
  }
  // CENNIK as SQL Server describes it when it has the dictionary's structure.
  static std::vector<ColumnDesc> upToDate() {
    return {column("ID", 'I'),          column("FIRMA_ID", 'N', 10),  column("NAZWA", 'C', 20),
            column("KWOTA", 'N', 10, 2), column("UWAGI", 'M'),         column("WST_UZYTK", 'C', 25),
            column("WST_DATA", 'D'),     column("ZMI_UZYTK", 'C', 25), column("ZMI_DATA", 'D')};
  }
  // Reports are picked out of the hook log by name, so other hook events do not disturb the
  // counts.
  std::vector<std::string> reports() const {
    std::vector<std::string> out;
    for (const lk::app::HostEvent& e : hooks_.events())
      if (e.hook == "Diagnostyka:raportujBlad") out.push_back(e.text);
    return out;
  }
  // The text starts with a blank because it is appended straight after a sentence. The expected
  // messages rely on that blank and on the closing full stop.
  static std::string hint() {
    return " Przyczyną problemu mogą być niewystarczające uprawnienia użytkownika. Sprawdź \"Opcje bazy danych SQL\" w "
           "programie oraz uprawnienia użytkownika na serwerze. W przypadku serwera Microsoft SQL Server upewnij się "
           "że użytkownik występuje w roli \"db_ddladmin\".";
  }
  // Removes the separator together with both line breaks, six characters, so neighbouring
  // statements end up joined with nothing between them.
  static std::string withoutGo(std::string s) {
    for (size_t at; (at = s.find("\r\nGO\r\n")) != std::string::npos;) s.erase(at, 6);
    return s;
  }
};

TEST_F(Sync, AMissingTableIsCreatedInOneBatchAndFilledFromItsDbfData) {
  EXPECT_EQ(show("oM:StructureUpdate('cennik', .T.)"), ".T.");
  std::string create = withoutGo(std::string(ev("oM:generateCreateTableSQL('CENNIK')").strOr("")));
  // Shows that the generated script did hold a GO between the table and its constraint; without
  // this check the comparison with the sent batch could pass on a script that never needed
  // joining.
  ASSERT_NE(create.find("ON [PRIMARY]ALTER TABLE [dbo].[CENNIK] ADD CONSTRAINT"), std::string::npos) << create;
  EXPECT_EQ(create.find("GO"), std::string::npos);
  std::vector<std::string> creates = sentStarting("CREATE TABLE");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0], create);
  // The probe asks for the name as passed; the create commits before the copy's own transaction.
  EXPECT_EQ(sentStarting("SELECT TOP 1").front(), "SELECT TOP 1 * FROM [CENNIK] ORDER BY [ID]");
  EXPECT_EQ(script->transactions, (std::vector<std::string>{"BEGIN", "COMMIT", "BEGIN", "COMMIT"}));
  EXPECT_EQ(rows("SELECT NAZWA, KWOTA, FIRMA_ID FROM CENNIK ORDER BY ID", "{ALLTRIM(FIELDGET(1)), LTRIM(STR(FIELDGET(2), 10, 2)), FIELDGET(3)}"),
            "{{Chleb, 3.50, 0}, {Mleko, 2.25, 0}}");
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(windowsOpen(), 0);
}

TEST_F(Sync, AnUpToDateTableRunsNothingAndAChangedOneIsAlteredInATransaction) {
  server->live["CENNIK"] = upToDate();
  // A company is set so that a filter on FIRMA_ID would show up in the probe if one were added.
  ev("oApp:firma_id := 7");
  EXPECT_EQ(show("oM:StructureUpdate('CENNIK')"), ".F.");
  // The probe goes out without the company filter, and nothing follows it.
  EXPECT_EQ(sent(), (std::vector<std::string>{"SELECT TOP 1 * FROM [CENNIK] ORDER BY [ID]"}));
  EXPECT_TRUE(script->transactions.empty());
  ev("oApp:firma_id := 0");

  // Offset 3 is KWOTA in the order ID, FIRMA_ID, NAZWA, KWOTA, so one column is missing and
  // exactly one ADD is expected.
  server->live["CENNIK"].erase(server->live["CENNIK"].begin() + 3);  // KWOTA missing
  script->sent.clear();
  EXPECT_EQ(show("oM:StructureUpdate('CENNIK')"), ".T.");
  std::vector<std::string> alters = sentStarting("ALTER TABLE");
  ASSERT_EQ(alters.size(), 1u);
  EXPECT_EQ(alters[0], "ALTER TABLE [dbo].[CENNIK] ADD [KWOTA] [NUMERIC](10,2) NULL\r\n");
  EXPECT_EQ(script->transactions, (std::vector<std::string>{"BEGIN", "COMMIT"}));
  // Altering keeps the rows in place: the table is neither emptied nor filled again from DBF.
  EXPECT_TRUE(sentStarting("TRUNCATE").empty());
  EXPECT_TRUE(boxes().empty());
}

TEST_F(Sync, ARejectedScriptIsRolledBackReportedAndShownUnlessSilent) {
  struct Case {
    bool exists;  // the alter path, else the create path
    const char* silent;
  };
  // NIL and .F. both stand for not silent, and each path is run once with boxes and once without.
  const Case cases[] = {{true, "NIL"}, {true, ".T."}, {false, ".F."}, {false, ".T."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exists ? "alter " : "create ") + c.silent);
    server->live.clear();
    // Two columns are enough to make the table exist while differing from the dictionary, which
    // leads to the alter path.
    if (c.exists) server->live["CENNIK"] = {column("ID", 'I'), column("NAZWA", 'C', 20)};
    script->errors = {{c.exists ? "ALTER TABLE" : "CREATE TABLE", SqlError{"42000", 2714, "odmowa"}}};
    script->sent.clear();
    script->transactions.clear();
    gui_->clear();
    hooks_.clear();
    bool silent = std::string(c.silent) == ".T.";

    EXPECT_EQ(show("oM:StructureUpdate('CENNIK', " + std::string(c.silent) + ")"), ".F.");
    std::vector<std::string> scripts = sentStarting(c.exists ? "ALTER TABLE" : "CREATE TABLE");
    ASSERT_EQ(scripts.size(), 1u);
    std::string s = scripts[0];
    // A single BEGIN also proves that after a failed create the copying of data is never started.
    EXPECT_EQ(script->transactions, (std::vector<std::string>{"BEGIN", "ROLLBACK"}));
    // The silent switch suppresses only the box; the error is still reported once.
    EXPECT_EQ(reports().size(), 1u);
    EXPECT_TRUE(sentStarting("TRUNCATE").empty());
    bool scriptTraced = false;
    for (const std::string& t : hooks_.traces()) scriptTraced |= t == s;
    // The script was traced when it was sent; again after the failure only when not silent.
    int tracedTimes = 0;
    for (const std::string& t : hooks_.traces()) tracedTimes += t == s;
    // The second trace belongs to the alter path alone: alter with NIL gives 2, while a silent
    // alter and both create cases give 1.
    EXPECT_EQ(tracedTimes, c.exists && !silent ? 2 : 1);
    EXPECT_TRUE(scriptTraced);
    if (silent) {
      EXPECT_TRUE(boxes().empty());
      continue;
    }
    std::string head = c.exists ? "Wystąpił problem w trakcie aktualizacji struktury danych SQL w tabeli \"CENNIK\"."
                                : "Wystąpił problem w trakcie tworzenia struktury danych SQL w tabeli \"CENNIK\".";
    std::string message = head + "\r\n\r\n" + s + "\r\n\r\n" + hint();
    // In the alter case the script therefore appears twice in one box, before the hint and again
    // after it.
    if (c.exists) message += " Szczegóły skryptu aktualizującego strukturę tabeli:\r\n" + s;
    EXPECT_EQ(boxes(), (std::vector<std::string>{message}));
  }
}

TEST_F(Sync, CreateIndexKeepsTheDictionaryColumnList) {
  std::string ix1 = "'IX_CENNIK_1' SELECT";
  // The reply is padded to 255 characters like a fixed-width column, so "[NAZWA], [KWOTA]" with 16
  // characters gets 239 blanks. The comparison under test has to ignore that padding. The list
  // must not exceed 255 characters, or the subtraction wraps round. With nullptr no answer is set,
  // which stands for an index that does not exist.
  auto catalogue = [&](const char* columns) {
    script->answers.clear();
    if (columns)
      script->answers.push_back(
          {ix1, {oneValue("IX_DEF", lk::sql::kSqlChar, Value(columns + std::string(255 - strlen(columns), ' ')))}});
  };
  struct Case {
    const char* current;  // the catalogue's list, nullptr for a missing index
    const char* call;
    std::vector<std::string> starts;  // what is sent after the catalogue query, by its beginning
  };
  // Blanks around the whole list do not count, but a missing blank after the comma or another
  // column order does, and the index is then dropped and created again. A missing index is created
  // without a drop.
  const Case cases[] = {
      {"[NAZWA], [KWOTA]", "'CENNIK', 1, ' [NAZWA], [KWOTA] ', .T.", {}},
      {"[NAZWA], [KWOTA]", "'CENNIK', 1, '[NAZWA],[KWOTA]', .T.", {"IF EXISTS", "CREATE NONCLUSTERED"}},
      {"[NAZWA], [KWOTA]", "'CENNIK', 1, '[KWOTA], [NAZWA]', .T.", {"IF EXISTS", "CREATE NONCLUSTERED"}},
      {nullptr, "'CENNIK', 1, '[NAZWA]', .T.", {"CREATE NONCLUSTERED"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    catalogue(c.current);
    script->sent.clear();
    EXPECT_EQ(show("oM:CreateIndex(" + std::string(c.call) + ")"), "NIL");
    std::vector<std::string> s = sent();
    ASSERT_FALSE(s.empty());
    EXPECT_NE(s[0].find("AS IX_DEF"), std::string::npos);
    // Has to stop the test on a mismatch, because the loop below indexes s by the expected count.
    ASSERT_EQ(s.size(), c.starts.size() + 1);
    for (size_t i = 0; i < c.starts.size(); ++i) EXPECT_EQ(s[i + 1].rfind(c.starts[i], 0), 0u) << s[i + 1];
  }
  // The log was cleared before each case, so this is the statement of the last one, the missing
  // index on NAZWA alone.
  EXPECT_EQ(sentStarting("CREATE NONCLUSTERED").back(),
            "CREATE NONCLUSTERED INDEX [IX_CENNIK_1] ON [dbo].[CENNIK] ([NAZWA]) WITH (PAD_INDEX = OFF, "
            "STATISTICS_NORECOMPUTE = OFF, SORT_IN_TEMPDB = OFF, DROP_EXISTING = OFF, ONLINE = OFF, ALLOW_ROW_LOCKS = "
            "ON, ALLOW_PAGE_LOCKS = ON) ON [PRIMARY]");

  // Nothing at all for empty arguments or a table routed to DBF.
  script->sent.clear();
  for (const char* call : {"'CENNIK', 1, ''", "'CENNIK', 0, '[NAZWA]'", "'', 1, '[NAZWA]'"})
    EXPECT_EQ(show("oM:CreateIndex(" + std::string(call) + ", .F.)"), "NIL") << call;
  ev("oM:forceDBF := .T.");
  EXPECT_EQ(show("oM:CreateIndex('CENNIK', 1, '[NAZWA]', .F.)"), "NIL");
  ev("oM:forceDBF := .F.");
  // Covers the four calls above together: not even the catalogue query goes out.
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(boxes().empty());
}

TEST_F(Sync, AFailedIndexDropIsFollowedByTheCreateAndShownUnlessSilent) {
  // Seven characters and 248 blanks make the same 255 wide reply. KWOTA differs from the requested
  // NAZWA, so a drop is attempted first.
  std::string columns = "[KWOTA]" + std::string(248, ' ');
  script->answers = {{"'IX_CENNIK_2' SELECT", {oneValue("IX_DEF", lk::sql::kSqlChar, Value(columns))}}};
  // Both steps fail, which shows that the create is still tried after a rejected drop and that
  // each failure gets its own box.
  script->errors = {{"DROP INDEX", SqlError{"42000", 3701, "nie"}}, {"CREATE NONCLUSTERED", SqlError{"42000", 1913, "nie"}}};
  std::string create = "CREATE NONCLUSTERED INDEX [IX_CENNIK_2] ON [dbo].[CENNIK] ([NAZWA]) WITH (PAD_INDEX = OFF, "
                       "STATISTICS_NORECOMPUTE = OFF, SORT_IN_TEMPDB = OFF, DROP_EXISTING = OFF, ONLINE = OFF, "
                       "ALLOW_ROW_LOCKS = ON, ALLOW_PAGE_LOCKS = ON) ON [PRIMARY]";
  // Left out, the silent switch shows the boxes.
  for (const char* silent : {"", ", .T."}) {
    SCOPED_TRACE(silent);
    gui_->clear();
    script->sent.clear();
    // The current work area is remembered so that the check after the call can tell whether
    // CreateIndex left it selected, even though both statements failed.
    ev("M->nArea := Select()");
    EXPECT_EQ(show("oM:CreateIndex('CENNIK', 2, '[NAZWA]'" + std::string(silent) + ")"), "NIL");
    EXPECT_EQ(show("Select() == nArea"), ".T.");
    // The drop is sent as a script beginning with IF EXISTS, so it is looked up by that and not by
    // DROP INDEX.
    EXPECT_EQ(sentStarting("IF EXISTS").size(), 1u);
    EXPECT_EQ(sentStarting("CREATE NONCLUSTERED"), (std::vector<std::string>{create}));
    if (*silent) {
      EXPECT_TRUE(boxes().empty());
      continue;
    }
    // The boxes come in the order of the steps, and only the one for the create quotes its script.
    EXPECT_EQ(boxes(), (std::vector<std::string>{
                           "Wystąpił problem w trakcie usuwania indeksu SQL w tabeli \"CENNIK\"." + hint(),
                           "Wystąpił problem w trakcie tworzenia indeksu SQL w tabeli \"CENNIK\"." + hint() +
                               " Szczegóły skryptu aktualizującego strukturę tabeli:\r\n" + create}));
  }
}

}  // namespace
}  // namespace sqltest
