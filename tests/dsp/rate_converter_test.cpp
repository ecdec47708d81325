#include "dsp/rate_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "tests/support/allocation_counter.h"

namespace {
constexpr double kPi = 3.14159265358979323846;

// The module's set-up: 32 taps, 16 phases, the full band up to pi in single precision.
int Configure(RateConverter& converter, float ratio) {
  if (converter.Preset(32, 16) != 0) return -1;
  if (converter.DesignKernels(0.0f, static_cast<float>(kPi), HalfCosineWindow) != 0) return -1;
  converter.SetRatio(ratio);
  return 0;
}

enum class Kind { kNearest, kInterpolated };

std::vector<float> Convert(RateConverter& converter, const float* samples, int count, Kind kind) {
  FloatBuffer input;
  EXPECT_EQ(input.EnsureCapacity(count), 0);
  for (int i = 0; i < count; ++i) input.data[i] = samples[i];
  input.length = count;
  const int result = kind == Kind::kNearest ? converter.ProcessNearest(input)
                                            : converter.ProcessInterpolated(input);
  EXPECT_EQ(result, 0);
  EXPECT_LE(converter.output.length, int(std::ceil(count / double(converter.step))) + 2);
  return std::vector<float>(converter.output.data, converter.output.data + converter.output.length);
}

std::vector<float> RandomSignal(std::mt19937& random, int count) {
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(count);
  for (float& v : x) v = uniform(random);
  return x;
}

// Host rates of the module and the ratios its two converters run at.
const float kRatios[] = {8000.0f / 44100.0f, 44100.0f / 8000.0f, 8000.0f / float(11025 / 1.0075),
                         1.0f, 0.9f};
}  // namespace

TEST(RateConverter, KernelsInterpolateTheFullBand) {
  RateConverter converter;
  ASSERT_EQ(Configure(converter, 1.0f), 0);
  EXPECT_EQ(converter.kernelsNotOwned, 0);
  // Kernel 0 is a pure delay: 1 at tap 15, the rest below 3e-8 because the
  // high edge is pi in single precision.
  EXPECT_EQ(converter.kernels[0][15], 1.0f);
  for (int k = 0; k < 32; ++k) {
    if (k != 15) {
      EXPECT_LT(std::abs(converter.kernels[0][k]), 3e-8f) << k;
    }
  }
  // Every kernel passes DC with unit gain (to the window's truncation).
  for (int p = 0; p < 16; ++p) {
    double sum = 0.0;
    for (int k = 0; k < 32; ++k) sum += converter.kernels[p][k];
    EXPECT_NEAR(sum, 1.0, 0.01) << p;
  }
}

TEST(RateConverter, RatioOneDelaysBySeventeenSamples) {
  for (Kind kind : {Kind::kNearest, Kind::kInterpolated}) {
    RateConverter converter;
    ASSERT_EQ(Configure(converter, 1.0f), 0);
    std::vector<float> ramp(40);
    for (int i = 0; i < 40; ++i) ramp[i] = float(i + 1);
    const std::vector<float> out = Convert(converter, ramp.data(), 40, kind);
    ASSERT_EQ(out.size(), 40u);
    for (int i = 0; i < 17; ++i) EXPECT_LT(std::abs(out[i]), 2e-8f) << i;
    for (int i = 17; i < 40; ++i) EXPECT_NEAR(out[i], ramp[i - 17], 1e-7 * ramp[i - 17]) << i;
  }
}

