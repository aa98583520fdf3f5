// Copying a whole table record by record: COPYRECORD (append with stamps and
// retries, values read by name, commit and release per record), COPYRECORDFAST
// given DBSTRUCTEX rows (positions known, a values list per record) and the
// position map (names matched once, then positions alone). Each run copies
// every record of a source table into an emptied destination of the same
// engine, both open exclusively, as the library's bulk copies do.
// COPYRECORD commits every record, so its wall time includes a sync per record;
// the rates are by wall time.

#include <benchmark/benchmark.h>

#include <string>

#include "api/api.h"
#include "host/macro/macro.h"
#include "rdd/bench_support.h"

namespace {

constexpr int kRecords = 100000;

const char* const kStructure =
    "{{'ID','N',8,0}, {'FIRMA_ID','N',4,0}, {'KOD','C',12,0}, {'NAZWA','C',40,0}, {'ROK','N',4,0},"
    " {'KWOTA','N',12,2}, {'DATA','D',8,0}, {'AKTYWNY','L',1,0}, {'WST_UZYTK','C',25,0}, {'WST_DATA','D',8,0},"
    " {'ZMI_UZYTK','C',25,0}, {'ZMI_DATA','D',8,0}}";

void ev(const std::string& text) { lk::macro::evaluate(text); }

// The source table of the engine, made once per process; the destination is
// created empty. Both are left open exclusively as S and D, S current on top.
void prepare(const char* engine) {
  const std::string& dir = rddbench::folder("lk-tables-bench");
  lk::api::initialise();
  std::string source = dir + "/zrodlo_" + engine, dest = dir + "/cel_" + engine;
  static std::string made[2];
  std::string& done = made[std::string(engine) == "FOXCDX"];
  ev("DbCloseAll()");
  if (done.empty()) {
    rddbench::createTable(source, kStructure, engine);
    for (int i = 1; i <= kRecords; ++i)
      ev("DbAppend(), FIELD->ID := " + std::to_string(i) + ", FIELD->KOD := 'K" + std::to_string(i) +
         "', FIELD->NAZWA := 'Kontrahent numer " + std::to_string(i) + "', FIELD->ROK := 2024, FIELD->KWOTA := " +
         std::to_string(i % 997) + ".25, FIELD->DATA := SToD('20240115'), FIELD->AKTYWNY := .T., FIELD->WST_UZYTK := 'JAN'");
    ev("DbCloseAll()");
    done = source;
  }
  ev("DbCreate('" + dest + "', " + kStructure + ", '" + engine + "')");
  ev("DbUseArea(.T., '" + std::string(engine) + "', '" + dest + "', 'D', .F.)");
  ev("DbUseArea(.T., '" + std::string(engine) + "', '" + source + "', 'S', .F.)");
  ev("DbGoTop()");
}

void finish(benchmark::State& state) {
  state.counters["records_per_second"] =
      benchmark::Counter(double(kRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
  ev("DbCloseAll()");
}

void BM_CopyRecord(benchmark::State& state, const char* engine) {
  for (auto _ : state) {
    state.PauseTiming();
    prepare(engine);
    state.ResumeTiming();
    for (int i = 0; i < kRecords; ++i) ev("COPYRECORD('S', 'D'), DbSkip()");
  }
  finish(state);
}

void BM_CopyRecordFast(benchmark::State& state, const char* engine) {
  for (auto _ : state) {
    state.PauseTiming();
    prepare(engine);
    ev("aRows := DBSTRUCTEX()");
    state.ResumeTiming();
    for (int i = 0; i < kRecords; ++i) ev("COPYRECORDFAST('D', aRows), DbSkip()");
  }
  finish(state);
}

void BM_CopyByPositionMap(benchmark::State& state, const char* engine) {
  for (auto _ : state) {
    state.PauseTiming();
    prepare(engine);
    state.ResumeTiming();
    ev("aMap := PREPAREFORCOPYRECORDULTRAFAST('S', 'D')");
    for (int i = 0; i < kRecords; ++i) ev("COPYRECORDULTRAFAST('D', aMap), DbSkip()");
  }
  finish(state);
}

}  // namespace

BENCHMARK_CAPTURE(BM_CopyRecord, DBFNTX, "DBFNTX")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_CopyRecordFast, DBFNTX, "DBFNTX")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_CopyByPositionMap, DBFNTX, "DBFNTX")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_CopyRecord, FOXCDX, "FOXCDX")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_CopyRecordFast, FOXCDX, "FOXCDX")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_CopyByPositionMap, FOXCDX, "FOXCDX")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
