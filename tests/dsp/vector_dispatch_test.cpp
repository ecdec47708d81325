// Every vector level gives the bits of the plain build: the same input
// through each level the processor supports, against the plain level and, for
// the filters and the sample conversions, against the formulas written out.
#include "dsp/vector_dispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/complex_fft.h"
#include "dsp/mt63_tables.h"
#include "dsp/quadrature_combiner.h"
#include "dsp/quadrature_splitter.h"
#include "dsp/rate_converter.h"
#include "dsp/sample_conversion.h"

namespace {

// Comparing bits is stricter than ==, which takes 0.0f and -0.0f as equal and a NaN as different
// from itself.
std::uint32_t Bits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Runs the test body at each supported level and restores the level after.
class VectorDispatch : public testing::Test {
 protected:
  // The active level is shared by the whole process. TearDown runs even when an ASSERT ends a test
  // early, so the next test does not inherit a leftover level.
  void TearDown() override { SelectVectorLevel(SupportedVectorLevel()); }

  // The plain level comes first, so callers that collect one result per level can use results[0]
  // as the reference. Where just the plain level is supported, their loops from 1 compare nothing,
  // which the printed count reveals.
  static std::vector<VectorLevel> Levels() {
    std::vector<VectorLevel> levels = {VectorLevel::kPlain};
    if (SupportedVectorLevel() >= VectorLevel::kAvx2) levels.push_back(VectorLevel::kAvx2);
    if (SupportedVectorLevel() >= VectorLevel::kAvx512) levels.push_back(VectorLevel::kAvx512);
    std::printf("vector levels compared: %zu (supported %d)\n", levels.size(),
                static_cast<int>(SupportedVectorLevel()));
    return levels;
  }
};

// Samples of many magnitudes, signed zeros among them.
std::vector<float> WideSamples(std::mt19937& random, int count) {
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-40, 40);
  std::vector<float> x(count);
  for (int i = 0; i < count; ++i) {
    // Scaling by 2^-40 to 2^40 mixes magnitudes so widely that sums round differently when their
    // terms are added in another order, which a bit comparison then shows.
    x[i] = std::ldexp(uniform(random), exponent(random));
    // Index 0 becomes +0, 97 becomes -0, 194 becomes +0 and so on.
    if (i % 97 == 0) x[i] = i % 2 == 0 ? 0.0f : -0.0f;
  }
  return x;
}

// For the splitter, ratio is the number of inputs per output; for the combiner it is the number of
// outputs per input. Both filters of a band have length taps.
const struct {
  int bandwidth, ratio, length;
  const float* filterI;
  const float* filterQ;
} kBands[] = {
    {500, 8, kAliasFilter500Length, AliasFilter500I, AliasFilter500Q},
    {1000, 4, kAliasFilter1000Length, AliasFilter1000I, AliasFilter1000Q},
    {2000, 2, kAliasFilter2000Length, AliasFilter2000I, AliasFilter2000Q},
};

}  // namespace

TEST_F(VectorDispatch, SelectingALevelNeverExceedsTheSupportedOne) {
  EXPECT_EQ(SelectVectorLevel(VectorLevel::kPlain), VectorLevel::kPlain);
  EXPECT_EQ(ActiveVectorLevel(), VectorLevel::kPlain);
  // The expected level is the lower of AVX2 and the supported one, so the test also holds on a
  // processor with the plain level alone.
  const VectorLevel avx2 =
      SupportedVectorLevel() < VectorLevel::kAvx2 ? SupportedVectorLevel() : VectorLevel::kAvx2;
  EXPECT_EQ(SelectVectorLevel(VectorLevel::kAvx2), avx2);
  EXPECT_EQ(ActiveVectorLevel(), avx2);
  EXPECT_EQ(SelectVectorLevel(VectorLevel::kAvx512), SupportedVectorLevel());
  EXPECT_EQ(ActiveVectorLevel(), SupportedVectorLevel());
}

