// Index orders of both formats: writing an order of 1,000,000 sorted keys
// from its leaves up (the keys come as an order build's sorter gives them),
// then 1,000,000 random seeks, shared (a lock and a look at the header each)
// and exclusive. Rates are items per second; peak_rss_MB is the process's
// peak resident memory after the run.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>
#include <filesystem>
#include <random>
#include <string>

#include "host/builtins/builtins.h"
#include "host/rdd/cdx/cdx.h"
#include "host/rdd/ntx/ntx.h"
#include "host/rdd/orders/key_sorter.h"

namespace {

constexpr uint32_t kKeys = 1000000;
constexpr int kKeyLen = 10;

std::string folder() {
  static std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "rddidx-bench-XXXXXX").string();
    return std::string(mkdtemp(tmpl.data()));
  }();
  return dir;
}

// The key of record r: a scrambled number, so that the build inserts all over the tree.
std::string keyOf(uint32_t r) {
  uint64_t x = uint64_t(r) * 2654435761u % 1000000007u;
  char b[16];
  snprintf(b, sizeof b, "%010llu", static_cast<unsigned long long>(x));
  return std::string(b, kKeyLen);
}

// Every key in order, as an order build's sorter gives them (the sorting is not timed here).
void sortedKeys(const std::function<void(std::string_view, uint32_t)>& take) {
  static const std::vector<std::pair<std::string, uint32_t>> sorted = [] {
    std::vector<std::pair<std::string, uint32_t>> v;
    v.reserve(kKeys);
    for (uint32_t r = 1; r <= kKeys; ++r) v.emplace_back(keyOf(r), r);
    std::sort(v.begin(), v.end());
    return v;
  }();
  for (const auto& [k, r] : sorted) take(k, r);
}

double peakRssMb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_maxrss) / 1024.0;
}

void BM_NtxBuild(benchmark::State& state) {
  lk::initRuntime();
  std::string path = folder() + "/bench.ntx";
  sortedKeys([](std::string_view, uint32_t) {});  // made before the clock runs
  for (auto _ : state) {
    lk::rdd::ntx::CreateOptions o;
    o.key = "CODE";
    o.keySize = kKeyLen;
    auto ix = lk::rdd::ntx::NtxIndex::create(path, o);
    ix->load(kKeys, sortedKeys);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kKeys);
  state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1048576.0;
  state.counters["peak_rss_MB"] = peakRssMb();
}

void BM_CdxBuild(benchmark::State& state) {
  lk::initRuntime();
  std::string path = folder() + "/bench.cdx";
  sortedKeys([](std::string_view, uint32_t) {});
  for (auto _ : state) {
    auto bag = lk::rdd::cdx::CdxBag::create(path);
    bag->setCacheLimit(4096);
    lk::rdd::cdx::TagOptions o;
    o.key = "CODE";
    o.keyLen = kKeyLen;
    auto& t = bag->addTag("CODE", o);
    t.load(kKeys, sortedKeys);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kKeys);
  state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1048576.0;
  state.counters["peak_rss_MB"] = peakRssMb();
}

void BM_NtxOpenAndVerify(benchmark::State& state) {
  std::string path = folder() + "/bench.ntx";
  for (auto _ : state) benchmark::DoNotOptimize(lk::rdd::ntx::NtxIndex::open(path));
  state.counters["peak_rss_MB"] = peakRssMb();
}

void BM_CdxOpenAndVerify(benchmark::State& state) {
  std::string path = folder() + "/bench.cdx";
  for (auto _ : state) benchmark::DoNotOptimize(lk::rdd::cdx::CdxBag::open(path));
  state.counters["peak_rss_MB"] = peakRssMb();
}

// Random seeks of every key, each found.
template <class Seek>
void seekEvery(benchmark::State& state, uint32_t seed, Seek seek) {
  std::mt19937 rng(seed);
  uint64_t found = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kKeys; ++i) found += seek(keyOf(1 + rng() % kKeys)).found;
  }
  if (found != uint64_t(state.iterations()) * kKeys) state.SkipWithError("a seek missed");
  state.SetItemsProcessed(int64_t(state.iterations()) * kKeys);
  state.counters["peak_rss_MB"] = peakRssMb();
}

std::unique_ptr<lk::rdd::cdx::CdxBag> openBag() {
  return lk::rdd::cdx::CdxBag::open(folder() + "/bench.cdx", {false, false, {}});
}

// Shared: each seek takes the lock and looks at the header again.
void BM_NtxSeek(benchmark::State& state) {
  auto ix = lk::rdd::ntx::NtxIndex::open(folder() + "/bench.ntx", false, false);
  seekEvery(state, 1, [&](const std::string& k) { return ix->seek(k); });
}

void BM_CdxSeek(benchmark::State& state) {
  auto bag = openBag();
  auto* t = bag->tag("CODE");
  seekEvery(state, 1, [&](const std::string& k) { return t->seek(k); });
}

// Held exclusively (the table open exclusively): no locks, pages kept.
void BM_NtxSeekExclusive(benchmark::State& state) {
  auto ix = lk::rdd::ntx::NtxIndex::open(folder() + "/bench.ntx", false, false);
  ix->setExclusive();
  seekEvery(state, 3, [&](const std::string& k) { return ix->seek(k); });
}

void BM_CdxSeekExclusive(benchmark::State& state) {
  auto bag = openBag();
  bag->setExclusive();
  auto* t = bag->tag("CODE");
  seekEvery(state, 3, [&](const std::string& k) { return t->seek(k); });
}

// Seeks under one held lock: the work area's way when it reads many keys in a row.
void BM_NtxSeekLocked(benchmark::State& state) {
  auto ix = lk::rdd::ntx::NtxIndex::open(folder() + "/bench.ntx", false, false);
  ix->lockRead();
  seekEvery(state, 2, [&](const std::string& k) { return ix->seek(k); });
  ix->unlock();
}

// The sorting part of an order build: 1,000,000 keys of 18 bytes through the
// sorter with the memory a build gives it (and with four times as much, all
// in one run), read back in order.
void BM_SortKeys(benchmark::State& state) {
  std::vector<std::string> keys;
  for (uint32_t r = 1; r <= kKeys; ++r) keys.push_back(keyOf(r) + keyOf(r * 7).substr(2));
  uint64_t sum = 0;
  for (auto _ : state) {
    lk::rdd::orders::KeySorter sorter(18, size_t(state.range(0)) << 20);
    for (uint32_t r = 1; r <= kKeys; ++r) sorter.add(keys[r - 1], r);
    sorter.drain([&](std::string_view, uint32_t recno) { sum += recno; });
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()) * kKeys);
  state.counters["peak_rss_MB"] = peakRssMb();
}

BENCHMARK(BM_SortKeys)->Arg(16)->Arg(64)->ArgName("memory_mb")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtxBuild)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CdxBuild)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtxOpenAndVerify)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CdxOpenAndVerify)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtxSeek)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CdxSeek)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtxSeekExclusive)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CdxSeekExclusive)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtxSeekLocked)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(folder());
  return 0;
}
