// OTWORZZBIOR and ZAMKNIJZBIOR over one table with two index files: 10,000
// opens whose closes return the area to the pool (each next open takes it
// back, no file opened), against 10,000 whose closes end the area (each next
// open opens the table and its index files again). Rates by wall time.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "api/api.h"
#include "core/tempfiles.h"
#include "host/app/app.h"
#include "host/macro/macro.h"
#include "rdd/bench_support.h"

namespace {

constexpr int kOpens = 10000;

void ev(const std::string& text) { lk::macro::evaluate(text); }

// A sample installation in the run's folder with KLIENT built and indexed once.
void prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  const std::string& dir = rddbench::folder("lk-open-bench");
  lk::api::initialise();
  lk::app::HostSetup host;
  host.programFolder = dir;
  host.year = 2024;
  lk::app::initHost(host);
  lk::core::resetTempFolders();
  std::filesystem::create_directories(dir + "/Rdzen/Varto/Baza danych");
  std::ofstream(dir + "/Rdzen/Varto/Baza danych/Xdl.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xdl><table name=\"KLIENT\"><structure>"
         "<column type=\"C\" length=\"10\">KOD</column><column type=\"C\" length=\"30\">NAZWA</column>"
         "</structure><index order=\"1\">UPPER(KOD)</index><index order=\"2\">UPPER(NAZWA)</index></table></xdl>\n";
  ev("XdlEngine():Initialize()");
  ev("(CREATEDIR(KatalogKorzenia), CREATEDIR(KatalogDanych), XDLCREATE(KatalogDanych + 'KLIENT', 'KLIENT'))");
  ev("DbUseArea(.T., 'DBFNTX', KatalogDanych + 'KLIENT', NIL, .F.)");
  for (int i = 0; i < 1000; ++i) ev("DbAppend(), FIELD->KOD := 'K" + std::to_string(i) + "', FIELD->NAZWA := 'Nazwa'");
  ev("DbCloseArea(), OTWORZZBIOR('KLIENT'), ZAMKNIJZBIOR()");
}

void BM_Open(benchmark::State& state, const char* close) {
  prepare();
  std::string step = std::string("OTWORZZBIOR('KLIENT'), ") + close;
  for (auto _ : state)
    for (int i = 0; i < kOpens; ++i) ev(step);
  state.counters["opens_per_second"] =
      benchmark::Counter(double(kOpens) * double(state.iterations()), benchmark::Counter::kIsRate);
  ev("PulaZbiorow():ZamknijWszystkie()");
}

}  // namespace

BENCHMARK_CAPTURE(BM_Open, PooledCloses, "ZAMKNIJZBIOR(.T.)")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Open, RealCloses, "ZAMKNIJZBIOR()")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
