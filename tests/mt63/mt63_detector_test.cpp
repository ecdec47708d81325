#include "mt63/mt63_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "dsp/mt63_tables.h"
#include "mt63/mt63_decoder.h"
#include "mt63/mt63_encoder.h"

namespace {
constexpr int kCarriers = 64;
constexpr int kMargin = 8;
constexpr int kPositions = kCarriers + 2 * kMargin;
constexpr int kB = 32;
constexpr int kLag = kB / 2;

// Rotation-free samples of a differentially keyed signal: each position has
// a steady complex gain of power `signal` (zero on the spare positions when
// `spareEmpty`), chips +1 keep the phase, -1 turn it by half a turn, and
// complex white noise of power `noise` is added.
class DifferentialSource {
 public:
  // fading: 0 for a steady gain, else the gain's correlation from one symbol
  // to the next (Rayleigh fading of the same mean power).
  DifferentialSource(unsigned seed, double signal, double noise, bool spareEmpty,
                     double fading = 0.0)
      : random_(seed),
        noise_(std::sqrt(noise / 2.0)),
        phase_(kPositions, 1.0f),
        fading_(fading),
        signal_(signal) {
    std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
    for (int p = 0; p < kPositions; ++p) {
      const bool empty = spareEmpty && (p < kMargin || p >= kMargin + kCarriers);
      const double a = angle(random_);
      const double amplitude = empty ? 0.0 : std::sqrt(signal);
      gain_.push_back(Complex{static_cast<float>(amplitude * std::cos(a)),
                              static_cast<float>(amplitude * std::sin(a))});
    }
  }
  // One symbol for the given chips (+-1 per position).
  std::vector<Complex> Next(const std::vector<float>& chips) {
    std::vector<Complex> z(kPositions);
    for (int p = 0; p < kPositions; ++p) {
      if (fading_ > 0.0 && gain_[p].re * gain_[p].re + gain_[p].im * gain_[p].im > 0.0f) {
        const double spread = std::sqrt(signal_ * (1.0 - fading_ * fading_) / 2.0);
        gain_[p] = Complex{static_cast<float>(fading_ * gain_[p].re + spread * normal_(random_)),
                           static_cast<float>(fading_ * gain_[p].im + spread * normal_(random_))};
      }
      phase_[p] *= chips[p];
      z[p] = Complex{static_cast<float>(gain_[p].re * phase_[p] + noise_ * normal_(random_)),
                     static_cast<float>(gain_[p].im * phase_[p] + noise_ * normal_(random_))};
    }
    return z;
  }
  std::mt19937& random() { return random_; }

