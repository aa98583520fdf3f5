// The Transact-SQL the manager writes itself: a table's columns, its CREATE
// and ALTER scripts, its numbered secondary indexes, the database, login and
// function scripts, and the table script files. Apart from getIndex, which asks
// SQL Server's catalogue, the generators only build text.
//
// Every value put into the text is quoted: single quotes doubled inside string
// literals, closing brackets doubled inside square brackets. Lines end with
// CR LF; only the scripts meant for files and the command-line client hold
// "GO" lines.

#include <algorithm>
#include <optional>

#include "core/arrays.h"
#include "core/core.h"
#include "core/files.h"
#include "core/numbers.h"
#include "host/functions/functions.h"
#include "host/object/object.h"
#include "host/text/text.h"
#include "host/value/compare.h"
#include "host/value/raise.h"
#include "sqlserver/manager.h"

namespace lk::sqlserver {
namespace {

constexpr const char* kCrLf = "\r\n";

// Only the closing character needs doubling, since it alone ends the quoted part: with a quote,
// O'Neil becomes O''Neil; with a bracket, A]B becomes A]]B. The surrounding quotes or brackets are
// left to the caller.
std::string doubled(std::string_view s, char c) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    out += ch;
    if (ch == c) out += c;
  }
  return out;
}
// A value inside a string literal.
std::string lit(std::string_view s) { return doubled(s, '\''); }
// A value inside square brackets.
std::string br(std::string_view s) { return doubled(s, ']'); }

// The number is the index's place in the dictionary's list, counted from 1: table KLIENT with 3
// gives IX_KLIENT_3. The name comes back unescaped, so each use must pass it through lit or br,
// depending on where it stands.
std::string indexName(const std::string& table, const Value& number) {
  return "IX_" + table + "_" + core::strTrim(number);
}
// Already escaped and bracketed: pass it the plain table name, not one that went through br.
std::string tableRef(const std::string& table) { return "[dbo].[" + br(table) + "]"; }

// A structure row {name, type letter, length, decimals}; anything else raises.
bool isStructureRow(const Value& row) {
  // The length is tested before the elements are read. Longer rows pass, and so does an unknown
  // type letter, because only the kinds of the first four values are checked.
  if (!row.isArray() || row.arr()->size() < 4) return false;
  const auto& r = row.arr()->items;
  return r[0].isChar() && r[1].isChar() && r[2].isNum() && r[3].isNum();
}

// The rows of a structure array, each checked; nullopt once the error was raised.
std::optional<std::vector<Value>> structureRows(const char* op, const Value& structure, const char* what) {
  // The vector is new, but its rows are still the caller's own arrays: changing an element of a
  // row changes it for the caller too. cloneRow makes a separate row.
  if (!structure.isArray()) {
    raiseArg(op, std::string(what) + " must be an array of structure rows", {structure});
    return std::nullopt;
  }
  for (const Value& row : structure.arr()->items)
    if (!isStructureRow(row)) {
      // The first bad row ends the check, and the error carries that row alone instead of the
      // whole structure.
      raiseArg(op, std::string(what) + " holds a row that is not {name, type, length, decimals}", {row});
      return std::nullopt;
    }
  return structure.arr()->items;
}

Value row(const char* name, const char* type, double length, double decimals) {
  return Value::array({Value(name), Value(type), Value(length), Value(decimals)});
}
// A new array with the same values, so that work on the copy leaves the dictionary's row alone.
Value cloneRow(const Value& r) { return Value::array(r.arr()->items); }
// Valid only for a row that passed isStructureRow or was built by row(): nothing is checked again
// here.
const std::string& rowName(const Value& r) { return r.arr()->items[0].str(); }
// Compares the names exactly, letter case included, unlike sameName below.
bool named(const std::vector<Value>& rows, std::string_view name) {
  return std::any_of(rows.begin(), rows.end(), [&](const Value& r) { return rowName(r) == name; });
}

