// Receiver speed: DecodeKQDataA as a host calls it (20 ms blocks of MT63
// signal at the host rate, rate conversion included), and the receiver's
// Process alone at 8000 samples per second. Reports the real-time factor:
// seconds of audio decoded per second of CPU.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KQ_MT63.h"
#include "bench/bench_module.h"
#include "dsp/mt63_tables.h"
#include "dsp/vector_dispatch.h"
#include "module/module_frame.h"
#include "mt63/mt63_decoder.h"
#include "mt63/mt63_detector.h"
#include "mt63/mt63_receiver.h"
#include "mt63/mt63_synchroniser.h"
#include "mt63/mt63_transmitter.h"

namespace {

constexpr char kText[] = "The quick brown fox jumps over the lazy dog 0123456789. ";

// Host audio of the text and its flush from the module's own transmit exports.
std::vector<std::int16_t> RecordSignal(double rate) {
  const ModeSettings& s = Module().settings;
  const int perSymbol = static_cast<int>(rate * s.correctionFactor * 100.0 / s.bandwidth) + 8;
  std::vector<std::int16_t> audio(static_cast<std::size_t>(perSymbol) * sizeof kText);
  audio.resize(static_cast<std::size_t>(
      EncodeKQDataA(audio.data(), static_cast<int>(audio.size()), kText, sizeof kText - 1)));
  std::vector<std::int16_t> block(2 * static_cast<std::size_t>(perSymbol));
  while (HasKQData() != 0) {
    const int n = GetKQTwiddle(block.data(), static_cast<int>(block.size()));
    audio.insert(audio.end(), block.begin(), block.begin() + n);
  }
  return audio;
}

// Arguments: bandwidth in Hz, interleave (0 short, 1 long), host rate in Hz,
// detector (0 one-symbol differences, 1 iterative).
void BM_DecodeKQDataA(benchmark::State& state) {
  if (!LoadModuleWithDefaults()) {
    state.SkipWithError("the module did not load");
    return;
  }
  ModeSettings& settings = Module().settings;
  settings.bandwidth = static_cast<int>(state.range(0));
  settings.interleave = static_cast<int>(state.range(1));
  settings.detector = static_cast<int>(state.range(3));
  settings.correctionFactor = 1.0075;  // the default: both converters run
  const double rate = static_cast<double>(state.range(2));
  if (InitKQMode(rate) != 1) {
    state.SkipWithError("InitKQMode failed");
    return;
  }
  const std::vector<std::int16_t> audio = RecordSignal(rate);
  const int block = static_cast<int>(rate / 50.0);  // 20 ms
  std::vector<char> out(256);
  std::size_t position = 0;
  long characters = 0;
  for (auto _ : state) {
    if (position + static_cast<std::size_t>(block) > audio.size()) position = 0;
    characters +=
        DecodeKQDataA(audio.data() + position, block, out.data(), static_cast<int>(out.size()));
    position += static_cast<std::size_t>(block);
  }
  benchmark::DoNotOptimize(characters);
  const double seconds = static_cast<double>(state.iterations()) * block / rate;
  state.counters["realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeKQDataA)
    ->ArgNames({"bandwidth", "long", "rate", "detector"})
    ->ArgsProduct({{500, 1000, 2000}, {0, 1}, {8000, 48000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The receiver alone, one symbol of modem audio per call. Arguments:
// bandwidth in Hz, detector.
void BM_ReceiverProcess(benchmark::State& state) {
  const int bandwidth = static_cast<int>(state.range(0));
  Mt63Transmitter transmitter;
  Mt63Receiver receiver;
  if (transmitter.Preset(bandwidth, 0) != 0 ||
      receiver.Preset(bandwidth, 0, 32, static_cast<int>(state.range(1))) != 0) {
    state.SkipWithError("preset failed");
    return;
  }
  std::vector<float> audio;
  for (std::size_t i = 0; i + 1 < sizeof kText; ++i) {
    transmitter.SendChar(static_cast<unsigned char>(kText[i]));
    audio.insert(audio.end(), transmitter.output().data,
                 transmitter.output().data + transmitter.output().length);
  }
  const int symbol = transmitter.output().length;
  FloatBuffer input;
  input.EnsureCapacity(symbol);
  input.length = symbol;
  std::size_t position = 0;
  for (auto _ : state) {
    if (position + static_cast<std::size_t>(symbol) > audio.size()) position = 0;
    std::memcpy(input.data, audio.data() + position,
                sizeof(float) * static_cast<std::size_t>(symbol));
    receiver.Process(input);
    benchmark::DoNotOptimize(receiver.output.data);
    position += static_cast<std::size_t>(symbol);
  }
  const double seconds = static_cast<double>(state.iterations()) * symbol / 8000.0;
  state.counters["realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiverProcess)
    ->ArgNames({"bandwidth", "detector"})
    ->ArgsProduct({{500, 1000, 2000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// One synchroniser step (window, FFT, the per-bin work, and once in four
// steps the evaluation) on noise windows, at vector level 0 (plain, as the
// 32-bit DLL runs on a processor without AVX2), 1 (AVX2) and 2 (AVX-512)
// side by side.
void BM_SynchroniserStep(benchmark::State& state) {
  const VectorLevel wanted = static_cast<VectorLevel>(state.range(0));
  if (SelectVectorLevel(wanted) != wanted) {
    state.SkipWithError("vector level not supported here");
    return;
  }
  Mt63Synchroniser synchroniser;
  if (synchroniser.Preset(64, 32, 4000.0) != 0) {
    state.SkipWithError("preset failed");
    return;
  }
  std::mt19937 random(63);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  constexpr int kWindows = 64;
  std::vector<Complex> windows(512 * kWindows);
  for (Complex& z : windows) z = Complex{normal(random), normal(random)};
  int k = 0;
  for (auto _ : state) {
    synchroniser.Process(windows.data() + 512 * k);
    k = (k + 1) % kWindows;
  }
  benchmark::DoNotOptimize(synchroniser.magnitude());
  SelectVectorLevel(SupportedVectorLevel());
}
BENCHMARK(BM_SynchroniserStep)
    ->ArgName("level")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kNanosecond);

// The iterative detector's own share: one symbol through the detector, the
// decoder and the detector's later passes, on rotation-free samples of
// random chips at 0 dB per sample (steady gains, so the widest window), as
// the receiver calls them. Its cost per symbol is the same in every mode;
// the real-time factor is given at the 2000 Hz mode's 20 symbols a second.
void BM_DetectorSymbol(benchmark::State& state) {
  constexpr int kCarriers = 64;
  constexpr int kMargin = 8;
  constexpr int kPositions = kCarriers + 2 * kMargin;
  constexpr int kIntegration = 32;
  constexpr int kDepth = 32;
  constexpr double kSymbolsPerSecond = 20.0;
  Mt63Decoder decoder;
  Mt63Detector detector;
  if (decoder.Preset(kCarriers, kDepth, ShortInterleavePattern, kMargin, kIntegration) != 0 ||
      detector.Preset(kPositions, kIntegration / 2, kDepth, decoder.DecisionAge(), kIntegration,
                      Mt63Detector::kOverlappedMetricShare) != 0) {
    state.SkipWithError("preset failed");
    return;
  }
  constexpr int kSymbols = 512;
  std::mt19937 random(63);
  std::normal_distribution<float> normal(0.0f, std::sqrt(0.5f));
  std::vector<Complex> samples(static_cast<std::size_t>(kSymbols) * kPositions);
  std::vector<float> differences(samples.size());
  std::vector<Complex> gain(kPositions, Complex{1.0f, 0.0f});
  for (int n = 0; n < kSymbols; ++n) {
    for (int p = 0; p < kPositions; ++p) {
      if ((random() & 1) != 0) gain[p] = Complex{-gain[p].re, -gain[p].im};
      const std::size_t i = static_cast<std::size_t>(n) * kPositions + p;
      samples[i] = Complex{gain[p].re + normal(random), gain[p].im + normal(random)};
      differences[i] = (random() & 1) != 0 ? 0.5f : -0.5f;
    }
  }
  int n = 0;
  long characters = 0;
  for (auto _ : state) {
    const std::size_t at = static_cast<std::size_t>(n) * kPositions;
    detector.Process(samples.data() + at, differences.data() + at);
    decoder.Process(detector.softBits);
    characters += detector.Decide(decoder);
    n = (n + 1) % kSymbols;
  }
  benchmark::DoNotOptimize(characters);
  const double seconds = static_cast<double>(state.iterations()) / kSymbolsPerSecond;
  state.counters["realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DetectorSymbol)->Unit(benchmark::kMicrosecond);

// The decoder alone: one symbol's 17 trial offsets (gather, transform, the
// figures) on random soft bits, at vector level 0, 1 and 2 side by side.
void BM_DecoderSymbol(benchmark::State& state) {
  const VectorLevel wanted = static_cast<VectorLevel>(state.range(0));
  if (SelectVectorLevel(wanted) != wanted) {
    state.SkipWithError("vector level not supported here");
    return;
  }
  constexpr int kPositions = 80;
  constexpr int kSymbols = 64;
  Mt63Decoder decoder;
  if (decoder.Preset(64, 32, ShortInterleavePattern, 8, 32) != 0) {
    state.SkipWithError("preset failed");
    return;
  }
  std::mt19937 random(64);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> soft(kPositions * kSymbols);
  for (float& v : soft) v = normal(random);
  int n = 0;
  for (auto _ : state) {
    decoder.Process(soft.data() + n * kPositions);
    n = (n + 1) % kSymbols;
  }
  benchmark::DoNotOptimize(decoder.character);
  SelectVectorLevel(SupportedVectorLevel());
}
BENCHMARK(BM_DecoderSymbol)->ArgName("level")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
