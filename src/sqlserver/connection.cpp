// The session: the connection text, the driver check and the connect itself.

#include <array>

#include "desktop/messages.h"
#include "host/functions/functions.h"
#include "host/text/text.h"
#include "host/value/compare.h"
#include "sqlserver/manager.h"

using namespace lk::literals;

namespace lk::sqlserver {
namespace {

// Builds an ODBC connection text from the manager's settings, opens a DAC session with it and
// keeps that session in the manager's kSession member, where the connected test and the disconnect
// find it. connect first settles on an installed driver, writing a replacement back to kDriver,
// because connectionString reads the driver from there and raises an error for a name outside this
// list. Failures come back as text to a silent caller and go to the critical error otherwise.
constexpr std::array<std::string_view, 6> kSupported = {
    "SQL Server", "SQL Server Native Client 10.0", "SQL Server Native Client 11.0",
    "ODBC Driver 11 for SQL Server", "ODBC Driver 13 for SQL Server", "ODBC Driver 17 for SQL Server"};
// Tried from first to last, so the order is the preference. Each name must also be in kSupported,
// or connectionString would refuse the driver just chosen. The plain "SQL Server" driver is used
// only when configured.
constexpr std::array<std::string_view, 5> kFallback = {
    "ODBC Driver 17 for SQL Server", "ODBC Driver 13 for SQL Server", "ODBC Driver 11 for SQL Server",
    "SQL Server Native Client 11.0", "SQL Server Native Client 10.0"};

bool blank(const std::string& s) { return text::trim(s).empty(); }

// A value as the driver manager reads it: one that holds a character with a
// meaning in the text (";", "{", "}") goes between braces, each "}" doubled,
// so it can end no key and begin none.
std::string keyValue(const std::string& v) {
  // Example: a}b;c becomes {a}}b;c}, while a value without these three characters passes
  // unchanged.
  if (v.find_first_of(";{}") == std::string::npos) return v;
  std::string out = "{";
  for (char c : v) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

// The driver's name is the first item of each row and must match exactly, case included. An answer
// that is no array counts as no drivers, which ends connect with the driver-not-found text.
bool installed(const Value& drivers, std::string_view name) {
  if (!drivers.isArray()) return false;
  for (const Value& row : drivers.arr()->items) {
    if (!row.isArray() || row.arr()->items.empty()) continue;
    const Value& first = row.arr()->items.front();
    if (first.isChar() && first.str() == name) return true;
  }
  return false;
}

// A failed connect: the text for a silent caller, the critical error otherwise.
Value failed(const std::string& text852, bool silent) {
  if (silent) return Value(text852);
  std::vector<Value> v{Value(text852)};
  desktop::BLADKRYTYCZNY(Args(v));
  return {};
}

}  // namespace

// The object test comes first because the member holds NIL after a disconnect; an answer that is
// not logical counts as not connected.
bool sessionConnected(const Value& session) {
  return session.isObject() && send(session, "isConnected").logicOr(false);
}

// With safe the password is written as ***, with traced the text also goes to the trace.
std::string connectionString(Manager& m, bool safe, bool traced) {
  std::string out = "DBE=ODBCDBE;";
  std::string driver = m.text(kDriver);
  bool supported = false;
  for (std::string_view s : kSupported) supported = supported || driver == s;
  if (!supported) {
    raiseText("SQL Manager found unsupported ODBC driver: " + driver);
    return out;
  }
  std::string database = m.text(kDatabase), user = m.text(kUser), password = m.text(kPassword);
  out += "DRIVER=" + keyValue(driver) + ";SERVER=" + keyValue(m.text(kServer)) + ";";
  if (!blank(database)) out += "DATABASE=" + keyValue(database) + ";";
  out += "Regional=no;";
  // Windows sign-on needs both to be blank; a user without a password still goes out as UID with
  // an empty PWD.
  if (blank(user) && blank(password))
    out += "Integrated Security=True;Trusted_Connection=yes;";
  else
    out += "UID=" + keyValue(user) + ";PWD=" + (safe ? std::string("***") : keyValue(password)) + ";";
  // The trace gets the masked form even when the caller needs the real password; passing false for
  // traced ends the recursion after one level.
  if (traced) trace("ConnectionString=\"" + (safe ? out : connectionString(m, true, false)) + "\"");
  return out;
}

bool isConnected(Manager& m) { return sessionConnected(m.member(kSession)); }

// NIL does not prove a connection: it also comes back when SQL is not configured and after a
// failure that was not silent. Ask isConnected for the outcome.
Value connect(Manager& m, bool silent) {
  if (!isSQLConfigured(m)) return {};
  // Inside a transaction a new session would run the statements outside it:
  // a lost one is reported (never as the critical error), and nothing is opened.
  if (m.inTransaction) {
    if (!transactionLost(m)) return {};
    if (silent) return Value(lostTransactionText());
    raiseText(lostTransactionText());
    return {};
  }
  if (isConnected(m)) return {};
  Value drivers = send(send(callFunction("ODBCMANAGER"), "new"), "getDrivers");
  std::string configured = m.text(kDriver);
  if (!installed(drivers, configured)) {
    const std::string_view* chosen = nullptr;
    for (const std::string_view& name : kFallback) {
      if (installed(drivers, name)) {
        chosen = &name;
        break;
      }
    }
    if (!chosen) return failed("Nie odnaleziono sterownika ODBC \"" + configured + "\"", silent);
    // The replacement stays in the manager, so later connects start from it.
    m.member(kDriver) = Value(std::string(*chosen));
  }
  std::string text = connectionString(m, false, true);
  // Like every text on its way to SQL Server, the connection text goes in ANSI.
  Value session = send(callFunction("DACSESSION"), "new", {Value(text::cp852ToAnsi(text))});
  // Stored before the test, so a failed session stays in the member; isConnected answers false for
  // it and the next connect replaces it.
  m.member(kSession) = session;
  if (!sessionConnected(session)) {
    Value last = send(session, "getLastMessage");
    std::string message = last.isChar() ? last.str() : std::string();
    if (message == "DatabaseEngine not loaded/available")
      return failed(std::string("Biblioteka bazy danych ODBC nie mogła być załadowana. Przeinstaluj "
                                "oprogramowanie lub skontaktuj się z producentem oprogramowania."_852),
                    silent);
    if (message.empty()) message = std::string("Brak komunikatu błędu"_852);
    std::string crlf = "\r\n";
    // The text is built again in masked form, since this message is shown or returned.
    std::string t = std::string("Wystąpił błąd w trakcie łączenia do bazy danych SQL "_852) + m.text(kDatabase) +
                    "@" + m.text(kServer) + " \"" + message + std::string("\" używając ciągu połączenia \""_852) +
                    connectionString(m, true, false) + "\"." + crlf + crlf + std::string("Sprawdź:"_852) + crlf +
                    std::string("1. Czy czy usługa serwera SQL jest włączona."_852) + crlf +
                    std::string("2. Czy połączenie do serwera SQL jest możliwe (spróbuj wyłączyć zaporę sieciową "
                                "na serwerze w celu zdiagnozowania tego problemu)."_852) +
                    crlf + std::string("3. Czy podany użytkownik i hasło jest prawidłowe."_852);
    return failed(t, silent);
  }
  // These belong to the session object, so each newly opened session has to get them again.
  send(session, "setProperty", {Value(65556), Value(true)});
  send(session, "setProperty", {Value(65547), Value(false)});
  return {};
}

Value disconnect(Manager& m) {
  if (isConnected(m)) send(m.member(kSession), "disconnect");
  // Cleared even when the session was already dead, so no stale object remains.
  m.member(kSession) = Value();
  return {};
}

}  // namespace lk::sqlserver