// Turns a row into its column definition: {CENA, N, 10, 2} gives [CENA] [NUMERIC](10,2) NULL. The
// length is used for C and N only, the decimals for N only. An unknown type letter gives an empty
// text. noIdentity serves ALTER COLUMN, where Transact-SQL does not accept IDENTITY.
std::string columnSQL(const Value& r, bool noIdentity) {
  const auto& items = r.arr()->items;
  std::string name = "[" + br(items[0].str()) + "]";
  const std::string& type = items[1].str();
  if (type == "I") return name + " [BIGINT] NOT NULL" + (noIdentity ? "" : " IDENTITY(1,1)");
  if (type == "C") return name + " [NCHAR](" + wholeText(items[2]) + ") COLLATE " + collation() + " NULL";
  if (type == "M") return name + " [NTEXT] NULL";
  if (type == "L") return name + " [BIT] NULL";
  if (type == "N") return name + " [NUMERIC](" + wholeText(items[2]) + "," + wholeText(items[3]) + ") NULL";
  if (type == "D") return name + " [DATETIME] NULL";
  return "";
}

// The part that follows the constraint's name, shared by the CREATE script and by the ALTER script
// that rebuilds the key. It relies on a column called ID and already ends with a line end.
std::string pkConstraint() {
  return std::string("PRIMARY KEY CLUSTERED ([ID] ASC)") + kCrLf +
         "WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS = ON, "
         "ALLOW_PAGE_LOCKS = ON)" +
         kCrLf;
}

// Gives 0 to rows inserted without a FIRMA_ID. The statement needs the column to exist, so it has
// to come after the CREATE TABLE or the ADD that makes it.
std::string defaultConstraint(const std::string& table) {
  return "ALTER TABLE " + tableRef(table) + " ADD CONSTRAINT [DF_" + br(table) + "_FIRMA_ID] DEFAULT 0 FOR FIRMA_ID";
}

// After false the error has already been raised, so the caller just returns NIL.
bool numberArg(const char* op, const Value& v, const char* what) {
  if (v.isNum()) return true;
  raiseArg(op, std::string("expects a number for the ") + what, {v});
  return false;
}

// The dictionary's structure rows of a table, with whether it is single; nullopt
// when the dictionary lacks it (its error was raised) or its structure is malformed.
struct Definition {
  // Copies of the dictionary's rows, free to be reordered or extended.
  std::vector<Value> rows;
  bool single = false;
};
std::optional<Definition> definition(const char* op, const std::string& table) {
  Value t = callFunction("XDLTABLE", {Value(table)});
  if (!t.isObject()) return std::nullopt;
  // The structure comes from the dictionary object, so a malformed one is reported under the
  // calling generator's name in op.
  std::optional<std::vector<Value>> rows = structureRows(op, send(t, "Struct"), "the dictionary's structure");
  if (!rows) return std::nullopt;
  Definition d;
  for (const Value& r : *rows) d.rows.push_back(cloneRow(r));
  d.single = callFunction("XDLISSINGLETABLE", {Value(table)}).logicOr(false);
  return d;
}

// The current work area is the caller's again when the generator returns.
struct AreaKept {
  // Taken before the dictionary is asked, and selected again by the destructor, which also covers
  // the early returns. It must therefore be declared ahead of the calls that could move to another
  // area.
  Value area = callFunction("SELECT");
  ~AreaKept() { callFunction("DBSELECTAREA", {area}); }
};

// Builds a script of two batches: the table with its primary key, then the default for FIRMA_ID. A
// table without a usable definition gives an empty text.
std::string createTableSQL(const std::string& table) {
  AreaKept kept;
  std::optional<Definition> d = definition("SQLMANAGER:GENERATECREATETABLESQL", table);
  if (!d) return "";
  std::vector<Value> rows;
  // The manager's own columns come first, ahead of the dictionary's. alterTableSQL adds the same
  // ID, FIRMA_ID and ROK rows, so a change to a type or length here has to be made there too.
  rows.push_back(row("ID", "I", 19, 0));
  rows.push_back(row("FIRMA_ID", "N", 10, 0));
  // A table that is not single holds the records of several years, told apart by ROK. The column
  // is added only when the dictionary does not list it, as a repeated column name would make the
  // CREATE fail.
  if (!d->single && !named(d->rows, "ROK")) rows.push_back(row("ROK", "N", 4, 0));
  rows.insert(rows.end(), d->rows.begin(), d->rows.end());
  std::string out = "CREATE TABLE " + tableRef(table) + "(" + kCrLf;
  // Every column may end with a comma, the last one too, because the primary key constraint
  // follows it inside the same parentheses.
  for (const Value& r : rows) out += columnSQL(r, false) + "," + kCrLf;
  out += "CONSTRAINT [PK_" + br(table) + "] " + pkConstraint();
  out += std::string(") ON [PRIMARY]") + kCrLf + "GO" + kCrLf;
  out += defaultConstraint(table) + kCrLf + "GO" + kCrLf;
  return out;
}

