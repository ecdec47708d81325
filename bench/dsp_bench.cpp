// Building blocks of the modem beside reference implementations: the 512-point
// FFT beside FFTW's double-precision transform, the rate converter beside
// libsoxr at high quality on the same stream. Rates are per transform, per
// output sample or per symbol.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <soxr.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/complex_fft.h"
#include "dsp/mt63_tables.h"
#include "dsp/quadrature_combiner.h"
#include "dsp/quadrature_splitter.h"
#include "dsp/rate_converter.h"
#include "dsp/sample_conversion.h"
#include "dsp/vector_dispatch.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr int kFftSize = 512;

// The last argument of the modem's benchmarks is the vector level (0 plain,
// as the 32-bit DLL ran before it dispatched, 1 AVX2, 2 AVX-512 where a loop
// has it): side by side.
// A level the processor lacks is skipped.
bool SelectLevel(benchmark::State& state, int argument) {
  const VectorLevel wanted = static_cast<VectorLevel>(state.range(argument));
  if (SelectVectorLevel(wanted) != wanted) {
    state.SkipWithError("vector level not supported here");
    return false;
  }
  return true;
}

std::vector<float> Noise(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  std::vector<float> x(count);
  for (float& v : x) v = uniform(random);
  return x;
}

// Ours: each iteration copies a fresh bit-reversed frame in (4 KB) and
// transforms it in place, as the modem does.
void BM_ComplexFft512(benchmark::State& state) {
  if (!SelectLevel(state, 0)) return;
  ComplexFft fft;
  if (fft.Preset(kFftSize) != 0) {
    state.SkipWithError("Preset failed");
    return;
  }
  const std::vector<float> noise = Noise(2 * kFftSize, 1);
  std::vector<Complex> frame(kFftSize);
  for (int i = 0; i < kFftSize; ++i)
    frame[fft.bitReverse[i]] = Complex{noise[2 * i], noise[2 * i + 1]};
  std::vector<Complex> work(kFftSize);
  for (auto _ : state) {
    std::memcpy(work.data(), frame.data(), sizeof(Complex) * kFftSize);
    fft.Transform(work.data());
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ComplexFft512)->ArgName("level")->Arg(0)->Arg(1)->Arg(2);

// Reference: FFTW, double precision, planned with FFTW_MEASURE, out of place.
void BM_Fftw512Double(benchmark::State& state) {
  fftw_complex* in = fftw_alloc_complex(kFftSize);
  fftw_complex* out = fftw_alloc_complex(kFftSize);
  fftw_plan plan = fftw_plan_dft_1d(kFftSize, in, out, FFTW_FORWARD, FFTW_MEASURE);
  const std::vector<float> noise = Noise(2 * kFftSize, 1);
  for (int i = 0; i < kFftSize; ++i) {
    in[i][0] = noise[2 * i];
    in[i][1] = noise[2 * i + 1];
  }
  for (auto _ : state) {
    fftw_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
}
BENCHMARK(BM_Fftw512Double);

// A stream of 10 seconds at the input rate, converted in 100 ms blocks.
struct Conversion {
  double inputRate;
  double outputRate;
  int blockLength() const { return int(inputRate / 10.0); }
};

Conversion ConversionOf(const benchmark::State& state) {
  return Conversion{double(state.range(0)), double(state.range(1))};
}

void ReportOutputs(benchmark::State& state, double outputs) {
  state.counters["time_per_output"] =
      benchmark::Counter(outputs, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(int64_t(outputs));
}

template <bool kInterpolated>
void BM_RateConverter(benchmark::State& state) {
  if (!SelectLevel(state, 3)) return;
  const Conversion c = ConversionOf(state);
  RateConverter converter;
  // 0: the full-band 32-tap kernels of the transmit side (and of the receive
  // side before it filtered), 1: the module's receive design for the ratio.
  const bool moduleDesign = state.range(2) != 0;
  const float ratio = float(c.outputRate / c.inputRate);
  if (moduleDesign ? PresetForRatio(converter, 32, 16, ratio) != 0
                   : converter.Preset(32, 16) != 0 ||
                         converter.DesignKernels(0.0f, float(kPi), HalfCosineWindow) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  converter.SetRatio(ratio);
  state.counters["taps"] = converter.taps;
  const int block = c.blockLength();
  const std::vector<float> noise = Noise(block, 2);
  FloatBuffer input;
  if (input.EnsureCapacity(block) != 0) return;
  std::memcpy(input.data, noise.data(), sizeof(float) * block);
  input.length = block;
  double outputs = 0.0;
  for (auto _ : state) {
    const int result =
        kInterpolated ? converter.ProcessInterpolated(input) : converter.ProcessNearest(input);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(converter.output.data);
    outputs += converter.output.length;
  }
  ReportOutputs(state, outputs);
}
BENCHMARK_TEMPLATE(BM_RateConverter, true)
    ->ArgNames({"in", "out", "receive_design", "level"})
    ->ArgsProduct({{44100}, {8000}, {0, 1}, {0, 1, 2}})
    ->ArgsProduct({{48000}, {8000}, {1}, {0, 1, 2}})
    ->ArgsProduct({{8000}, {44100, 48000}, {0}, {0, 1, 2}});
BENCHMARK_TEMPLATE(BM_RateConverter, false)
    ->ArgNames({"in", "out", "receive_design", "level"})
    ->ArgsProduct({{44100}, {8000}, {0}, {0, 1, 2}})
    ->ArgsProduct({{8000}, {44100}, {0}, {0, 1, 2}});

// Reference: libsoxr, SOXR_HQ, one thread, float in and out, same blocks.
void BM_SoxrHq(benchmark::State& state) {
  const Conversion c = ConversionOf(state);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  soxr_t soxr = soxr_create(c.inputRate, c.outputRate, 1, &error, &io, &quality, &runtime);
  if (error != nullptr) {
    state.SkipWithError(error);
    return;
  }
  const int block = c.blockLength();
  const std::vector<float> noise = Noise(block, 2);
  std::vector<float> out(std::size_t(std::ceil(block * c.outputRate / c.inputRate)) + 64);
  double outputs = 0.0;
  for (auto _ : state) {
    std::size_t used = 0;
    std::size_t made = 0;
    soxr_process(soxr, noise.data(), std::size_t(block), &used, out.data(), out.size(), &made);
    benchmark::DoNotOptimize(out.data());
    outputs += double(made);
  }
  ReportOutputs(state, outputs);
  soxr_delete(soxr);
}
BENCHMARK(BM_SoxrHq)
    ->Args({44100, 8000})
    ->Args({48000, 8000})
    ->Args({8000, 44100})
    ->Args({8000, 48000});

struct Band {
  int length;
  const float* filterI;
  const float* filterQ;
  int ratio;
};

Band BandOf(int bandwidth) {
  if (bandwidth == 500) return {kAliasFilter500Length, AliasFilter500I, AliasFilter500Q, 8};
  if (bandwidth == 1000) return {kAliasFilter1000Length, AliasFilter1000I, AliasFilter1000Q, 4};
  return {kAliasFilter2000Length, AliasFilter2000I, AliasFilter2000Q, 2};
}

// One transmitted symbol: 200 low-rate samples in, 200 R audio samples out.
void BM_QuadratureCombinerSymbol(benchmark::State& state) {
  if (!SelectLevel(state, 1)) return;
  const Band band = BandOf(int(state.range(0)));
  QuadratureCombiner combiner;
  if (combiner.Preset(band.length, band.filterI, band.filterQ, band.ratio) != 0) return;
  const std::vector<float> noise = Noise(400, 3);
  ComplexBuffer symbol;
  if (symbol.EnsureCapacity(200) != 0) return;
  std::memcpy(symbol.data, noise.data(), sizeof(Complex) * 200);
  symbol.length = 200;
  for (auto _ : state) {
    benchmark::DoNotOptimize(combiner.Process(symbol));
    benchmark::DoNotOptimize(combiner.output.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuadratureCombinerSymbol)
    ->ArgNames({"bandwidth", "level"})
    ->ArgsProduct({{500, 1000, 2000}, {0, 1, 2}});

// One received symbol: 200 R audio samples in, 200 low-rate samples out.
void BM_QuadratureSplitterSymbol(benchmark::State& state) {
  if (!SelectLevel(state, 1)) return;
  const Band band = BandOf(int(state.range(0)));
  QuadratureSplitter splitter;
  if (splitter.Preset(band.length, band.filterI, band.filterQ, band.ratio) != 0) return;
  const int count = 200 * band.ratio;
  const std::vector<float> noise = Noise(count, 4);
  FloatBuffer audio;
  if (audio.EnsureCapacity(count) != 0) return;
  std::memcpy(audio.data, noise.data(), sizeof(float) * count);
  audio.length = count;
  for (auto _ : state) {
    benchmark::DoNotOptimize(splitter.Process(audio));
    benchmark::DoNotOptimize(splitter.output.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuadratureSplitterSymbol)
    ->ArgNames({"bandwidth", "level"})
    ->ArgsProduct({{500, 1000, 2000}, {0, 1, 2}});

// One symbol of 2000 Hz audio at 48000 Hz (2400 samples) to the host's
// 16-bit samples and back; rates per sample.
void BM_SampleConversions(benchmark::State& state) {
  if (!SelectLevel(state, 0)) return;
  constexpr int kCount = 2400;
  const std::vector<float> noise = Noise(kCount, 5);
  std::vector<std::int16_t> pcm(kCount);
  std::vector<float> floats(kCount);
  for (auto _ : state) {
    FloatsToPcm16Samples(noise.data(), pcm.data(), kCount, 32768.0f);
    Pcm16SamplesToFloats(pcm.data(), floats.data(), kCount, 1.0f / 32768.0f);
    benchmark::DoNotOptimize(floats.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_SampleConversions)->ArgName("level")->Arg(0)->Arg(1)->Arg(2);
}  // namespace

BENCHMARK_MAIN();