TEST(RateConverter, OutputDoesNotDependOnHowTheStreamIsCut) {
  const unsigned seed = 31337;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  const std::vector<float> stream = RandomSignal(random, 6000);
  for (float ratio : kRatios) {
    for (Kind kind : {Kind::kNearest, Kind::kInterpolated}) {
      SCOPED_TRACE(testing::Message() << "ratio " << ratio << " kind " << int(kind));
      RateConverter whole;
      ASSERT_EQ(Configure(whole, ratio), 0);
      const std::vector<float> expected = Convert(whole, stream.data(), int(stream.size()), kind);
      EXPECT_NEAR(double(expected.size()), stream.size() / double(whole.step), 2.0);
      RateConverter cut;
      ASSERT_EQ(Configure(cut, ratio), 0);
      std::vector<float> got;
      // Cuts of 0 to 700 samples, many of them empty.
      std::uniform_int_distribution<int> cutLength(-100, 700);
      for (int start = 0; start < int(stream.size());) {
        const int count = std::min(int(stream.size()) - start, std::max(0, cutLength(random)));
        const float phaseBefore = cut.phase;
        const std::vector<float> part = Convert(cut, stream.data() + start, count, kind);
        if (count == 0) {
          EXPECT_TRUE(part.empty());
          EXPECT_EQ(cut.phase, phaseBefore);
        }
        got.insert(got.end(), part.begin(), part.end());
        start += count;
      }
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << i;
    }
  }
}

// The two kinds share history and phase, so a run that switches kind from
// block to block yields, sample for sample, the output of the kind that
// produced each sample in a run of that kind alone.
TEST(RateConverter, MixingBothKindsFollowsTheSameStream) {
  const unsigned seed = 2718;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  const std::vector<float> stream = RandomSignal(random, 5000);
  for (float ratio : kRatios) {
    SCOPED_TRACE(ratio);
    RateConverter nearest, interpolated, mixed;
    ASSERT_EQ(Configure(nearest, ratio), 0);
    ASSERT_EQ(Configure(interpolated, ratio), 0);
    ASSERT_EQ(Configure(mixed, ratio), 0);
    const std::vector<float> allNearest =
        Convert(nearest, stream.data(), int(stream.size()), Kind::kNearest);
    const std::vector<float> allInterpolated =
        Convert(interpolated, stream.data(), int(stream.size()), Kind::kInterpolated);
    ASSERT_EQ(allNearest.size(), allInterpolated.size());
    std::uniform_int_distribution<int> cutLength(0, 400);
    std::size_t produced = 0;
    int switches = 0;
    for (int start = 0; start < int(stream.size());) {
      const int count = std::min(int(stream.size()) - start, cutLength(random));
      const Kind kind = random() % 2 == 0 ? Kind::kNearest : Kind::kInterpolated;
      const std::vector<float> part = Convert(mixed, stream.data() + start, count, kind);
      const std::vector<float>& reference = kind == Kind::kNearest ? allNearest : allInterpolated;
      ASSERT_LE(produced + part.size(), reference.size());
      for (std::size_t i = 0; i < part.size(); ++i)
        ASSERT_EQ(part[i], reference[produced + i]) << produced + i;
      produced += part.size();
      start += count;
      ++switches;
    }
    EXPECT_EQ(produced, allNearest.size());
    EXPECT_GT(switches, 10);
  }
}

TEST(RateConverter, ReceiveConverterFor11025HzTurns3000SamplesInto2194) {
  RateConverter converter;
  ASSERT_EQ(Configure(converter, static_cast<float>(8000 / (11025 / 1.0075))), 0);
  EXPECT_NEAR(converter.step, 1.36787, 1e-5);
  const std::vector<float> silence(3000, 0.0f);
  EXPECT_EQ(Convert(converter, silence.data(), 3000, Kind::kInterpolated).size(), 2194u);
}

// With the phase in the last sixteenth the blend runs from kernel 15 into
// kernel 0 one sample on: outputs then track the signal at the exact
// fractional delay, where the nearest kernel lags by half a sixteenth.
TEST(RateConverter, LastSixteenthBlendsIntoTheNextSample) {
  const double frequency = 0.02;  // cycles per sample, well inside the band
  std::vector<float> sine(400);
  for (int n = 0; n < 400; ++n) sine[n] = float(std::sin(2.0 * kPi * frequency * n));
  const float phase = 15.5f / 16.0f;
  double worstInterpolated = 0.0;
  double worstNearest = 0.0;
  for (Kind kind : {Kind::kNearest, Kind::kInterpolated}) {
    RateConverter converter;
    ASSERT_EQ(Configure(converter, 1.0f), 0);
    converter.phase = phase;
    const std::vector<float> out = Convert(converter, sine.data(), 400, kind);
    ASSERT_EQ(out.size(), 400u);
    EXPECT_EQ(converter.phase, phase);
    for (int i = 60; i < 400; ++i) {
      const double exact = std::sin(2.0 * kPi * frequency * (i - 17 + phase));
      double& worst = kind == Kind::kNearest ? worstNearest : worstInterpolated;
      worst = std::max(worst, std::abs(out[i] - exact));
    }
  }
  // Nearest: 1/32 of a sample at slope 2 pi f, about 0.0039.
  EXPECT_GT(worstNearest, 0.003);
  EXPECT_LT(worstInterpolated, 0.001);
}