 private:
  std::mt19937 random_;
  std::normal_distribution<double> normal_{0.0, 1.0};
  double noise_;
  std::vector<float> phase_;
  double fading_;
  double signal_;
  std::vector<Complex> gain_;
};

std::vector<float> RandomChips(std::mt19937& random) {
  std::vector<float> chips(kPositions);
  for (float& c : chips) c = (random() & 1) != 0 ? 1.0f : -1.0f;
  return chips;
}

TEST(Mt63Detector, PresetRefusesWhatItCannotServe) {
  Mt63Detector detector;
  EXPECT_EQ(detector.Preset(kPositions, Mt63Detector::kWideWindow - 2, 32, 15, kB), -1);
  EXPECT_EQ(detector.softBits, nullptr);
  EXPECT_EQ(detector.Preset(0, kLag, 32, 15, kB), -1);
  EXPECT_EQ(detector.Preset(kPositions, kLag, 32, 15, kB), 0);
  EXPECT_NE(detector.softBits, nullptr);
}

// At high SNR the first pass agrees with the differential decision
// Re(z[v] conj(z[v - 1])) on every chip, and both with the chips sent.
TEST(Mt63Detector, HighSnrSignsEqualTheDifferentialDecisions) {
  const unsigned seed = 4242;
  std::printf("seed %u\n", seed);
  DifferentialSource source(seed, 1.0, 0.01, false);  // 20 dB per sample
  Mt63Detector detector;
  ASSERT_EQ(detector.Preset(kPositions, kLag, 32, 15, kB), 0);
  std::vector<std::vector<float>> sent;
  std::vector<std::vector<Complex>> heard;
  int checked = 0;
  for (int n = 0; n < 300; ++n) {
    sent.push_back(RandomChips(source.random()));
    heard.push_back(source.Next(sent.back()));
    detector.Process(heard.back().data());
    const int v = n - kLag;
    if (v < 4 * kB) continue;  // power estimates settled
    EXPECT_EQ(detector.window, Mt63Detector::kWideWindow);
    for (int p = 0; p < kPositions; ++p) {
      const Complex a = heard[v][p];
      const Complex b = heard[v - 1][p];
      const float differential = a.re * b.re + a.im * b.im;
      ASSERT_GT(detector.softBits[p] * differential, 0.0f) << "chip " << v << " position " << p;
      ASSERT_GT(detector.softBits[p] * sent[v][p], 0.0f);
      ++checked;
    }
  }
  EXPECT_GT(checked, 10000);
}

// On a known chip sequence in noise the first-pass LLRs are calibrated: the
// chips judged with |LLR| in a band are wrong about as often as the LLR says,
// on the channel the metric assumes (a Rayleigh gain that drifts slowly).
// On a steady gain the metric is only approximate, but the error rate still
// falls from band to band.
TEST(Mt63Detector, LlrsAreCalibratedInNoise) {
  const unsigned seed = 777;
  std::printf("seed %u\n", seed);
  // {signal, noise, fading}: per-sample SNR 0 and +3 dB with fading, 0 and
  // -3 dB steady, around the 1 % points.
  const double snrs[][3] = {{1.0, 1.0, 0.98}, {2.0, 1.0, 0.98}, {1.0, 1.0, 0.0}, {0.5, 1.0, 0.0}};
  for (const auto& snr : snrs) {
    SCOPED_TRACE(snr[0]);
    DifferentialSource source(seed, snr[0], snr[1], false, snr[2]);
    Mt63Detector detector;
    ASSERT_EQ(detector.Preset(kPositions, kLag, 32, 15, kB), 0);
    std::vector<std::vector<float>> sent;
    const double edges[] = {0.0, 1.0, 2.0, 3.5, 6.0};
    constexpr int kBands = 4;
    double predicted[kBands] = {};
    double wrong[kBands] = {};
    double count[kBands] = {};
    for (int n = 0; n < 3000; ++n) {
      sent.push_back(RandomChips(source.random()));
      const std::vector<Complex> z = source.Next(sent.back());
      detector.Process(z.data());
      const int v = n - kLag;
      if (v < 4 * kB) continue;
      const float* llrs = detector.NewestLlrs();
      ASSERT_NE(llrs, nullptr);
      for (int p = 0; p < kPositions; ++p) {
        const double l = llrs[p];
        const double size = std::fabs(l);
        for (int band = 0; band < kBands; ++band) {
          if (size >= edges[band] && size < edges[band + 1]) {
            predicted[band] += 1.0 / (1.0 + std::exp(size));
            wrong[band] += l * sent[v][p] < 0.0 ? 1.0 : 0.0;
            count[band] += 1.0;
          }
        }
      }
    }
    EXPECT_NEAR(detector.noisePower, snr[1], 0.1 * snr[1]);
    for (int band = 0; band < kBands; ++band) {
      SCOPED_TRACE(band);
      ASSERT_GT(count[band], 2000.0);
      const double expected = predicted[band] / count[band];
      const double seen = wrong[band] / count[band];
      if (snr[2] > 0.0) {
        // Within a third of the predicted error rate, or 0.5 % absolute.
        EXPECT_NEAR(seen, expected, std::max(expected / 3.0, 0.005))
            << "LLR " << edges[band] << " to " << edges[band + 1] << ": " << count[band]
            << " chips";
      } else if (band > 0) {
        EXPECT_LT(seen, 0.8 * wrong[band - 1] / count[band - 1]);
      }
    }
  }
}

struct StreamResult {
  int checked = 0;
  int iterativeErrors = 0;
  int firstPassErrors = 0;  // the decoder's own decision on first-pass values
};

// Characters through the encoder, the channel, the detector and the decoder.
StreamResult RunStream(unsigned seed, double signal, double noise, int depth, int symbols) {
  const int* pattern = depth == 64 ? LongInterleavePattern : ShortInterleavePattern;
  DifferentialSource source(seed, signal, noise, true);
  Mt63Encoder encoder;
  Mt63Decoder decoder;
  Mt63Detector detector;
  StreamResult result;
  if (encoder.Preset(kCarriers, depth, pattern, false) != 0 ||
      decoder.Preset(kCarriers, depth, pattern, kMargin, kB) != 0 ||
      detector.Preset(kPositions, kLag, depth, decoder.DecisionAge(), kB) != 0) {
    return result;
  }
  std::vector<int> sent;
  for (int n = 0; n < symbols; ++n) {
    sent.push_back(static_cast<int>(source.random()() % 128));
    encoder.Encode(sent.back());
    std::vector<float> chips = RandomChips(source.random());
    for (int j = 0; j < kCarriers; ++j) chips[j + kMargin] = encoder.output[j] ? 1.0f : -1.0f;
    const std::vector<Complex> z = source.Next(chips);
    detector.Process(z.data());
    const int v = n - kLag;
    if (v < 0) continue;
    decoder.Process(detector.softBits);
    const int decided = detector.Decide(decoder);
    const int origin = v - depth - kB / 2;
    if (origin < 0 || v < 3 * depth + 3 * kB) continue;
    ++result.checked;
    result.iterativeErrors += decided != sent[origin] ? 1 : 0;
    result.firstPassErrors += decoder.character != sent[origin] ? 1 : 0;
  }
  return result;
}

// Feedback never makes clean input worse, and in noise the iterations
// correct more characters than they spoil.
TEST(Mt63Detector, FeedbackKeepsCleanCopyAndHelpsInNoise) {
  const unsigned seed = 1616;
  std::printf("seed %u\n", seed);
  for (int depth : {32, 64}) {
    SCOPED_TRACE(depth);
    const StreamResult clean = RunStream(seed, 1.0, 1e-4, depth, 600);
    EXPECT_GT(clean.checked, 200);
    EXPECT_EQ(clean.iterativeErrors, 0);
    EXPECT_EQ(clean.firstPassErrors, 0);
  }
  // Per-sample SNR -5 dB: the first pass alone loses characters.
  const StreamResult noisy = RunStream(seed, 0.5, 1.0, 32, 2500);
  std::printf("first pass %d, iterative %d errors in %d characters\n", noisy.firstPassErrors,
              noisy.iterativeErrors, noisy.checked);
  EXPECT_GT(noisy.checked, 2000);
  EXPECT_GT(noisy.firstPassErrors, 20);
  EXPECT_LT(noisy.iterativeErrors, noisy.firstPassErrors);
}
}  // namespace

