// SnrEstimator against the channel simulator's scale: a signal filling an
// MT63 band (64 tones of random phase across it, as the modem's carriers
// do) with white noise added by ApplyChannel at a stated SNR in 2500 Hz
// reads that SNR back, in every bandwidth and at the rates the tool meets.

#include "tools/snr_estimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "tools/channel_simulator.h"

namespace {

std::vector<float> BandOfTones(double rate, double lowHz, double highHz, double seconds,
                               std::mt19937_64& random) {
  const int tones = 64;
  std::uniform_real_distribution<double> phase(0.0, 2.0 * M_PI);
  std::vector<double> phases(tones);
  for (double& p : phases) p = phase(random);
  std::vector<float> signal(static_cast<std::size_t>(seconds * rate));
  for (std::size_t n = 0; n < signal.size(); ++n) {
    double x = 0.0;
    for (int k = 0; k < tones; ++k) {
      const double hz = lowHz + (highHz - lowHz) * (k + 0.5) / tones;
      x += std::cos(2.0 * M_PI * hz * n / rate + phases[static_cast<std::size_t>(k)]);
    }
    // Quiet enough that the noise at 48000 Hz and -10 dB never clips.
    signal[n] = static_cast<float>(0.004 * x);
  }
  return signal;
}

std::vector<std::int16_t> ToPcm(const std::vector<float>& signal) {
  std::vector<std::int16_t> pcm(signal.size());
  for (std::size_t i = 0; i < signal.size(); ++i) {
    pcm[i] = static_cast<std::int16_t>(
        std::lround(std::max(-1.0f, std::min(1.0f, signal[i])) * 32767.0f));
  }
  return pcm;
}

}  // namespace

// Each row: bandwidth, rate, SNR in dB in 2500 Hz, tolerance. Over 3 s the
// estimate of the noise beside the band, taken out of the band's power,
// leaves a spread that grows as the signal falls below the noise: across
// eight seeds it stayed within 0.9 dB at 0 dB and above, 1.3 dB at -5 dB and
// 1.2 dB at -10 dB; the bounds here are 1, 1.5 and 2.5 dB.
TEST(SnrEstimatorTest, ReadsTheChannelSimulatorsSnr) {
  const std::uint64_t seed = 20261224;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 random(seed);
  struct Case {
    int bandwidth;
    double rate;
    double snrDb;
    double toleranceDb;
  };
  const Case cases[] = {
      {500, 8000, 10, 1},     {1000, 8000, 0, 1},    {2000, 8000, 20, 1}, {1000, 48000, 5, 1},
      {2000, 48000, -5, 1.5}, {2000, 8000, -5, 1.5}, {2000, 48000, 0, 1}, {500, 11025, -5, 1.5},
      {1000, 8000, -10, 2.5}, {2000, 44100, 30, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.bandwidth << " Hz band at " << c.rate << " Hz, " << c.snrDb << " dB");
    const std::vector<float> clean = BandOfTones(c.rate, 500.0, 500.0 + c.bandwidth, 3.5, random);
    ChannelSettings settings;
    settings.sampleRate = c.rate;
    settings.addNoise = true;
    settings.snrDb = c.snrDb;
    settings.seed = random();
    std::vector<float> noisy;
    ASSERT_EQ(ApplyChannel(clean, settings, &noisy), 0);
    SnrEstimator estimator;
    ASSERT_EQ(estimator.Preset(c.rate, 3.0), 0);
    const std::vector<std::int16_t> pcm = ToPcm(noisy);
    EXPECT_TRUE(std::isnan(estimator.Estimate(500.0, 500.0 + c.bandwidth)));  // nothing seen yet
    estimator.Process(pcm.data(), pcm.size());
    const double estimate = estimator.Estimate(500.0, 500.0 + c.bandwidth);
    std::printf("%d Hz band at %.0f Hz, %+.0f dB: estimate %+.2f dB\n", c.bandwidth, c.rate,
                c.snrDb, estimate);
    EXPECT_NEAR(estimate, c.snrDb, c.toleranceDb);
  }
}

// Noise alone reads far below anything the receiver decodes.
TEST(SnrEstimatorTest, NoiseAloneReadsLow) {
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal(0.0, 0.05);
  std::vector<std::int16_t> noise(8000 * 3);
  for (auto& x : noise) x = static_cast<std::int16_t>(std::lround(normal(random) * 32767.0));
  SnrEstimator estimator;
  ASSERT_EQ(estimator.Preset(8000, 1.5), 0);
  estimator.Process(noise.data(), noise.size());
  for (int bandwidth : {500, 1000, 2000})
    EXPECT_LT(estimator.Estimate(500.0, 500.0 + bandwidth), -12.0) << bandwidth;
  EXPECT_EQ(estimator.Preset(0, 1.5), -1);
}
