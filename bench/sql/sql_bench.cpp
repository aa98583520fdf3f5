// Result sets on the SQLite ODBC driver: walking a 100,000-row reader (its
// rows are all fetched and held when the statement runs), and 10,000 appends
// through a reader inside one transaction.

#include <benchmark/benchmark.h>

#include "api/api.h"
#include "host/macro/macro.h"
#include "host/memvar/memvar.h"
#include "host/rdd/rdd.h"
#include "rdd/bench_support.h"
#include "sql/odbc_env.h"

namespace {

using lk::Value;

constexpr long kRows = 100000;
constexpr long kAppends = 10000;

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
  static bool ready = (sqltest::odbcFolder(), lk::api::initialise(), true);
  (void)ready;
  lk::memvar::assign("cConn", Value(sqltest::sqliteConnection(file)));
  eval("M->o := DACSESSION():new(cConn)");
  eval(
      "SQLCMD('CREATE TABLE IF NOT EXISTS T (ID INTEGER PRIMARY KEY, KOD VARCHAR(10), NAZWA VARCHAR(40), CENA "
      "NUMERIC(12,2), "
      "DATA DATE, AKT BIT, OPIS TEXT)', o, NIL, .F.)");
  Value have = lk::macro::evaluate("SQLGETRESULT('SELECT COUNT(*) FROM T', o, .F.)");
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
  double before = rddbench::peakRssMb();
  long rows = 0;
  for (auto _ : state) {
    eval("SQLSTMTEXEC('SELECT * FROM T', o, NIL, NIL, .F.)");
    lk::rdd::WorkArea& a = *lk::rdd::currentArea();
    int fields = int(a.fields().size());
    for (a.goTop(); !a.eof(); a.skip(1)) {
      for (int f = 1; f <= fields; ++f) benchmark::DoNotOptimize(a.getValue(f));
      ++rows;
    }
    rddbench::reportMemory(state, before);
    eval("DBCLOSEAREA()");
  }
  if (rows != kRows * long(state.iterations())) std::abort();
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_WalkResult)->Unit(benchmark::kMillisecond);

void BM_AppendsInTransaction(benchmark::State& state) {
  openSession("appends.db", 0);
  const Value name("Kontrahent testowy sp. z o.o."), text("Opis rekordu");
  for (auto _ : state) {
    eval("o:beginTransaction()");
    eval("SQLSTMTEXEC('SELECT * FROM T WHERE ID < 0', o, NIL, NIL, .F.)");
    lk::rdd::WorkArea& a = *lk::rdd::currentArea();
    for (long i = 0; i < kAppends; ++i) {
      a.append(false);
      a.putValue(2, Value("K" + std::to_string(i)));
      a.putValue(3, name);
      a.putValue(4, Value::number(double(i) / 100.0, 2));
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

}  // namespace

BENCHMARK_MAIN();
