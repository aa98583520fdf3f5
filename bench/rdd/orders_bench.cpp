// Index orders of both engines: building an order over 1,000,000 records,
// 1,000,000 random seeks in it, and 100,000 appends with three orders open;
// records (or seeks) per second and peak memory. A build reads the table
// record by record and sorts its keys in bounded memory, so rss_growth_mb
// stays near the sorter's bound whatever the table's size.

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "bench_support.h"

using lk::Value;
using lk::rdd::WorkArea;
using rddbench::kEngines;
using rddbench::peakRssMb;
using rddbench::reportMemory;

namespace {

constexpr long kRecords = 1000000;

std::string folder() { return rddbench::folder("lk-orders-bench"); }

// The name of record i: scattered over the key space, so that keys arrive in no order.
std::string nameOf(long i) {
  char b[32];
  snprintf(b, sizeof b, "Kontrahent %08lu", (unsigned long)((uint64_t(i) * 2654435761u) % 100000000u));
  return b;
}

void use(const std::string& path, const char* engine) { rddbench::useTable(path, engine, false); }

WorkArea& freshTable(const std::string& name, const char* engine) {
  std::string path = folder() + "/" + name;
  lk::macro::evaluate("DbCloseAll()");
  for (const char* ext : {".dbf", ".fox", ".cdx", "1.ntx", "2.ntx", "3.ntx"}) std::filesystem::remove(path + ext);
  return rddbench::createTable(
      path, "{{'NAZWA','C',24,0}, {'KWOTA','N',12,2}, {'DATA','D',8,0}, {'ILOSC','N',8,0}, {'OPIS','C',30,0}}", engine);
}

void appendRecords(WorkArea& a, long from, long n) {
  Value text("Opis rekordu do testu szybkości");
  for (long i = from; i < from + n; ++i) {
    a.append(true);
    a.putValue(1, Value(nameOf(i)));
    a.putValue(2, Value::number(double(i % 100000) / 100.0, 2));
    a.putValue(3, Value(lk::Date{int32_t(2450000 + i % 9000)}));
    a.putValue(4, Value(i % 1000));
    a.putValue(5, text);
  }
  a.flush();
}

// The table of a million records, made once per engine.
std::string bigTable(const char* engine) {
  std::string name = std::string("big_") + engine;
  std::string path = folder() + "/" + name;
  if (!std::filesystem::exists(rddbench::dataFile(path, engine))) appendRecords(freshTable(name, engine), 0, kRecords);
  return path;
}

std::string bagOf(const std::string& table, const char* engine, int order) {
  return std::string(engine) == "FOXCDX" ? table + ".cdx" : table + std::to_string(order) + ".ntx";
}

void BM_BuildOrder(benchmark::State& state) {
  const char* engine = kEngines[state.range(0)];
  std::string t = bigTable(engine);
  use(t, engine);
  double before = peakRssMb();
  for (auto _ : state) {
    lk::macro::evaluate("OrdCreate('" + bagOf(t, engine, 1) + "', 'NAZWA', 'NAZWA')");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
  reportMemory(state, before);
}

void BM_RandomSeek(benchmark::State& state) {
  const char* engine = kEngines[state.range(0)];
  std::string t = bigTable(engine);
  use(t, engine);
  if (!std::filesystem::exists(bagOf(t, engine, 1)))
    lk::macro::evaluate("OrdCreate('" + bagOf(t, engine, 1) + "', 'NAZWA', 'NAZWA')");
  lk::macro::evaluate("OrdListAdd('" + bagOf(t, engine, 1) + "')");
  WorkArea& a = *lk::rdd::currentArea();
  std::mt19937 rng(11);
  std::uniform_int_distribution<long> pick(0, kRecords - 1);
  constexpr long kSeeks = 1000000;
  double before = peakRssMb();
  long found = 0;
  for (auto _ : state) {
    for (long i = 0; i < kSeeks; ++i) {
      a.seek(Value(nameOf(pick(rng))), false, false);
      found += a.found();
    }
  }
  if (found != kSeeks * int64_t(state.iterations())) state.SkipWithError("a seek missed its key");
  state.SetItemsProcessed(int64_t(state.iterations()) * kSeeks);
  reportMemory(state, before);
}

void BM_AppendThreeOrders(benchmark::State& state) {
  const char* engine = kEngines[state.range(0)];
  constexpr long kAppends = 100000;
  double before = peakRssMb();
  for (auto _ : state) {
    state.PauseTiming();
    std::string name = std::string("append_") + engine;
    std::string t = folder() + "/" + name;
    WorkArea& a = freshTable(name, engine);
    lk::macro::evaluate("OrdCreate('" + bagOf(t, engine, 1) + "', 'NAZWA', 'NAZWA')");
    lk::macro::evaluate("OrdCreate('" + bagOf(t, engine, 2) + "', 'KWOTA', 'KWOTA')");
    lk::macro::evaluate("OrdCreate('" + bagOf(t, engine, 3) + "', 'DATA', 'DTOS(DATA) + STR(ILOSC, 8)')");
    state.ResumeTiming();
    appendRecords(a, 0, kAppends);
    a.commit();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kAppends);
  reportMemory(state, before);
}

void engines(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(1)->ArgName("engine")->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK(BM_BuildOrder)->Apply(engines);
BENCHMARK(BM_RandomSeek)->Apply(engines);
BENCHMARK(BM_AppendThreeOrders)->Apply(engines);

}  // namespace

// The work areas close before the thread's state goes; the folder goes at exit.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  lk::macro::evaluate("DbCloseAll()");
  benchmark::Shutdown();
  return 0;
}