// The index's column list, trimmed; an empty value for a missing index, NIL when the query did not run.
Value getIndex(const std::string& table, const Value& number) {
  std::string ix = indexName(table, number);
  // The SELECT gathers the names in a variable, row by row: while it is still NULL, COALESCE
  // yields an empty text, so the first column gives [A] and the second makes it [A], [B]. The
  // final CAST returns a fixed 255 characters, padded with blanks. The table and index names stand
  // in string literals here, hence lit and not br.
  std::string sql =
      "#DECLARE @IX_DEF VARCHAR(255) SELECT @IX_DEF = COALESCE(@IX_DEF + ', ', '') + '['+C.NAME+']' FROM SYS.INDEXES "
      "AS i WITH (NOLOCK) INNER JOIN SYS.TABLES AS t WITH (NOLOCK) ON  i.[object_id] = t.[object_id] INNER JOIN "
      "SYS.INDEX_COLUMNS AS IC WITH (NOLOCK) ON i.[object_id] = ic.[object_id] AND i.index_id = ic.index_id LEFT "
      "JOIN Sys.Columns AS c WITH (NOLOCK) ON ic.column_id = c.column_id and t.object_id = c.object_id WHERE "
      "t.[type] = 'U' AND t.Is_MS_Shipped = 0 AND i.Is_Hypothetical = 0 AND t.[name] = '" +
      lit(table) + "' AND i.[name] = '" + lit(ix) + "' SELECT CAST(@IX_DEF AS CHAR(255)) AS IX_DEF";
  Value ran = callFunction("XQL", {Value(std::move(sql))});
  // Without a result there is no work area to read or close, so NIL is returned at once.
  if (!ran.isLogic() || !ran.logic()) return {};
  // The value has to be read before XQLCLOSE closes the query's result.
  Value columns = callFunction("FIELDGET", {callFunction("FIELDPOS", {Value("IX_DEF")})});
  callFunction("XQLCLOSE");
  // Cuts the padding of CHAR(255), so that the list can go straight into createIndexSQL. For an
  // index that does not exist the variable stayed NULL, and the empty field value is returned as
  // it came.
  if (columns.isChar() && !isEmpty(columns)) return Value(std::string(text::trim(columns.str())));
  return columns;
}

// The column list goes in as it stands, because it is already SQL: either getIndex's [A], [B] or
// the dictionary's OrderBy. With DROP_EXISTING = OFF the statement fails if an index of that name
// is still there, so dropIndexSQL's statement has to run first.
std::string createIndexSQL(const std::string& table, const Value& number, const std::string& columns) {
  return "CREATE NONCLUSTERED INDEX [" + br(indexName(table, number)) + "] ON " + tableRef(table) + " (" + columns +
         ") WITH (PAD_INDEX = OFF, STATISTICS_NORECOMPUTE = OFF, SORT_IN_TEMPDB = OFF, DROP_EXISTING = OFF, ONLINE "
         "= OFF, ALLOW_ROW_LOCKS = ON, ALLOW_PAGE_LOCKS = ON) ON [PRIMARY]";
}

std::string dropIndexSQL(const std::string& table, const Value& number) {
  // The same name is used twice, as a string literal in the test and as an identifier in the DROP,
  // so it is escaped in two different ways. The test lets the statement run without an error when
  // the index is missing.
  std::string ix = indexName(table, number);
  return "IF EXISTS(SELECT * FROM sys.indexes WHERE name='" + lit(ix) + "') BEGIN DROP INDEX [" + br(ix) + "] ON " +
         tableRef(table) + " END";
}

// SQL Server's names ignore letter case, and the live structure reports them in upper case.
bool sameName(const Value& a, const Value& b) { return text::upper(rowName(a)) == text::upper(rowName(b)); }

