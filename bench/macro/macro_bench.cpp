// Evaluation speed of a compiled key expression over field values.

#include <benchmark/benchmark.h>

#include "api/api.h"
#include "host/date/date.h"
#include "host/macro/macro.h"

namespace {

// Two fields of a current record, as a work area would serve them.
class RecordFields : public lk::macro::FieldScope {
 public:
  lk::Value nazwa{"kowalski jan"};
  lk::Value data{lk::date::fromYmd(2024, 1, 31)};
  bool readField(std::string_view name, lk::Value& out) override {
    if (name == "NAZWA") {
      out = nazwa;
      return true;
    }
    if (name == "DATA") {
      out = data;
      return true;
    }
    return false;
  }
  bool writeField(std::string_view, const lk::Value&) override { return false; }
  std::optional<int> selectArea(const lk::Value&) override { return std::nullopt; }
  void restoreArea(int) override {}
};

void BM_KeyExpression(benchmark::State& state) {
  lk::api::initialise();
  RecordFields fields;
  lk::macro::FieldScope* previous = lk::macro::fieldScope();
  lk::macro::setFieldScope(&fields);
  lk::BlockRef key = lk::macro::compileBlock("UPPER(NAZWA)+DTOS(DATA)");
  int day = 0;
  for (auto _ : state) {
    fields.data = lk::Value(lk::Date{2460000 + (day++ & 1023)});
    benchmark::DoNotOptimize(key->eval(lk::Args()));
  }
  state.SetItemsProcessed(state.iterations());
  lk::macro::setFieldScope(previous);
}
BENCHMARK(BM_KeyExpression)->Iterations(1000000)->Unit(benchmark::kNanosecond);

void BM_Compile(benchmark::State& state) {
  lk::api::initialise();
  int n = 0;
  for (auto _ : state) {
    // A new text each time, so the cache does not answer.
    std::string text = "UPPER(NAZWA)+DTOS(DATA)+STR(" + std::to_string(n++) + ")";
    benchmark::DoNotOptimize(lk::macro::compile(text));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Compile)->Iterations(100000);

}  // namespace

BENCHMARK_MAIN();
