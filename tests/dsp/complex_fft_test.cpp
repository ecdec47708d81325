#include "dsp/complex_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/vector_dispatch.h"
#include "tests/support/allocation_counter.h"

namespace {
constexpr double kPi = 3.14159265358979323846;

std::uint32_t Bits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Scatters a natural-order sequence through the bit-reversal table and transforms it.
std::vector<Complex> Transform(const ComplexFft& fft, const std::vector<Complex>& signal) {
  std::vector<Complex> data(signal.size());
  for (std::size_t i = 0; i < signal.size(); ++i) data[fft.bitReverse[i]] = signal[i];
  fft.Transform(data.data());
  return data;
}
// The transform as the plain loops below, one butterfly at a time in double
// from the double twiddles, each output rounded to float: the bits every
// vectorised pass must give.
std::vector<Complex> OneButterflyAtATime(const ComplexFft& fft, std::vector<Complex> data) {
  const int size = static_cast<int>(data.size());
  for (int k = 0; k < size; k += 2) {
    const Complex a = data[k], b = data[k + 1];
    data[k] = Complex{a.re + b.re, a.im + b.im};
    data[k + 1] = Complex{a.re - b.re, a.im - b.im};
  }
  for (int groups = size / 4, half = 2; groups >= 1; groups /= 2, half *= 2) {
    for (int g = 0; g < groups; ++g) {
      for (int k = 0; k < half; ++k) {
        const Twiddle w = fft.twiddle[k * groups];
        Complex& u = data[2 * half * g + k];
        Complex& p = data[2 * half * g + k + half];
        const double tRe = double(p.re) * w.cos + double(p.im) * w.sin;
        const double tIm = double(p.im) * w.cos - double(p.re) * w.sin;
        const Complex before = u;
        p = Complex{float(before.re - tRe), float(before.im - tIm)};
        u = Complex{float(before.re + tRe), float(before.im + tIm)};
      }
    }
  }
  return data;
}

// The same bits, or NaN on both sides: which NaN an infinite difference
// leaves depends on which operand carries a sign, and nothing downstream
// tells NaNs apart.
bool SameFloat(float a, float b) { return Bits(a) == Bits(b) || (std::isnan(a) && std::isnan(b)); }

// Restores the supported vector level however the test ends.
struct LevelRestorer {
  ~LevelRestorer() { SelectVectorLevel(SupportedVectorLevel()); }
};
}  // namespace

TEST(ComplexFft, MatchesADirectDftOnRandomInput) {
  const unsigned seed = 20261222;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (int size : {2, 4, 8, 64, 512, 1024}) {
    SCOPED_TRACE(size);
    ComplexFft fft;
    ASSERT_EQ(fft.Preset(size), 0);
    std::vector<Complex> signal(size);
    for (Complex& s : signal) s = Complex{uniform(random), uniform(random)};
    const std::vector<Complex> spectrum = Transform(fft, signal);
    double worst = 0.0;
    for (int m = 0; m < size; ++m) {
      std::complex<double> sum = 0.0;
      for (int i = 0; i < size; ++i) {
        sum += std::complex<double>(signal[i].re, signal[i].im) *
               std::polar(1.0, -2.0 * kPi * double(i) * double(m) / size);
      }
      worst = std::max(worst, std::abs(sum - std::complex<double>(spectrum[m].re, spectrum[m].im)));
    }
    // Float rounding of log2(N) passes on values of size about sqrt(N).
    EXPECT_LT(worst, 4e-7 * std::sqrt(double(size)) * std::log2(double(size)) + 1e-7)
        << "size " << size;
  }
}

TEST(ComplexFft, TablesOf512Points) {
  ComplexFft fft;
  ASSERT_EQ(fft.Preset(512), 0);
  EXPECT_EQ(fft.size, 512);
  EXPECT_EQ(fft.bitReverse[0], 0);
  EXPECT_EQ(fft.bitReverse[1], 256);
  EXPECT_EQ(fft.bitReverse[3], 384);
  EXPECT_EQ(fft.bitReverse[6], 192);  // 000000110 -> 011000000
  EXPECT_EQ(fft.bitReverse[511], 511);
  // A bit reversal is its own inverse.
  for (int i = 0; i < 512; ++i) EXPECT_EQ(fft.bitReverse[fft.bitReverse[i]], i);
  // Quarter turn: the double cosine of pi/2, not an exact zero.
  EXPECT_EQ(fft.twiddle[128].sin, 1.0);
  EXPECT_NE(fft.twiddle[128].cos, 0.0);
  EXPECT_NEAR(fft.twiddle[128].cos, 6.123233995736766e-17, 1e-30);
  EXPECT_EQ(fft.twiddle[0].cos, 1.0);
  EXPECT_EQ(fft.twiddle[0].sin, 0.0);
  EXPECT_NEAR(fft.twiddle[64].cos, std::sqrt(0.5), 1e-16);
  EXPECT_NEAR(fft.twiddle[384].sin, -1.0, 1e-16);
}

