// The real connection: unixODBC handles, texts in the driver's width, values
// fetched into runtime form.

#include <dlfcn.h>
#include <link.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/date/date.h"
#include "host/sql/internal.h"
#include "host/text/text.h"

namespace lk::sql {

// Connects through the ODBC driver manager, runs statements and turns what they return into
// ResultSet values. OdbcConnection::run binds the parameters into storage that outlives the
// execution, executes the text, then describes the columns of each result and fetches its rows
// value by value. Whether text travels by the wide or the narrow calls is settled once, after
// connecting, and kept in wide_. A failing statement throws SqlError, while a failed connect only
// fills in a message and leaves an unconnected object. Text changes between the runtime's code
// pages and Unicode on the way in and out.
static_assert(kSqlBigInt == SQL_BIGINT && kSqlWLongVarChar == SQL_WLONGVARCHAR &&
              kSqlTypeTimestamp == SQL_TYPE_TIMESTAMP && kSqlBit == SQL_BIT && kSqlNumeric == SQL_NUMERIC &&
              kSqlGuid == SQL_GUID && kSqlLongVarChar == SQL_LONGVARCHAR);
// The casts between char16_t and SQLWCHAR buffers depend on this; a build with a 4-byte SQLWCHAR
// must not compile.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));

// --- UTF-16, as the wide calls take it.
std::u16string utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // Enough for any input: no sequence gives more UTF-16 units than it has bytes.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t n;
    if (c < 0x80)
      cp = c, n = 1;
    else if ((c >> 5) == 6)
      cp = c & 0x1F, n = 2;
    else if ((c >> 4) == 14)
      cp = c & 0x0F, n = 3;
    else if ((c >> 3) == 30)
      cp = c & 0x07, n = 4;
    else
      cp = U'?', n = 1;
    for (size_t k = 1; k < n && cp != U'?'; ++k) {
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
        cp = U'?', n = 1;
      else
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    // A broken sequence sets n back to 1, so only its first byte is dropped and decoding resumes
    // at the next: bytes C3 41 give "?A".
    i += n;
    if (cp >= 0x10000) {
      // Past the 16-bit range a character takes a surrogate pair: U+1F600 less 0x10000 is 0xF600,
      // whose upper bits give D83D and lower ten bits DE00.
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

std::string utf16ToUtf8(const char16_t* p, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = p[i];
    // A high surrogate followed by a low one is joined into one character; the ++i in the next
    // line consumes the second unit, so the loop does not see it again.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (p[++i] - 0xDC00);
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      // Two bytes carry up to 11 bits: U+0105 gives C4 from its upper bits and 85 from its lower
      // six.
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

namespace {

// ODBC takes non-const pointers even for input text, hence the reference to a string that can be
// modified. The pointer holds only while that string is neither resized nor destroyed.
SQLWCHAR* wide(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }
SQLCHAR* narrow(std::string& s) { return reinterpret_cast<SQLCHAR*>(s.data()); }

// One environment for the whole process, made on first use; initialising a local static is
// thread-safe. A failure is kept as the null handle, so it is not tried again and callers must
// test for it.
SQLHENV environment() {
  static SQLHENV env = [] {
    SQLHENV e = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e))) return SQLHENV(SQL_NULL_HENV);
    // The version has to be set before a connection handle is allocated from the environment.
    SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return e;
  }();
  return env;
}

// One diagnostic record of a handle; false when there is none.
bool diagnosticRecord(SQLSMALLINT kind, SQLHANDLE h, SQLSMALLINT n, bool wideCalls, SqlError& e) {
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  if (wideCalls) {
    char16_t state[6] = {};
    // 1024 units including the closing NUL, so at most 1023 are kept below. The driver reports the
    // full length even when it cut the message, and a negative length counts as 0.
    std::u16string msg(1024, u'\0');
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(kind, h, n, reinterpret_cast<SQLWCHAR*>(state), &native, wide(msg),
                                      SQLSMALLINT(msg.size()), &len)))
      return false;
    // An SQLSTATE has five characters; the sixth place in the buffer is for the NUL.
    e.state = utf16ToUtf8(state, 5);
    e.message = text::utf8ToCp852(
        utf16ToUtf8(msg.data(), std::min<size_t>(size_t(std::max<SQLSMALLINT>(len, 0)), msg.size() - 1)));
  } else {
    char state[6] = {};
    std::string msg(1024, '\0');
    if (!SQL_SUCCEEDED(SQLGetDiagRec(kind, h, n, reinterpret_cast<SQLCHAR*>(state), &native, narrow(msg),
                                     SQLSMALLINT(msg.size()), &len)))
      return false;
    e.state.assign(state, 5);
    msg.resize(std::min<size_t>(size_t(std::max<SQLSMALLINT>(len, 0)), msg.size() - 1));
    e.message = text::utf8ToCp852(msg);
  }
  e.native = int(native);
  return true;
}