TEST_F(VectorDispatch, FftGivesTheSameBitsOnEveryLevel) {
  const unsigned seed = 512;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  ComplexFft fft;
  // One preset serves all the levels, so its set-up must stay usable when the level changes
  // between transforms.
  ASSERT_EQ(fft.Preset(512), 0);
  for (int trial = 0; trial < 20; ++trial) {
    // 1024 floats fill 512 Complex values; the copy below relies on Complex being two adjacent
    // floats.
    const std::vector<float> x = WideSamples(random, 1024);
    std::vector<std::vector<Complex>> results;
    for (VectorLevel level : Levels()) {
      SelectVectorLevel(level);
      // Transform works in place, so each level needs its own copy of the input.
      std::vector<Complex> data(512);
      std::memcpy(data.data(), x.data(), sizeof(Complex) * 512);
      fft.Transform(data.data());
      results.push_back(data);
    }
    for (std::size_t l = 1; l < results.size(); ++l) {
      for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(Bits(results[l][i].re), Bits(results[0][i].re))
            << "trial " << trial << " bin " << i;
        ASSERT_EQ(Bits(results[l][i].im), Bits(results[0][i].im))
            << "trial " << trial << " bin " << i;
      }
    }
  }
}

// Both kinds of processing, the module's designs both ways and random cuts.
TEST_F(VectorDispatch, RateConverterGivesTheSameBitsOnEveryLevel) {
  const unsigned seed = 4410;
  std::printf("seed %u\n", seed);
  const float ratios[] = {8000.0f / 48000.0f,
                          8000.0f / 44100.0f,
                          8000.0f / 11025.0f,
                          8000.0f / 96000.0f,
                          48000.0f / 8000.0f,
                          44100.0f / 8060.0f,
                          1.0f};
  // 64 phases: the AVX-512 pair table at its largest, its last entry elsewhere.
  for (int phases : {16, 64}) {
    for (float ratio : ratios) {
      for (bool interpolated : {false, true}) {
        SCOPED_TRACE(testing::Message() << "phases " << phases << " ratio " << ratio
                                        << " interpolated " << interpolated);
        std::vector<std::vector<float>> results;
        for (VectorLevel level : Levels()) {
          SelectVectorLevel(level);
          // Seeding again inside the level loop gives each level the same samples and the same
          // cuts; one generator across levels would feed them different input.
          std::mt19937 random(seed);
          // A new converter per level starts from the same state, yet it is kept across the 12
          // blocks, so what it carries from one block to the next is compared too.
          RateConverter converter;
          ASSERT_EQ(PresetForRatio(converter, 32, phases, ratio), 0);
          std::vector<float> out;
          std::uniform_int_distribution<int> cut(0, 1500);
          for (int block = 0; block < 12; ++block) {
            const std::vector<float> x = WideSamples(random, cut(random));
            FloatBuffer input;
            // A cut can be 0, and EnsureCapacity(0) on an empty buffer allocates nothing; the
            // extra element keeps input.data non-null.
            ASSERT_EQ(input.EnsureCapacity(int(x.size()) + 1), 0);
            std::memcpy(input.data, x.data(), sizeof(float) * x.size());
            input.length = int(x.size());
            ASSERT_EQ(interpolated ? converter.ProcessInterpolated(input)
                                   : converter.ProcessNearest(input),
                      0);
            out.insert(out.end(), converter.output.data,
                       converter.output.data + converter.output.length);
          }
          results.push_back(out);
        }
        for (std::size_t l = 1; l < results.size(); ++l) {
          // Equal sizes must be established first, or the loop could read past the shorter result.
          ASSERT_EQ(results[l].size(), results[0].size());
          for (std::size_t i = 0; i < results[0].size(); ++i)
            ASSERT_EQ(Bits(results[l][i]), Bits(results[0][i])) << i;
        }
      }
    }
  }
}

