// The settings file SqlDb.xml on real files: defaults, reading, writing, the
// password sealed at rest, a second process reading it, and damaged input.

#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>

#include "sqlserver/sqlserver_support.h"

namespace sqltest {
namespace {

// A settings file with the seven attributes and the table names.
std::string sqlDb(const std::string& driver, const std::vector<std::string>& tables, const std::string& password = "",
                  const std::string& paging = "true", const std::string& minSeek = "0") {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SqlDb server=\"PC\\sql\" database=\"db\" driver=\"" +
                  driver + "\" user=\"u\" password=\"" + password + "\" paging=\"" + paging + "\" minSeek=\"" +
                  minSeek + "\">\n <Tables>\n";
  for (const std::string& t : tables) x += "  <Table name=\"" + t + "\"/>\n";
  return x + " </Tables>\n</SqlDb>\n";
}

unsigned modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0u;
}

// The password of these tests: it must never be shown, so no assertion prints it.
const std::string kSecret = "Tajne;haslo}1";

class Settings : public SqlTest {
 protected:
  // A manager's members shown in one line, the password left out.
  std::string members() {
    return show("{oM:cDriver, oM:cServer, oM:cDatabase, oM:cUser, oM:lPaging, oM:nMinSeek, oM:aTable}");
  }
  bool passwordIs(const std::string& p) { return ev("oM:cPassword").strOr("?") == p; }
};

TEST_F(Settings, DefaultsWithoutAFile) {
  manager();
  std::string net = show("NETNAME()");
  EXPECT_EQ(members(), "{, " + net + "\\sqlexpress, varto, varto, .T., 0, {}}");
  EXPECT_EQ(show("{oM:cPassword, oM:isSQLConfigured(), oM:oSession, oM:forceSQL, oM:forceDBF, "
                 "oM:onlyGetCountOnRequery, oM:ignoreCountOnRequery}"),
            "{, .F., NIL, .F., .F., .F., .F.}");
  // Hidden members answer no message.
  for (const char* hidden : {"oM:cFile", "oM:nLastCountOnRequery", "oM:cCollation", "oM:InjectCompanyId('SELECT 1')"})
    EXPECT_NE(failure(hidden), "") << hidden;
  EXPECT_EQ(show("{SqlManager():allTables[1], SqlManager():allTables[21], Len(SqlManager():allTables)}"),
            "{KLIENT, ZDARZEN, 21}");
}

TEST_F(Settings, ReadingTheFile) {
  struct Case {
    std::string file;
    std::string made;  // how the manager is made
    std::string want;  // its members afterwards
  };
  const std::string all = show("SqlManager():allTables");
  const Case cases[] = {
      // A driver: the file's list is never used, all 21 tables go to SQL Server.
      {sqlDb("SQL Server", {"KLIENT"}), "SqlManager():new()", "{SQL Server, PC\\sql, db, u, .T., 0, " + all + "}"},
      // No driver: the names, upper-cased; not configured.
      {sqlDb("", {"klient", "towar"}), "SqlManager():new()", "{, PC\\sql, db, u, .T., 0, {KLIENT, TOWAR}}"},
      // NIL as the driver still reads the file over the server given.
      {sqlDb("", {}), "SqlManager():new(NIL, 'MOJ')", "{, PC\\sql, db, u, .T., 0, {}}"},
      // An empty driver reads nothing.
      {sqlDb("SQL Server", {}), "SqlManager():new('', 'MOJ')", "{, MOJ, varto, varto, .T., 0, {}}"},
      // Only "true" exactly is true; minSeek's leading blanks are ignored.
      {sqlDb("", {}, "", "True", " 5"), "SqlManager():new()", "{, PC\\sql, db, u, .F., 5, {}}"},
  };
  for (const Case& c : cases) {
    settings(c.file);
    manager(c.made);
    EXPECT_EQ(members(), c.want) << c.made << "\n" << c.file;
  }
  settings(sqlDb("SQL Server", {"KLIENT"}));
  manager();
  ev("oM:aTable[1] := 'X'");
  EXPECT_EQ(show("SqlManager():allTables[1]"), "KLIENT");
  EXPECT_TRUE(ev("oM:isSQLConfigured()").logicOr(false));
}

TEST_F(Settings, AFileIsNotReadForACompanyOrWithoutTheCoreFolder) {
  settings(sqlDb("SQL Server", {"KLIENT"}));
  ev("M->gFirma := 'F01'");
  manager();
  EXPECT_EQ(show("oM:cDriver"), "");
  ev("M->gFirma := '   '");  // an empty company text does not stop it
  manager();
  EXPECT_EQ(show("oM:cDriver"), "SQL Server");
  lk::memvar::releasePublic("gFirma");
  lk::memvar::releasePublic("KatalogRdzenia");
  manager();
  EXPECT_EQ(show("oM:cDriver"), "");
}

TEST_F(Settings, LoadAppendsAndSaveWritesEachNameOnce) {
  settings(sqlDb("", {"KLIENT", "TOWAR"}));
  manager();
  ev("oM:load()");
  EXPECT_EQ(show("oM:aTable"), "{KLIENT, TOWAR, KLIENT, TOWAR}");
  ev("oM:cDriver := 'SQL Server'");
  ev("oM:save()");
  EXPECT_EQ(show("oM:aTable"), "{KLIENT, TOWAR}");
  std::string xml = readText(settingsFile());
  EXPECT_NE(xml.find("name=\"TOWAR\""), std::string::npos) << xml;
  EXPECT_EQ(xml.find("name=\"TOWAR\""), xml.rfind("name=\"TOWAR\"")) << xml;
  // The attributes in their order, the paging switch and the number as text.
  EXPECT_NE(xml.find("<SqlDb server=\"PC\\sql\" database=\"db\" driver=\"SQL Server\" user=\"u\" password=\"\" "
                     "paging=\"true\" minSeek=\"0\">"),
            std::string::npos)
      << xml;
}

TEST_F(Settings, WithoutADriverSaveWritesNoTables) {
  settings(sqlDb("", {"klient", "towar"}));
  manager();
  ev("oM:save()");
  EXPECT_EQ(show("oM:aTable"), "{}");
  std::string xml = readText(settingsFile());
  EXPECT_EQ(xml.find("<Table "), std::string::npos) << xml;
  EXPECT_NE(xml.find("Tables"), std::string::npos) << xml;
}

TEST_F(Settings, SaveWithoutAFileReadGoesToTheSettingsPath) {
  manager("SqlManager():new('SQL Server', 'S', 'D', 'U', '', {'KLIENT', 'KLIENT'}, .F., 3)");
  ev("oM:save()");
  manager();
  EXPECT_EQ(members(), "{SQL Server, S, D, U, .F., 3, " + show("SqlManager():allTables") + "}");
  // A target given: that file.
  ev("oM:save(" + q(dir_ / "kopia.xml") + ")");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "kopia.xml"));
}