// The failure a handle reports: its first record that is not a warning
// (class 01), else its first record.
SqlError diagnostic(SQLSMALLINT kind, SQLHANDLE h, bool wideCalls) {
  // With records 01000 and then 42S02 the second is returned; with warnings alone, the first of
  // them. Numbers start at 1, and the limit of 20 ends the search on a handle that keeps giving
  // records.
  SqlError first, e;
  bool any = false;
  for (SQLSMALLINT n = 1; n <= 20 && diagnosticRecord(kind, h, n, wideCalls, e); ++n) {
    if (e.state.rfind("01", 0) != 0) return e;
    if (!any) first = e, any = true;
  }
  // Callers throw this result, so it must carry a state even when the handle has no record.
  if (!any) first = {"HY000", 0, "the driver reported a failure without a message"};
  return first;
}

// Whether the driver library that unixODBC loaded has the wide-character
// calls. Without them unixODBC narrows every wide text to one byte a
// character, which loses each letter past Latin-1.
bool driverHasWideCalls(SQLHDBC dbc) {
  char name[512] = {};
  SQLSMALLINT len = 0;
  // Whatever cannot be found out here counts as having the wide calls, here and at the later early
  // returns.
  if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_NAME, name, sizeof name, &len))) return true;
  // A view into the local buffer; the search below ends before name goes out of scope.
  std::string_view driver(name);
  if (size_t slash = driver.rfind('/'); slash != std::string_view::npos) driver = driver.substr(slash + 1);
  struct Search {
    std::string_view driver;
    std::string path;
  } search{driver, {}};
  // Visits each library loaded in the process; the callback returns 1 to stop at the first match
  // and 0 to go on. A driver named "tdsodbc.so" matches a loaded "libtdsodbc.so.0", as the file
  // name only has to contain it.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* p) -> int {
        auto* s = static_cast<Search*>(p);
        std::string_view path = info->dlpi_name ? info->dlpi_name : "";
        std::string_view base = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
        // A driver may name itself without the "lib" prefix or the version.
        if (!s->driver.empty() && !base.empty() &&
            (base == s->driver || base.find(s->driver) != std::string_view::npos)) {
          s->path = std::string(path);
          return 1;
        }
        return 0;
      },
      &search);
  if (search.path.empty()) return true;
  // RTLD_NOLOAD gives a handle only if the library is already loaded, so asking never brings in
  // another copy. The handle still counts as a reference, which dlclose gives back.
  void* h = dlopen(search.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!h) return true;
  bool has = dlsym(h, "SQLExecDirectW") != nullptr;
  dlclose(h);
  return has;
}