// The splitter against its formula, output k (from 0) = sum of c[j] x[kR - L + j]
// from 0 in tap order, and the combiner against its scatter written out.
TEST_F(VectorDispatch, QuadratureFiltersFollowTheirFormulasOnEveryLevel) {
  const unsigned seed = 8000;
  std::printf("seed %u\n", seed);
  for (const auto& band : kBands) {
    SCOPED_TRACE(band.bandwidth);
    std::mt19937 random(seed);
    const std::vector<float> x = WideSamples(random, 5000);
    const int length = band.length;
    std::vector<Complex> expected;
    for (int k = 0; k * band.ratio < int(x.size()); ++k) {
      // The sums stay in double and are rounded to float once at the end. Rounding within them
      // depends on the order of the additions, so the tap order is part of the expected result.
      double sumI = 0.0, sumQ = 0.0;
      for (int j = 0; j < length; ++j) {
        // The newest sample used is x[k * ratio - 1]. Output 0 therefore sees only the zeros
        // before the stream, and at ratio 8 output 1 is the first to use x[0] to x[7].
        const int at = k * band.ratio - length + j;
        const double v = at >= 0 ? x[at] : 0.0;
        sumI += double(band.filterI[j]) * v;
        sumQ += double(band.filterQ[j]) * v;
      }
      expected.push_back(Complex{float(sumI), float(sumQ)});
    }
    // Scatter form: each ring entry sums the inputs' terms in input order.
    std::vector<Complex> low(700);
    for (std::size_t i = 0; i < low.size(); ++i) low[i] = Complex{x[2 * i], x[2 * i + 1]};
    std::vector<float> expectedAudio(low.size() * band.ratio);
    for (std::size_t m = 0; m < expectedAudio.size(); ++m) {
      double sum = 0.0;
      // Input j first contributes at output j * ratio. At ratio 4, output 9 takes tap 9 of input
      // 0, tap 5 of input 1 and tap 1 of input 2; input 3 starts at output 12.
      for (std::size_t j = 0; j * band.ratio <= m; ++j) {
        const std::size_t tap = m - j * band.ratio;
        // This input is too old to reach output m, but later inputs have smaller taps, so the loop
        // goes on.
        if (tap >= std::size_t(length)) continue;
        sum += double(low[j].re) * band.filterI[tap] + double(low[j].im) * band.filterQ[tap];
      }
      expectedAudio[m] = float(sum);
    }
    for (VectorLevel level : Levels()) {
      SCOPED_TRACE(static_cast<int>(level));
      SelectVectorLevel(level);
      QuadratureSplitter splitter;
      ASSERT_EQ(splitter.Preset(length, band.filterI, band.filterQ, band.ratio), 0);
      std::vector<Complex> got;
      // The generator is not seeded again here, so levels get different cuts. The expected values
      // come from the formula, and the output must not depend on where the stream is cut. A cut of
      // 0 sends an empty block and leaves start where it is.
      std::uniform_int_distribution<int> cut(0, 900);
      for (std::size_t start = 0; start < x.size();) {
        const int count = int(std::min<std::size_t>(x.size() - start, std::size_t(cut(random))));
        FloatBuffer input;
        ASSERT_EQ(input.EnsureCapacity(count + 1), 0);
        std::memcpy(input.data, x.data() + start, sizeof(float) * std::size_t(count));
        input.length = count;
        ASSERT_EQ(splitter.Process(input), 0);
        got.insert(got.end(), splitter.output.data, splitter.output.data + splitter.output.length);
        start += std::size_t(count);
      }
      ASSERT_LE(got.size(), expected.size());
      // The splitter may still hold back outputs when the input ends, but fewer than 2 * length of
      // them.
      ASSERT_GT(got.size(), expected.size() - 2 * std::size_t(length));
      for (std::size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(Bits(got[k].re), Bits(expected[k].re)) << k;
        ASSERT_EQ(Bits(got[k].im), Bits(expected[k].im)) << k;
      }

      QuadratureCombiner combiner;
      ASSERT_EQ(combiner.Preset(length, band.filterI, band.filterQ, band.ratio), 0);
      std::vector<float> audio;
      // 700 inputs make four blocks of 150 and a last one of 100.
      for (std::size_t start = 0; start < low.size(); start += 150) {
        ComplexBuffer input;
        const int count = int(std::min<std::size_t>(150, low.size() - start));
        ASSERT_EQ(input.EnsureCapacity(count), 0);
        std::memcpy(input.data, low.data() + start, sizeof(Complex) * std::size_t(count));
        input.length = count;
        ASSERT_EQ(combiner.Process(input), 0);
        audio.insert(audio.end(), combiner.output.data,
                     combiner.output.data + combiner.output.length);
      }
      // Unlike the splitter, the combiner must deliver ratio outputs for each input with none held
      // back, so the sizes match exactly.
      ASSERT_EQ(audio.size(), expectedAudio.size());
      for (std::size_t m = 0; m < audio.size(); ++m)
        ASSERT_EQ(Bits(audio[m]), Bits(expectedAudio[m])) << m;
    }
  }
}

