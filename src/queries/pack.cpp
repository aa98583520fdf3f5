// XQLPACK: the pack of a DBF table, and its rebuild from a backup when the
// pack fails.

#include "queries/pack.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/files.h"
#include "core/tempfiles.h"
#include "host/callstack/callstack.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/rdd/area/record_codec.h"
#include "host/text/text.h"
#include "queries/internal.h"
#include "tables/naming.h"

using namespace lk::literals;

namespace lk::queries {
namespace {

// A table's data and memo file names (code page 852).
struct TableFiles {
  std::string data, memo;
};

TableFiles filesOf(const std::string& base, const std::string& dataExt, const std::string& memoExt) {
  return {base + "." + dataExt, base + "." + memoExt};
}

// COPYFILE and DELETEFILE take ANSI names.
Value ansi(const std::string& name852) { return callFunction("CONVTOANSICP", {Value(name852)}); }

bool exists(const std::string& name) { return callFunction("FILE", {Value(name)}).logicOr(false); }

long long sizeOf(const std::string& name) { return callFunction("FSIZE", {Value(name)}).intOr(-1); }

void removeFile(const std::string& name) { core::call(core::DELETEFILE, ansi(name)); }

void removeTable(const TableFiles& t) {
  removeFile(t.data);
  removeFile(t.memo);
}

// One copy reported done and as long as its source.
bool copyChecked(const std::string& from, const std::string& to) {
  long long size = sizeOf(from);
  if (size < 0) return false;
  return core::call(core::COPYFILE, ansi(from), ansi(to), Value(true)).logicOr(false) && sizeOf(to) == size;
}

// Copies a table's data file and, when it has one, its memo file onto names
// that are free; a copy that fails leaves no part of itself behind.
bool copyTable(const TableFiles& from, const TableFiles& to) {
  bool ok = copyChecked(from.data, to.data) && (!exists(from.memo) || copyChecked(from.memo, to.memo));
  if (!ok) removeTable(to);
  return ok;
}

// Opens a data file exclusively in a new area through the dictionary, which
// gives an encrypted table its cipher. The open's errors reach the caller's
// error block; the new area's number, or 0 when the block returned without one.
long long openExclusive(const std::string& data) {
  long long before = currentArea();
  bool usedBefore = callFunction("USED").logicOr(false);
  callFunction("XDLOPEN", {Value(data), Value(), Value(false), Value(true)});
  long long now = currentArea();
  if (!callFunction("USED").logicOr(false) || (usedBefore && now == before)) return 0;
  return now;
}

void closeArea(long long& area) {
  if (!area) return;
  selectArea(area);
  callFunction("DBCLOSEAREA");
  area = 0;
}

// Adds the table's index files to the current area; the names of those that
// would not open.
std::vector<std::string> openIndexes(const std::string& table) {
  std::vector<std::string> refused;
  for (const std::string& file : tables::dbTableIndexes(table))
    if (!callFunction("DBTABLEINDEXOPEN", {Value(file)}).logicOr(false)) refused.push_back(file);
  return refused;
}

// Runs body with errors breaking out of it; whether it ran to its end.
bool trapped(const std::function<void()>& body) {
  bool done = false;
  guarded(
      [&] {
        body();
        done = true;
        return Value();
      },
      [](Value) { return Value(); });
  return done;
}

// The damaged-table copy's name: "-1", or the first number whose data and
// memo files are both free, so that no earlier copy is ever replaced.
TableFiles freeCopyName(const std::string& table, const std::string& dataExt, const std::string& memoExt) {
  for (int n = 1;; ++n) {
    TableFiles copy = filesOf(table + "-" + std::to_string(n), dataExt, memoExt);
    if (!exists(copy.data) && !exists(copy.memo)) return copy;
  }
}

struct Rebuild {
  bool copied = false;  // the damaged-table copy was made (and still stands)
  bool failed = false;  // a step outside the per-record copies failed
  long long lost = 0;   // records that could not be read
};

// The current source record into a new record of the target, every field by
// position but the cipher's own IV; the record is read whole first, so one
// that cannot be read adds nothing.
bool copyRecord(long long source, long long target, long long fields, const std::vector<bool>& skip) {
  std::vector<Value> values(size_t(fields) + 1);
  long long appended = 0;
  bool ok = trapped([&] {
    for (long long i = 1; i <= fields; ++i)
      if (!skip[size_t(i)]) values[size_t(i)] = callFunction("FIELDGET", {Value(i)});
    selectArea(target);
    callFunction("DBAPPEND");
    appended = callFunction("RECNO").intOr(0);
    for (long long i = 1; i <= fields; ++i)
      if (!skip[size_t(i)]) callFunction("FIELDPUT", {Value(i), values[size_t(i)]});
  });
  if (!ok && appended) {
    // A record half written is no live record of the table.
    selectArea(target);
    trapped([] { callFunction("DBDELETE"); });
  }
  selectArea(source);
  return ok;
}

// Empties the table held in `target` and fills it again from the backup. The
// damaged-table copy is made before anything changes, so that a process
// killed part way leaves every record beside the table.
Rebuild rebuild(long long& target, const TableFiles& backup, const TableFiles& copy) {
  Rebuild r;
  if (!copyTable(backup, copy)) {
    r.failed = true;
    return r;
  }
  r.copied = true;
  long long source = 0;
  r.failed = !trapped([&] {
    source = openExclusive(backup.data);
    if (!source) {
      raiseError(Value(backup.data));
      return;
    }
    long long fields = callFunction("FCOUNT").intOr(0);
    std::vector<bool> skip(size_t(fields) + 1, false);
    for (long long i = 1; i <= fields; ++i)
      skip[size_t(i)] = callFunction("FIELDNAME", {Value(i)}).strOr("") == rdd::kCipherIvField;
    selectArea(target);
    callFunction("DBZAP");
    selectArea(source);
    callFunction("DBGOTOP");
    while (!callFunction("EOF").logicOr(true)) {
      // Whatever SET DELETED says: a pack never brings a deleted record back.
      if (!callFunction("DELETED").logicOr(false) && !copyRecord(source, target, fields, skip)) ++r.lost;
      callFunction("DBSKIP");
    }
  });
  closeArea(source);
  closeArea(target);
  return r;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

Value XQLPACK(Args a) {
  LK_FRAME("XQLPACK");
  const std::string temp(core::call(core::GETTEMPFILENAME).strOr(""));
  const bool quiet = a[1].logicOr(false);
  Value name = core::call(tables::DBFILENAME, a[0]);
  if (!name.isChar()) return Value(false);
  const std::string table = name.str();
  Value engine = callFunction("DBESETDEFAULT");
  const std::string dataExt(core::call(tables::DBCOMPONENTDATAEXT, engine).strOr("dbf"));
  const std::string memoExt(core::call(tables::DBCOMPONENTMEMOEXT, engine).strOr("dbt"));
  const TableFiles files = filesOf(table, dataExt, memoExt);
  const TableFiles backup = filesOf(temp, dataExt, memoExt);

  // Held exclusively from before the backup to the end, so the backup is the
  // table and nobody writes in between.
  long long held = openExclusive(files.data);
  if (!held) return Value(false);
  const std::vector<std::string> refused = openIndexes(table);

  if (!copyTable(files, backup)) {
    closeArea(held);
    if (!quiet)
      callFunction("NIEPOWODZENIE", {Value(std::string("Nie można wykonać kopii zapasowej pliku "_852) +
                                           quoted(files.data) + std::string(". Plik nie został spakowany."_852))});
    return Value(false);
  }

  bool whole = trapped([&] {
    selectArea(held);
    callFunction("DBPACK");
  });
  bool keepBackup = false;
  if (whole) {
    closeArea(held);
  } else {
    const TableFiles copy = freeCopyName(table, dataExt, memoExt);
    Rebuild r = rebuild(held, backup, copy);
    whole = !r.failed && r.lost == 0;
    if (whole) {
      removeTable(copy);
    } else {
      keepBackup = !r.copied;
      if (!quiet)
        callFunction("NIEPOWODZENIE",
                     {Value(r.failed ? std::string("Plik "_852) + quoted(files.data) +
                                           std::string(" wydaje się być uszkodzony i nie można było go naprawić "
                                                       "automatycznie. Skontaktuj się z producentem oprogramowania w "
                                                       "celu rozwiązania problemu."_852)
                                     : std::string("Wystąpił problem z plikiem "_852) + quoted(files.data) +
                                           std::string(". Nie można przywrócić rekordów. Dane w pliku mogą być "
                                                       "niespójne/uszkodzone lub brakujące."_852))});
    }
  }

  if (!refused.empty()) {
    // A refused file stays refused; without any, the next open builds the whole set.
    callFunction("XDLDELETEINDEXES", {Value(table)});
    std::string names;
    for (const std::string& f : refused) names += (names.empty() ? "" : ", ") + f;
    trace(std::string("XQLPACK: usunięto pliki indeksów tabeli "_852) + quoted(table) +
          std::string(", bo nie dały się otworzyć: "_852) + names);
  }
  if (keepBackup)
    trace(std::string("XQLPACK: kopia zapasowa tabeli "_852) + quoted(files.data) + std::string(" pozostaje w "_852) +
          quoted(backup.data));
  else
    removeTable(backup);
  return Value(whole);
}

void registerPack() {
  static std::once_flag once;
  std::call_once(once, [] {
    static const Export entries[] = {{"XQLPACK", XQLPACK}};
    registerFunctions(entries);
  });
}

}  // namespace lk::queries