TEST(RateConverter, AFullBandSineSurvivesRateChangesBothWays) {
  // 1000 Hz at 8000 -> 44100 and 1000 Hz at 44100 -> 8000: the converted
  // stream is the same sine at the new rate, 17 input samples late.
  const struct { double inputRate, outputRate; } cases[] = {{8000.0, 44100.0}, {44100.0, 8000.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inputRate);
    RateConverter converter;
    ASSERT_EQ(Configure(converter, float(c.outputRate / c.inputRate)), 0);
    std::vector<float> sine(8000);
    for (int n = 0; n < 8000; ++n) sine[n] = float(std::sin(2.0 * kPi * 1000.0 * n / c.inputRate));
    const std::vector<float> out = Convert(converter, sine.data(), 8000, Kind::kInterpolated);
    double worst = 0.0;
    const double step = converter.step;  // the float step the converter really uses
    for (std::size_t i = std::size_t(100 / step) + 1; i < out.size(); ++i) {
      const double t = i * step - 17.0;  // input samples
      worst = std::max(worst, std::abs(out[i] - std::sin(2.0 * kPi * 1000.0 * t / c.inputRate)));
    }
    EXPECT_LT(worst, c.inputRate == 8000.0 ? 0.02 : 0.002);
  }
}

TEST(RateConverter, FailuresReturnMinusOneAndLeaveTheStreamIntact) {
  for (int failing = 1; failing <= 18; ++failing) {
    AllocationCounter counter;
    counter.FailAt(failing);
    RateConverter converter;
    // 1 history + 1 table + 16 kernels.
    EXPECT_EQ(Configure(converter, 1.0f), -1) << failing;
    EXPECT_EQ(counter.failures(), 1);
  }
  const unsigned seed = 5;
  std::mt19937 random(seed);
  const std::vector<float> stream = RandomSignal(random, 3000);
  RateConverter reference, converter;
  ASSERT_EQ(Configure(reference, 0.75f), 0);
  ASSERT_EQ(Configure(converter, 0.75f), 0);
  std::vector<float> expected = Convert(reference, stream.data(), 1000, Kind::kInterpolated);
  const std::vector<float> rest =
      Convert(reference, stream.data() + 1000, 2000, Kind::kInterpolated);
  expected.insert(expected.end(), rest.begin(), rest.end());
  std::vector<float> got = Convert(converter, stream.data(), 1000, Kind::kInterpolated);
  FloatBuffer big;
  ASSERT_EQ(big.EnsureCapacity(2000), 0);
  for (int i = 0; i < 2000; ++i) big.data[i] = stream[1000 + i];
  big.length = 2000;
  for (int failing = 1; failing <= 2; ++failing) {
    AllocationCounter counter;
    counter.FailAt(failing);  // 1: the output, 2: the history
    EXPECT_EQ(converter.ProcessInterpolated(big), -1);
    EXPECT_EQ(converter.output.length, 0);
    if (failing == 1) {
      EXPECT_EQ(converter.output.capacity, 0);
    }
  }
  // Neither failure consumed input or touched the history.
  const std::vector<float> after =
      Convert(converter, stream.data() + 1000, 2000, Kind::kInterpolated);
  got.insert(got.end(), after.begin(), after.end());
  EXPECT_EQ(got, expected);
  // Blocks no larger than the largest one seen allocate nothing.
  FloatBuffer smaller;
  ASSERT_EQ(smaller.EnsureCapacity(1500), 0);
  smaller.length = 1500;
  for (int i = 0; i < 1500; ++i) smaller.data[i] = stream[i];
  {
    AllocationCounter counter;
    for (int block = 0; block < 10; ++block) {
      ASSERT_EQ(converter.ProcessInterpolated(big), 0);
      ASSERT_EQ(converter.ProcessNearest(smaller), 0);
    }
    EXPECT_EQ(counter.count(), 0);
  }
}