void sortByName(std::vector<Value>& rows) {
  // Values that cannot be compared count as equal, and the stable sort then keeps their order.
  std::stable_sort(rows.begin(), rows.end(), [](const Value& a, const Value& b) {
    return compareValues(a.arr()->items[0], b.arr()->items[0]).value_or(0) < 0;
  });
}

// Compares the dictionary's structure with the live one and returns the statements that bring the
// table in line. The result is NIL for bad arguments, an empty text when the definition is not
// available or nothing has to change. The live array is normalised and sorted in place, so the
// caller gets it back altered.
Value alterTableSQL(const Value& tableArg, const Value& live) {
  const char* op = "SQLMANAGER:GENERATEALTERTABLESQL";
  if (!textArg(op, tableArg, "table name")) return {};
  // Checked whole before the caller's array is normalised.
  if (!structureRows(op, live, "the live structure")) return {};
  const std::string& table = tableArg.str();
  AreaKept kept;
  std::optional<Definition> d = definition(op, table);
  if (!d) return Value("");
  // The source is what the table should look like: the dictionary's columns plus those the manager
  // keeps itself.
  std::vector<Value> source = d->rows;
  source.push_back(row("ID", "I", 19, 0));
  source.push_back(row("FIRMA_ID", "N", 10, 0));
  if (!d->single && !named(source, "ROK")) source.push_back(row("ROK", "N", 4, 0));
  // The fifth character picks the type: WST_UZYTK and ZMI_UZYTK have a U there and become texts of
  // 25, WST_DATA and ZMI_DATA have a D and become dates.
  for (const char* audit : {"WST_UZYTK", "WST_DATA", "ZMI_UZYTK", "ZMI_DATA"})
    source.push_back(audit[4] == 'U' ? row(audit, "C", 25, 0) : row(audit, "D", 8, 0));

  // A reference to the caller's own rows, not a copy.
  std::vector<Value>& destination = live.arr()->items;
  for (Value& r : destination) {
    auto& items = r.arr()->items;
    // The live structure's W and Q are brought to the dictionary's C and M, since the comparison
    // below goes by type letter. The Q step must precede the test for M, so that such a row gets
    // the memo length as well.
    if (items[1].str() == "W") items[1] = Value("C");
    if (items[1].str() == "Q") items[1] = Value("M");
    // Memos get the length 10 whatever was reported. A number with decimals loses one from its
    // length: a live N of 11,2 becomes 10,2 and so matches a dictionary row of 10,2, while an N of
    // 10,0 stays as it is.
    if (items[1].str() == "M") items[2] = Value(10);
    else if (items[1].str() == "N" && items[3].num() != 0) items[2] = Value(items[2].num() - 1);
  }
  // Both sides are sorted because the whole-array comparison goes by position, and the order of
  // columns in the table is not a difference worth a script.
  sortByName(source);
  sortByName(destination);
  Value sourceArray = Value::array(source);
  if (core::arraysEqual(sourceArray, live)) return Value("");

  // Three separate texts, joined at the end as drops, changes, creates. SQL Server generally
  // refuses to alter or drop a column while a key or an index depends on it, so those go first and
  // are built again last, whatever order the loops find them in.
  std::string drops, changes, creates;
  std::string alter = "ALTER TABLE " + tableRef(table) + " ";
  std::string pkDrop = alter + "DROP CONSTRAINT [PK_" + br(table) + "]" + kCrLf;
  for (const Value& s : source) {
    auto match = std::find_if(destination.begin(), destination.end(), [&](const Value& l) { return sameName(s, l); });
    bool changed = false;
    if (match == destination.end()) {
      // A column missing from the live table is added with its full definition, an identity
      // included.
      changes += alter + "ADD " + columnSQL(s, false) + kCrLf;
      // Kept among the creates, so that it runs after the ADD above.
      if (rowName(s) == "FIRMA_ID") creates += defaultConstraint(table) + kCrLf;
      changed = true;
    } else {
      const auto& a = s.arr()->items;
      const auto& b = match->arr()->items;
      // A matching name is not enough: a different type, length or decimals each call for an ALTER
      // COLUMN. A text grown from 25 to 30 gives [NCHAR](30) here.
      if (!looseEquals(a[1], b[1]) || !looseEquals(a[2], b[2]) || !looseEquals(a[3], b[3])) {
        changes += alter + "ALTER COLUMN " + columnSQL(s, true) + kCrLf;
        changed = true;
      }
    }
    // The primary key stands on ID, so a change to that column takes the key down before and puts
    // it up after.
    if (changed && rowName(s) == "ID") {
      drops += pkDrop;
      creates += alter + "ADD CONSTRAINT [PK_" + br(table) + "] " + pkConstraint() + kCrLf;
    }
  }
  // The opposite direction: a live column that the source does not know is dropped, and its data
  // goes with it. A column added to the table by hand does not survive the script.
  for (const Value& l : destination) {
    if (std::any_of(source.begin(), source.end(), [&](const Value& s) { return sameName(s, l); })) continue;
    changes += alter + "DROP COLUMN [" + br(rowName(l)) + "]" + kCrLf;
    if (rowName(l) == "ID") drops += pkDrop;
  }
  // The arrays can differ and still need no statement, for example when names differ only in
  // letter case. Leaving here also spares the index queries below.
  if (changes.empty()) return Value("");
  // Covers the numbers 1 to 20 only; indexes with other numbers or names are not touched. Each
  // index found is dropped and rebuilt from its definition on the server, even if its columns did
  // not change. A number without a column list is left out of both steps.
  for (int n = 1; n <= 20; ++n) {
    Value columns = getIndex(table, Value(n));
    if (isEmpty(columns) || !columns.isChar()) continue;
    drops += dropIndexSQL(table, Value(n)) + kCrLf;
    creates += createIndexSQL(table, Value(n), columns.str()) + kCrLf;
  }
  return Value(drops + changes + creates);
}

