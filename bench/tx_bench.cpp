// Transmitter speed through the exports a host calls: one EncodeKQDataA per
// character, room for one symbol. Reports symbols per second of CPU and the
// real-time factor (seconds of audio made per second of CPU).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "KQ_MT63.h"
#include "bench/bench_module.h"
#include "module/module_frame.h"
#include "mt63/mt63_transmitter.h"

namespace {

constexpr char kText[] = "The quick brown fox jumps over the lazy dog 0123456789. ";

// Arguments: bandwidth in Hz, host rate in Hz, correction in units of 1e-4.
void BM_EncodeText(benchmark::State& state) {
  if (!LoadModuleWithDefaults()) {
    state.SkipWithError("the module did not load");
    return;
  }
  const int bandwidth = static_cast<int>(state.range(0));
  const double rate = static_cast<double>(state.range(1));
  ModeSettings& settings = Module().settings;
  settings.bandwidth = bandwidth;
  settings.interleave = 0;
  settings.correctionFactor = static_cast<double>(state.range(2)) * 1e-4;
  if (InitKQMode(rate) != 1) {
    state.SkipWithError("InitKQMode failed");
    return;
  }
  const double symbolSeconds = 100.0 / bandwidth;  // 0.2, 0.1 or 0.05 s
  const int capacity = static_cast<int>(rate * settings.correctionFactor * symbolSeconds) + 8;
  std::vector<int16_t> out(capacity);
  std::size_t next = 0;
  long samples = 0;
  for (auto _ : state) {
    samples += EncodeKQDataA(out.data(), capacity, kText + next, 1);
    benchmark::DoNotOptimize(out.data());
    next = (next + 1) % (sizeof kText - 1);
  }
  const double symbols = static_cast<double>(state.iterations());
  state.counters["symbols/s"] = benchmark::Counter(symbols, benchmark::Counter::kIsRate);
  state.counters["realtime"] =
      benchmark::Counter(symbols * symbolSeconds, benchmark::Counter::kIsRate);
  state.counters["samples/symbol"] = static_cast<double>(samples) / symbols;
}

// The modem step alone, at 8000 samples per second and before conversion.
void BM_TransmitterStep(benchmark::State& state) {
  const int bandwidth = static_cast<int>(state.range(0));
  Mt63Transmitter tx;
  if (tx.Preset(bandwidth, 0) != 0) {
    state.SkipWithError("Preset failed");
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    tx.SendChar(static_cast<unsigned char>(kText[next]));
    benchmark::DoNotOptimize(tx.output().data);
    next = (next + 1) % (sizeof kText - 1);
  }
  const double symbols = static_cast<double>(state.iterations());
  state.counters["symbols/s"] = benchmark::Counter(symbols, benchmark::Counter::kIsRate);
  state.counters["realtime"] =
      benchmark::Counter(symbols * 100.0 / bandwidth, benchmark::Counter::kIsRate);
}

// GetKQTwiddle at the highest rate InitKQMode accepts, with the largest
// correction a profile keeps: every call makes at most 20 idle symbols, so
// time and memory per call stay bounded. Reports the peak resident size.
void BM_TwiddleAtTheCeiling(benchmark::State& state) {
  if (!LoadModuleWithDefaults()) {
    state.SkipWithError("the module did not load");
    return;
  }
  ModeSettings& settings = Module().settings;
  settings.bandwidth = static_cast<int>(state.range(0));
  settings.interleave = 0;
  settings.correctionFactor = 1.1;
  if (InitKQMode(384000.0) != 1) {
    state.SkipWithError("InitKQMode refused the ceiling");
    return;
  }
  // Room for 20 symbols of the slowest mode at 422400 samples per second.
  const int capacity = 20 * 84480 + 64;
  std::vector<int16_t> out(capacity);
  long samples = 0;
  for (auto _ : state) {
    samples += GetKQTwiddle(out.data(), capacity);
    benchmark::DoNotOptimize(out.data());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["samples/call"] = static_cast<double>(samples) / state.iterations();
  state.counters["peak_MB"] = usage.ru_maxrss / 1024.0;
}

}  // namespace

// {bandwidth, host rate, correction x 1e4}: 8000 with 1.0 bypasses the
// converter; 8000 with the default 1.0075 and 48000 use it.
BENCHMARK(BM_EncodeText)
    ->ArgNames({"bandwidth", "rate", "corr1e4"})
    ->ArgsProduct({{500, 1000, 2000}, {8000, 48000}, {10000}})
    ->Args({1000, 8000, 10075})
    ->Args({500, 384000, 11000})
    ->Args({2000, 384000, 11000});
BENCHMARK(BM_TwiddleAtTheCeiling)->ArgName("bandwidth")->Arg(500)->Arg(2000);
BENCHMARK(BM_TransmitterStep)->ArgName("bandwidth")->Arg(500)->Arg(1000)->Arg(2000);

BENCHMARK_MAIN();
