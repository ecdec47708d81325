#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "dsp/rate_converter.h"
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
  const int result = kind == Kind::kNearest ? converter.ProcessNearest(input) : converter.ProcessInterpolated(input);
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
const float kRatios[] = {8000.0f / 44100.0f, 44100.0f / 8000.0f, 8000.0f / float(11025 / 1.0075), 1.0f, 0.9f};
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
    const std::vector<float> allNearest = Convert(nearest, stream.data(), int(stream.size()), Kind::kNearest);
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
      for (std::size_t i = 0; i < part.size(); ++i) ASSERT_EQ(part[i], reference[produced + i]) << produced + i;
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
  const struct {
    double inputRate, outputRate;
  } cases[] = {{8000.0, 44100.0}, {44100.0, 8000.0}};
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
  const std::vector<float> rest = Convert(reference, stream.data() + 1000, 2000, Kind::kInterpolated);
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
  const std::vector<float> after = Convert(converter, stream.data() + 1000, 2000, Kind::kInterpolated);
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