// ---- database, login and function ----------------------------------------

std::string alterDatabaseSQL(const std::string& database, const std::string& option, const std::string& value) {
  // The option and its value are keywords and go in unquoted. The blank at the end lets statements
  // follow one another on a single line.
  return "ALTER DATABASE [" + br(database) + "] SET " + option + " " + value + " ";
}

// A setting without a separate value carries an empty text, not a null pointer, because both
// members are turned into std::string. The option may also be a whole phrase, such as RECOVERY
// SIMPLE.
struct DatabaseOption {
  const char* option;
  const char* value;
};
// Each row becomes one ALTER DATABASE statement, in this order, so a further setting needs only a
// row here.
constexpr DatabaseOption kDatabaseOptions[] = {
    {"ANSI_NULL_DEFAULT", "OFF"},
    {"ANSI_NULLS", "OFF"},
    {"ANSI_PADDING", "OFF"},
    {"ANSI_WARNINGS", "OFF"},
    {"ARITHABORT", "OFF"},
    {"AUTO_CLOSE", "OFF"},
    {"AUTO_CREATE_STATISTICS", "ON"},
    {"AUTO_SHRINK", "OFF"},
    {"AUTO_UPDATE_STATISTICS", "ON"},
    {"CURSOR_CLOSE_ON_COMMIT", "OFF"},
    {"CURSOR_DEFAULT", "GLOBAL"},
    {"CONCAT_NULL_YIELDS_NULL", "OFF"},
    {"NUMERIC_ROUNDABORT", "OFF"},
    {"QUOTED_IDENTIFIER", "OFF"},
    {"RECURSIVE_TRIGGERS", "OFF"},
    {"DISABLE_BROKER", ""},
    {"AUTO_UPDATE_STATISTICS_ASYNC", "OFF"},
    {"DATE_CORRELATION_OPTIMIZATION", "OFF"},
    {"PARAMETERIZATION", "SIMPLE"},
    {"READ_COMMITTED_SNAPSHOT", "OFF"},
    {"READ_WRITE", ""},
    {"RECOVERY SIMPLE", ""},
    {"MULTI_USER", ""},
    {"PAGE_VERIFY CHECKSUM", ""},
};

