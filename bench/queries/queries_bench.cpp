// Named queries on a DBF table of 1,000,000 records with an NTX order on its
// C(10) code: XQLEXISTS on random keys (each a query: the table opened through
// the table context, sought, walked one step and closed) beside a raw DbSeek
// in an open area, XQLCOUNT over 1,000-record prefixes beside the same walk
// with DbSkip, and XQLPARSE of a text with five placeholders. Peak memory is
// reported with each.

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "api/api.h"
#include "host/app/app.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/memvar/memvar.h"
#include "rdd/bench_support.h"

namespace {

using lk::Value;

constexpr long kRecords = 1000000;
constexpr int kLookups = 100000;
constexpr int kPrefixes = 100;

void ev(const std::string& text) {
  lk::api::Outcome o = lk::api::evaluate(text);
  if (!o.ok) {
    std::fprintf(stderr, "%s: %s\n", text.c_str(), o.message.c_str());
    std::abort();
  }
}

std::string code(long i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "K%08ld", i);
  return buf;
}

// Runs an exported function at the host boundary; an error ends the run.
Value call(const char* name, std::vector<Value> args) {
  lk::api::Outcome o = lk::api::call(name, std::move(args));
  if (!o.ok) {
    std::fprintf(stderr, "%s: %s\n", name, o.message.c_str());
    std::abort();
  }
  return o.value;
}

// The installation: the query file, and the table in the year folder 2024.
const std::string& table() {
  static const std::string path = [] {
    const std::string& dir = rddbench::folder("lk-queries-bench");
    lk::api::initialise();
    lk::app::HostSetup h;
    h.programFolder = dir;
    h.year = 2024;
    lk::app::initHost(h);
    std::filesystem::create_directories(dir + "/Rdzen/Varto/Baza danych");
    std::ofstream(dir + "/Rdzen/Varto/Baza danych/Xql.xml")
        << "<xql><query method=\"OPEN\"><xql>T_KOD</xql><sql>SELECT * FROM T WHERE KOD LIKE '{1}%'</sql>"
           "<dbf><file order=\"1\" partition=\"2024\">T</file><key>{1}</key></dbf></query></xql>";
    std::string folder = dir + "/Dane/2024";
    std::filesystem::create_directories(folder);
    std::string t = folder + "/T";
    lk::rdd::WorkArea& a = rddbench::createTable(t, rddbench::kTableShape, "DBFNTX");
    for (long i = 0; i < kRecords; ++i) {
      a.append(false);
      rddbench::fillRecord(a, i);
    }
    ev("OrdCreate('" + t + "1', NIL, 'KOD')");
    ev("DbCloseAll()");
    ev("XqlEngine():InitClass()");
    return t;
  }();
  return path;
}

std::vector<Value> randomKeys(int n, long range, int width) {
  std::mt19937 random(20241228);
  std::uniform_int_distribution<long> pick(0, range - 1);
  std::vector<Value> keys;
  for (int i = 0; i < n; ++i) keys.push_back(Value(code(pick(random)).substr(0, size_t(width))));
  return keys;
}

void BM_XqlExists(benchmark::State& state) {
  table();
  std::vector<Value> keys = randomKeys(kLookups, kRecords, 9);
  double before = rddbench::peakRssMb();
  for (auto _ : state) {
    long found = 0;
    for (const Value& k : keys) {
      found += call("XQLEXISTS", {Value("T_KOD"), k}).logicOr(false);
    }
    if (found != kLookups) std::abort();
  }
  state.counters["queries_per_second"] =
      benchmark::Counter(double(kLookups) * double(state.iterations()), benchmark::Counter::kIsRate);
  rddbench::reportMemory(state, before);
}
BENCHMARK(BM_XqlExists)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RawSeek(benchmark::State& state) {
  std::vector<Value> keys = randomKeys(kLookups, kRecords, 9);
  ev("DbUseArea(.T., 'DBFNTX', '" + table() + "', NIL, .T.), OrdListAdd('" + table() + "1')");
  double before = rddbench::peakRssMb();
  for (auto _ : state) {
    long found = 0;
    for (const Value& k : keys) found += lk::callFunction("DBSEEK", {k}).logicOr(false);
    if (found != kLookups) std::abort();
  }
  state.counters["seeks_per_second"] =
      benchmark::Counter(double(kLookups) * double(state.iterations()), benchmark::Counter::kIsRate);
  rddbench::reportMemory(state, before);
  // Its own area only: the pool keeps the queries' one.
  ev("DbCloseArea()");
}
BENCHMARK(BM_RawSeek)->Unit(benchmark::kMillisecond)->Iterations(1);

// Prefixes of six characters: 1,000 codes each.
void BM_XqlCount(benchmark::State& state) {
  table();
  std::vector<Value> prefixes = randomKeys(kPrefixes, kRecords, 6);
  double before = rddbench::peakRssMb();
  long records = 0;
  for (auto _ : state)
    for (const Value& p : prefixes) {
      records += call("XQLCOUNT", {Value("T_KOD"), p}).intOr(0);
    }
  if (records != 1000L * kPrefixes * long(state.iterations())) std::abort();
  state.counters["records_per_second"] = benchmark::Counter(double(records), benchmark::Counter::kIsRate);
  rddbench::reportMemory(state, before);
}
BENCHMARK(BM_XqlCount)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DbSkip(benchmark::State& state) {
  std::vector<Value> prefixes = randomKeys(kPrefixes, kRecords, 6);
  ev("DbUseArea(.T., 'DBFNTX', '" + table() + "', NIL, .T.), OrdListAdd('" + table() + "1')");
  lk::rdd::WorkArea& a = *lk::rdd::currentArea();
  double before = rddbench::peakRssMb();
  long records = 0;
  for (auto _ : state)
    for (const Value& p : prefixes) {
      lk::callFunction("DBSEEK", {p});
      for (; !a.eof() && a.getValue(rddbench::kKod).str().compare(0, 6, p.str()) == 0; a.skip(1)) ++records;
    }
  if (records != 1000L * kPrefixes * long(state.iterations())) std::abort();
  state.counters["records_per_second"] = benchmark::Counter(double(records), benchmark::Counter::kIsRate);
  rddbench::reportMemory(state, before);
  // Its own area only: the pool keeps the queries' one.
  ev("DbCloseArea()");
}
BENCHMARK(BM_DbSkip)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_XqlParse(benchmark::State& state) {
  lk::api::initialise();
  std::vector<Value> args{Value("SELECT * FROM KLIENT WHERE KOD = {1} AND NAZWA LIKE '{2}%' AND SALDO > {3} "
                                "AND OD >= {4} AND AKTYWNY = {5}"),
                          Value("K0001"), Value("O'Brien"), Value(-12.5), Value(lk::Date{2460000}), Value(true)};
  double before = rddbench::peakRssMb();
  for (auto _ : state) benchmark::DoNotOptimize(call("XQLPARSE", args));
  state.SetItemsProcessed(int64_t(state.iterations()));
  rddbench::reportMemory(state, before);
}
BENCHMARK(BM_XqlParse);

}  // namespace

BENCHMARK_MAIN();