TEST_F(Settings, ServiceNameOfTheInstance) {
  const std::pair<const char*, const char*> cases[] = {
      {"PC\\sqlexpress", "MSSQL$sqlexpress"}, {"PC", "MSSQLSERVER"}, {"PC\\A\\B", "MSSQL$A\\B"}, {"", "MSSQLSERVER"}};
  for (const auto& [server, service] : cases) {
    manager(std::string("SqlManager():new('', '") + server + "')");
    EXPECT_EQ(show("oM:cInstance"), service) << server;
  }
}

TEST_F(Settings, ConfiguredOnTheLocalServer) {
  const std::string file = dir_ / "Rdzen/Serwer/Ustawienia/SqlDb.xml";
  EXPECT_FALSE(ev("SqlManager():isSQLConfiguredOnLocalServer()").logicOr(true));
  const std::pair<std::string, bool> cases[] = {
      {sqlDb("", {"KLIENT"}), false}, {sqlDb("SQL Server", {}), false}, {sqlDb("SQL Server", {""}), true}};
  for (const auto& [xml, want] : cases) {
    writeText(file, xml);
    EXPECT_EQ(ev("SqlManager():isSQLConfiguredOnLocalServer()").logicOr(!want), want) << xml;
  }
  writeText(file, "<SqlDb");
  EXPECT_NE(failure("SqlManager():isSQLConfiguredOnLocalServer()"), "");
}

TEST_F(Settings, APasswordIsSealedAtRestAndASecondProcessReadsIt) {
  // A private settings file: the key made for it is just as private.
  writeText(settingsFile(), sqlDb("SQL Server", {}));
  ::chmod(settingsFile().c_str(), 0640);
  manager();
  lk::assignMember(ev("oM"), "cPassword", Value(kSecret));
  ev("oM:save()");
  std::string xml = readText(settingsFile());
  EXPECT_TRUE(xml.find(kSecret) == std::string::npos) << "the file holds the password in the clear";
  EXPECT_TRUE(xml.find("Tajne") == std::string::npos);
  EXPECT_NE(xml.find("password=\"aes256gcm:"), std::string::npos);
  EXPECT_EQ(modeOf(settingsFile()), 0640u);
  EXPECT_EQ(modeOf(keyFile()), 0640u);
  EXPECT_TRUE(readText(keyFile()).find(kSecret) == std::string::npos);

  manager();
  EXPECT_TRUE(passwordIs(kSecret));

  // Another process with the same settings folder recovers it.
  // The password goes to it in its environment, never on a command line it could echo.
  ::setenv("LK_TEST_SQL_PASSWORD", kSecret.c_str(), 1);
  std::string command = "LK_SETTINGS_FOLDER='" + settingsFolder() + "' LK_PROGRAM_FOLDER='" + dir_.path() +
                        "' LK_TRACE= '" LK_LKHOST "' eval \"SqlManager():new():cPassword == GETENV('LK_TEST_SQL_PASSWORD')\" 2>&1";
  FILE* child = ::popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, child)) out.append(buf, n);
  EXPECT_EQ(::pclose(child), 0);
  ::unsetenv("LK_TEST_SQL_PASSWORD");
  EXPECT_EQ(out, ".T.\n");
  EXPECT_FALSE(anyTraceHolds(kSecret));
}

