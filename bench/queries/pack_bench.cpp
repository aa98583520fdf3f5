// XQLPACK of a DBFNTX table of 1,000,000 records, every tenth one deleted,
// with two NTX orders: the pack, and the rebuild that follows when the pack
// fails (the memo of the last live record lies past the end of the memo
// file, so the pack reads almost every record before it gives up). Live
// records per second and peak memory for each; every run starts from the
// same files.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/api.h"
#include "host/functions/functions.h"
#include "host/app/app.h"
#include "host/memvar/memvar.h"
#include "rdd/bench_support.h"

namespace {

namespace fs = std::filesystem;
using lk::Value;

constexpr long kPackRecords = 1000000;
constexpr long kLive = kPackRecords - kPackRecords / 10;

void must(const std::string& text) {
  lk::api::Outcome o = lk::api::evaluate(text);
  if (!o.ok) {
    std::fprintf(stderr, "%s: %s\n", text.c_str(), o.message.c_str());
    std::abort();
  }
}

struct PackTable {
  std::string path;                 // the table file name
  std::vector<std::string> files;   // its files, saved beside it as "<file>.saved"
};

// The table, made once; `broken`: the last record's memo cut off.
const PackTable& packTable(bool broken) {
  static PackTable tables[2];
  PackTable& t = tables[broken ? 1 : 0];
  if (!t.path.empty()) return t;
  static const std::string dir = [] {
    const std::string& d = rddbench::folder("lk-pack-bench");
    lk::api::initialise();
    lk::app::HostSetup h;
    h.programFolder = d;
    lk::app::initHost(h);
    lk::memvar::setPublic("lNiepowodzenie", Value(false));
    fs::create_directories(d + "/Rdzen/Varto/Baza danych");
    fs::create_directories(d + "/Dane/Temp");
    std::ofstream(d + "/Rdzen/Varto/Baza danych/Xdl.xml") << "<?xml version=\"1.0\"?><xdl></xdl>";
    return d;
  }();
  t.path = dir + (broken ? "/REBUILD" : "/PACK");
  std::string shape = rddbench::kTableShape;
  shape.insert(shape.size() - 1, ", {'NOTA','M',10,0}");
  lk::rdd::WorkArea& a = rddbench::createTable(t.path, shape, "DBFNTX");
  for (long i = 0; i < kPackRecords; ++i) {
    a.append(false);
    rddbench::fillRecord(a, i);
    if (i % 10 == 9) a.deleteRecord();
  }
  must("OrdCreate('" + t.path + "1', NIL, 'KOD')");
  must("OrdCreate('" + t.path + "2', NIL, 'STR(FIRMA_ID, 10) + KOD')");
  uintmax_t memoSize = 0;
  if (broken) {
    must("DbCommit()");
    memoSize = fs::file_size(t.path + ".dbt");
    must("DbGoTo(LastRec() - 1), FieldPut(11, 'ostatni rekord')");
  }
  must("DbCloseAll()");
  if (broken) fs::resize_file(t.path + ".dbt", memoSize);
  t.files = {t.path + ".dbf", t.path + ".dbt", t.path + "1.ntx", t.path + "2.ntx"};
  for (const std::string& f : t.files) fs::copy_file(f, f + ".saved", fs::copy_options::overwrite_existing);
  return t;
}

void packRun(benchmark::State& state, bool broken) {
  const PackTable& t = packTable(broken);
  double before = rddbench::peakRssMb();
  for (auto _ : state) {
    state.PauseTiming();
    for (const std::string& f : t.files) fs::copy_file(f + ".saved", f, fs::copy_options::overwrite_existing);
    for (const char* ext : {".dbf", ".dbt"}) fs::remove(t.path + "-1" + ext);
    state.ResumeTiming();
    lk::api::Outcome o = lk::api::call("XQLPACK", {Value(t.path), Value(true)});
    // The broken table loses its last record and keeps the damaged-table copy.
    if (!o.ok || o.value.logicOr(broken) == broken) {
      std::fprintf(stderr, "XQLPACK(%s): %s %s\n", t.path.c_str(), o.ok ? "" : o.message.c_str(),
                   lk::callFunction("VAR2CHAR", {*lk::memvar::get("cNiepowodzenie")}).strOr("").data());
      std::abort();
    }
  }
  state.counters["records_per_second"] =
      benchmark::Counter(double(kLive) * double(state.iterations()), benchmark::Counter::kIsRate);
  rddbench::reportMemory(state, before);
}

void BM_XqlPack(benchmark::State& state) { packRun(state, false); }
BENCHMARK(BM_XqlPack)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_XqlPackRebuild(benchmark::State& state) { packRun(state, true); }
BENCHMARK(BM_XqlPackRebuild)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
