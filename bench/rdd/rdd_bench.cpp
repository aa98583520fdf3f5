// Table engine throughput: appends of ten mixed fields, a full scan summing a
// numeric field, and random DbGoto reads, for both engines; records per
// second and peak memory. Peak memory must not grow with the table: the
// engines keep only the current record, so rss_growth_mb stays flat from the
// 100,000-record runs to the 1,000,000-record ones.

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

std::string folder() { return rddbench::folder("lk-rdd-bench"); }

// Creates and opens (exclusively) an empty table of ten mixed fields.
WorkArea& freshTable(const std::string& name, const char* engine) {
  return rddbench::createTable(folder() + "/" + name,
                               "{{'NAZWA','C',20,0}, {'KWOTA','N',12,2}, {'ILOSC','N',8,0}, {'DATA','D',8,0}, "
                               "{'FLAGA','L',1,0}, {'ID','I',4,0}, {'KOD','C',10,0}, {'CENA','N',14,4}, "
                               "{'OPIS','C',30,0}, {'ZMIANA','D',8,0}}",
                               engine);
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
  reportMemory(state, before);
}

// A table of n records for the readers, built once per engine and size.
WorkArea& readTable(const char* engine, long n) {
  std::string name = std::string("read_") + engine + "_" + std::to_string(n);
  std::string path = folder() + "/" + name;
  if (!std::filesystem::exists(rddbench::dataFile(path, engine))) appendRecords(freshTable(name, engine), n);
  return rddbench::useTable(path, engine, true);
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
  reportMemory(state, before);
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
  reportMemory(state, before);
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
