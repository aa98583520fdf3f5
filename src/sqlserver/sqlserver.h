#pragma once
// The SQL Server manager: the class SqlManager (class function SQLMANAGER),
// the library's one gateway to SQL Server.
//
// An instance keeps the settings (SqlDb.xml, with the password sealed under a
// key file beside it), opens the session through the client library's classes
// DACSESSION and ODBCMANAGER, decides per table whether it lives in SQL Server,
// sends statements through SQLSTMTEXEC, SQLGETRESULT, SQLCMD and SQLEXECSP
// (all reached by name, so a host or a test may put its own in their place),
// and handles the tags written as SQL comments into query texts. It applies
// the dictionary's schema to SQL Server (StructureUpdate, CreateIndex: see
// sync.cpp) and copies records between the DBF tables and SQL Server
// (updateSQL, updateDBF: see copy.cpp). Every
// statement is traced through Diagnostyka() first; the password never stands
// in a trace, a message or an error text. Texts are code page 852 inside and
// ANSI 1250 on their way to SQL Server.
//
// The key file's path is the environment variable LK_SQLDB_KEY when set (a
// path in the runtime's form), else "SqlDb.key" in the settings file's folder.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "host/value/value.h"

namespace lk::sqlserver {

// Defines the class and registers SQLMANAGER. Idempotent.
void registerSqlServer();

// The class function: the class object, the class built on the first call.
Value SQLMANAGER(Args a);

// How long one run of the command-line client may take in all, and the clock
// that measures it (an empty clock is the steady clock). For tests; a default
// ClientTiming puts the standard 30 seconds back.
struct ClientTiming {
  std::chrono::milliseconds limit{30000};
  std::function<std::chrono::steady_clock::time_point()> now;
};
void setClientTiming(ClientTiming timing);

// Tags: a named region of an SQL text between "/*$name*/" and "/*^name*/".
// Only the first begin marker counts, and the first end marker after it; a
// begin marker with no end marker after it holds no region.
namespace tags {
std::string beginMarker(std::string_view name);
std::string endMarker(std::string_view name);
bool isTag(std::string_view text, std::string_view name);
std::string tag(std::string_view content, std::string_view name);
// The region's content without blanks at its ends; the text unchanged without a region.
std::string cut(std::string_view text, std::string_view name);
// The text without the region, then without a trailing " WHERE" and a trailing " AND".
std::string remove(std::string_view text, std::string_view name);
// The addition put at the end of the region's content; the text unchanged without a region.
std::string append(std::string_view text, std::string_view name, std::string_view addition);
}  // namespace tags

}  // namespace lk::sqlserver