// Builds the whole script on one line without GO, so that it does not depend on a client that
// splits batches. The two paths are full file names; the logical names are derived from the
// database, as in X and X_log.
std::string createDatabaseSQL(const std::string& d, const std::string& data, const std::string& log) {
  std::string out = "CREATE DATABASE [" + br(d) + "] ON PRIMARY ";
  out += "( NAME = N'" + lit(d) + "', FILENAME = N'" + lit(data) + "', SIZE = 150MB, FILEGROWTH = 50MB ) ";
  out += "LOG ON ";
  out += "( NAME = N'" + lit(d) + "_log', FILENAME = N'" + lit(log) + "', SIZE = 1024KB, FILEGROWTH = 10%) ";
  out += "COLLATE " + collation() + " ";
  for (const DatabaseOption& o : kDatabaseOptions) out += alterDatabaseSQL(d, o.option, o.value);
  // The filegroup is made the default only when it is not so already.
  out += "IF NOT EXISTS (SELECT name FROM sys.filegroups WHERE is_default=1 AND name = N'PRIMARY') ALTER DATABASE [" +
         br(d) + "] MODIFY FILEGROUP [PRIMARY] DEFAULT";
  return out;
}

std::string createLoginAndUserSQL(const std::string& driver, const std::string& d, const std::string& u,
                                  const std::string& p) {
  // The order matters: the login is created on the server first, then USE switches to the
  // database, where the user and its roles belong. A user cannot be made for a login that does not
  // exist yet.
  std::vector<std::string> lines{"USE [master]"};
  // Only this exact driver name selects the CREATE LOGIN and ALTER ROLE syntax; every other text
  // gets the older system procedures.
  if (driver == "SQL Server Native Client 11.0") {
    lines.push_back("CREATE LOGIN [" + br(u) + "] WITH PASSWORD=N'" + lit(p) + "', DEFAULT_DATABASE=[" + br(d) +
                    "], CHECK_EXPIRATION=OFF, CHECK_POLICY=OFF");
    lines.push_back("USE [" + br(d) + "]");
    lines.push_back("CREATE USER [" + br(u) + "] FOR LOGIN [" + br(u) + "] WITH DEFAULT_SCHEMA=[dbo]");
    for (const char* role : {"db_datareader", "db_datawriter", "db_ddladmin"})
      lines.push_back(std::string("ALTER ROLE [") + role + "] ADD MEMBER [" + br(u) + "]");
  } else {
    // The procedures take names as string arguments, so even the database and user names are
    // escaped with lit here, and with br only where they stand as identifiers.
    lines.push_back("EXEC sp_addlogin @loginame=N'" + lit(u) + "', @passwd=N'" + lit(p) + "', @defdb=N'" + lit(d) +
                    "'");
    lines.push_back("USE [" + br(d) + "]");
    lines.push_back("EXEC sp_adduser @loginame=N'" + lit(u) + "', @name_in_db=N'" + lit(u) + "'");
    for (const char* role : {"db_datareader", "db_datawriter", "db_ddladmin"})
      lines.push_back(std::string("EXEC sp_addrolemember '") + role + "', '" + lit(u) + "'");
  }
  // Runs in the user's database, since the last USE in both branches switched there.
  lines.push_back("GRANT EXECUTE TO [" + br(u) + "];");
  std::string out;
  for (const std::string& l : lines) out += l + kCrLf;
  return out;
}

// An existing function of that name in dbo is dropped first, so the script can be a plain CREATE
// FUNCTION. That statement must open its batch, which is why GO stands before it. The script
// itself goes in unchanged.
std::string createFunctionSQL(const std::string& name, const std::string& script) {
  const std::string schema = "dbo";
  return "IF EXISTS (SELECT 1 FROM INFORMATION_SCHEMA.ROUTINES WHERE ROUTINE_NAME = '" + lit(name) +
         "' AND ROUTINE_SCHEMA = '" + schema + "' AND ROUTINE_TYPE = 'FUNCTION')" + kCrLf + "EXEC ('DROP FUNCTION [" +
         schema + "].[" + br(name) + "]')" + kCrLf + "GO" + kCrLf + script + kCrLf;
}

// ---- table script files -----------------------------------------------------

