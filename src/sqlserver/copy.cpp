// The data copy between the DBF tables and SQL Server: updateSQL fills SQL
// tables from their DBF data (every year folder's records of a company-and-year
// table, each with its year in ROK), updateDBF fills the DBF files from SQL
// Server, one file at a time (updateDbfFile).
//
// No copy loses data when it fails: the source opens before the destination
// is emptied; an SQL table is emptied and refilled inside one transaction on
// the copying manager's session, which stands in oSqlManager meanwhile so that
// every table open reaches it; a DBF file's data and memo files are kept aside
// and put back when its refill fails. Whatever the way out, the copy puts back
// what it changed (the routing overrides, oSqlManager, the host's
// temporary-table switch, RokKsiegowy) and closes the windows and work areas it
// opened; an error then reaches the caller's error block.
//
// A copy refuses, before anything is touched, while the host has a company id
// (an emptied shared table would lose every company's rows, and the copied
// rows, written with FIRMA_ID 0, would be hidden from the company), and for a
// list entry that is neither "*" nor a plain table name (the names go
// unquoted into the statements).

#include <algorithm>

#include "core/arrays.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/rdd/rdd.h"
#include "host/text/text.h"
#include "host/value/compare.h"
#include "sqlserver/manager.h"

using namespace lk::literals;

namespace lk::sqlserver {
namespace {

Value fn(std::string_view name, std::vector<Value> args = {}) { return callFunction(name, std::move(args)); }
void quietly(const std::function<Value()>& body) { guarded(body, [](Value) { return Value(); }); }

Value siec() { return classObject("Siec"); }
constexpr const char* kTempSwitch = "zezwalajNaPlikiTymczasowe";

// COPYFILE over code page 852 names (it takes ANSI ones); an existing target is replaced.
bool copyFile(const std::string& from852, const std::string& to852) {
  return fn("COPYFILE", {fn("CONVTOANSICP", {Value(from852)}), fn("CONVTOANSICP", {Value(to852)}), Value(true)})
      .logicOr(false);
}

bool plainName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The table list with the defaults and without repeats; nullopt when it was
// refused (the error raised).
std::optional<std::vector<Value>> tableList(Manager& m, const char* op, const Value& list) {
  if (!list.isNil() && !list.isArray()) {
    raiseArg(op, "expects an array of table names", {list});
    return std::nullopt;
  }
  Value names = list.isNil() ? m.member(kTable) : list;
  if (!names.isArray()) names = Value::array();
  std::vector<Value> distinctArgs{names};
  Value distinct = core::ADISTINCT(Args(distinctArgs));
  if (!hostCompanyId().isNil()) {
    raiseText(std::string("Kopiowanie danych między tabelami DBF a SQL nie jest możliwe przy wybranej firmie: "
                          "opróżnienie tabeli usunęłoby dane wszystkich firm. Uruchom kopiowanie bez wybranej firmy."_852));
    return std::nullopt;
  }
  for (const Value& n : distinct.arr()->items)
    if (!n.isChar() || (n.str() != "*" && !plainName(n.str()))) {
      raiseArg(op, "a table name may hold only letters, digits and the underscore, or be \"*\"", {n});
      return std::nullopt;
    }
  return distinct.arr()->items;
}

// What a copy changes while it runs, kept on entry and put back on every way out.
class CopyRun {
 public:
  CopyRun(Manager& m, const Value& selfValue)
      : m_(m),
        forceSql_(m.member(kForceSql)),
        forceDbf_(m.member(kForceDbf)),
        manager_(memvar::get("oSqlManager").value_or(Value())),
        tempSwitch_(send(siec(), kTempSwitch)),
        entryArea_(rdd::currentAreaNumber()) {
    memvar::assign("oSqlManager", selfValue);
  }

  void forceSql(bool on) { m_.member(kForceSql) = Value(on); }
  void forceDbf(bool on) { m_.member(kForceDbf) = Value(on); }
  void tempTables(bool on) const { assignMember(siec(), kTempSwitch, on ? tempSwitch_ : Value(false)); }
  void window(Value w) { windows_.push_back(std::move(w)); }
  void closeWindows() {
    for (const Value& w : windows_) quietly([&] { return send(w, "destroy"); });
    windows_.clear();
  }

