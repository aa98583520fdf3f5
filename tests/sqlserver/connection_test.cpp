// The connection text and its masked form, the driver choice, and the
// failures of connect, against a scripted client library.

#include "sqlserver/sqlserver_support.h"

namespace sqltest {
namespace {

const std::string kSecret = "p;w}d{";

class Connection : public SqlTest {};

TEST_F(Connection, ConnectionTexts) {
  struct Case {
    const char* args;  // driver, server, database, user, password
    const char* text;
    const char* safe;
  };
  const Case cases[] = {
      {"'SQL Server', 'PC\\sql', 'varto', '', ''",
       "DBE=ODBCDBE;DRIVER=SQL Server;SERVER=PC\\sql;DATABASE=varto;Regional=no;Integrated Security=True;Trusted_Connection=yes;",
       "DBE=ODBCDBE;DRIVER=SQL Server;SERVER=PC\\sql;DATABASE=varto;Regional=no;Integrated Security=True;Trusted_Connection=yes;"},
      {"'ODBC Driver 17 for SQL Server', 'S', 'db', 'u', 'pw'",
       "DBE=ODBCDBE;DRIVER=ODBC Driver 17 for SQL Server;SERVER=S;DATABASE=db;Regional=no;UID=u;PWD=pw;",
       "DBE=ODBCDBE;DRIVER=ODBC Driver 17 for SQL Server;SERVER=S;DATABASE=db;Regional=no;UID=u;PWD=***;"},
      // A user without a password, a password without a user; a blank database is left out.
      {"'SQL Server', 'S', '  ', 'u', ''", "DBE=ODBCDBE;DRIVER=SQL Server;SERVER=S;Regional=no;UID=u;PWD=;",
       "DBE=ODBCDBE;DRIVER=SQL Server;SERVER=S;Regional=no;UID=u;PWD=***;"},
      {"'SQL Server', 'S', '', '', 'pw'", "DBE=ODBCDBE;DRIVER=SQL Server;SERVER=S;Regional=no;UID=;PWD=pw;",
       "DBE=ODBCDBE;DRIVER=SQL Server;SERVER=S;Regional=no;UID=;PWD=***;"},
      // Values holding ";", "{" or "}" go between braces, "}" doubled: no value adds a key.
      {"'SQL Server', 'S', 'a;b', 'x}y', 'p;w}d{'",
       "DBE=ODBCDBE;DRIVER=SQL Server;SERVER=S;DATABASE={a;b};Regional=no;UID={x}}y};PWD={p;w}}d{};",
       "DBE=ODBCDBE;DRIVER=SQL Server;SERVER=S;DATABASE={a;b};Regional=no;UID={x}}y};PWD=***;"},
      {"'SQL Server', 'S;UID=sa', '{d}', 'u', 'p'",
       "DBE=ODBCDBE;DRIVER=SQL Server;SERVER={S;UID=sa};DATABASE={{d}}};Regional=no;UID=u;PWD=p;",
       "DBE=ODBCDBE;DRIVER=SQL Server;SERVER={S;UID=sa};DATABASE={{d}}};Regional=no;UID=u;PWD=***;"},
  };
  for (const Case& c : cases) {
    manager(std::string("SqlManager():new(") + c.args + ")");
    hooks_.clear();
    // Compared without printing: the full text holds the password.
    EXPECT_TRUE(show("oM:connectionString") == c.text) << c.args;
    EXPECT_EQ(traces(), std::vector<std::string>{std::string("ConnectionString=\"") + c.safe + "\""}) << c.args;
    hooks_.clear();
    EXPECT_EQ(show("oM:connectionStringSafe"), c.safe) << c.args;
    EXPECT_TRUE(traces().empty());
  }
}

TEST_F(Connection, AnUnsupportedDriverRaises) {
  manager("SqlManager():new('ODBC Driver 18 for SQL Server', 'S', 'D', 'U', 'P')");
  EXPECT_EQ(failure("oM:connectionString"), "SQL Manager found unsupported ODBC driver: ODBC Driver 18 for SQL Server");
  ev("ERRORBLOCK({|e| NIL})");
  EXPECT_EQ(show("{oM:connectionString, oM:connectionStringSafe}"), "{DBE=ODBCDBE;, DBE=ODBCDBE;}");
  // Installed under that name, it passes the driver check and fails in the text.
  lk::setErrorBlock(lk::initialErrorBlock());
  client().drivers = {"ODBC Driver 18 for SQL Server"};
  ev("oM:aTable := {'KLIENT'}");
  EXPECT_NE(failure("oM:connect(.T.)").find("unsupported ODBC driver"), std::string::npos);
}

TEST_F(Connection, TheDriverChoice) {
  struct Case {
    const char* configured;
    std::vector<std::string> installed;
    const char* chosen;  // "" when none
  };
  const Case cases[] = {
      {"SQL Server", {"SQL Server", "ODBC Driver 17 for SQL Server"}, "SQL Server"},
      // Exact names only; the old driver is never a fallback.
      {"odbc driver 17 for sql server", {"ODBC Driver 17 for SQL Server"}, "ODBC Driver 17 for SQL Server"},
      {"SQL Server Native Client 10.0", {"SQL Server Native Client 11.0", "ODBC Driver 13 for SQL Server"},
       "ODBC Driver 13 for SQL Server"},
      {"ODBC Driver 11 for SQL Server", {"SQL Server", "SQLite3"}, ""},
  };
  for (const Case& c : cases) {
    client() = Client();
    client().drivers = c.installed;
    manager(std::string("SqlManager():new('") + c.configured + "', 'S', 'D', 'U', '" + kSecret + "', {'KLIENT'})");
    Value answer = ev("oM:connect(.T.)");
    if (*c.chosen) {
      EXPECT_TRUE(answer.isNil()) << c.configured;
      EXPECT_EQ(show("oM:cDriver"), c.chosen);
      EXPECT_TRUE(ev("oM:isConnected()").logicOr(false));
      EXPECT_EQ(client().sessionCalls,
                (std::vector<std::string>{"#0:setProperty(65556, .T.)", "#0:setProperty(65547, .F.)"}));
    } else {
      EXPECT_EQ(lk::text::cp852ToUtf8(answer.strOr("")), std::string("Nie odnaleziono sterownika ODBC \"") + c.configured + "\"");
      EXPECT_EQ(show("oM:oSession"), "NIL");
      EXPECT_TRUE(client().sessions.empty());
    }
  }
  // Connected: the next connect asks for nothing.
  client() = Client();
  manager("SqlManager():new('ODBC Driver 17 for SQL Server', 'S', 'D', 'U', '', {'KLIENT'})");
  ev("oM:connect()");
  ev("oM:connect()");
  EXPECT_EQ(client().driverLists, 1);
  EXPECT_EQ(client().sessions.size(), 1u);
  EXPECT_FALSE(anyTraceHolds(kSecret));
}

TEST_F(Connection, NotConfiguredDoesNothing) {
  for (const char* made : {"SqlManager():new('', 'S', 'D', 'U', 'P', {'KLIENT'})",
                           "SqlManager():new('SQL Server', 'S', 'D', 'U', 'P', {})"}) {
    manager(made);
    EXPECT_EQ(show("oM:connect(.T.)"), "NIL");
    EXPECT_EQ(show("oM:oSession"), "NIL");
  }
  EXPECT_EQ(client().driverLists, 0);
}

TEST_F(Connection, FailureTextsHoldOnlyTheMaskedText) {
  client().connects = false;
  const std::string safe = "DBE=ODBCDBE;DRIVER=ODBC Driver 17 for SQL Server;SERVER=SRV\\INST;DATABASE=baza;Regional=no;UID=user;PWD=***;";
  const std::string hint =
      ".\r\n\r\nSprawdź:\r\n1. Czy czy usługa serwera SQL jest włączona.\r\n2. Czy połączenie do serwera SQL jest możliwe "
      "(spróbuj wyłączyć zaporę sieciową na serwerze w celu zdiagnozowania tego problemu).\r\n3. Czy podany użytkownik "
      "i hasło jest prawidłowe.";
  const std::string login = "Login failed for user 'user'.";
  const std::string cases[][2] = {
      {login, "Wystąpił błąd w trakcie łączenia do bazy danych SQL baza@SRV\\INST \"" + login +
                  "\" używając ciągu połączenia \"" + safe + "\"" + hint},
      {"", "Wystąpił błąd w trakcie łączenia do bazy danych SQL baza@SRV\\INST \"Brak komunikatu błędu\" używając "
           "ciągu połączenia \"" + safe + "\"" + hint},
      {"DatabaseEngine not loaded/available",
       "Biblioteka bazy danych ODBC nie mogła być załadowana. Przeinstaluj oprogramowanie lub skontaktuj się z "
       "producentem oprogramowania."},
  };
  for (const auto& [message, want] : cases) {
    client().lastMessage = message;
    configured(kSecret);
    std::string got = lk::text::cp852ToUtf8(ev("oM:connect(.T.)").strOr(""));
    EXPECT_EQ(got, want);
    EXPECT_TRUE(got.find(kSecret) == std::string::npos);
    // The unconnected session stays; the next connect makes a new one.
    EXPECT_EQ(show("oM:oSession:className()"), "DACSESSION");
    EXPECT_FALSE(ev("oM:isConnected()").logicOr(true));
  }
  ev("oM:connect(.T.)");
  EXPECT_EQ(client().sessions.size(), 4u);
  // What the session was given holds the password; what was traced does not.
  EXPECT_NE(client().sessionTexts.back().find("PWD={p;w}}d{};"), std::string::npos);
  // The session is given its text in ANSI, as every text bound for SQL Server.
  configured("hasło");
  ev("oM:connect(.T.)");
  EXPECT_TRUE(client().sessionTexts.back().find(lk::text::utf8ToAnsi("PWD=hasło;")) != std::string::npos);
  EXPECT_FALSE(anyTraceHolds(kSecret));
  EXPECT_TRUE(traced("ConnectionString=\"" + safe + "\""));
}

TEST_F(Connection, ANonSilentFailureIsTheCriticalErrorAndQuits) {
  client().connects = false;
  client().lastMessage = "timeout";
  configured(kSecret);
  // An error block that returns lets the critical error go on to the quit.
  ev("ERRORBLOCK({|e| M->cOpis := e:description, NIL})");
  EXPECT_EQ(show("oM:connect()"), "NIL");
  std::string error = show("M->cOpis");
  EXPECT_NE(error.find("\"timeout\" używając ciągu połączenia"), std::string::npos) << error;
  EXPECT_TRUE(error.find(kSecret) == std::string::npos);
  EXPECT_EQ(quits(), std::vector<int>{1});
  // No driver at all: the not-found text, the same way.
  client().drivers = {};
  ev("oM:connect()");
  EXPECT_EQ(show("M->cOpis"), "Nie odnaleziono sterownika ODBC \"ODBC Driver 17 for SQL Server\"");
  EXPECT_EQ(quits(), (std::vector<int>{1, 1}));
  lk::setErrorBlock(lk::initialErrorBlock());
  // With the runtime's own block the error ends the call.
  EXPECT_EQ(failure("oM:connect()"), "Nie odnaleziono sterownika ODBC \"ODBC Driver 17 for SQL Server\"");
  lk::memvar::releasePublic("cOpis");
}

TEST_F(Connection, Disconnect) {
  configured();
  EXPECT_EQ(show("oM:disconnect()"), "NIL");
  EXPECT_EQ(show("oM:oSession"), "NIL");
  ev("oM:connect()");
  ev("oM:disconnect()");
  EXPECT_EQ(show("{oM:oSession, oM:isConnected()}"), "{NIL, .F.}");
  EXPECT_EQ(client().sessionCalls.back(), "#0:disconnect()");
  // A session that lost its connection is dropped without being asked.
  ev("oM:connect()");
  loseSession(1);
  ev("oM:disconnect()");
  EXPECT_EQ(client().sessionCalls.back(), "#1:setProperty(65547, .F.)");
  EXPECT_EQ(show("oM:oSession"), "NIL");
}

}  // namespace
}  // namespace sqltest