// Whether the table's script was written (false: the dictionary lacks it).
bool writeStructure(const std::string& table) {
  const char* op = "SQLMANAGER:GENERATESTRUCTURE";
  Value t = callFunction("XDLTABLE", {Value(table)});
  // Tested before any folder or file is touched, so an unknown table leaves nothing behind on the
  // disk.
  if (isEmpty(t) || !t.isObject()) return false;
  Value indexes = send(t, "Indexes");
  if (!indexes.isNil() && !indexes.isArray()) {
    raiseArg(op, "the dictionary's index list must be an array", {indexes});
    // True although no file was written: only a table missing from the dictionary ends the run
    // over all tables.
    return true;
  }
  // The path grows by one level per step, \Sql, \Sql\dbo, \Sql\dbo\Tables, and each level is
  // created before the next one inside it. The base folder is not created here.
  std::string folder = programFolder() + "\\Rdzen\\Varto\\Baza danych";
  for (const char* sub : {"\\Sql", "\\dbo", "\\Tables"}) {
    folder += sub;
    callFunction("CREATEDIR", {Value(folder)});
  }
  Value plik = callFunction("CLASSOBJECT", {Value("Plik")});
  std::string file = folder + "\\" + table + ".sql";
  // The old script goes before the new text is built, so a table whose index turns out malformed
  // is left without a file and not with an outdated one.
  core::call(core::DELETEFILE, file);
  std::string text = createTableSQL(table) + kCrLf;
  if (indexes.isArray()) {
    // A copy of the list, so that the messages sent to the index objects cannot disturb the loop.
    const std::vector<Value> list = indexes.arr()->items;
    for (size_t p = 0; p < list.size(); ++p) {
      Value orderBy = list[p].isObject() ? send(list[p], "OrderBy") : Value();
      // An index without an order is skipped but keeps its number: with the second of three empty,
      // the script holds IX_T_1 and IX_T_3. The numbers thus stay equal to the positions in the
      // dictionary.
      if (isEmpty(orderBy)) continue;
      if (!orderBy.isChar()) {
        raiseArg(op, "an index's OrderBy must be a text", {orderBy});
        return true;
      }
      text += createIndexSQL(table, Value(double(p + 1)), orderBy.str()) + kCrLf + "GO" + kCrLf;
    }
  }
  // The text is complete by now and is written in one go.
  Value f = send(plik, "new", {Value(file)});
  send(f, "zapisz", {Value(text)});
  send(f, "zamknij");
  return true;
}

Value generateStructure(const Value& name) {
  // NIL and an empty text both mean all tables; any other kind of value is refused.
  if (!name.isNil() && !name.isChar())
    return raiseArg("SQLMANAGER:GENERATESTRUCTURE", "expects a table name or nothing", {name});
  if (isEmpty(name)) {
    // The run ends at the first table the dictionary lacks, whatever its error block did.
    for (const Value& t : allTables().arr()->items)
      if (!t.isChar() || !writeStructure(text::upper(t.str()))) break;
    return {};
  }
  // Names are turned to upper case before the lookup, here and in the loop above, so the file name
  // is in upper case as well.
  writeStructure(text::upper(name.str()));
  return {};
}

}  // namespace

// An empty text passes; only the kind of value is checked. The error is already raised when false
// comes back.
bool textArg(const char* op, const Value& v, const char* what) {
  if (v.isChar()) return true;
  raiseArg(op, std::string("expects a text for the ") + what, {v});
  return false;
}

// These two give other sources the same escaping as the generators here. They add no surrounding
// quotes or brackets.
std::string literal(std::string_view s) { return lit(s); }
std::string bracketed(std::string_view s) { return br(s); }

// Zero decimals are asked for, so a length held as 10.0 is written as 10 in NCHAR(10) or
// NUMERIC(10,2).
std::string wholeText(const Value& n) { return std::string(core::call(core::STRTRIM, n, Value(), 0).strOr("")); }

