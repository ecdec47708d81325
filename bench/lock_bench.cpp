// The cost of the module-wide lock that every export takes: one uncontended
// lock and unlock against one DecodeKQDataA call on a 20 ms block, the
// smallest block a host gives at the lowest rate (the lock's largest share).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "KQ_MT63.h"
#include "bench/bench_module.h"
#include "module/module_lock.h"

namespace {

void BM_ModuleLock(benchmark::State& state) {
  for (auto _ : state) {
    ModuleLock guard;
    benchmark::ClobberMemory();
  }
}

// Argument: host rate in Hz. Reports the lock's share of a call, timed in
// the same run: a million lock and unlock pairs against the decode calls.
void BM_DecodeTwentyMillisecondsWithTheLock(benchmark::State& state) {
  if (!LoadModuleWithDefaults()) {
    state.SkipWithError("the module did not load");
    return;
  }
  const double rate = static_cast<double>(state.range(0));
  if (InitKQMode(rate) != 1) {
    state.SkipWithError("InitKQMode failed");
    return;
  }
  std::vector<std::int16_t> block(static_cast<std::size_t>(rate / 50));  // 20 ms
  std::mt19937 random(7);
  for (std::int16_t& s : block) s = static_cast<std::int16_t>(random() % 2001) - 1000;
  char text[64];
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        DecodeKQDataA(block.data(), static_cast<int>(block.size()), text, sizeof text));
  }
  const double callNs =
      std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  constexpr int kLocks = 1000000;
  const Clock::time_point lockStart = Clock::now();
  for (int i = 0; i < kLocks; ++i) {
    ModuleLock guard;
    benchmark::ClobberMemory();
  }
  const double lockNs =
      std::chrono::duration<double, std::nano>(Clock::now() - lockStart).count() / kLocks;
  state.counters["ns/call"] = callNs;
  state.counters["ns/lock"] = lockNs;
  state.counters["lock_%"] = 100.0 * lockNs / callNs;
}

}  // namespace

BENCHMARK(BM_ModuleLock);
BENCHMARK(BM_DecodeTwentyMillisecondsWithTheLock)->ArgName("rate")->Arg(8000)->Arg(48000);

BENCHMARK_MAIN();