TEST(ComplexFft, RefusesSizesThatAreNotPositivePowersOfTwo) {
  for (int size : {0, -1, -512, 500, 3, 513}) {
    ComplexFft fft;
    ASSERT_EQ(fft.Preset(512), 0);
    EXPECT_EQ(fft.Preset(size), -1) << size;
    EXPECT_EQ(fft.bitReverse, nullptr) << size;
    EXPECT_EQ(fft.twiddle, nullptr) << size;
  }
}

TEST(ComplexFft, AnyFailedAllocationLeavesNoTables) {
  for (int failing = 1; failing <= 3; ++failing) {
    AllocationCounter counter;
    ComplexFft fft;
    counter.FailAt(failing);
    EXPECT_EQ(fft.Preset(512), -1) << failing;
    EXPECT_EQ(fft.bitReverse, nullptr);
    EXPECT_EQ(fft.twiddle, nullptr);
    EXPECT_EQ(counter.failures(), 1);
  }
}

TEST(ComplexFft, SizeTwoIsASumAndADifference) {
  ComplexFft fft;
  ASSERT_EQ(fft.Preset(2), 0);
  EXPECT_EQ(fft.bitReverse[0], 0);
  EXPECT_EQ(fft.bitReverse[1], 1);
  Complex data[2] = {{1.5f, -2.0f}, {0.25f, 3.0f}};
  fft.Transform(data);
  EXPECT_EQ(data[0].re, 1.75f);
  EXPECT_EQ(data[0].im, 1.0f);
  EXPECT_EQ(data[1].re, 1.25f);
  EXPECT_EQ(data[1].im, -5.0f);
}

TEST(ComplexFft, ImpulsesAndConstants) {
  ComplexFft fft;
  ASSERT_EQ(fft.Preset(512), 0);
  std::vector<Complex> data(512, Complex{0.0f, 0.0f});
  data[0] = Complex{1.0f, 0.0f};
  fft.Transform(data.data());
  for (int m = 0; m < 512; ++m) {
    EXPECT_EQ(data[m].re, 1.0f);
    EXPECT_EQ(data[m].im, 0.0f);
  }
  // A delay of one sample: X[m] = e^{-j 2 pi m / N}.
  std::fill(data.begin(), data.end(), Complex{0.0f, 0.0f});
  data[fft.bitReverse[1]] = Complex{1.0f, 0.0f};
  fft.Transform(data.data());
  for (int m = 0; m < 512; ++m) {
    EXPECT_NEAR(data[m].re, std::cos(2.0 * kPi * m / 512), 2e-7);
    EXPECT_NEAR(data[m].im, -std::sin(2.0 * kPi * m / 512), 2e-7);
  }
  const Complex c{0.75f, -0.5f};
  std::fill(data.begin(), data.end(), c);
  fft.Transform(data.data());
  EXPECT_FLOAT_EQ(data[0].re, 512 * c.re);
  EXPECT_FLOAT_EQ(data[0].im, 512 * c.im);
  for (int m = 1; m < 512; ++m) {
    EXPECT_NEAR(data[m].re, 0.0f, 1e-5);
    EXPECT_NEAR(data[m].im, 0.0f, 1e-5);
  }
}

