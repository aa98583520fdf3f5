// The expression compiler: key expressions evaluated over a real table record,
// as order maintenance does, and compiling texts the cache has not seen.

#include <benchmark/benchmark.h>

#include <string>

#include "../rdd/bench_support.h"
#include "host/macro/macro.h"
#include "host/rdd/area/work_area.h"
#include "host/rdd/rdd.h"

namespace {

// The table shape every table benchmark uses (148-byte records).
constexpr const char* kShape =
    "{{'KOD','C',10,0},{'NAZWA','C',40,0},{'ILOSC','N',12,4},{'CENA','N',12,2},{'DATA','D',8,0},"
    "{'AKT','L',1,0},{'OPIS','C',30,0},{'ROK','N',4,0},{'FIRMA_ID','N',10,0},{'UWAGI','C',20,0}}";

// A table of the shape with a few filled records, open exclusively in a new
// area, on its second record.
lk::rdd::WorkArea& openTable(const char* engine) {
  std::string path = rddbench::folder("lk-macro-bench") + "/keys_" + engine;
  rddbench::createTable(path, kShape, engine);
  lk::macro::evaluate(
      "(DbAppend(), KOD := 'A0001', NAZWA := 'kowalski jan', DATA := SToD('20240131'), ILOSC := 12.5,"
      " DbAppend(), KOD := 'B0002', NAZWA := 'nowak anna', DATA := SToD('20231115'), ILOSC := 3,"
      " DbCommit(), DbGoto(2))");
  return *lk::rdd::currentArea();
}

// args: engine (0 DBFNTX, 1 FOXCDX), key (0 KOD+DTOS(DATA), 1 UPPER(NAZWA)+DTOS(DATA))
void BM_KeyOverRecord(benchmark::State& state) {
  const char* engine = state.range(0) == 0 ? "DBFNTX" : "FOXCDX";
  const char* text = state.range(1) == 0 ? "KOD+DTOS(DATA)" : "UPPER(NAZWA)+DTOS(DATA)";
  lk::rdd::WorkArea& area = openTable(engine);
  lk::BlockRef key = lk::macro::compileBlock(text);
  size_t bytes = 0;
  for (auto _ : state) {
    lk::Value k = lk::rdd::evalInArea(area, key);
    bytes += k.str().size();
    benchmark::DoNotOptimize(k);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::string(engine) + " " + text);
  if (bytes != size_t(state.iterations()) * (state.range(1) == 0 ? 18 : 48)) state.SkipWithError("a key of the wrong length");
  lk::macro::evaluate("DbCloseAll()");
}
BENCHMARK(BM_KeyOverRecord)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kNanosecond);

// args: text (0 a key, 1 a filter), each made new per iteration so the cache does not answer.
void BM_Compile(benchmark::State& state) {
  rddbench::folder("lk-macro-bench");
  int n = 0;
  std::string head = state.range(0) == 0 ? "UPPER(NAZWA)+DTOS(DATA)+STR(" : "!DELETED() .AND. FIRMA_ID == ";
  std::string tail = state.range(0) == 0 ? ")" : " .AND. DATA >= SToD('20240101') .AND. 'x' $ LOWER(OPIS)";
  for (auto _ : state) {
    std::string text = head + std::to_string(n++) + tail;
    benchmark::DoNotOptimize(lk::macro::compile(text));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Compile)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