TEST(RateConverter, UnusableRatiosLeaveTheStepAlone) {
  RateConverter converter;
  ASSERT_EQ(Configure(converter, 0.5f), 0);
  for (float ratio : {0.0f, -1.0f, std::nanf(""), INFINITY}) {
    converter.SetRatio(ratio);
    EXPECT_EQ(converter.step, 2.0f) << ratio;
  }
  RateConverter undesigned;
  ASSERT_EQ(undesigned.Preset(32, 16), 0);
  FloatBuffer input;
  ASSERT_EQ(input.EnsureCapacity(10), 0);
  input.length = 10;
  for (int i = 0; i < 10; ++i) input.data[i] = 1.0f;
  EXPECT_EQ(undesigned.ProcessNearest(input), -1);
  EXPECT_EQ(undesigned.output.length, 0);
}

namespace {
// The converter's arithmetic written plainly, one output at a time: each dot
// product in double, added in the converter's documented order (four running
// sums of four lanes over blocks of 16 taps, blocks of 4 into the first, the
// rest one by one; lanes summed pairwise), the phase advanced one input
// sample at a time.
double ReferenceDot(const float* kernel, const float* x, int taps) {
  double lane[4][4] = {};
  int k = 0;
  for (; k + 16 <= taps; k += 16) {
    for (int l = 0; l < 4; ++l) {
      for (int m = 0; m < 4; ++m)
        lane[l][m] += double(kernel[k + 4 * l + m]) * double(x[k + 4 * l + m]);
    }
  }
  for (; k + 4 <= taps; k += 4) {
    for (int m = 0; m < 4; ++m) lane[0][m] += double(kernel[k + m]) * double(x[k + m]);
  }
  double tail = 0.0;
  for (; k < taps; ++k) tail += double(kernel[k]) * double(x[k]);
  double v[4];
  for (int m = 0; m < 4; ++m) v[m] = (lane[0][m] + lane[1][m]) + (lane[2][m] + lane[3][m]);
  return ((v[0] + v[1]) + (v[2] + v[3])) + tail;
}

struct ReferenceConverter {
  std::vector<float> history;
  float phase = 0.0f;

  std::vector<float> Convert(const RateConverter& c, const std::vector<float>& block, Kind kind) {
    const int taps = c.taps;
    if (history.empty()) history.assign(taps, 0.0f);
    std::vector<float> h = history;
    h.insert(h.end(), block.begin(), block.end());
    std::vector<float> out;
    const int n = int(block.size());
    for (int j = 0; j < n;) {
      if (phase >= 1.0f) {
        phase -= 1.0f;
        ++j;
        continue;
      }
      const float scaled = float(c.phases) * phase;
      int p = int(std::floor(scaled));
      if (p >= c.phases) p = c.phases - 1;
      double y;
      if (kind == Kind::kInterpolated) {
        const double e = scaled - float(p);
        const double s1 = ReferenceDot(c.kernels[p], &h[j], taps);
        const double s2 = p + 1 < c.phases ? ReferenceDot(c.kernels[p + 1], &h[j], taps)
                                           : ReferenceDot(c.kernels[0], &h[j + 1], taps);
        y = (1.0 - e) * s1 + e * s2;
      } else {
        y = ReferenceDot(c.kernels[p], &h[j], taps);
      }
      out.push_back(float(y));
      phase += c.step;
    }
    history.assign(h.end() - taps, h.end());
    return out;
  }
};

std::uint32_t Bits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
}  // namespace

