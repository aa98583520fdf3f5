#pragma once
// What the session class, the statement functions and the reader areas share.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/functions/functions.h"
#include "host/sql/sql.h"
#include "host/value/value.h"

namespace lk::sql {

class ResultArea;

// The state behind a DACSESSION object, shared with the reader areas opened
// on it so that they can still write back (or fail clearly) after the object
// has gone.
struct Session {
  std::unique_ptr<Connection> conn;
  std::string lastMessage;  // code page 852
  bool inTransaction = false;
  std::map<long long, Value> properties;
  std::vector<ResultArea*> readers;  // open areas of this session, which unregister when they go

  bool connected() const { return conn && conn->connected(); }
  // Runs a statement after every reader but `self` has written what it holds
  // pending, so that the statement sees it. Throws SqlError.
  std::vector<ResultSet> execute(const std::string& ansiSql, const std::vector<Value>& params = {},
                                 ResultArea* self = nullptr);
  void flushReaders(ResultArea* except = nullptr);
};

// Raises a driver's failure through the error block; gives the block's answer.
Value raiseSql(const SqlError& e, std::string operation);

// Opens a result as a new work area of the engine ODBCDBE at the current
// (free) number; gives the number.
int openResultArea(std::shared_ptr<Session> session, std::string text, ResultSet rs);
void registerOdbcEngine();

// UTF-8 to UTF-16 and back, for the drivers spoken to in wide characters; a
// malformed sequence becomes "?".
std::u16string utf8ToUtf16(std::string_view s);
std::string utf16ToUtf8(const char16_t* p, size_t n);

// {name, attributes} of every driver unixODBC knows.
std::vector<std::vector<std::string>> installedDrivers();

}  // namespace lk::sql