// The generators read their arguments without checking them, so the checks stand here, at the
// border to the host: a wrong kind of value raises an error under the method's own name, and the
// method returns NIL.
void defineDdl(ClassDef& c) {
  using A = Args;
  c.classMethod("columnSQL",
                [](const Value&, A a) -> Value {
                  const char* op = "SQLMANAGER:COLUMNSQL";
                  // The row is taken from the second argument and the flag from the third; the
                  // first is not read.
                  if (!isStructureRow(a[1])) return raiseArg(op, "expects a row {name, type, length, decimals}", {a[1]});
                  if (!a[2].isNil() && !a[2].isLogic()) return raiseArg(op, "expects a logical no-identity flag", {a[2]});
                  return Value(columnSQL(a[1], a[2].logicOr(false)));
                })
      .classMethod("generateCreateTableSQL",
                   [](const Value&, A a) -> Value {
                     if (!textArg("SQLMANAGER:GENERATECREATETABLESQL", a[0], "table name")) return {};
                     return Value(createTableSQL(a[0].str()));
                   })
      .classMethod("generatePKConstraintSQL", [](const Value&, A) { return Value(pkConstraint()); })
      .classMethod("generateAlterTableSQL", [](const Value&, A a) { return alterTableSQL(a[0], a[1]); })
      .classMethod("getIndex",
                   [](const Value&, A a) -> Value {
                     const char* op = "SQLMANAGER:GETINDEX";
                     if (!textArg(op, a[0], "table name") || !numberArg(op, a[1], "index number")) return {};
                     return getIndex(a[0].str(), a[1]);
                   })
      .classMethod("generateCreateIndexSQL",
                   [](const Value&, A a) -> Value {
                     const char* op = "SQLMANAGER:GENERATECREATEINDEXSQL";
                     if (!textArg(op, a[0], "table name") || !numberArg(op, a[1], "index number") ||
                         !textArg(op, a[2], "column list"))
                       return {};
                     return Value(createIndexSQL(a[0].str(), a[1], a[2].str()));
                   })
      .classMethod("generateDropIndexSQL",
                   [](const Value&, A a) -> Value {
                     const char* op = "SQLMANAGER:GENERATEDROPINDEXSQL";
                     if (!textArg(op, a[0], "table name") || !numberArg(op, a[1], "index number")) return {};
                     return Value(dropIndexSQL(a[0].str(), a[1]));
                   })
      .classMethod("generateCreateDatabaseSQL",
                   [](const Value&, A a) -> Value {
                     const char* op = "SQLMANAGER:GENERATECREATEDATABASESQL";
                     if (!textArg(op, a[0], "database name") || !textArg(op, a[1], "data file") ||
                         !textArg(op, a[2], "log file"))
                       return {};
                     return Value(createDatabaseSQL(a[0].str(), a[1].str(), a[2].str()));
                   })
      .classMethod("generateAlterDatabaseSQL",
                   [](const Value&, A a) -> Value {
                     const char* op = "SQLMANAGER:GENERATEALTERDATABASESQL";
                     if (!textArg(op, a[0], "database name") || !textArg(op, a[1], "option")) return {};
                     // The value may be left out, for options such as READ_WRITE that stand alone;
                     // an empty text takes its place.
                     if (!a[2].isNil() && !textArg(op, a[2], "option's value")) return {};
                     return Value(alterDatabaseSQL(a[0].str(), a[1].str(), std::string(a[2].strOr(""))));
                   })
      .classMethod("generateDropDatabaseSQL", [](const Value&, A) { return Value(""); })
      .classMethod("generateCreateLoginAndUserSQL",
                   [](const Value&, A a) -> Value {
                     const char* op = "SQLMANAGER:GENERATECREATELOGINANDUSERSQL";
                     if (!textArg(op, a[0], "driver name") || !textArg(op, a[1], "database name") ||
                         !textArg(op, a[2], "user name"))
                       return {};
                     // The password itself never stands in an error.
                     if (!a[3].isChar()) return raiseArg(op, "expects a text for the password");
                     return Value(createLoginAndUserSQL(a[0].str(), a[1].str(), a[2].str(), a[3].str()));
                   })
      .classMethod("generateCreateFunctionSQL",
                   [](const Value&, A a) -> Value {
                     const char* op = "SQLMANAGER:GENERATECREATEFUNCTIONSQL";
                     if (!textArg(op, a[0], "function name") || !textArg(op, a[1], "function script")) return {};
                     return Value(createFunctionSQL(a[0].str(), a[1].str()));
                   })
      .classMethod("generateStructure", [](const Value&, A a) { return generateStructure(a[0]); });
}

}  // namespace lk::sqlserver