// Frees the handle on every way out of run(), including the throws between its allocation and the
// last fetch.
struct Statement {
  SQLHSTMT h = SQL_NULL_HSTMT;
  ~Statement() {
    if (h != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
};

// A parameter's storage, alive until the statement has run.
struct Param {
  // One member per C type that bind() hands over. The driver keeps the addresses and reads them at
  // execution, so a Param must not move or change after binding.
  std::string bytes;
  std::u16string wideText;
  SQLBIGINT integer = 0;
  double real = 0;
  SQL_TIMESTAMP_STRUCT stamp{};
  unsigned char bit = 0;
  // The length in bytes for a text, or SQL_NULL_DATA; the other types are bound without it.
  SQLLEN ind = 0;
};

// A failed connect still gives an object, with connected_ false; run() and the transaction calls
// then throw state 08003.
class OdbcConnection final : public Connection {
 public:
  OdbcConnection(const std::string& ansiConnText, std::string& failure);
  ~OdbcConnection() override { disconnect(); }
  bool connected() const override { return connected_; }
  std::string dbms() const override { return dbms_; }
  std::vector<ResultSet> run(const std::string& ansiSql, const std::vector<Value>& params) override;
  void setAutocommit(bool on) override {
    // ODBC passes integer attributes in the pointer argument itself; SQL_IS_UINTEGER says that it
    // is no address.
    check(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF),
                            SQL_IS_UINTEGER));
  }
  void endTransaction(bool commit) override {
    check(SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK));
  }
  void disconnect() override {
    // A connected handle must be disconnected before it can be freed. After a failed connect only
    // the freeing applies, and a second call finds both done.
    if (connected_) SQLDisconnect(dbc_);
    connected_ = false;
    if (dbc_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = SQL_NULL_HDBC;
  }

 private:
  // The argument is the result of a call already made; without a connection that result is ignored
  // in favour of the plain "not connected" error.
  void check(SQLRETURN rc) {
    if (!connected_) throw SqlError{"08003", 0, "the session is not connected"};
    if (!SQL_SUCCEEDED(rc)) throw diagnostic(SQL_HANDLE_DBC, dbc_, wide_);
  }
  void bind(SQLHSTMT st, std::vector<Param>& store, const std::vector<Value>& params);
  void describe(SQLHSTMT st, int n, ResultSet& rs);
  std::string attribute(SQLHSTMT st, int col, SQLUSMALLINT field);
  Value fetchValue(SQLHSTMT st, int col, const ColumnDesc& c, const rdd::FieldInfo& f);
  bool fetchText(SQLHSTMT st, int col, std::string& out);

  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
  // Stays true until the driver has been examined, which is possible only after connecting.
  bool wide_ = true;
  std::string dbms_;
};

// The connection text without the key that names the runtime's engine.
std::string driverText(const std::string& connText) {
  std::string out;
  size_t i = 0;
  while (i < connText.size()) {
    size_t end = connText.find(';', i);
    if (end == std::string::npos) end = connText.size();
    std::string part = connText.substr(i, end - i);
    // A part without "=" is taken whole as the key, since find then gives npos.
    std::string_view key = text::trim(std::string_view(part).substr(0, part.find('=')));
    // "DBE=ODBCDBE;DSN=x;;UID=u" comes out as "DSN=x;UID=u": the engine key and the empty part go,
    // the other parts stay as written.
    if (upperName(key) != "DBE" && !text::trim(part).empty()) {
      if (!out.empty()) out += ';';
      out += part;
    }
    i = end + 1;
  }
  return out;
}

OdbcConnection::OdbcConnection(const std::string& ansiConnText, std::string& failure) {
  // The two failures here differ: without a handle the message is fixed, while after a refused
  // connect the handle is kept until the diagnostics are read and the destructor frees it.
  SQLHENV env = environment();
  if (env == SQL_NULL_HENV || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc_))) {
    dbc_ = SQL_NULL_HDBC;
    failure = "DatabaseEngine not loaded/available";
    return;
  }
  std::string conn = text::ansiToUtf8(driverText(ansiConnText));
  SQLSMALLINT outLen = 0;
  // The narrow call is used because nothing is known of the driver yet. SQL_DRIVER_NOPROMPT makes
  // an incomplete text fail instead of opening a dialog.
  SQLRETURN rc =
      SQLDriverConnect(dbc_, nullptr, narrow(conn), SQLSMALLINT(conn.size()), nullptr, 0, &outLen, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    // Read narrow as well: wide_ has not been settled at this point.
    failure = diagnostic(SQL_HANDLE_DBC, dbc_, false).text();
    return;
  }
  connected_ = true;
  // Needs the live connection, as the driver is asked for its own library name.
  wide_ = driverHasWideCalls(dbc_);
  char name[256] = {};
  SQLSMALLINT len = 0;
  // ResultArea looks for "SQLite" in this name to choose how a new ID is fetched; when the call
  // fails the name stays empty.
  if (SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_DBMS_NAME, name, sizeof name, &len))) dbms_ = name;
}

