// Table engine throughput on the shared table shape (bench_support.h), opened
// exclusively: appends with all ten fields filled, a full scan summing one N
// field, and random DbGoto with one field read, for both engines; records per
// second and memory. The process's own memory must not grow with the table:
// the engines keep only the current record, so anon_mb stays flat from the
// 100,000-record runs to the 1,000,000-record ones. The peak resident size
// also counts the table's pages that exclusive opens read through a mapping.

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

// Creates and opens (exclusively) an empty table of the shared shape.
WorkArea& freshTable(const std::string& name, const char* engine) {
  return rddbench::createTable(folder() + "/" + name, rddbench::kTableShape, engine);
}

void appendRecords(WorkArea& a, long n) {
  for (long i = 1; i <= n; ++i) {
    a.append(true);
    rddbench::fillRecord(a, i);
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
  return rddbench::useTable(path, engine, false);
}

void BM_Scan(benchmark::State& state) {
  const char* engine = kEngines[state.range(0)];
  long n = long(state.range(1));
  WorkArea& a = readTable(engine, n);
  double before = peakRssMb();
  double sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (a.goTop(); !a.eof(); a.skip(1)) sum += a.getValue(rddbench::kCena).num();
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
      sum += a.getValue(rddbench::kIlosc).num();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kReads);
  reportMemory(state, before);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int engine : {0, 1})
    for (long n : {100000L, 1000000L}) b->Args({engine, n});
  b->ArgNames({"engine", "records"})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}

BENCHMARK(BM_Append)->Apply(sizes);
BENCHMARK(BM_Scan)->Apply(sizes);
BENCHMARK(BM_RandomGoto)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
