// Amounts in words and rounding over 1,000,000 amounts; items_per_second is
// calls per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "api/api.h"
#include "core/core.h"
#include "host/object/object.h"

namespace {

using lk::Value;

// Times a message sent to the object SLOWNIE gives and a direct call of ZAOKRAGLIJ over one shared
// list. The list is built on first use, after the runtime is initialised and before the timed loop
// starts.
constexpr size_t kAmounts = 1'000'000;

// Amounts with cents up to ten million, the same on every run.
const std::vector<Value>& amounts() {
  static const std::vector<Value> v = [] {
    std::vector<Value> out;
    out.reserve(kAmounts);
    // A xorshift generator; the seed must not be zero, since zero would stay zero. The remainder
    // is at most 999,999,999, which gives 9,999,999.99.
    uint64_t x = 88172645463325252ULL;
    for (size_t i = 0; i < kAmounts; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      out.push_back(Value::number(double(x % 1'000'000'000ULL) / 100.0, 2));
    }
    return out;
  }();
  return v;
}

void SlownieLiczba(benchmark::State& state) {
  lk::api::initialise();
  const auto& in = amounts();
  Value slownie = lk::core::call(lk::core::SLOWNIE);
  for (auto _ : state) {
    for (const Value& n : in) {
      std::vector<Value> args{n};
      benchmark::DoNotOptimize(lk::send(slownie, "liczba", lk::Args(args)));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations() * in.size()));
}
BENCHMARK(SlownieLiczba)->Unit(benchmark::kMillisecond);

void Zaokraglij(benchmark::State& state) {
  lk::api::initialise();
  const auto& in = amounts();
  for (auto _ : state) {
    for (const Value& n : in) {
      // Dividing by 7 leaves digits past the second place for the rounding to remove: 100.00
      // becomes 14.2857..., which rounds to 14.29.
      std::vector<Value> args{Value::number(n.num() / 7.0, 8), Value(2)};
      benchmark::DoNotOptimize(lk::core::ZAOKRAGLIJ(lk::Args(args)));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations() * in.size()));
}
BENCHMARK(Zaokraglij)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