void OdbcConnection::bind(SQLHSTMT st, std::vector<Param>& store, const std::vector<Value>& params) {
  // Sized once before the loop: growing it later would move the elements whose addresses are
  // already bound.
  store.resize(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const Value& v = params[i];
    Param& p = store[i];
    SQLUSMALLINT n = SQLUSMALLINT(i + 1);
    SQLRETURN rc;
    // The runtime's empty date has no SQL counterpart and goes as NULL, like nil. Some type must
    // be named even for NULL, so a VARCHAR of 1 is given.
    if (v.isNil() || (v.isDate() && v.date().empty())) {
      p.ind = SQL_NULL_DATA;
      rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0, &p.ind);
    } else if (v.isChar()) {
      if (wide_) {
        p.wideText = utf8ToUtf16(text::cp852ToUtf8(v.str()));
        // In bytes, though the column size beside it is in units: "abc" gives 6 here and 3 there.
        p.ind = SQLLEN(p.wideText.size() * sizeof(char16_t));
        // An empty text still declares size 1, because drivers may refuse a column size of 0; its
        // length of 0 is told by ind. At 4000 units the type is still SQL_WVARCHAR, at 4001 it
        // becomes SQL_WLONGVARCHAR.
        SQLULEN chars = std::max<size_t>(p.wideText.size(), 1);
        rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_WCHAR, chars > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR,
                              chars, 0, wide(p.wideText), p.ind, &p.ind);
      } else {
        p.bytes = text::cp852ToUtf8(v.str());
        p.ind = SQLLEN(p.bytes.size());
        // Counts UTF-8 bytes, not characters, so a letter outside ASCII takes two or more of the
        // 8000.
        SQLULEN chars = std::max<size_t>(p.bytes.size(), 1);
        rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_CHAR, chars > 8000 ? SQL_LONGVARCHAR : SQL_VARCHAR, chars,
                              0, narrow(p.bytes), p.ind, &p.ind);
      }
    } else if (v.isNum()) {
      double d = v.num();
      // Whole numbers go as integers: 3 is bound as BIGINT and 2.5 as DOUBLE. The bound lies just
      // under 2^53, about 9.007e15, up to which a double holds every whole number exactly.
      if (std::floor(d) == d && std::fabs(d) < 9.0e15) {
        p.integer = SQLBIGINT(d);
        rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0, &p.integer, 0, nullptr);
      } else {
        // The value as it stands: a driver's description of the column
        // (SQLite's NUMERIC(10,2) is a double of 0 decimals) must not round it.
        p.real = d;
        rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &p.real, 0, nullptr);
      }
    } else if (v.isDate()) {
      int y, m, d;
      date::toYmd(v.date(), y, m, d);
      // Only the date is filled in; the stamp starts zeroed, so the time is midnight. Size 23 with
      // 3 decimals is the length of "yyyy-mm-dd hh:mm:ss.fff".
      p.stamp.year = SQLSMALLINT(y), p.stamp.month = SQLUSMALLINT(m), p.stamp.day = SQLUSMALLINT(d);
      rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, &p.stamp, 0,
                            nullptr);
    } else if (v.isLogic()) {
      p.bit = v.logic() ? 1 : 0;
      rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 1, 0, &p.bit, 0, nullptr);
    } else {
      // Thrown before anything is executed, so the statement has had no effect; the number in the
      // message counts from 1.
      throw SqlError{"07006", 0, "parameter " + std::to_string(i + 1) + " is of a type no column takes"};
    }
    if (!SQL_SUCCEEDED(rc)) throw diagnostic(SQL_HANDLE_STMT, st, wide_);
  }
}