  // An area the copy opened: closed on the way out unless closed before.
  void opened(int area) { areas_.push_back(area); }
  void close(int area) {
    areas_.erase(std::remove(areas_.begin(), areas_.end(), area), areas_.end());
    rdd::selectArea(area);
    fn("ZAMKNIJZBIOR");
  }
  void enumerator(Value e) { enumerators_.push_back(std::move(e)); }
  void closeEnumerator(const Value& e) {
    enumerators_.erase(std::remove_if(enumerators_.begin(), enumerators_.end(), [&](const Value& x) { return x.sameRef(e); }),
                       enumerators_.end());
    send(e, "Zamknij");
  }

  // The copy's transaction on the manager's session; none inside the caller's own.
  void begin() {
    if (m_.inTransaction) return;
    connect(m_, false);
    beginTransaction(m_);
    own_ = m_.inTransaction;
  }
  void commit() {
    if (!own_) return;
    commitTransaction(m_);
    // A commit that raised left the transaction open, for the way out to roll back.
    own_ = false;
  }

  // After an error: what is still open closes, the transaction rolls back.
  void abandon() {
    for (int area : areas_)
      if (rdd::areaAt(area)) {
        rdd::selectArea(area);
        quietly([] { return fn("ZAMKNIJZBIOR"); });
      }
    areas_.clear();
    for (const Value& e : enumerators_) quietly([&] { return send(e, "Zamknij"); });
    enumerators_.clear();
    if (own_ && m_.inTransaction) quietly([&] { return rollbackTransaction(m_); });
    own_ = false;
    closeWindows();
  }

  ~CopyRun() {
    m_.member(kForceSql) = forceSql_;
    m_.member(kForceDbf) = forceDbf_;
    memvar::assign("oSqlManager", manager_);
    assignMember(siec(), kTempSwitch, tempSwitch_);
    rdd::selectArea(entryArea_);
  }