namespace {
// The window follows the channel's coherence: four samples a side for a
// steady or slowly fading gain, two when it decorrelates within a few
// symbols, and one symbol difference when it barely holds from one symbol
// to the next.
TEST(Mt63Detector, WindowFollowsTheChannelsCoherence) {
  const unsigned seed = 99;
  std::printf("seed %u\n", seed);
  // {gain's correlation per symbol (0: steady), window, one symbol differences}
  const struct {
    double fading;
    int window;
    bool differential;
  } cases[] = {{0.0, Mt63Detector::kWideWindow, false},
               {0.98, Mt63Detector::kWideWindow, false},
               {0.85, Mt63Detector::kNarrowWindow, false},
               {0.3, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fading);
    DifferentialSource source(seed, 1.0, 0.1, false, c.fading);
    Mt63Detector detector;
    ASSERT_EQ(detector.Preset(kPositions, kLag, 32, 15, kB), 0);
    for (int n = 0; n < 1500; ++n) {
      const std::vector<Complex> z = source.Next(RandomChips(source.random()));
      detector.Process(z.data());
    }
    EXPECT_EQ(detector.differential, c.differential)
        << "correlation " << detector.correlation3 << ", coherence " << detector.coherence1;
    if (!c.differential) {
      EXPECT_EQ(detector.window, c.window) << "correlation " << detector.correlation3;
    }
  }
}
}  // namespace