// A text attribute of a column, or an empty text when the driver does not supply it. For the base
// table that empty text makes ResultArea refuse changes.
std::string OdbcConnection::attribute(SQLHSTMT st, int col, SQLUSMALLINT field) {
  SQLSMALLINT len = 0;
  if (wide_) {
    std::u16string buf(256, u'\0');
    if (!SQL_SUCCEEDED(
            SQLColAttributeW(st, SQLUSMALLINT(col), field, wide(buf), SQLSMALLINT(buf.size() * 2), &len, nullptr)))
      return {};
    // SQLColAttributeW measures in bytes both ways, so the length is halved: 10 bytes are 5 units.
    // It is then capped at 255, as a longer name was cut.
    size_t chars = std::min<size_t>(size_t(std::max<SQLSMALLINT>(len, 0)) / 2, buf.size() - 1);
    return text::utf8ToCp852(utf16ToUtf8(buf.data(), chars));
  }
  std::string buf(512, '\0');
  if (!SQL_SUCCEEDED(
          SQLColAttribute(st, SQLUSMALLINT(col), field, narrow(buf), SQLSMALLINT(buf.size()), &len, nullptr)))
    return {};
  buf.resize(std::min<size_t>(size_t(std::max<SQLSMALLINT>(len, 0)), buf.size() - 1));
  return text::utf8ToCp852(buf);
}

void OdbcConnection::describe(SQLHSTMT st, int n, ResultSet& rs) {
  for (int i = 1; i <= n; ++i) {
    ColumnDesc c;
    SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLRETURN rc;
    if (wide_) {
      std::u16string name(256, u'\0');
      // Unlike SQLColAttributeW, this call counts the name in characters, so neither the buffer
      // size nor nameLen is converted.
      rc = SQLDescribeColW(st, SQLUSMALLINT(i), wide(name), SQLSMALLINT(name.size()), &nameLen, &type, &size, &digits,
                           &nullable);
      c.name =
          text::utf8ToCp852(utf16ToUtf8(name.data(), std::min<size_t>(size_t(std::max<SQLSMALLINT>(nameLen, 0)), 255)));
    } else {
      std::string name(512, '\0');
      rc = SQLDescribeCol(st, SQLUSMALLINT(i), narrow(name), SQLSMALLINT(name.size()), &nameLen, &type, &size, &digits,
                          &nullable);
      name.resize(std::min<size_t>(size_t(std::max<SQLSMALLINT>(nameLen, 0)), 511));
      c.name = text::utf8ToCp852(name);
    }
    if (!SQL_SUCCEEDED(rc)) throw diagnostic(SQL_HANDLE_STMT, st, wide_);
    c.type = type;
    c.size = size;
    c.digits = digits;
    // Where the column really comes from, which may differ from the name shown; write-back builds
    // its statements from these two.
    c.baseTable = attribute(st, i, SQL_DESC_BASE_TABLE_NAME);
    c.baseColumn = attribute(st, i, SQL_DESC_BASE_COLUMN_NAME);
    rs.columns.push_back(std::move(c));
  }
}

