/*
 * Checks the two quadrature filters against the alias filter tables at three bandwidths. Preset
 * hands a filter its taps and rate ratio and must succeed before Process; after that the combiner
 * turns complex low-rate samples into real audio at 8000 samples per second, and the splitter
 * turns such audio back. Helpers load a buffer, call Process and copy the filter's output into a
 * vector, so later calls cannot disturb the result. Both filters carry state between calls, which
 * is why many tests feed one stream whole and in pieces and demand equal output. Allocation
 * failures are also forced: the combiner then expects the block again, whereas the splitter may
 * already hold it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <vector>

#include "dsp/mt63_tables.h"
#include "dsp/quadrature_combiner.h"
#include "dsp/quadrature_splitter.h"
#include "tests/support/allocation_counter.h"

namespace {
constexpr double kPi = 3.14159265358979323846;

// One row per bandwidth: the alias filter pair and its rate ratio.
struct Band {
  // Width in Hz; the tone tests take the band to run from 500 Hz to 500 Hz plus this.
  int bandwidth;
  // Audio samples per low-rate sample. In each row ratio times bandwidth is 4000, so the low rate
  // 8000 / ratio is twice the bandwidth, for example 1000 for the 500 Hz row.
  int ratio;
  // Number of taps in each of the two filters; the tests call it L and measure settling time by
  // it.
  int length;
  const float* filterI;
  const float* filterQ;
};

// Row order matters: tests pick rows by index, and the arrays symbolOutputs and gains run parallel
// to this one.
const Band kBands[] = {
    {500, 8, kAliasFilter500Length, AliasFilter500I, AliasFilter500Q},
    {1000, 4, kAliasFilter1000Length, AliasFilter1000I, AliasFilter1000Q},
    {2000, 2, kAliasFilter2000Length, AliasFilter2000I, AliasFilter2000Q},
};

// ASSERT_EQ needs a function returning void, and on failure it leaves only this function. The
// caller carries on with the buffer's length unchanged.
void Fill(ComplexBuffer& buffer, const std::vector<Complex>& samples) {
  ASSERT_EQ(buffer.EnsureCapacity(int(samples.size())), 0);
  for (std::size_t i = 0; i < samples.size(); ++i) buffer.data[i] = samples[i];
  buffer.length = int(samples.size());
}

void Fill(FloatBuffer& buffer, const float* samples, int count) {
  ASSERT_EQ(buffer.EnsureCapacity(count), 0);
  for (int i = 0; i < count; ++i) buffer.data[i] = samples[i];
  buffer.length = count;
}

// Complex amplitude of e^{j 2 pi f n / rate} in x[first .. first + count - 1].
template <typename Sample>
std::complex<double> ToneAmplitude(const std::vector<Sample>& x, int first, int count, double f,
                                   double rate) {
  // Each sample is turned back by the tone's phase and averaged, so the tone adds up in step while
  // other frequencies largely cancel. The phase counts from n = 0, not from first, so the result
  // can rebuild the tone at absolute indices. Since n is an integer, f and f plus a multiple of
  // rate give the same result.
  std::complex<double> sum = 0.0;
  for (int n = first; n < first + count; ++n)
    sum += std::complex<double>(x[n]) * std::polar(1.0, -2.0 * kPi * f * n / rate);
  // A real cosine splits evenly between f and -f, so one of amplitude 0.8 gives about 0.4 here,
  // and callers with real signals must double the magnitude.
  return sum / double(count);
}

// Passes one block through the combiner, whose filter state carries over to the next call. It
// checks with EXPECT because a fatal assertion cannot be used in a function that returns a value.
std::vector<float> Combine(QuadratureCombiner& combiner, const std::vector<Complex>& input) {
  ComplexBuffer buffer;
  Fill(buffer, input);
  EXPECT_EQ(combiner.Process(buffer), 0);
  return std::vector<float>(combiner.output.data, combiner.output.data + combiner.output.length);
}

// Feeds input[first .. first + count - 1] as one block, so a test can cut a stream by moving first
// along. The number of outputs depends on what the splitter already holds as well as on count.
std::vector<std::complex<double>> Split(QuadratureSplitter& splitter,
                                        const std::vector<float>& input, int first, int count) {
  FloatBuffer buffer;
  Fill(buffer, input.data() + first, count);
  EXPECT_EQ(splitter.Process(buffer), 0);
  std::vector<std::complex<double>> out;
  for (int k = 0; k < splitter.output.length; ++k)
    out.emplace_back(splitter.output.data[k].re, splitter.output.data[k].im);
  return out;
}

// Starts at phase zero on each call, so two tones made separately do not join smoothly. A negative
// f turns the other way, which the tests use for aliases.
std::vector<Complex> ComplexTone(int count, double f, double rate, double amplitude) {
  std::vector<Complex> x(count);
  for (int n = 0; n < count; ++n) {
    x[n] = Complex{float(amplitude * std::cos(2.0 * kPi * f * n / rate)),
                   float(amplitude * std::sin(2.0 * kPi * f * n / rate))};
  }
  return x;
}

std::vector<float> RealTone(int count, double f, double amplitude) {
  std::vector<float> x(count);
  for (int n = 0; n < count; ++n) x[n] = float(amplitude * std::cos(2.0 * kPi * f * n / 8000.0));
  return x;
}
}  // namespace

// A unit impulse on one input part must copy that part's filter to the output, tap by tap. Exact
// equality is fair because the only nonzero product is a tap times one.
TEST(QuadratureCombiner, ImpulsesGiveTheTapsThenSilence) {
  for (const Band& band : kBands) {
    SCOPED_TRACE(band.bandwidth);
    for (int part = 0; part < 2; ++part) {
      QuadratureCombiner combiner;
      ASSERT_EQ(combiner.Preset(band.length, band.filterI, band.filterQ, band.ratio), 0);
      // The 20 extra inputs run the output past the last tap, so the test also sees the filter
      // fall silent.
      std::vector<Complex> input(band.length / band.ratio + 20, Complex{0.0f, 0.0f});
      input[0] = part == 0 ? Complex{1.0f, 0.0f} : Complex{0.0f, 1.0f};
      const std::vector<float> out = Combine(combiner, input);
      ASSERT_EQ(out.size(), input.size() * band.ratio);
      const float* taps = part == 0 ? band.filterI : band.filterQ;
      for (std::size_t m = 0; m < out.size(); ++m) {
        EXPECT_EQ(out[m], m < std::size_t(band.length) ? taps[m] : 0.0f) << m;
      }
    }
  }
}

TEST(QuadratureCombiner, OutputLengthIsRatioTimesInputAndZerosStayZero) {
  for (const Band& band : kBands) {
    QuadratureCombiner combiner;
    ASSERT_EQ(combiner.Preset(band.length, band.filterI, band.filterQ, band.ratio), 0);
    // {input samples, output samples}: one transmitted symbol is 200 samples.
    for (int n : {200, 0, 1, 37}) {
      const std::vector<float> out =
          Combine(combiner, std::vector<Complex>(n, Complex{0.0f, 0.0f}));
      // Covers the empty block, which must succeed and give nothing, and a length that is no
      // symbol: 37 inputs at ratio 8 give 296 outputs.
      EXPECT_EQ(int(out.size()), n * band.ratio) << band.bandwidth << " " << n;
      for (float y : out) EXPECT_EQ(y, 0.0f);
    }
  }
  // The symbol lengths at 8000 samples per second.
  const int symbolOutputs[] = {1600, 800, 400};
  for (int b = 0; b < 3; ++b) EXPECT_EQ(200 * kBands[b].ratio, symbolOutputs[b]);
}

// Filtering one stream in random pieces must match a single call exactly, which holds only if the
// filter tail is carried over unchanged between calls.
TEST(QuadratureCombiner, OutputDoesNotDependOnHowTheInputIsCut) {
  const unsigned seed = 4711;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (const Band& band : kBands) {
    SCOPED_TRACE(band.bandwidth);
    std::vector<Complex> input(900);
    for (Complex& x : input) x = Complex{uniform(random), uniform(random)};
    QuadratureCombiner whole;
    ASSERT_EQ(whole.Preset(band.length, band.filterI, band.filterQ, band.ratio), 0);
    const std::vector<float> expected = Combine(whole, input);
    QuadratureCombiner cut;
    ASSERT_EQ(cut.Preset(band.length, band.filterI, band.filterQ, band.ratio), 0);
    std::vector<float> got;
    std::uniform_int_distribution<int> cutLength(0, 90);
    // The loop has no step of its own: start moves to end inside the body. A cut of length 0
    // leaves start in place and so tests an empty block in mid-stream.
    for (std::size_t start = 0; start < input.size();) {
      const std::size_t end = std::min(input.size(), start + cutLength(random));
      const std::vector<float> part =
          Combine(cut, std::vector<Complex>(input.begin() + start, input.begin() + end));
      got.insert(got.end(), part.begin(), part.end());
      start = end;
    }
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t m = 0; m < got.size(); ++m) ASSERT_EQ(got[m], expected[m]) << m;
  }
}

// A complex tone at the low rate leaves as a real tone of amplitude A / sqrt 2
// at the one audio frequency in the band congruent to it; nothing else is left.
TEST(QuadratureCombiner, ToneGainAndImageSuppression) {
  for (const Band& band : kBands) {
    SCOPED_TRACE(band.bandwidth);
    const double lowRate = 8000.0 / band.ratio;
    // Three tones across the band, given at the low rate as frequencies modulo lowRate.
    for (double audio :
         {520.0 + band.bandwidth * 0.0, 500.0 + band.bandwidth / 2.0, 480.0 + band.bandwidth}) {
      // For the 500 Hz row lowRate is 1000, so audio 750 becomes -250. The combiner must bring it
      // out at 750 because that is the only matching frequency inside the band.
      const double low =
          std::fmod(audio, lowRate) - lowRate;  // an alias, not the audio frequency itself
      QuadratureCombiner combiner;
      ASSERT_EQ(combiner.Preset(band.length, band.filterI, band.filterQ, band.ratio), 0);
      const double amplitude = 0.8;
      const std::vector<float> out = Combine(combiner, ComplexTone(2000, low, lowRate, amplitude));
      // Skips two filter lengths so that the start-up transient does not enter the measurement.
      const int first = 2 * band.length;
      const int count = int(out.size()) - first;
      const std::complex<double> a = ToneAmplitude(out, first, count, audio, 8000.0);
      // The factor 2 restores the amplitude of a real tone from its half at the positive
      // frequency. The tolerance of 0.0175 is about 0.15 dB.
      EXPECT_NEAR(2.0 * std::abs(a), amplitude / std::sqrt(2.0),
                  amplitude / std::sqrt(2.0) * 0.0175)
          << audio;
      double residual = 0.0;
      for (int m = first; m < first + count; ++m) {
        // Rebuilds the measured tone with m counted from the start of the output, as ToneAmplitude
        // does. Counting from first would shift the phase and leave the tone itself in the
        // residual.
        const double fitted = 2.0 * std::real(a * std::polar(1.0, 2.0 * kPi * audio * m / 8000.0));
        residual += (out[m] - fitted) * (out[m] - fitted);
      }
      const double residualRms = std::sqrt(residual / count);
      // Images are far in the filter's stop band: at least 60 dB below the tone.
      EXPECT_LT(residualRms, 0.001 * amplitude / std::sqrt(2.0)) << audio;
    }
  }
}

TEST(QuadratureCombiner, FailuresAreReportedAndLeaveTheRingIntact) {
  const Band& band = kBands[1];
  {
    AllocationCounter counter;
    counter.FailAll();
    QuadratureCombiner combiner;
    EXPECT_EQ(combiner.Preset(band.length, band.filterI, band.filterQ, band.ratio), -1);
    EXPECT_EQ(combiner.accumulator, nullptr);
  }
  // R greater than L would read the ring over itself.
  QuadratureCombiner refused;
  EXPECT_EQ(refused.Preset(4, band.filterI, band.filterQ, 8), -1);

  QuadratureCombiner combiner;
  QuadratureCombiner reference;
  ASSERT_EQ(combiner.Preset(band.length, band.filterI, band.filterQ, band.ratio), 0);
  ASSERT_EQ(reference.Preset(band.length, band.filterI, band.filterQ, band.ratio), 0);
  const std::vector<Complex> first = ComplexTone(10, 300.0, 2000.0, 1.0);
  const std::vector<Complex> second = ComplexTone(50, 300.0, 2000.0, 1.0);
  Combine(combiner, first);
  Combine(reference, first);
  ComplexBuffer buffer;
  // Filled before the counter exists, so the forced failure hits Process and not this set-up.
  Fill(buffer, second);
  {
    AllocationCounter counter;
    counter.FailAll();
    // The earlier block of 10 gave 40 outputs and this one needs 200, so the output has to grow
    // and the failure is reached. The old output storage is gone afterwards, hence capacity 0.
    EXPECT_EQ(combiner.Process(buffer), -1);
    EXPECT_EQ(combiner.output.length, 0);
    EXPECT_EQ(combiner.output.capacity, 0);
  }
  // The failed block left no trace: the next one continues the filter tail.
  const std::vector<float> got = Combine(combiner, second);
  const std::vector<float> expected = Combine(reference, second);
  EXPECT_EQ(got, expected);
}

// A window needs L + 1 held samples and then moves on by the ratio. At ratio 4 the blocks 3, 1, 4
// hold L + 3, L and L + 4 samples in turn, giving 1, 0 and 1 outputs.
TEST(QuadratureSplitter, OutputCountsFollowTheWindows) {
  // {band row, block sizes, outputs per block}
  const struct {
    int band;
    std::vector<int> blocks;
    std::vector<int> outputs;
  } cases[] = {
      {1, {0}, {0}},
      {1, {3, 1, 4}, {1, 0, 1}},
      {1, {400, 400, 400}, {100, 100, 100}},
      {0, {1600, 1600}, {200, 200}},
      {2, {400, 400}, {200, 200}},
      {0, {7, 1, 8, 1}, {1, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    const Band& band = kBands[c.band];
    QuadratureSplitter splitter;
    ASSERT_EQ(splitter.Preset(band.length, band.filterI, band.filterQ, band.ratio), 0);
    EXPECT_EQ(splitter.pending.length, band.length);
    // Only counts matter here, so the values are constant and each block is read from the start
    // again.
    const std::vector<float> input(4000, 0.25f);
    for (std::size_t b = 0; b < c.blocks.size(); ++b) {
      const std::vector<std::complex<double>> out = Split(splitter, input, 0, c.blocks[b]);
      EXPECT_EQ(int(out.size()), c.outputs[b]) << band.bandwidth << " block " << b;
      // Windows run until at most L samples remain, and each removes one ratio's worth, so no
      // fewer than L - R + 1 can be left. At ratio 8 a hold of L + 1 drops to L - 7.
      EXPECT_GE(splitter.pending.length, band.length - band.ratio + 1);
      EXPECT_LE(splitter.pending.length, band.length);
    }
    // Looks at the first block only, which is enough because in the rows that pass this test every
    // block is a multiple of the ratio.
    if (c.blocks[0] % band.ratio == 0 && c.blocks[0] > 0) {
      EXPECT_EQ(splitter.pending.length, band.length);
    }
  }
}

// The hold starts with L zeros, so the impulse sits at index L and moves down by the ratio with
// each window. Successive outputs therefore read the taps from the far end.
TEST(QuadratureSplitter, ImpulseGivesTheConjugateTapsInReverse) {
  for (const Band& band : kBands) {
    SCOPED_TRACE(band.bandwidth);
    QuadratureSplitter splitter;
    ASSERT_EQ(splitter.Preset(band.length, band.filterI, band.filterQ, band.ratio), 0);
    std::vector<float> input(3 * band.length, 0.0f);
    input[0] = 1.0f;
    const std::vector<std::complex<double>> out = Split(splitter, input, 0, int(input.size()));
    // The division comes out even only if the ratio divides 3 L; otherwise one more window would
    // be due for the remainder.
    ASSERT_EQ(int(out.size()), 3 * band.length / band.ratio);
    for (int k = 0; k < int(out.size()); ++k) {
      // At k = 0 this equals L, one past the last tap, so the first output is zero although its
      // window needed the impulse sample to be present.
      const int tap = band.length - k * band.ratio;
      const double re = tap >= 0 && tap < band.length ? band.filterI[tap] : 0.0;
      const double im = tap >= 0 && tap < band.length ? band.filterQ[tap] : 0.0;
      EXPECT_EQ(out[k].real(), re) << k;
      EXPECT_EQ(out[k].imag(), im) << k;
    }
  }
}

TEST(QuadratureSplitter, OutputDoesNotDependOnHowTheInputIsCut) {
  const unsigned seed = 1234567;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (const Band& band : kBands) {
    SCOPED_TRACE(band.bandwidth);
    // An odd length is a multiple of none of the ratios, so the stream ends on a partial step: at
    // ratio 4, 5001 samples give 1251 outputs.
    std::vector<float> input(5001);
    for (float& x : input) x = uniform(random);
    QuadratureSplitter whole;
    ASSERT_EQ(whole.Preset(band.length, band.filterI, band.filterQ, band.ratio), 0);
    const std::vector<std::complex<double>> expected = Split(whole, input, 0, int(input.size()));
    QuadratureSplitter cut;
    ASSERT_EQ(cut.Preset(band.length, band.filterI, band.filterQ, band.ratio), 0);
    std::vector<std::complex<double>> got;
    std::uniform_int_distribution<int> cutLength(0, 300);
    for (int start = 0; start < int(input.size());) {
      const int count = std::min(int(input.size()) - start, cutLength(random));
      const std::vector<std::complex<double>> part = Split(cut, input, start, count);
      got.insert(got.end(), part.begin(), part.end());
      start += count;
    }
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], expected[k]) << k;
  }
}

TEST(QuadratureSplitter, InBandToneGainAndOutOfBandSuppression) {
  // Ratio / (2 sqrt 2) for each row of kBands: 8 gives 2.828, 4 gives 1.414 and 2 gives 0.707.
  const double gains[] = {2.828, 1.414, 0.707};
  for (int b = 0; b < 3; ++b) {
    const Band& band = kBands[b];
    SCOPED_TRACE(band.bandwidth);
    const double lowRate = 8000.0 / band.ratio;
    const double centre = 500.0 + band.bandwidth / 2.0;
    // Tone frequencies in Hz and the magnitude expected at the low rate.
    const struct {
      double audio;
      double magnitude;
      double tolerance;
    } tones[] = {
        {centre, gains[b], 0.0175 * gains[b]},
        {520.0, gains[b], 0.0175 * gains[b]},
        {480.0 + band.bandwidth, gains[b], 0.0175 * gains[b]},
        // Below the band only the 500 Hz filter, with its 62.5 Hz bins, is far
        // from its transition at 100 Hz; the others still pass 20 dB there.
        {band.bandwidth == 500 ? 100.0 : 3800.0, 0.0, 0.001 * gains[b]},
        {3900.0, 0.0, 0.001 * gains[b]},
        {700.0 + band.bandwidth + 0.5 * band.bandwidth, 0.0, 0.001 * gains[b]},
    };
    // Out-of-band tones must stay 60 dB below the in-band gain.
    for (const auto& tone : tones) {
      QuadratureSplitter splitter;
      ASSERT_EQ(splitter.Preset(band.length, band.filterI, band.filterQ, band.ratio), 0);
      const std::vector<float> input = RealTone(16000, tone.audio, 1.0);
      const std::vector<std::complex<double>> out = Split(splitter, input, 0, int(input.size()));
      const int first = 2 * band.length / band.ratio;
      const int count = int(out.size()) - first;
      // The band appears at the low rate folded modulo lowRate.
      const std::complex<double> a = ToneAmplitude(out, first, count, tone.audio, lowRate);
      // The rms takes in whatever leaves the filter, while the amplitude sees one frequency. If
      // both match, little else is present: a second component at 20 percent would raise an rms of
      // 1.414 to 1.442, beyond the limit of 1.439.
      double power = 0.0;
      for (int k = first; k < first + count; ++k) power += std::norm(out[k]);
      const double rms = std::sqrt(power / count);
      if (tone.magnitude > 0.0) {
        EXPECT_NEAR(std::abs(a), tone.magnitude, tone.tolerance) << tone.audio;
        EXPECT_NEAR(rms, tone.magnitude, tone.tolerance) << tone.audio;  // nothing but the tone
      } else {
        // Total power is tested because a leaking tone folds to another frequency: 3900 Hz would
        // appear at 900 Hz when the low rate is 1000.
        EXPECT_LT(rms, tone.tolerance) << tone.audio;
      }
    }
  }
}

// When only the output fails to grow, the block is already in the hold and its outputs come with
// the next call, so a caller must not send it again.
TEST(QuadratureSplitter, FailedOutputGrowthKeepsTheInputForTheNextCall) {
  const Band& band = kBands[1];
  const unsigned seed = 99;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> input(2000);
  for (float& x : input) x = uniform(random);
  QuadratureSplitter reference;
  ASSERT_EQ(reference.Preset(band.length, band.filterI, band.filterQ, band.ratio), 0);
  const std::vector<std::complex<double>> expected = Split(reference, input, 0, int(input.size()));

  QuadratureSplitter splitter;
  ASSERT_EQ(splitter.Preset(band.length, band.filterI, band.filterQ, band.ratio), 0);
  // Gives 25 outputs and brings the hold back to L samples, while leaving both buffers small
  // enough that the next 1000 samples force them to grow.
  std::vector<std::complex<double>> got = Split(splitter, input, 0, 100);
  FloatBuffer block;
  Fill(block, input.data() + 100, 1000);
  {
    AllocationCounter counter;
    counter.FailAt(2);  // the pending growth succeeds, the output growth fails
    EXPECT_EQ(splitter.Process(block), -1);
    EXPECT_EQ(counter.failures(), 1);
    EXPECT_EQ(splitter.output.length, 0);
    EXPECT_EQ(splitter.output.capacity, 0);
    EXPECT_EQ(splitter.pending.length, band.length + 1000);
  }
  // A short block now: more windows are due than its own length would give.
  const std::vector<std::complex<double>> late = Split(splitter, input, 1100, 8);
  // After 1108 samples 277 windows are due, and 25 were delivered, so this call returns 252
  // outputs where 8 samples alone would give 2. The output must be sized from the hold, not from
  // the block.
  EXPECT_EQ(late.size(), std::size_t((1108 + 3) / 4 - 25));
  EXPECT_LE(splitter.output.length, splitter.output.capacity);
  got.insert(got.end(), late.begin(), late.end());
  const std::vector<std::complex<double>> rest =
      Split(splitter, input, 1108, int(input.size()) - 1108);
  got.insert(got.end(), rest.begin(), rest.end());
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], expected[k]) << k;
}

// Losing the hold itself loses the samples in it, including the L zeros that Preset put there. The
// splitter stays usable without a new Preset but starts from nothing.
TEST(QuadratureSplitter, FailedPendingGrowthDropsTheHeldInput) {
  const Band& band = kBands[1];
  QuadratureSplitter splitter;
  {
    AllocationCounter counter;
    counter.FailAll();
    EXPECT_EQ(splitter.Preset(band.length, band.filterI, band.filterQ, band.ratio), -1);
  }
  // The same object must accept Preset again after a failed one.
  ASSERT_EQ(splitter.Preset(band.length, band.filterI, band.filterQ, band.ratio), 0);
  // Must be at least band.length long, because a whole filter length is read from it below.
  const std::vector<float> input(1000, 0.5f);
  FloatBuffer block;
  Fill(block, input.data(), 500);
  {
    AllocationCounter counter;
    counter.FailAt(1);
    EXPECT_EQ(splitter.Process(block), -1);
    EXPECT_EQ(splitter.pending.length, 0);
    EXPECT_EQ(splitter.pending.capacity, 0);
  }
  // Starting over from an empty hold: the first window needs L + 1 samples.
  EXPECT_EQ(Split(splitter, input, 0, band.length).size(), 0u);
  EXPECT_EQ(Split(splitter, input, 0, 1).size(), 1u);
}

// Low-rate tone -> combiner (gain 1/sqrt 2) -> splitter (gain R / (2 sqrt 2)):
// the same tone comes back at R / 4 of its amplitude.
TEST(QuadratureFilters, CombinerThenSplitterReturnsTheTone) {
  for (const Band& band : kBands) {
    SCOPED_TRACE(band.bandwidth);
    const double lowRate = 8000.0 / band.ratio;
    // For the 500 Hz row this is 650 - 1000 = -350. The splitter folds the audio tone back to the
    // same low-rate frequency, so one value serves for both making and measuring.
    const double low = 500.0 + 0.3 * band.bandwidth - lowRate;  // the alias of an in-band frequency
    QuadratureCombiner combiner;
    QuadratureSplitter splitter;
    ASSERT_EQ(combiner.Preset(band.length, band.filterI, band.filterQ, band.ratio), 0);
    ASSERT_EQ(splitter.Preset(band.length, band.filterI, band.filterQ, band.ratio), 0);
    const std::vector<float> audio = Combine(combiner, ComplexTone(2000, low, lowRate, 1.0));
    const std::vector<std::complex<double>> out = Split(splitter, audio, 0, int(audio.size()));
    // Twice the settling allowance of the single-filter tests, since two filters start up one
    // after the other.
    const int first = 4 * band.length / band.ratio;
    const int count = int(out.size()) - first;
    const std::complex<double> a = ToneAmplitude(out, first, count, low, lowRate);
    // The expected magnitudes are 2, 1 and 0.5, and the tolerance is twice that of one filter
    // because both gain errors add up.
    EXPECT_NEAR(std::abs(a), band.ratio / 4.0, 0.035 * band.ratio / 4.0);
    double residual = 0.0;
    for (int k = first; k < first + count; ++k)
      residual += std::norm(out[k] - a * std::polar(1.0, 2.0 * kPi * low * k / lowRate));
    EXPECT_LT(std::sqrt(residual / count), 0.01 * band.ratio / 4.0);
  }
}

// Once one symbol has sized the buffers, further symbols of that length must run without
// allocating.
TEST(QuadratureFilters, SteadyStateProcessingAllocatesNothing) {
  for (const Band& band : kBands) {
    QuadratureCombiner combiner;
    QuadratureSplitter splitter;
    ASSERT_EQ(combiner.Preset(band.length, band.filterI, band.filterQ, band.ratio), 0);
    ASSERT_EQ(splitter.Preset(band.length, band.filterI, band.filterQ, band.ratio), 0);
    ComplexBuffer symbol;
    Fill(symbol, ComplexTone(200, 100.0, 8000.0 / band.ratio, 1.0));
    // This first pass does the growing and must come before the counter is created, or its
    // allocations would be counted.
    ASSERT_EQ(combiner.Process(symbol), 0);
    ASSERT_EQ(splitter.Process(combiner.output), 0);
    AllocationCounter counter;
    for (int s = 0; s < 20; ++s) {
      ASSERT_EQ(combiner.Process(symbol), 0);
      ASSERT_EQ(splitter.Process(combiner.output), 0);
      // The ratio cancels: 200 inputs become 200 times ratio audio samples and then 200 outputs
      // again, so the hold neither grows nor shrinks from symbol to symbol.
      EXPECT_EQ(splitter.output.length, 200);
    }
    EXPECT_EQ(counter.count(), 0) << band.bandwidth;
  }
}