TEST_F(VectorDispatch, SampleConversionsFollowTheirFormulasOnEveryLevel) {
  const unsigned seed = 32768;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  // 4099 is 16 * 256 + 3, so full vectors of 8 or 16 leave a remainder to convert.
  std::vector<float> x = WideSamples(random, 4099);
  const float special[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           0.5f / 32768.0f,
                           -0.5f / 32768.0f,
                           1.5f / 32768.0f,
                           1.0f,
                           -1.0f,
                           32767.5f / 32768.0f,
                           -32767.5f / 32768.0f,
                           1e30f,
                           -1e30f};
  // The special values land at 3, 10, 17 up to 80. A step of 7 puts them at differing positions
  // within a group of 16.
  for (std::size_t i = 0; i < sizeof special / sizeof special[0]; ++i) x[7 * i + 3] = special[i];
  std::vector<std::int16_t> pcm(x.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = std::int16_t(int(random() % 65536) - 32768);
  const float scales[] = {32768.0f, 32768.0f * 0.37f, 1.0f / 16384.0f};
  for (float scale : scales) {
    std::vector<std::int16_t> expectedPcm(x.size());
    std::vector<float> expectedFloats(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double v = double(scale) * double(x[i]);
      // v != v holds only for NaN, which must give 0. Without that test std::min would return
      // 32767.0 for it. The clip is symmetric, so -1.0f at scale 32768 gives -32767.
      const double clipped = v != v ? 0.0 : std::max(-32767.0, std::min(32767.0, v));
      // Halves round upward: 0.5 gives 1, -0.5 gives 0 and 1.5 gives 2.
      expectedPcm[i] = std::int16_t(std::floor(clipped + 0.5));
      expectedFloats[i] = float(pcm[i]) * scale;
    }
    for (VectorLevel level : Levels()) {
      SCOPED_TRACE(testing::Message() << "level " << static_cast<int>(level) << " scale " << scale);
      SelectVectorLevel(level);
      // Every count from 0 to 19 at odd offsets, then the whole array.
      for (int count = 0; count < 20; ++count) {
        // The value 12345 marks the elements on both sides of the output, so a vector store that
        // runs past count is noticed.
        std::vector<std::int16_t> out(40, 12345);
        FloatsToPcm16Samples(x.data() + 3, out.data() + 1, count, scale);
        EXPECT_EQ(out[0], 12345);
        EXPECT_EQ(out[std::size_t(count) + 1], 12345);
        for (int i = 0; i < count; ++i)
          ASSERT_EQ(out[std::size_t(i) + 1], expectedPcm[std::size_t(i) + 3]);
      }
      std::vector<std::int16_t> out(x.size());
      FloatsToPcm16Samples(x.data(), out.data(), int(x.size()), scale);
      for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(out[i], expectedPcm[i]) << i << " " << x[i];
      std::vector<float> floats(x.size());
      Pcm16SamplesToFloats(pcm.data(), floats.data(), int(x.size()), scale);
      for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(Bits(floats[i]), Bits(expectedFloats[i])) << i;
    }
  }
}
