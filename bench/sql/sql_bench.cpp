// Result sets on the SQLite ODBC driver: walking a 100,000-row reader (its
// rows are all fetched and held when the statement runs), and 10,000 appends
// through a reader inside one transaction. The manager's data copies of a
// 100,000-record table: updateSQL from its DBF file into SQLite (behind a
// session that answers the probe and TRUNCATE like SQL Server), updateDBF back.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "api/api.h"
#include "host/app/app.h"
#include "host/sql/sql.h"
#include "host/macro/macro.h"
#include "host/memvar/memvar.h"
#include "host/rdd/rdd.h"
#include "rdd/bench_support.h"
#include "sql/odbc_env.h"
#include "sqlserver/server_like.h"

namespace {

using lk::Value;

// The walk and both copies check their counts against this number, so a run that handles fewer or
// more rows aborts instead of reporting a rate.
constexpr long kRows = 100000;
constexpr long kAppends = 10000;

// Runs one macro expression and ends the process on failure, so that a statement that did nothing
// is never timed as a fast one. The result is dropped; callers that need it evaluate the text
// themselves.
void eval(const std::string& text) {
  lk::api::Outcome o = lk::api::evaluate(text);
  if (!o.ok) {
    std::fprintf(stderr, "%s: %s\n", text.c_str(), o.message.c_str());
    std::abort();
  }
}

// A session in M->o on a database of its own, with the table T (made, and
// filled with `rows` rows, on the first run).
void openSession(const char* file, long rows) {
  // The comma expression runs both setup calls in order, and the static keeps them to the first
  // call in the process.
  static bool ready = (sqltest::odbcFolder(), lk::api::initialise(), true);
  (void)ready;
  // The connection string goes in as a variable, so that the macro text below can name it without
  // quoting its contents.
  lk::memvar::assign("cConn", Value(sqltest::sqliteConnection(file)));
  eval("M->o := DACSESSION():new(cConn)");
  eval(
      "SQLCMD('CREATE TABLE IF NOT EXISTS T (ID INTEGER PRIMARY KEY, KOD VARCHAR(10), NAZWA VARCHAR(40), CENA "
      "NUMERIC(12,2), "
      "DATA DATE, AKT BIT, OPIS TEXT)', o, NIL, .F.)");
  // The benchmark library may call a benchmark function several times while it settles the
  // iteration count. CREATE TABLE IF NOT EXISTS and this count make the repeated calls harmless: a
  // table that already has rows is not filled again.
  Value have = lk::macro::evaluate("SQLGETRESULT('SELECT COUNT(*) FROM T', o, .F.)");
  // The recursion starts at 1 and adds a row while X < rows, so it yields exactly `rows` rows:
  // with 100000 the last step is from 99999 to 100000. ID is left out of the insert, and SQLite
  // numbers it.
  if (rows > 0 && have.numOr(0) == 0)
    eval(
        "SQLCMD(\"INSERT INTO T (KOD, NAZWA, CENA, DATA, AKT, OPIS) WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL "
        "SELECT X + 1 FROM C WHERE X < " +
        std::to_string(rows) +
        ") SELECT 'K' || X, 'Kontrahent testowy sp. z o.o.', X / 100.0, '2024-01-05', X % 2, 'Opis rekordu' FROM C\", "
        "o, NIL, .F.)");
}

void BM_WalkResult(benchmark::State& state) {
  openSession("walk.db", kRows);
  // Taken after the table is filled, so that the fill does not count as growth of the walk.
  double before = rddbench::peakRssMb();
  long rows = 0;
  for (auto _ : state) {
    eval("SQLSTMTEXEC('SELECT * FROM T', o, NIL, NIL, .F.)");
    // The statement leaves its reader as the current work area; the reference holds only until
    // DBCLOSEAREA below.
    lk::rdd::WorkArea& a = *lk::rdd::currentArea();
    int fields = int(a.fields().size());
    for (a.goTop(); !a.eof(); a.skip(1)) {
      for (int f = 1; f <= fields; ++f) benchmark::DoNotOptimize(a.getValue(f));
      ++rows;
    }
    // Reported while the area is still open, with the fetched rows still in memory.
    rddbench::reportMemory(state, before);
    eval("DBCLOSEAREA()");
  }
  // The count runs on over the iterations: two of them must give 200000.
  if (rows != kRows * long(state.iterations())) std::abort();
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_WalkResult)->Unit(benchmark::kMillisecond);

// Each iteration commits its rows and leaves them in T, so the table grows by kAppends every time.
void BM_AppendsInTransaction(benchmark::State& state) {
  openSession("appends.db", 0);
  const Value name("Kontrahent testowy sp. z o.o."), text("Opis rekordu");
  for (auto _ : state) {
    eval("o:beginTransaction()");
    // SQLite numbers the IDs from 1 here, so the condition matches nothing: the reader opens empty
    // however many rows earlier iterations left, and serves only to append through.
    eval("SQLSTMTEXEC('SELECT * FROM T WHERE ID < 0', o, NIL, NIL, .F.)");
    lk::rdd::WorkArea& a = *lk::rdd::currentArea();
    for (long i = 0; i < kAppends; ++i) {
      a.append(false);
      // Fields are numbered from 1 in the column order of T. Field 1 is ID, which is not set here.
      a.putValue(2, Value("K" + std::to_string(i)));
      a.putValue(3, name);
      a.putValue(4, Value::number(double(i) / 100.0, 2));
      // The days repeat every 3650 records: record 3650 gets the same date as record 0.
      a.putValue(5, Value(lk::Date{2460000 + int(i % 3650)}));
      a.putValue(6, Value(i % 2 == 0));
      a.putValue(7, text);
    }
    eval("o:commitTransaction()");
    eval("DBCLOSEAREA()");
  }
  state.SetItemsProcessed(long(state.iterations()) * kAppends);
}
BENCHMARK(BM_AppendsInTransaction)->Unit(benchmark::kMillisecond);

// The copies' installation: a program folder whose dictionary holds the
// single table TOWARY (the benchmarks' table shape) with kRows records in its
// DBF file, and a connected manager in oSqlManager over a database of its own.
void copyInstallation() {
  // Both copy benchmarks share this one installation, so either can run first or alone. The steps
  // depend on each other: dictionary file, host, dictionary engine, table, connector, manager.
  static bool ready = [] {
    (void)sqltest::odbcFolder();
    lk::api::initialise();
    const std::string& dir = rddbench::folder("lk-copy-bench");
    std::filesystem::create_directories(dir + "/Rdzen/Varto/Baza danych");
    // The stream is a temporary, closed at the end of this statement, so the whole dictionary is
    // on disk before the engine is initialised.
    std::ofstream(dir + "/Rdzen/Varto/Baza danych/Xdl.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xdl><table name=\"TOWARY\" isSingleTable=\"true\"><structure>"
           "<column type=\"C\" length=\"10\">KOD</column><column type=\"C\" length=\"40\">NAZWA</column>"
           "<column type=\"N\" length=\"12\" precision=\"4\">ILOSC</column>"
           "<column type=\"N\" length=\"12\" precision=\"2\">CENA</column><column type=\"D\" length=\"8\">DATA</column>"
           "<column type=\"L\" length=\"1\">AKT</column><column type=\"C\" length=\"30\">OPIS</column>"
           "<column type=\"N\" length=\"4\">ROK</column><column type=\"C\" length=\"20\">UWAGI</column>"
           "</structure></table></xdl>\n";
    lk::app::HostSetup h;
    h.programFolder = dir;
    h.year = 2026;
    lk::app::initHost(h);
    eval("XdlEngine():Initialize()");
    std::filesystem::create_directories(dir + "/Dane/Tabele");
    lk::rdd::WorkArea& a = rddbench::createTable(dir + "/Dane/Tabele/TOWARY", rddbench::kTableShape, "DBFNTX");
    for (long i = 0; i < kRows; ++i) {
      a.append(false);
      rddbench::fillRecord(a, i);
    }
    // The table was opened exclusively when it was created, so it has to be closed before the
    // manager can open it for copying.
    eval("DbCloseAll()");
    eval("DbeSetDefault('DBFNTX')");

    using sqltest::ColumnDesc;
    auto server = std::make_shared<sqltest::Server>();
    // Each entry gives name, type, size and decimal digits: ILOSC with 12 and 4 stands for
    // NUMERIC(12,4).
    server->live["TOWARY"] = {
        {"ID", lk::sql::kSqlBigInt, 19, 0},        {"FIRMA_ID", lk::sql::kSqlNumeric, 10, 0},
        {"KOD", lk::sql::kSqlWChar, 10, 0},        {"NAZWA", lk::sql::kSqlWChar, 40, 0},
        {"ILOSC", lk::sql::kSqlNumeric, 12, 4},    {"CENA", lk::sql::kSqlNumeric, 12, 2},
        {"DATA", lk::sql::kSqlTypeTimestamp, 23, 3}, {"AKT", lk::sql::kSqlBit, 1, 0},
        {"OPIS", lk::sql::kSqlWChar, 30, 0},       {"ROK", lk::sql::kSqlNumeric, 4, 0},
        {"UWAGI", lk::sql::kSqlWChar, 20, 0},      {"WST_UZYTK", lk::sql::kSqlWChar, 25, 0},
        {"WST_DATA", lk::sql::kSqlTypeTimestamp, 23, 3}, {"ZMI_UZYTK", lk::sql::kSqlWChar, 25, 0},
        {"ZMI_DATA", lk::sql::kSqlTypeTimestamp, 23, 3}};
    // Must be set before connect below. The lambda holds the server by shared pointer, so the
    // description outlives this setup and is common to all connections made through it.
    lk::sql::setConnector([server](const std::string& conn, std::string& failure) -> std::unique_ptr<lk::sql::Connection> {
      return std::make_unique<sqltest::ServerLike>(lk::sql::connectOdbc(conn, failure), server);
    });
    std::string db = sqltest::odbcFolder() + "/copy.db";
    // A database left from before would make the plain CREATE TABLE below fail, and eval would
    // abort.
    std::filesystem::remove(db);
    eval("M->oSqlManager := SqlManager():new('" + std::string(sqltest::kSqliteDriver) + "', '(local)', '" + db +
         "', '', '', {'*'})");
    eval("oSqlManager:connect(.T.)");
    eval("oSqlManager:executeNonQuery('CREATE TABLE TOWARY (ID INTEGER PRIMARY KEY, FIRMA_ID NUMERIC(10,0) DEFAULT 0, "
         "KOD VARCHAR(10), NAZWA VARCHAR(40), ILOSC NUMERIC(12,4), CENA NUMERIC(12,2), DATA DATE, AKT BIT, OPIS "
         "VARCHAR(30), ROK NUMERIC(4,0), UWAGI VARCHAR(20))')");
    return true;
  }();
  (void)ready;
}

// One copy of the whole table; aborts unless every record was copied.
void copyAll(const char* method) {
  // Evaluated directly because the returned record count is needed; a result that is not a number
  // counts as 0 and aborts as well.
  lk::api::Outcome o = lk::api::evaluate(std::string("oSqlManager:") + method + "(.T., {'TOWARY'})");
  if (!o.ok || o.value.numOr(0) != double(kRows)) {
    std::fprintf(stderr, "%s copied %g records: %s\n", method, o.value.numOr(0), o.message.c_str());
    std::abort();
  }
}

void BM_UpdateSql(benchmark::State& state) {
  copyInstallation();
  for (auto _ : state) copyAll("updateSQL");
  state.SetItemsProcessed(long(state.iterations()) * kRows);
}
BENCHMARK(BM_UpdateSql)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UpdateDbf(benchmark::State& state) {
  copyInstallation();
  // When this benchmark runs without BM_UpdateSql before it, the SQL table is still empty. It is
  // filled here, ahead of the timed loop.
  if (lk::api::evaluate("oSqlManager:executeScalar('SELECT COUNT(*) FROM TOWARY')").value.numOr(0) != double(kRows))
    copyAll("updateSQL");
  for (auto _ : state) copyAll("updateDBF");
  state.SetItemsProcessed(long(state.iterations()) * kRows);
}
BENCHMARK(BM_UpdateDbf)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
