// The dictionary: reading a generated Xdl.xml of 2,000 tables of 30 columns
// and 3 indexes (ms per load, peak memory), the lookups table access makes
// on every open, for the last table of the file (each walks the list), and
// the table cipher: 1,000,000 appends and a full scan of an encrypted FOXCDX
// table beside a plain one (records per second).

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include "api/api.h"
#include "host/app/app.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/object/object.h"
#include "host/value/value.h"
#include "rdd/bench_support.h"

namespace {

// Generates a dictionary file once and times three things on it: building an engine from it,
// looking up its last table, and appending to and scanning a table with and without the cipher.
// Each benchmark reaches the dictionary function first, because that call also sets up the runtime
// and the host. The table calls work on the current work area, so opening, enabling the cipher,
// reading or writing, and closing must keep their order.
constexpr int kTables = 2000, kColumns = 30, kIndexes = 3;

// Gives TABELA2000 in upper case, while the file spells the name in lower case.
std::string lastTable() { return "TABELA" + std::to_string(kTables); }

// The dictionary file, written once; gives its path.
const std::string& dictionary() {
  static const std::string path = [] {
    std::string dir = rddbench::folder("lk-dictionary-bench");
    std::string file = dir + "/Xdl.xml";
    std::ofstream out(file);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xdl>\n";
    const char* types[] = {"C", "N", "D", "L", "M"};
    for (int t = 1; t <= kTables; ++t) {
      // Every tenth table carries the single-table attribute, 200 in all, and the last one, 2000,
      // is among them.
      out << "  <table name=\"tabela" << t << "\" description=\"Tabela numer " << t << "\""
          << (t % 10 == 0 ? " isSingleTable=\"true\"" : "") << ">\n    <structure>\n";
      for (int c = 1; c <= kColumns; ++c) {
        // The remainder starts at N for column 1 and comes back to C at column 5, so 30 columns
        // hold each type six times.
        const char* type = types[c % 5];
        out << "      <column type=\"" << type << "\" length=\"" << (10 + c) << "\" precision=\"" << (c % 3)
            << "\" description=\"Kolumna " << c << "\">POLE" << c << "</column>\n";
      }
      out << "    </structure>\n";
      for (int i = 1; i <= kIndexes; ++i) {
        // The second index has separate dbf and sql elements, the others plain text. The XDLINDEX
        // benchmark asks for order 2, so it meets this form.
        if (i == 2)
          out << "    <index order=\"2\"><dbf>POLE2+POLE3</dbf><sql>[POLE2], [POLE3]</sql></index>\n";
        else
          out << "    <index order=\"" << i << "\">POLE" << i << "</index>\n";
      }
      out << "  </table>\n";
    }
    out << "</xdl>\n";
    lk::api::initialise();
    lk::app::HostSetup host;
    host.programFolder = dir;
    lk::app::initHost(host);
    return file;
  }();
  return path;
}

void BM_Load(benchmark::State& state) {
  std::string path = dictionary();
  // Taken after the file is generated, so the reported growth is only what loading adds above the
  // peak already reached.
  double before = rddbench::peakRssMb();
  lk::Value cls = lk::macro::evaluate("XdlEngine()");
  double ms = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    lk::Value engine = lk::send(cls, "new", {lk::Value(path)});
    benchmark::DoNotOptimize(engine);
    // Summed by hand up to this point, so releasing the engine at the end of the pass is left out
    // of ms_per_load, though the benchmark's own time includes it.
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ms_per_load"] = benchmark::Counter(ms, benchmark::Counter::kAvgIterations);
  rddbench::reportMemory(state, before);
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One lookup function over the shared engine, by the runtime's function table as the host calls it.
void lookup(benchmark::State& state, const char* function, std::vector<lk::Value> args) {
  // Loads the shared engine before the loop, so the rate covers lookups only.
  lk::macro::evaluate("XdlEngine():Initialize('" + dictionary() + "')");
  const lk::FunctionEntry* f = lk::findFunction(function);
  for (auto _ : state) {
    // A new copy of the arguments for each call; the copying is part of the measured time.
    std::vector<lk::Value> a = args;
    benchmark::DoNotOptimize(lk::invoke(*f, lk::Args(a)));
  }
  state.counters["lookups_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(lookup, XDLEXISTSTABLE, "XDLEXISTSTABLE", {lk::Value(lastTable())});
BENCHMARK_CAPTURE(lookup, XDLTABLE, "XDLTABLE", {lk::Value(lastTable())});
BENCHMARK_CAPTURE(lookup, XDLINDEX, "XDLINDEX", {lk::Value(lastTable()), lk::Value(2)});

// ---- the table cipher -------------------------------------------------------

constexpr int kRecords = 1000000;

lk::Value fn(const char* name, std::vector<lk::Value> args = {}) { return lk::callFunction(name, std::move(args)); }

// A FOXCDX table of kRecords records, written once per kind; `encrypted`
// tables go through the cipher with a key. Gives the file name.
std::string cipherTable(bool encrypted, double* appendSeconds = nullptr) {
  // Called for its setup of the runtime and host; the path is not needed here.
  dictionary();
  std::string file = rddbench::folder("lk-dictionary-bench") + (encrypted ? "/tajna" : "/jawna");
  lk::Value structure = lk::macro::evaluate(
      "{{\"KOD\", \"C\", 10, 0}, {\"NAZWA\", \"C\", 40, 0}, {\"ILE\", \"N\", 12, 2}, {\"OD\", \"D\", 8, 0}}");
  lk::Value cipher;
  if (encrypted) {
    lk::Value key = lk::send(fn("SECUREKEY"), "new");
    lk::send(key, "setStrKey", {lk::Value("klucz tabeli")});
    cipher = lk::send(fn("CRYPTTABLE"), "new", {lk::Value(), key});
    // The cipher supplies the structure the table is created with, so this must come before
    // DBCREATE.
    structure = lk::send(cipher, "setupStruct", {structure});
  }
  fn("DBCREATE", {lk::Value(file), structure, lk::Value("FOXCDX")});
  fn("DBUSEAREA", {lk::Value(true), lk::Value("FOXCDX"), lk::Value(file), lk::Value(), lk::Value(false)});
  // Sent once the table is open and before the first append, so that no record is written ahead of
  // it.
  if (encrypted) lk::send(cipher, "enable");
  // Made once before the clock starts, so that evaluating the date expression is not counted as
  // append time.
  lk::Value name("Kontrahent numer jeden"), date = lk::macro::evaluate("STOD(\"20251231\")");
  auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= kRecords; ++i) {
    fn("DBAPPEND");
    fn("FIELDPUT", {lk::Value(1), lk::Value(std::to_string(i))});
    fn("FIELDPUT", {lk::Value(2), name});
    // Steps of 0.25 fit two decimals exactly; the last record gets 250000, well within the 12
    // characters of the field.
    fn("FIELDPUT", {lk::Value(3), lk::Value(i * 0.25)});
    fn("FIELDPUT", {lk::Value(4), date});
  }
  // The commit falls inside the measured time, while creating, opening and closing the table stay
  // outside it.
  fn("DBCOMMIT");
  if (appendSeconds) *appendSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fn("DBCLOSEAREA");
  return file;
}

void BM_CipherAppend(benchmark::State& state, bool encrypted) {
  double seconds = 0;
  for (auto _ : state) {
    double s = 0;
    cipherTable(encrypted, &s);
    seconds += s;
  }
  // Already divided by the append seconds, so it carries no rate flag, which would divide by time
  // again. One pass taking 2 seconds gives 500,000.
  state.counters["records_per_second"] = benchmark::Counter(double(kRecords) * double(state.iterations()) / seconds);
}
BENCHMARK_CAPTURE(BM_CipherAppend, plain, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_CipherAppend, encrypted, true)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CipherScan(benchmark::State& state, bool encrypted) {
  // Writes the table anew before the loop, so the scan time does not include the appends.
  std::string file = cipherTable(encrypted);
  fn("DBUSEAREA", {lk::Value(true), lk::Value("FOXCDX"), lk::Value(file), lk::Value(), lk::Value(false)});
  if (encrypted) {
    // A second cipher is built for the reopened table; its key text must match the one used in
    // cipherTable.
    lk::Value key = lk::send(fn("SECUREKEY"), "new");
    lk::send(key, "setStrKey", {lk::Value("klucz tabeli")});
    lk::send(lk::send(fn("CRYPTTABLE"), "new", {lk::Value(), key}), "enable");
  }
  long long seen = 0;
  for (auto _ : state) {
    // A result from EOF that is not logical counts as the end, so the loop stops instead of
    // running on.
    for (fn("DBGOTOP"); !fn("EOF").logicOr(true); fn("DBSKIP")) {
      benchmark::DoNotOptimize(fn("FIELDGET", {lk::Value(3)}));
      ++seen;
    }
  }
  // Three passes must count 3,000,000 records; a scan that ends early would otherwise report a
  // rate for work not done.
  if (seen != int64_t(kRecords) * state.iterations()) state.SkipWithError("the scan did not see every record");
  fn("DBCLOSEAREA");
  state.counters["records_per_second"] = benchmark::Counter(double(seen), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_CipherScan, plain, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_CipherScan, encrypted, true)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