// The butterflies are vectorised; the plain loops below, one butterfly at a
// time in double from the double twiddles, must give the same floats bit for bit.
TEST(ComplexFft, VectorisedPassesEqualOneButterflyAtATime) {
  const unsigned seed = 77;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-60, 60);
  std::uniform_int_distribution<int> pick(0, 3);
  // Uniform values; values with magnitudes from 2^-60 to 2^60, where the
  // double sums round and cancel; signed zeros among a few values, and
  // nothing but signed zeros: there only the exact operations give the same
  // zero signs.
  for (int family = 0; family < 4; ++family) {
    for (int size : {4, 8, 16, 512}) {
      // Zero signs are decided in few places: many small transforms find them.
      for (int trial = 0; trial < (family >= 2 && size <= 16 ? 300 : 1); ++trial) {
        SCOPED_TRACE(testing::Message()
                     << "family " << family << " size " << size << " trial " << trial);
        ComplexFft fft;
        ASSERT_EQ(fft.Preset(size), 0);
        std::vector<Complex> data(size);
        for (Complex& x : data) x = Complex{uniform(random), uniform(random)};
        if (family == 1) {
          for (Complex& x : data)
            x = Complex{std::ldexp(x.re, exponent(random)), std::ldexp(x.im, exponent(random))};
        }
        if (family >= 2) {
          const float zeros[] = {0.0f, -0.0f, 0.0f, -0.0f};
          for (Complex& x : data) {
            if (family == 3 || pick(random) != 0) x.re = zeros[pick(random)];
            if (family == 3 || pick(random) != 0) x.im = zeros[pick(random)];
          }
        }
        const std::vector<Complex> plain = OneButterflyAtATime(fft, data);
        fft.Transform(data.data());
        for (int m = 0; m < size; ++m) {
          // Bit patterns, so that -0 and +0 differ.
          ASSERT_EQ(Bits(data[m].re), Bits(plain[m].re))
              << m << ": " << data[m].re << " vs " << plain[m].re;
          ASSERT_EQ(Bits(data[m].im), Bits(plain[m].im))
              << m << ": " << data[m].im << " vs " << plain[m].im;
        }
      }
    }
  }
}

// Every vector level against one butterfly at a time, at every size whose
// passes take a different route through the vector code (fused first passes,
// pairs of passes, a last single pass), on inputs where a wrong lane, a
// skipped or doubled rounding, or a reassociated sum shows: uniform values;
// magnitudes up to 2^127, whose sums overflow to infinity; magnitudes from
// 2^-149, which round onto the subnormal floats' coarse grid pass after pass;
// all of these with signed zeros among them; and signed zeros alone, whose
// signs only the exact operations keep.
TEST(ComplexFft, EveryLevelGivesTheBitsOfOneButterflyAtATime) {
  const unsigned seed = 4096;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::uniform_int_distribution<int> pick(0, 3);
  const struct {
    const char* name;
    int lowestExponent, highestExponent;
    int zeroQuarters;  // the share of signed zeros among the values, in quarters
  } kFamilies[] = {
      {"uniform", 0, 0, 0},         {"near overflow", 100, 127, 0},
      {"subnormal", -149, -132, 0}, {"mixed with signed zeros", -149, 127, 1},
      {"signed zeros", 0, 0, 4},
  };
  const LevelRestorer restorer;
  std::vector<VectorLevel> levels = {VectorLevel::kPlain};
  if (SupportedVectorLevel() >= VectorLevel::kAvx2) levels.push_back(VectorLevel::kAvx2);
  if (SupportedVectorLevel() >= VectorLevel::kAvx512) levels.push_back(VectorLevel::kAvx512);
  std::printf("vector levels compared: %zu\n", levels.size());
  for (int size = 2; size <= 4096; size *= 2) {
    ComplexFft fft;
    ASSERT_EQ(fft.Preset(size), 0);
    for (const auto& family : kFamilies) {
      std::uniform_int_distribution<int> exponent(family.lowestExponent, family.highestExponent);
      const auto draw = [&]() {
        if (pick(random) < family.zeroQuarters) return pick(random) < 2 ? 0.0f : -0.0f;
        return std::ldexp(uniform(random), exponent(random));
      };
      for (int trial = 0; trial < std::max(1, 256 / size); ++trial) {
        std::vector<Complex> input(size);
        for (Complex& x : input) x = Complex{draw(), draw()};
        const std::vector<Complex> expected = OneButterflyAtATime(fft, input);
        for (VectorLevel level : levels) {
          SCOPED_TRACE(testing::Message() << "size " << size << " " << family.name << " trial "
                                          << trial << " level " << static_cast<int>(level));
          ASSERT_EQ(SelectVectorLevel(level), level);
          std::vector<Complex> data = input;
          fft.Transform(data.data());
          for (int m = 0; m < size; ++m) {
            ASSERT_TRUE(SameFloat(data[m].re, expected[m].re))
                << m << ": " << data[m].re << " vs " << expected[m].re;
            ASSERT_TRUE(SameFloat(data[m].im, expected[m].im))
                << m << ": " << data[m].im << " vs " << expected[m].im;
          }
        }
      }
    }
  }
}
