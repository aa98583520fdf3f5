// Table engine throughput: appends of ten mixed fields, a full scan summing a
// numeric field, and random DbGoto reads, for both engines; records per
// second and peak memory. Peak memory must not grow with the table: the
// engines keep only the current record, so rss_growth_mb stays flat from the
// 100,000-record runs to the 1,000,000-record ones.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <random>
#include <string>

#include "host/builtins/builtins.h"
#include "host/macro/macro.h"
#include "host/rdd/rdd.h"

using lk::Value;
using lk::rdd::WorkArea;

namespace {

const char* const kEngines[] = {"DBFNTX", "FOXCDX"};

double peakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

std::string folder() {
  static std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lk-rdd-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    lk::initRuntime();
    lk::rdd::registerRdd();
    // The thread's work areas are closed by the time exit handlers run.
    std::atexit([] { std::filesystem::remove_all(dir); });
    return tmpl;
  }();
  return dir;
}

// Creates and opens (exclusively) an empty table of ten mixed fields.
WorkArea& freshTable(const std::string& name, const char* engine) {
  std::string path = folder() + "/" + name;
  lk::macro::evaluate("DbCloseAll()");
  lk::macro::evaluate("DbCreate('" + path + "', {{'NAZWA','C',20,0}, {'KWOTA','N',12,2}, {'ILOSC','N',8,0}, {'DATA','D',8,0}, "
                      "{'FLAGA','L',1,0}, {'ID','I',4,0}, {'KOD','C',10,0}, {'CENA','N',14,4}, {'OPIS','C',30,0}, "
                      "{'ZMIANA','D',8,0}}, '" + engine + "')");
  lk::macro::evaluate("DbUseArea(.T., '" + std::string(engine) + "', '" + path + "', NIL, .F.)");
  return *lk::rdd::currentArea();
}

void appendRecords(WorkArea& a, long n) {
  Value name("Kontrahent testowy"), code("KOD-01"), text("Opis rekordu do testu szybkości");
  Value day(lk::Date{2460000}), yes(true);
  for (long i = 1; i <= n; ++i) {
    a.append(true);
    a.putValue(1, name);
    a.putValue(2, Value::number(double(i % 100000) / 100.0, 2));
    a.putValue(3, Value(i % 1000));
    a.putValue(4, day);
    a.putValue(5, yes);
    a.putValue(6, Value(i));
    a.putValue(7, code);
    a.putValue(8, Value::number(double(i) / 7.0, 4));
    a.putValue(9, text);
    a.putValue(10, day);
  }
  a.commit();
}

void BM_Append(benchmark::State& state) {
  const char* engine = kEngines[state.range(0)];
  long n = long(state.range(1));
  double before = peakRssMb();
  for (auto _ : state) {
    state.PauseTiming();
    WorkArea& a = freshTable(std::string("append_") + engine, engine);
    state.ResumeTiming();
    appendRecords(a, n);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
  state.counters["peak_rss_mb"] = peakRssMb();
  state.counters["rss_growth_mb"] = peakRssMb() - before;
}

// A table of n records for the readers, built once per engine and size.
WorkArea& readTable(const char* engine, long n) {
  std::string name = std::string("read_") + engine + "_" + std::to_string(n);
  std::string path = folder() + "/" + name;
  if (!std::filesystem::exists(path + (std::string(engine) == "FOXCDX" ? ".fox" : ".dbf"))) appendRecords(freshTable(name, engine), n);
  lk::macro::evaluate("DbCloseAll()");
  lk::macro::evaluate("DbUseArea(.T., '" + std::string(engine) + "', '" + path + "', NIL, .T.)");
  return *lk::rdd::currentArea();
}

void BM_Scan(benchmark::State& state) {
  const char* engine = kEngines[state.range(0)];
  long n = long(state.range(1));
  WorkArea& a = readTable(engine, n);
  double before = peakRssMb();
  double sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (a.goTop(); !a.eof(); a.skip(1)) sum += a.getValue(2).num();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
  state.counters["peak_rss_mb"] = peakRssMb();
  state.counters["rss_growth_mb"] = peakRssMb() - before;
}

void BM_RandomGoto(benchmark::State& state) {
  const char* engine = kEngines[state.range(0)];
  long n = long(state.range(1));
  WorkArea& a = readTable(engine, n);
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> pick(1, uint32_t(n));
  double before = peakRssMb();
  constexpr long kReads = 1000000;
  for (auto _ : state) {
    double sum = 0;
    for (long i = 0; i < kReads; ++i) {
      a.goTo(pick(rng));
      sum += a.getValue(3).num();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kReads);
  state.counters["peak_rss_mb"] = peakRssMb();
  state.counters["rss_growth_mb"] = peakRssMb() - before;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int engine : {0, 1})
    for (long n : {100000L, 1000000L}) b->Args({engine, n});
  b->ArgNames({"engine", "records"})->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK(BM_Append)->Apply(sizes);
BENCHMARK(BM_Scan)->Apply(sizes);
BENCHMARK(BM_RandomGoto)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