TEST_F(Settings, AClearPasswordIsReadAndSealedOnTheNextSave) {
  settings(sqlDb("SQL Server", {}, "jawne"));
  manager();
  EXPECT_TRUE(passwordIs("jawne"));
  EXPECT_FALSE(std::filesystem::exists(keyFile()));
  ev("oM:save()");
  EXPECT_TRUE(readText(settingsFile()).find("jawne") == std::string::npos);
  // A new settings file: the key takes the permissions the file was given.
  EXPECT_EQ(modeOf(keyFile()), modeOf(settingsFile()));
  manager();
  EXPECT_TRUE(passwordIs("jawne"));
  // An empty password needs no key and writes none.
  std::filesystem::remove(keyFile());
  ev("oM:cPassword := ''");
  ev("oM:save()");
  EXPECT_FALSE(std::filesystem::exists(keyFile()));
}

TEST_F(Settings, AWrongMissingOrDamagedKeyIsAClearErrorAndChangesNothing) {
  manager("SqlManager():new('SQL Server', 'S', 'D', 'U', '" + kSecret + "')");
  ev("oM:save(" + q(settingsFile()) + ")");
  const std::string goodKey = readText(keyFile());
  struct Case {
    std::string key;  // "" removes the file
    const char* says;
  };
  const Case cases[] = {
      {"", "Brak pliku klucza hasła SQL"},
      {std::string(64, '0') + "\n", "nie pasuje do klucza"},
      {"not a key\n", "jest uszkodzony"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(keyFile());
    if (!c.key.empty()) writeText(keyFile(), c.key);
    manager("SqlManager():new('', 'BEFORE')");
    std::string error = failure("oM:load()");
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_TRUE(error.find(kSecret) == std::string::npos);
    EXPECT_EQ(show("{oM:cServer, oM:cDriver, oM:cPassword}"), "{BEFORE, , }");
    // A save with a damaged key writes nothing.
    if (c.key == "not a key\n") {
      std::string before = readText(settingsFile());
      ev("oM:cPassword := 'nowe'");
      EXPECT_NE(failure("oM:save()"), "");
      EXPECT_EQ(readText(settingsFile()), before);
    }
  }
  writeText(keyFile(), goodKey);
  manager();
  EXPECT_TRUE(passwordIs(kSecret));
  EXPECT_FALSE(anyTraceHolds(kSecret));
}

TEST_F(Settings, TheKeyFileIsASetting) {
  const std::string elsewhere = dir_ / "klucze/sql.key";
  std::filesystem::create_directories(dir_ / "klucze");
  ::setenv("LK_SQLDB_KEY", elsewhere.c_str(), 1);
  manager("SqlManager():new('SQL Server', 'S', 'D', 'U', 'x')");
  ev("oM:save(" + q(settingsFile()) + ")");
  manager();
  bool read = passwordIs("x");
  ::unsetenv("LK_SQLDB_KEY");
  EXPECT_TRUE(read);
  EXPECT_TRUE(std::filesystem::exists(elsewhere));
  EXPECT_FALSE(std::filesystem::exists(keyFile()));
}

TEST_F(Settings, DamagedFilesAndWrongArgumentsAreClearErrorsThatChangeNothing) {
  for (const std::string& xml : {std::string("<SqlDb driver=\"SQL Server\""), std::string("<Inne/>")}) {
    settings(xml);
    manager("SqlManager():new('', 'BEFORE')");
    std::string error = failure("oM:load()");
    EXPECT_NE(error.find("SqlDb.xml"), std::string::npos) << error;
    EXPECT_EQ(show("{oM:cServer, oM:cDriver}"), "{BEFORE, }");
    EXPECT_NE(failure("SqlManager():new()"), "");
  }
  std::filesystem::remove(settingsFile());
  manager("SqlManager():new('', 'BEFORE')");
  for (const char* bad : {"oM:init(5)", "oM:init(NIL, {})", "oM:init('', NIL, NIL, NIL, 7)", "oM:init('', NIL, NIL, NIL, NIL, 'KLIENT')",
                          "oM:init('', NIL, NIL, NIL, NIL, NIL, 'T')", "oM:init('', NIL, NIL, NIL, NIL, NIL, NIL, '5')",
                          "oM:save(5)", "oM:connect(1)"}) {
    EXPECT_NE(failure(bad), "") << bad;
    EXPECT_EQ(show("oM:cServer"), "BEFORE") << bad;
  }
}

}  // namespace
}  // namespace sqltest
