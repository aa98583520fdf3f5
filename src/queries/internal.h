#pragma once
// What the files of the named-query engine share: the query rows, the
// open-result stack, and the work of each file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/value/value.h"

namespace lk {
class ClassDef;
}

namespace lk::queries {

// A DBF form: table file, index order, partition and seek key expressions
// (NIL when absent). A query without one has an empty file.
struct Recipe {
  std::string file;
  double order = 0;
  Value partition;
  Value key;
};

struct QueryRow {
  std::string method;  // "OPEN", "USE" or "GET" as written
  std::string name;    // upper case
  std::string sql;
  Recipe dbf;
  bool inlineCommand = false;
};

// One open result: how it is closed, the seek key bounding its walk, whether
// no step was taken yet, the area current before its query and its own area.
struct OpenResult {
  enum class Closer { Reader, Context } closer;
  Value next;
  bool first = true;
  long long previous = 0;
  long long area = 0;
};

struct EngineState {
  Value autoPack = Value(false);
  std::vector<QueryRow> queries;
  std::vector<OpenResult> open;
};
EngineState& state();

lk::ClassDef& engineClass();
// The class, its initialiser run first.
void ensureEngine();
// The exported class variable oKontekstZbioru.
Value context();
// The shared manager in oSqlManager.
Value manager();

// ---- store (engine.cpp) ---------------------------------------------------
void load();
// The row for a name or inline command; nullopt for an unknown name (or a name that is no text).
std::optional<QueryRow> find(const Value& name);
// RAISEERROR of "Nieznane polecenie XQL '<name>'", the name as written.
void raiseUnknown(const Value& name);

// ---- results (engine.cpp) -------------------------------------------------
void push(OpenResult r);
Value nextResult();
Value closeResult();
Value releaseResult();
Value recNo(const Value& appended);
Value dbGoTo(const Value& recNo);

// ---- substitution (parse.cpp) ---------------------------------------------
enum class Mode { Sql, Dbf };
// The text with every placeholder filled from values 1..11; nullopt when an
// error was raised (and its block returned).
std::optional<std::string> parse(Mode mode, std::string_view text, Args values);
Value parseMethod(Args a);       // (mode, text, x1..x11)
Value getSqlQuery(Args a);       // (name, x1..x11)

// ---- dispatch (dispatch.cpp) ----------------------------------------------
Value process(Args a);                                        // (name, x1..x11)
Value processSql(const std::string& method, const std::string& sql, Args values);
Value processDbf(const std::string& method, const Recipe& dbf, Args values);
Value exec(const Value& call);

// ---- shared helpers -------------------------------------------------------
long long currentArea();
void selectArea(long long n);
// RAISEERROR with a text (code page 852) or an error object.
void raiseError(Value textOrError);
// Diagnostyka():trace(text).
void trace(const std::string& text852);

}  // namespace lk::queries
