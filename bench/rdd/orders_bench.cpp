// Index orders of both engines over the benchmarks' table shape (148-byte
// records, 1,000,000 of them): building the order KOD+DTOS(DATA), random
// seeks in it (exclusive, and shared while a second process has the table
// open), and appends with three orders open; per second, and peak memory.
// The sought keys are made before the clock starts.
//
// A build reads the table record by record, evaluates the key and sorts the
// keys in bounded memory, then writes the tree from the sorted keys, so
// rss_growth_mb stays near the sorter's bound whatever the table's size.
// BM_BuildScan and BM_BuildKeys time the first two parts alone (the same
// pass without sorting or writing), so that the share of key evaluation in a
// build is their difference.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "bench_support.h"
#include "host/date/date.h"
#include "host/rdd/cdx/cdx.h"
#include "host/rdd/ntx/ntx.h"

using lk::Value;
using lk::rdd::WorkArea;
using rddbench::kEngines;
using rddbench::peakRssMb;
using rddbench::reportMemory;

namespace {

constexpr long kRecords = 1000000;
constexpr const char* kKey = "KOD+DTOS(DATA)";

std::string folder() { return rddbench::folder("lk-orders-bench"); }

// The table shape every table benchmark shares.
const char* const kShape =
    "{{'KOD','C',10,0}, {'NAZWA','C',40,0}, {'ILOSC','N',12,4}, {'CENA','N',12,2}, {'DATA','D',8,0}, "
    "{'AKT','L',1,0}, {'OPIS','C',30,0}, {'ROK','N',4,0}, {'FIRMA_ID','N',10,0}, {'UWAGI','C',20,0}}";

// Record i's code and day: scattered over the key space, so that keys arrive in no order.
std::string codeOf(long i) {
  char b[16];
  snprintf(b, sizeof b, "K%09lu", (unsigned long)((uint64_t(i) * 2654435761u) % 1000000000u));
  return b;
}
int32_t dayOf(long i) { return int32_t(2450000 + (i * 7919) % 9000); }
std::string keyOf(long i) { return codeOf(i) + lk::date::dtos(lk::Date{dayOf(i)}); }

WorkArea& freshTable(const std::string& name, const char* engine) {
  std::string path = folder() + "/" + name;
  lk::macro::evaluate("DbCloseAll()");
  for (const char* ext : {".dbf", ".fox", ".cdx", "1.ntx", "2.ntx", "3.ntx"}) std::filesystem::remove(path + ext);
  return rddbench::createTable(path, kShape, engine);
}

void appendRecords(WorkArea& a, long from, long n) {
  Value name("Kontrahent testowy sp. z o.o."), text("Opis rekordu do testu szybkości"), note("uwagi");
  Value yes(true);
  for (long i = from; i < from + n; ++i) {
    a.append(true);
    a.putValue(1, Value(codeOf(i)));
    a.putValue(2, name);
    a.putValue(3, Value::number(double(i % 100000) / 10000.0, 4));
    a.putValue(4, Value::number(double(i % 100000) / 100.0, 2));
    a.putValue(5, Value(lk::Date{dayOf(i)}));
    a.putValue(6, yes);
    a.putValue(7, text);
    a.putValue(8, Value(2000 + i % 30));
    a.putValue(9, Value(i % 5000));
    a.putValue(10, note);
  }
  a.flush();
}

// The table of a million records, made once per engine.
std::string bigTable(const char* engine) {
  std::string name = std::string("big_") + engine;
  std::string path = folder() + "/" + name;
  if (!std::filesystem::exists(rddbench::dataFile(path, engine))) {
    WorkArea& a = freshTable(name, engine);
    appendRecords(a, 0, kRecords);
    a.commit();
  }
  return path;
}

std::string bagOf(const std::string& table, const char* engine, int order) {
  return std::string(engine) == "FOXCDX" ? table + ".cdx" : table + std::to_string(order) + ".ntx";
}

void createOrder(const std::string& bag, const char* tag, const char* key) {
  lk::macro::evaluate("OrdCreate('" + bag + "', '" + tag + "', '" + key + "')");
}

// The table with its order KOD+DTOS(DATA), opened (exclusively unless shared) with the order controlling.
WorkArea& orderedTable(const char* engine, bool shared) {
  std::string t = bigTable(engine);
  if (!std::filesystem::exists(bagOf(t, engine, 1))) {
    rddbench::useTable(t, engine, false);
    createOrder(bagOf(t, engine, 1), "KODDATA", kKey);
  }
  rddbench::useTable(t, engine, shared);
  lk::macro::evaluate("OrdListAdd('" + bagOf(t, engine, 1) + "'), OrdSetFocus(1)");
  return *lk::rdd::currentArea();
}

void BM_BuildOrder(benchmark::State& state) {
  const char* engine = kEngines[state.range(0)];
  std::string t = bigTable(engine);
  rddbench::useTable(t, engine, false);
  double before = peakRssMb();
  for (auto _ : state) createOrder(bagOf(t, engine, 1), "KODDATA", kKey);
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
  reportMemory(state, before);
}

// The part of a build that reads the records (range 1 = 0) or reads them and
// evaluates the key of each (range 1 = 1).
void BM_BuildPass(benchmark::State& state) {
  const char* engine = kEngines[state.range(0)];
  bool keys = state.range(1) != 0;
  WorkArea& a = rddbench::useTable(bigTable(engine), engine, false);
  lk::BlockRef key = lk::macro::compileBlock(kKey);
  size_t bytes = 0;
  for (auto _ : state) {
    uint32_t n = a.recCount();
    for (uint32_t r = 1; r <= n; ++r) {
      a.goTo(r);
      if (keys) bytes += lk::rdd::evalInArea(a, key).str().size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

// The keys of records picked at random, made a batch at a time while the
// clock stands: formatting them is no part of a seek.
class SoughtKeys {
 public:
  static constexpr size_t kLen = 18;
  // The next n keys.
  void make(long n) {
    keys_.clear();
    for (long i = 0; i < n; ++i) keys_ += keyOf(pick_(rng_));
  }
  std::string_view operator[](long i) const { return std::string_view(keys_).substr(size_t(i) * kLen, kLen); }

 private:
  std::mt19937 rng_{11};
  std::uniform_int_distribution<long> pick_{0, kRecords - 1};
  std::string keys_;
};

// DbSeek as a caller makes it: the key given as a Value, Found() asked after.
void seekRandom(benchmark::State& state, WorkArea& a, long seeks) {
  constexpr long kBatch = 10000;
  SoughtKeys keys;
  double before = peakRssMb();
  long found = 0;
  for (auto _ : state) {
    for (long done = 0; done < seeks; done += kBatch) {
      long n = std::min(kBatch, seeks - done);
      state.PauseTiming();
      keys.make(n);
      state.ResumeTiming();
      for (long i = 0; i < n; ++i) {
        a.seek(Value(keys[i]), false, false);
        found += a.found();
      }
    }
  }
  if (found != seeks * int64_t(state.iterations())) state.SkipWithError("a seek missed its key");
  state.SetItemsProcessed(int64_t(state.iterations()) * seeks);
  reportMemory(state, before);
}

void BM_SeekExclusive(benchmark::State& state) {
  const char* engine = kEngines[state.range(0)];
  seekRandom(state, orderedTable(engine, false), 1000000);
}

// The index's part of a seek alone: the order's file opened by itself, held
// exclusively, the sought keys made before the clock starts.
void BM_SeekIndexOnly(benchmark::State& state) {
  const char* engine = kEngines[state.range(0)];
  std::string t = bigTable(engine);
  orderedTable(engine, false);  // the order exists
  lk::macro::evaluate("DbCloseAll()");
  constexpr long kSeeks = 1000000;
  SoughtKeys keys;
  keys.make(kSeeks);
  long found = 0;
  auto run = [&](auto& order) {
    for (auto _ : state) {
      for (long i = 0; i < kSeeks; ++i) found += order.seek(keys[i]).found;
    }
  };
  if (std::string(engine) == "FOXCDX") {
    auto bag = lk::rdd::cdx::CdxBag::open(bagOf(t, engine, 1));
    bag->setExclusive();
    run(*bag->tag("KODDATA"));
  } else {
    auto ix = lk::rdd::ntx::NtxIndex::open(bagOf(t, engine, 1));
    ix->setExclusive();
    run(*ix);
  }
  if (found != kSeeks * int64_t(state.iterations())) state.SkipWithError("a seek missed its key");
  state.SetItemsProcessed(int64_t(state.iterations()) * kSeeks);
}

// Seeks in a shared open while another process has the table and its order open.
void BM_SeekShared(benchmark::State& state) {
  const char* engine = kEngines[state.range(0)];
  std::string t = bigTable(engine);
  orderedTable(engine, false);  // the order exists
  lk::macro::evaluate("DbCloseAll()");
  int ready[2], done[2];
  if (pipe(ready) != 0 || pipe(done) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    lk::macro::evaluate("DbUseArea(.T., '" + std::string(engine) + "', '" + t + "', NIL, .T.)");
    lk::macro::evaluate("OrdListAdd('" + bagOf(t, engine, 1) + "')");
    char c = 1;
    if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) < 0) _exit(1);
    _exit(0);
  }
  char c = 0;
  if (read(ready[0], &c, 1) != 1) state.SkipWithError("the second process did not open the table");
  seekRandom(state, orderedTable(engine, true), 300000);
  lk::macro::evaluate("DbCloseAll()");
  if (write(done[1], &c, 1) != 1) state.SkipWithError("the second process cannot be told to go");
  int status = 0;
  waitpid(pid, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

void BM_AppendThreeOrders(benchmark::State& state) {
  const char* engine = kEngines[state.range(0)];
  constexpr long kAppends = 200000;
  double before = peakRssMb();
  for (auto _ : state) {
    state.PauseTiming();
    std::string name = std::string("append_") + engine;
    std::string t = folder() + "/" + name;
    WorkArea& a = freshTable(name, engine);
    createOrder(bagOf(t, engine, 1), "KODDATA", kKey);
    createOrder(bagOf(t, engine, 2), "NAZWA", "UPPER(NAZWA)");
    createOrder(bagOf(t, engine, 3), "FIRMA", "STR(FIRMA_ID,10)+DTOS(DATA)");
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
BENCHMARK(BM_BuildPass)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"engine", "keys"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_SeekExclusive)->Apply(engines);
BENCHMARK(BM_SeekIndexOnly)->Apply(engines);
BENCHMARK(BM_SeekShared)->Apply(engines);
BENCHMARK(BM_AppendThreeOrders)->Apply(engines);

}  // namespace

// The work areas close before the thread's state goes; the folder goes at
// exit. A run that made no table (--benchmark_list_tests) has nothing to close.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  if (lk::rdd::currentArea()) lk::macro::evaluate("DbCloseAll()");
  benchmark::Shutdown();
  return 0;
}
