// Times the rate converter alone in the module's designs at each vector level
// the processor supports, built natively and for Windows (run under wine), so
// that the 32-bit code of the DLL can be set beside the native code:
//
//   converter_timing_host [REPETITIONS]
//
// Prints one line per conversion and level: nanoseconds per output, best of
// the repetitions, each 300 blocks of 100 ms of noise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "dsp/rate_converter.h"
#include "dsp/vector_dispatch.h"

namespace {
constexpr int kBlocks = 300;
constexpr int kDefaultRepetitions = 7;

double NanosecondsPerOutput(int inputRate, int outputRate, int repetitions, int& taps) {
  RateConverter converter;
  if (PresetForRatio(converter, 32, 16, float(double(outputRate) / inputRate)) != 0) return -1.0;
  taps = converter.taps;
  const int block = inputRate / 10;
  FloatBuffer input;
  if (input.EnsureCapacity(block) != 0) return -1.0;
  std::mt19937 random(2);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  for (int i = 0; i < block; ++i) input.data[i] = uniform(random);
  input.length = block;
  double best = -1.0;
  volatile float sink = 0.0f;
  for (int r = 0; r < repetitions; ++r) {
    long outputs = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kBlocks; ++k) {
      if (converter.ProcessInterpolated(input) != 0) return -1.0;
      outputs += converter.output.length;
      if (converter.output.length > 0) sink = converter.output.data[0];
    }
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
        double(outputs);
    if (best < 0.0 || ns < best) best = ns;
  }
  static_cast<void>(sink);
  return best;
}
}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : kDefaultRepetitions;
  if (repetitions <= 0) {
    std::fprintf(stderr, "converter_timing_host: REPETITIONS must be a positive number\n");
    return 2;
  }
  const struct {
    int input, output;
  } conversions[] = {{8000, 48000}, {8000, 44100}, {48000, 8000}, {44100, 8000}};
  for (int level = 0; level <= static_cast<int>(SupportedVectorLevel()); ++level) {
    SelectVectorLevel(static_cast<VectorLevel>(level));
    for (const auto& c : conversions) {
      int taps = 0;
      const double ns = NanosecondsPerOutput(c.input, c.output, repetitions, taps);
      if (ns < 0.0) {
        std::fprintf(stderr, "converter_timing_host: set-up failed\n");
        return 1;
      }
      std::printf("%d->%d level %d taps %d %.2f ns per output\n", c.input, c.output, level, taps,
                  ns);
    }
  }
  return 0;
}