namespace {
// A steady rotation from one symbol to the next (a frequency error the
// rotation removal left) keeps the squares' lag correlations whole, so the
// Doppler estimate reads a steady channel; but the window's samples no
// longer add up, while one symbol differences only shrink. The receiver
// must then keep to the differences, whose chips fit the code words
// better, and decode as they do (on the window alone: every character
// lost); without the rotation it keeps the window.
TEST(Mt63Detector, KeepsToDifferencesWhereTheyFitTheCodeWordsBetter) {
  const unsigned seed = 2024;
  std::printf("seed %u\n", seed);
  for (const double turn : {0.0, 1.4}) {  // radians per symbol: none, 80 degrees
    SCOPED_TRACE(turn);
    DifferentialSource source(seed, 1.0, 0.02, true);
    Mt63Encoder encoder;
    Mt63Decoder decoder;
    Mt63Detector detector;
    constexpr int kDepth = 32;
    ASSERT_EQ(encoder.Preset(kCarriers, kDepth, ShortInterleavePattern, false), 0);
    ASSERT_EQ(decoder.Preset(kCarriers, kDepth, ShortInterleavePattern, kMargin, kB), 0);
    ASSERT_EQ(detector.Preset(kPositions, kLag, kDepth, decoder.DecisionAge(), kB), 0);
    std::vector<int> sent;
    std::vector<std::vector<Complex>> heard;
    int checked = 0;
    int errors = 0;
    for (int n = 0; n < 1200; ++n) {
      sent.push_back(static_cast<int>(source.random()() % 128));
      encoder.Encode(sent.back());
      std::vector<float> chips = RandomChips(source.random());
      for (int j = 0; j < kCarriers; ++j) chips[j + kMargin] = encoder.output[j] ? 1.0f : -1.0f;
      std::vector<Complex> z = source.Next(chips);
      const float c = static_cast<float>(std::cos(turn * n));
      const float s = static_cast<float>(std::sin(turn * n));
      for (Complex& x : z) x = Complex{x.re * c - x.im * s, x.re * s + x.im * c};
      heard.push_back(z);
      // The differences of the chips the detector's first pass reaches now.
      std::vector<float> differences(kPositions, 0.0f);
      const int v = n - kLag;
      if (v >= 1) {
        for (int p = 0; p < kPositions; ++p) {
          const Complex a = heard[v][p];
          const Complex b = heard[v - 1][p];
          differences[p] = a.re * b.re + a.im * b.im > 0.0f ? 0.5f : -0.5f;
        }
      }
      detector.Process(z.data(), differences.data());
      if (v < 0) continue;
      const bool differential = detector.differential;
      decoder.Process(differential ? differences.data() : detector.softBits);
      const int decision = detector.Decide(decoder);
      const int character = differential ? decoder.character : decision;
      const int origin = v - kDepth - kB / 2;
      if (n < 900 || origin < 0) continue;
      ++checked;
      errors += character != sent[origin] ? 1 : 0;
    }
    EXPECT_EQ(detector.differential, turn > 0.0)
        << "fit " << detector.fit[0] << " against " << detector.fit[1];
    EXPECT_GT(checked, 250);
    EXPECT_EQ(errors, 0);
  }
}
}  // namespace