// Bit for bit, signed zeros included, against the plain loops above: both
// kinds, the module's kernels and random ones, blocks from empty to long (the
// converter treats short and long blocks differently), runs of +0 and -0,
// and other kernel shapes than the module's.
TEST(RateConverter, EqualsThePlainArithmeticBitForBit) {
  const unsigned seed = 424242;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  enum class Kernels { kDesigned, kRandom, kOnes };
  struct Case {
    int taps, phases;
    float ratio;
    Kernels kernels;
  };
  const Case cases[] = {
      {32, 16, 8000.0f / 44100.0f, Kernels::kDesigned},
      {32, 16, 44100.0f / 8000.0f, Kernels::kDesigned},
      {32, 16, 6.0f * 1.0075f, Kernels::kDesigned},
      {32, 16, 1.0f, Kernels::kDesigned},
      {32, 16, 0.37f, Kernels::kRandom},
      {32, 16, 3.3f, Kernels::kRandom},
      {32, 16, 0.45f, Kernels::kOnes},
      {32, 16, 2.9f, Kernels::kOnes},
      {32, 7, 2.2f, Kernels::kRandom},
      {20, 5, 1.7f, Kernels::kOnes},
      {37, 16, 0.8f, Kernels::kRandom},
      // The lengths of the kernels that lower the rate.
      {64, 16, 8000.0f / 48000.0f, Kernels::kDesigned},
      {48, 16, 0.21f, Kernels::kRandom},
      {80, 16, 0.26f, Kernels::kOnes},
      {128, 16, 0.25f, Kernels::kRandom},
      {112, 16, 2.5f, Kernels::kRandom},
      // Steps whose sums land on or next to whole samples: exactly two, just
      // under three and just under one.
      {32, 16, 0.5f, Kernels::kRandom},
      {64, 16, 1.0f / 2.99999976f, Kernels::kRandom},
      {32, 16, 1.00000012f, Kernels::kRandom},
  };
  for (const Case& c : cases) {
    for (Kind kind : {Kind::kNearest, Kind::kInterpolated}) {
      SCOPED_TRACE(testing::Message()
                   << "taps " << c.taps << " phases " << c.phases << " ratio " << c.ratio
                   << " kernels " << int(c.kernels) << " kind " << int(kind));
      RateConverter converter;
      ASSERT_EQ(converter.Preset(c.taps, c.phases), 0);
      ASSERT_EQ(converter.DesignKernels(0.0f, static_cast<float>(kPi), HalfCosineWindow), 0);
      converter.SetRatio(c.ratio);
      std::uniform_real_distribution<float> coefficient(-0.5f, 0.5f);
      for (int p = 0; p < c.phases && c.kernels != Kernels::kDesigned; ++p) {
        for (int k = 0; k < c.taps; ++k) {
          // Kernels of one sign make every product of a zero run the same
          // signed zero: the result must still be +0 as in the plain sums.
          const float r = coefficient(random);
          converter.kernels[p][k] = c.kernels == Kernels::kOnes ? 1.0f
                                    : p % 3 == 0                ? std::abs(r)
                                                                : r;
        }
      }
      ReferenceConverter reference;
      std::uniform_int_distribution<int> length(0, 900);
      std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
      std::uniform_int_distribution<int> exponent(-30, 40);
      int compared = 0;
      long position = 0;  // of the block's first sample in the stream
      for (int block = 0; block < 30; ++block) {
        std::vector<float> input(block % 3 == 0 ? length(random) / 30 : length(random));
        for (float& v : input) v = uniform(random);
        switch (block % 5) {
          case 1:
            // Zero runs of both signs, long enough to fill a whole kernel.
            for (std::size_t k = 0; k < input.size(); ++k)
              input[k] = (k / 40) % 2 == 0 ? -0.0f : 0.0f;
            break;
          case 2:
            for (float& v : input)
              v *= 1e-30f;  // products below float range, still exact in double
            break;
          case 3:
            for (float& v : input) v = std::ldexp(v, exponent(random));
            break;
          case 4:
            // Spikes of +2^60 and -2^60 that cancel in every window of a
            // constant kernel, late in the sum, between samples near the
            // spikes' double spacing: what is left of those depends on the
            // order of the double additions.
            for (std::size_t k = 0; k < input.size(); ++k) {
              const long at = position + long(k);
              input[k] *= 2048.0f;
              if (at % 16 == 0) input[k] = 0x1p60f;
              if (at % 16 == 5) input[k] = -0x1p60f;
            }
            break;
          default:
            break;
        }
        position += long(input.size());
        const std::vector<float> expected = reference.Convert(converter, input, kind);
        const std::vector<float> got = Convert(converter, input.data(), int(input.size()), kind);
        ASSERT_EQ(got.size(), expected.size()) << "block " << block;
        for (std::size_t i = 0; i < got.size(); ++i) {
          ASSERT_EQ(Bits(got[i]), Bits(expected[i]))
              << "block " << block << " output " << i << ": " << got[i] << " vs " << expected[i];
        }
        ASSERT_EQ(converter.phase, reference.phase) << "block " << block;
        compared += int(got.size());
      }
      EXPECT_GT(compared, 1000);
    }
  }
}