// A text column's value in code page 852, read in pieces; false for NULL.
bool OdbcConnection::fetchText(SQLHSTMT st, int col, std::string& out) {
  std::string utf8;
  SQLLEN ind = 0;
  if (wide_) {
    char16_t buf[2048];
    for (;;) {
      // Each call continues where the last one stopped; a piece that did not fit returns
      // SQL_SUCCESS_WITH_INFO, and SQL_SUCCESS marks the last.
      SQLRETURN rc = SQLGetData(st, SQLUSMALLINT(col), SQL_C_WCHAR, buf, sizeof buf, &ind);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) throw diagnostic(SQL_HANDLE_STMT, st, wide_);
      if (ind == SQL_NULL_DATA) return false;
      // One unit of the buffer goes to the NUL, leaving 2047.
      size_t room = sizeof buf / sizeof(char16_t) - 1;
      // ind tells what was left before this call, not what was delivered, so a larger or unknown
      // total means a full buffer. 5000 units arrive as 2047, 2047 and 906.
      size_t got = ind == SQL_NO_TOTAL || size_t(ind) / 2 > room ? room : size_t(ind) / 2;
      utf8 += utf16ToUtf8(buf, got);
      if (rc == SQL_SUCCESS) break;
    }
  } else {
    char buf[4096];
    for (;;) {
      SQLRETURN rc = SQLGetData(st, SQLUSMALLINT(col), SQL_C_CHAR, buf, sizeof buf, &ind);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) throw diagnostic(SQL_HANDLE_STMT, st, wide_);
      // Tested before the length is used, as the null marker is a negative number.
      if (ind == SQL_NULL_DATA) return false;
      size_t room = sizeof buf - 1;
      size_t got = ind == SQL_NO_TOTAL || size_t(ind) > room ? room : size_t(ind);
      // Raw bytes are gathered and converted only after the loop, since a piece of 4095 bytes can
      // end in the middle of a UTF-8 character.
      utf8.append(buf, got);
      if (rc == SQL_SUCCESS) break;
    }
  }
  out = text::utf8ToCp852(utf8);
  return true;
}

Value OdbcConnection::fetchValue(SQLHSTMT st, int col, const ColumnDesc& c, const rdd::FieldInfo& f) {
  SQLLEN ind = 0;
  // Reads the column as one C type and answers false for NULL, which the callers turn into an
  // empty Value. The length 0 passed for numbers and bits is harmless, as ODBC ignores it for
  // fixed-size types.
  auto get = [&](SQLSMALLINT ctype, void* buf, SQLLEN len) {
    SQLRETURN rc = SQLGetData(st, SQLUSMALLINT(col), ctype, buf, len, &ind);
    if (!SQL_SUCCEEDED(rc)) throw diagnostic(SQL_HANDLE_STMT, st, wide_);
    return ind != SQL_NULL_DATA;
  };
  // Follows the type fieldOf chose, so that the value agrees with the field the work area shows;
  // within N the SQL type decides how the number is read.
  switch (f.type) {
    case 'I': {
      SQLBIGINT n = 0;
      return get(SQL_C_SBIGINT, &n, 0) ? Value::number(double(n), 0) : Value();
    }
    case 'N': {
      if (c.type == kSqlNumeric || c.type == kSqlDecimal) {
        // As text: a double would not hold every NUMERIC(19,0).
        char buf[64];
        if (!get(SQL_C_CHAR, buf, sizeof buf)) return Value();
        return Value::number(std::strtod(buf, nullptr), f.dec);
      }
      if (c.type == kSqlInteger || c.type == kSqlSmallInt || c.type == kSqlTinyInt) {
        SQLBIGINT n = 0;
        return get(SQL_C_SBIGINT, &n, 0) ? Value::number(double(n), 0) : Value();
      }
      double d = 0;
      return get(SQL_C_DOUBLE, &d, 0) ? Value::number(d, f.dec) : Value();
    }
    case 'D': {
      SQL_TIMESTAMP_STRUCT ts{};
      if (!get(SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts)) return Value();
      // The time of day is dropped: 17:30 on a given day reads as that day.
      return Value(date::fromYmd(ts.year, ts.month, ts.day));
    }
    case 'L': {
      unsigned char b = 0;
      return get(SQL_C_BIT, &b, 0) ? Value(b != 0) : Value();
    }
    default: {
      // Both C and M fields come here, and whatever fieldOf had no closer type for is read as
      // text.
      std::string s;
      return fetchText(st, col, s) ? Value(std::move(s)) : Value();
    }
  }
}