 private:
  Manager& m_;
  Value forceSql_, forceDbf_, manager_, tempSwitch_;
  int entryArea_;
  bool own_ = false;
  std::vector<Value> windows_;
  std::vector<int> areas_;
  std::vector<Value> enumerators_;
};

// Runs a copy's body; after an error, cleans up and hands the error to the
// caller's error block. The count of what the body finished.
double runCopy(CopyRun& run, const std::function<void()>& body, const double& done) {
  Value failure;
  bool failed = false;
  guarded(
      [&] {
        body();
        return Value();
      },
      [&](Value e) {
        failed = true;
        failure = std::move(e);
        return Value();
      });
  if (failed) {
    run.abandon();
    if (isErrorObject(failure)) evalErrorBlock(failure);
  }
  return done;
}

// An open that came back without an area: its error was raised and its block returned.
int openedArea(const Value& result) {
  int area = int(result.numOr(-1));
  if (area <= 0) breakWith();
  return area;
}

// One table's DBF records into its SQL table.
double copyToSql(CopyRun& run, Manager& m, const std::string& name) {
  double count = 0;
  const bool single = fn("XDLISSINGLETABLE", {Value(name)}).logicOr(false);
  // The source opens first: a table whose DBF data cannot be read keeps its SQL rows.
  run.forceDbf(true);
  int dbfArea = 0;
  Value enumerator;
  if (single) {
    dbfArea = openedArea(fn("OTWORZZBIOR", {Value(name)}));
    run.opened(dbfArea);
  } else {
    enumerator = send(macro::evaluate("EnumeratorRekordow()"), "new", {Value(name)});
    run.enumerator(enumerator);
    send(enumerator, "Otworz");
  }
  Value structure = fn("DBSTRUCT");
  run.forceDbf(false);

  run.begin();
  run.forceSql(true);
  execute(m, Statement::NonQuery, Value("TRUNCATE TABLE " + name));
  int sqlArea = openedArea(fn("OTWORZZBIOR", {Value("SELECT * FROM " + name), Value(), Value(), Value(false)}));
  run.opened(sqlArea);
  run.forceSql(false);

  if (single) {
    rdd::selectArea(dbfArea);
    while (!fn("EOF").logicOr(true)) {
      fn("COPYRECORDFAST", {Value(sqlArea), structure, Value(), Value(true)});
      ++count;
      fn("DBSKIP");
    }
    run.close(dbfArea);
  } else {
    while (send(enumerator, "Nastepny").logicOr(false)) {
      Value year = send(enumerator, "rok");
      memvar::assign("RokKsiegowy", year);
      fn("COPYRECORDFAST", {Value(sqlArea), structure, Value::array({Value::array({Value("ROK"), year})}), Value(true)});
      ++count;
    }
    run.closeEnumerator(enumerator);
  }
  // The last append goes out as the area closes: a refusal is raised there, before the commit.
  run.close(sqlArea);
  run.commit();
  return count;
}

Value updateSQL(const Value& selfValue, const Value& silentArg, const Value& listArg) {
  Manager& m = self(selfValue);
  const char* op = "SQLMANAGER:UPDATESQL";
  std::optional<Value> rok = memvar::get("RokKsiegowy");
  struct RokKept {
    std::optional<Value> value;
    ~RokKept() {
      if (value) memvar::assign("RokKsiegowy", *value);
    }
  } rokKept{rok};
  if (!isSQLConfigured(m)) return Value(0);
  const bool silent = silentArg.logicOr(false);
  std::optional<std::vector<Value>> names = tableList(m, op, listArg);
  if (!names) return Value(0);
  Value shown = fn("VAR2CHAR", {Value::array(*names)});
  trace("+SqlManager:updateSQL(" + textOf(shown) + ")");
  double count = 0;
  CopyRun run(m, selfValue);
  runCopy(
      run,
      [&] {
        if (!silent)
          run.window(send(macro::evaluate("OknoOczekiwania()"), "new",
                          {Value(std::string("Aktualizacja danych w strukturach SQL"_852))}));
        for (const Value& n : *names)
          if (n.str() != "*") send(selfValue, "StructureUpdate", {n, Value(false)});
        run.tempTables(false);
        for (const Value& n : *names)
          if (n.str() != "*") count += copyToSql(run, m, n.str());
        run.tempTables(true);
        send(fn("PULAZBIOROW"), "ZamknijWszystkie");
        run.closeWindows();
        send(macro::evaluate("Diagnostyka()"), "trace", {Value("-SqlManager:updateSQL(" + textOf(shown) + ")"), Value(true)});
      },
      count);
  return Value(count);
}

// One SQL query's rows into one DBF file (a path or a bare table name), which
// keeps its old records when the refill fails.
double updateDbfFile(CopyRun& run, const std::string& sql, const std::string& file) {
  double count = 0;
  run.forceSql(true);
  Value opened = fn("OTWORZZBIOR", {Value(sql), Value(), Value(false)});
  run.forceSql(false);
  if (opened.numOr(-1) == -1) return 0;
  int sqlArea = openedArea(opened);
  run.opened(sqlArea);

  run.forceDbf(true);
  int dbfArea = openedArea(fn("OTWORZZBIOR", {Value(file), Value(0), Value(), Value(false)}));
  run.opened(dbfArea);
  run.forceDbf(false);
  // The very file that opened: a bare name opens in its table's folder.
  std::string path = textOf(fn("DBFILENAME", {fn("DBINFO", {Value(1)})}));
  std::string engine = textOf(fn("DBESETDEFAULT"));
  std::vector<std::pair<std::string, std::string>> kept;
  for (const char* ext : {"DBCOMPONENTDATAEXT", "DBCOMPONENTMEMOEXT"}) {
    std::string original = path + "." + textOf(fn(ext, {Value(engine)}));
    if (!fn("FEXISTS", {Value(original)}).logicOr(false)) continue;
    std::string aside = original + ".kopia";
    if (!copyFile(original, aside)) {
      for (const auto& k : kept) fn("DELETEFILE", {fn("CONVTOANSICP", {Value(k.second)})});
      raiseText(std::string("Nie można zachować kopii pliku \""_852) + original + std::string("\" przed jego "
                "wypełnieniem danymi z SQL"_852));
      breakWith();
    }
    kept.emplace_back(original, aside);
  }
  bool refilled = false;
  struct PutBack {
    std::vector<std::pair<std::string, std::string>>& files;
    bool& refilled;
    ~PutBack() {
      for (const auto& [original, aside] : files)
        quietly([&] {
          if (!refilled) copyFile(aside, original);
          return fn("DELETEFILE", {fn("CONVTOANSICP", {Value(aside)})});
        });
    }
  };
  // Closed before the put-back runs, on the way out of an error too.
  struct CloseFirst {
    CopyRun& run;
    int area;
    ~CloseFirst() {
      if (rdd::areaAt(area)) quietly([this] {
        run.close(area);
        return Value();
      });
    }
  };
  PutBack putBack{kept, refilled};
  CloseFirst closeFirst{run, dbfArea};

  fn("DBZAP");
  Value map = fn("PREPAREFORCOPYRECORDULTRAFAST", {Value(sqlArea), Value(dbfArea)});
  rdd::selectArea(sqlArea);
  while (!fn("EOF").logicOr(true)) {
    fn("COPYRECORDULTRAFAST", {Value(dbfArea), map});
    ++count;
    fn("DBSKIP");
  }
  run.close(sqlArea);
  run.close(dbfArea);
  refilled = true;
  // Appended without its index files, which are stale now; the next open builds them.
  // (Kept until here, they still match the old records that a failed refill puts back.)
  fn("XDLDELETEINDEXES", {Value(path)});
  return count;
}

Value updateDBF(const Value& selfValue, const Value& silentArg, const Value& listArg) {
  Manager& m = self(selfValue);
  const char* op = "SQLMANAGER:UPDATEDBF";
  if (!isSQLConfigured(m)) return Value(0);
  const bool silent = silentArg.logicOr(false);
  std::optional<std::vector<Value>> names = tableList(m, op, listArg);
  if (!names) return Value(0);
  trace("+SqlManager:updateDBF(" + textOf(fn("VAR2CHAR", {Value::array(*names)})) + ")");
  double count = 0;
  CopyRun run(m, selfValue);
  runCopy(
      run,
      [&] {
        Value progress;
        if (!silent) {
          progress = send(macro::evaluate("OknoPostepu()"), "new",
                          {Value(), Value(std::string("Aktualizacja danych w strukturach DBF"_852))});
          run.window(progress);
          send(progress, "ustaw", {Value(1)});
          send(progress, "ustawMax", {Value(double(names->size()))});
        }
        run.tempTables(false);
        Value years = send(macro::evaluate("DaneRoczne()"), "DostepneLata");
        std::string root = textOf(memvar::get("KatalogKorzenia").value_or(Value()));
        std::string ext = textOf(fn("DBCOMPONENTDATAEXT", {fn("DBESETDEFAULT")}));
        for (const Value& n : *names) {
          const std::string& name = n.str();
          if (name == "*") continue;
          if (!silent) {
            send(progress, "ustawOpis", {Value(std::string("Aktualizacja danych w strukturach DBF ("_852) + name + ")")});
            send(progress, "zrob");
          }
          send(fn("PULAZBIOROW"), "ZamknijWszystkie");
          if (fn("XDLISSINGLETABLE", {n}).logicOr(false)) {
            count += updateDbfFile(run, "SELECT * FROM " + name, name);
            continue;
          }
          if (!years.isArray()) continue;
          for (const Value& y : years.arr()->items) {
            std::string year = textOf(fn("STRTRIM", {y}));
            std::string file = root + "\\" + year + "\\" + name;
            if (fn("FEXISTS", {Value(file + "." + ext)}).logicOr(false))
              count += updateDbfFile(run, "SELECT * FROM " + name + " WHERE ROK=" + year, file);
          }
        }
        run.tempTables(true);
        run.closeWindows();
        send(macro::evaluate("Diagnostyka()"), "trace", {Value("-SqlManager:updateDBF(...)"), Value(true)});
      },
      count);
  return Value(count);
}

}  // namespace

void defineCopy(ClassDef& c) {
  c.method("updateSQL", [](const Value& s, Args a) { return updateSQL(s, a[0], a[1]); })
      .method("updateDBF", [](const Value& s, Args a) { return updateDBF(s, a[0], a[1]); });
}

}  // namespace lk::sqlserver