namespace {
// Amplitude of a sine from its mean square, past the first `settle` samples.
double Amplitude(const std::vector<float>& y, std::size_t settle) {
  double sum = 0.0;
  for (std::size_t i = settle; i < y.size(); ++i) sum += double(y[i]) * y[i];
  return std::sqrt(2.0 * sum / double(y.size() - settle));
}
}  // namespace

// Lowering a host rate to 8000: a tone in the modem's band up to 2500 Hz
// keeps its amplitude (within 0.1 dB, as through the full-band kernels), and
// a tone that would fold onto it (5500 Hz up to the host's Nyquist
// frequency) is at least 40 dB down. Raising the rate, the kernels
// are the full-band ones as before, bit for bit.
TEST(RateConverter, LoweringTheRateStopsWhatWouldFoldIntoTheBand) {
  const double rates[] = {8000.0 * 1.0075, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0};
  for (double rate : rates) {
    SCOPED_TRACE(rate);
    const float ratio = static_cast<float>(8000.0 / rate);
    std::vector<double> frequencies = {300.0, 500.0, 1000.0, 1500.0, 2000.0, 2500.0};
    for (double f = 5500.0; f < rate / 2; f += 500.0) frequencies.push_back(f);
    for (double f : frequencies) {
      SCOPED_TRACE(f);
      RateConverter converter;
      ASSERT_EQ(PresetForRatio(converter, 32, 16, ratio), 0);
      EXPECT_EQ(converter.taps % 16, 0);
      const int n = int(rate * 0.25);
      std::vector<float> tone(n);
      for (int i = 0; i < n; ++i) tone[i] = float(std::sin(2.0 * kPi * f * i / rate));
      const std::vector<float> out = Convert(converter, tone.data(), n, Kind::kInterpolated);
      const double amplitude = Amplitude(out, std::size_t(converter.taps / converter.step) + 8);
      if (f <= 2500.0) {
        EXPECT_LT(std::abs(20.0 * std::log10(amplitude)), 0.1);
      } else {
        EXPECT_LT(amplitude, 0.01);
      }
    }
  }
  EXPECT_EQ(LoweringTaps(6.0, 32), 64);
  EXPECT_EQ(LoweringTaps(44100.0 / 8000.0, 32), 64);
  EXPECT_EQ(LoweringTaps(1.3, 32), 32);
  EXPECT_EQ(LoweringTaps(12.0, 32), 112);

  for (float ratio : {44100.0f / 8000.0f, 1.0f}) {
    RateConverter plain, raising;
    ASSERT_EQ(Configure(plain, ratio), 0);
    ASSERT_EQ(PresetForRatio(raising, 32, 16, ratio), 0);
    ASSERT_EQ(raising.taps, 32);
    EXPECT_EQ(raising.step, plain.step);
    for (int p = 0; p < 16; ++p) {
      for (int k = 0; k < 32; ++k)
        ASSERT_EQ(Bits(raising.kernels[p][k]), Bits(plain.kernels[p][k]));
    }
  }
}