std::vector<ResultSet> OdbcConnection::run(const std::string& ansiSql, const std::vector<Value>& params) {
  if (!connected_) throw SqlError{"08003", 0, "the session is not connected"};
  Statement st;
  // There is no statement handle to ask yet, so the connection's diagnostics are read.
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st.h))) throw diagnostic(SQL_HANDLE_DBC, dbc_, wide_);
  // Must stay alive until the execution below has returned, because the bound addresses point into
  // it.
  std::vector<Param> store;
  bind(st.h, store, params);
  SQLRETURN rc;
  if (wide_) {
    std::u16string sql = utf8ToUtf16(text::ansiToUtf8(ansiSql));
    // The length is in characters for the wide call and in bytes for the narrow one, which is
    // size() in both cases.
    rc = SQLExecDirectW(st.h, wide(sql), SQLINTEGER(sql.size()));
  } else {
    std::string sql = text::ansiToUtf8(ansiSql);
    rc = SQLExecDirect(st.h, narrow(sql), SQLINTEGER(sql.size()));
  }
  // SQL_NO_DATA is no failure here: an UPDATE or DELETE that matched no row returns it.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw diagnostic(SQL_HANDLE_STMT, st.h, wide_);
  std::vector<ResultSet> out;
  for (;;) {
    SQLSMALLINT n = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(st.h, &n))) throw diagnostic(SQL_HANDLE_STMT, st.h, wide_);
    ResultSet rs;
    // A statement without columns, such as an UPDATE, still adds an empty ResultSet, so the list
    // has one entry per result and is never empty.
    if (n > 0) {
      describe(st.h, n, rs);
      std::vector<rdd::FieldInfo> fields;
      // Worked out once per result, as the field types are the same for each row.
      for (const ColumnDesc& c : rs.columns) fields.push_back(fieldOf(c));
      for (;;) {
        rc = SQLFetch(st.h);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) throw diagnostic(SQL_HANDLE_STMT, st.h, wide_);
        std::vector<Value> row;
        row.reserve(size_t(n));
        // From left to right, because many drivers allow SQLGetData only in rising column order.
        for (int i = 0; i < n; ++i) row.push_back(fetchValue(st.h, i + 1, rs.columns[size_t(i)], fields[size_t(i)]));
        rs.rows.push_back(std::move(row));
      }
    }
    out.push_back(std::move(rs));
    rc = SQLMoreResults(st.h);
    if (rc == SQL_NO_DATA) break;
    // A later statement of a batch can fail here; the throw then discards the results gathered so
    // far.
    if (!SQL_SUCCEEDED(rc)) throw diagnostic(SQL_HANDLE_STMT, st.h, wide_);
  }
  return out;
}

}  // namespace

// Never null: failure is filled in when the connect fails, and the object then reports that it is
// not connected.
std::unique_ptr<Connection> connectOdbc(const std::string& ansiConnText, std::string& failure) {
  return std::make_unique<OdbcConnection>(ansiConnText, failure);
}

std::vector<std::vector<std::string>> installedDrivers() {
  std::vector<std::vector<std::string>> out;
  SQLHENV env = environment();
  // Without an environment the list is simply empty; no error is raised.
  if (env == SQL_NULL_HENV) return out;
  SQLUSMALLINT dir = SQL_FETCH_FIRST;
  for (;;) {
    char name[512] = {}, attrs[4096] = {};
    SQLSMALLINT nameLen = 0, attrLen = 0;
    SQLRETURN rc = SQLDrivers(env, dir, reinterpret_cast<SQLCHAR*>(name), sizeof name, &nameLen,
                              reinterpret_cast<SQLCHAR*>(attrs), sizeof attrs, &attrLen);
    // Ends the list on SQL_NO_DATA and on an error alike, keeping the drivers found so far.
    if (!SQL_SUCCEEDED(rc)) break;
    // Only the first call may ask for the first driver; asking again would return the same one for
    // ever.
    dir = SQL_FETCH_NEXT;
    // The attributes come as "key=value" texts, each ended by a NUL.
    std::string joined;
    for (const char* p = attrs; *p && p < attrs + sizeof attrs; p += std::strlen(p) + 1) {
      if (!joined.empty()) joined += ';';
      joined += p;
    }
    // Attributes "Driver=a" and "Setup=b" are handed over as the one text "Driver=a;Setup=b".
    out.push_back({text::utf8ToCp852(name), text::utf8ToCp852(joined)});
  }
  return out;
}

}  // namespace lk::sql
