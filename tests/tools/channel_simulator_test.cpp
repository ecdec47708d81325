#include "tools/channel_simulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <iterator>
#include <random>
#include <vector>

#include "tests/tools/power_density.h"

namespace {

using spectrum::kPi;

std::vector<float> Tone(double rate, double frequencyHz, double amplitude, double seconds) {
  std::vector<float> tone(static_cast<std::size_t>(rate * seconds));
  for (std::size_t n = 0; n < tone.size(); ++n) {
    tone[n] = static_cast<float>(amplitude * std::cos(2.0 * kPi * frequencyHz * n / rate));
  }
  return tone;
}

std::vector<float> RunThrough(const std::vector<float>& in, const ChannelSettings& settings) {
  std::vector<float> out;
  EXPECT_EQ(ApplyChannel(in, settings, &out), 0);
  return out;
}

// The complex gain a channel put on a 1000 Hz tone at 8000 Hz: the output
// mixed down and averaged over blocks of 8 samples (one period of the tone,
// which cancels the component at twice its frequency exactly), so one value
// per millisecond.
std::vector<std::complex<double>> ToneGain(const std::vector<float>& out, double amplitude) {
  std::vector<std::complex<double>> gain;
  for (std::size_t start = 0; start + 8 <= out.size(); start += 8) {
    std::complex<double> sum;
    for (std::size_t i = start; i < start + 8; ++i) {
      sum += static_cast<double>(out[i]) * std::polar(1.0, -2.0 * kPi * 1000.0 * i / 8000.0);
    }
    gain.push_back(sum * (2.0 / 8.0) / amplitude);
  }
  return gain;
}

// For a process with a Gaussian power spectrum of standard deviation s the
// autocorrelation is R(t) = R(0) exp(-2 pi^2 s^2 t^2), so the mean squared
// change over a lag t, D = 2 (R(0) - R(t)), gives s back for any t.
double MeasuredSpreadHz(const std::vector<std::complex<double>>& gain, double rate, int lag) {
  double power = 0.0;
  double change = 0.0;
  for (std::size_t i = 0; i + lag < gain.size(); ++i) {
    power += std::norm(gain[i]);
    change += std::norm(gain[i + lag] - gain[i]);
  }
  const double t = lag / rate;
  const double sigma =
      std::sqrt(-std::log(1.0 - change / (2.0 * power)) / (2.0 * kPi * kPi * t * t));
  return 2.0 * sigma;
}

// White noise at a stated SNR in 2500 Hz: the noise the channel added,
// measured with an independent Welch estimate in a 2500 Hz band, against the
// tone's power, for several rates. The last row leaves the signal power to
// ApplyChannel's own measurement of the input.
TEST(ChannelSimulatorTest, NoiseGivesTheStatedSnrInTheReferenceBand) {
  struct Case {
    double rate;
    double snrDb;
    bool givePower;
  };
  const Case cases[] = {
      {8000, 0.0, true}, {11025, -6.0, true}, {48000, 10.0, true}, {8000, 3.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " snr " << c.snrDb);
    const double amplitude = 0.3;
    const std::vector<float> in = Tone(c.rate, 1000.0, amplitude, 20.0);
    ChannelSettings settings;
    settings.sampleRate = c.rate;
    settings.addNoise = true;
    settings.snrDb = c.snrDb;
    settings.signalPower = c.givePower ? amplitude * amplitude / 2.0 : 0.0;
    settings.seed = 1234;
    std::printf("seed %llu\n", static_cast<unsigned long long>(settings.seed));
    const std::vector<float> out = RunThrough(in, settings);
    ASSERT_EQ(out.size(), in.size());
    std::vector<float> noise(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) noise[i] = out[i] - in[i];
    const double inBand = spectrum::BandPower(noise, c.rate, 300.0, 2800.0);
    const double measuredSnr = spectrum::Decibels(amplitude * amplitude / 2.0 / inBand);
    EXPECT_NEAR(measuredSnr, c.snrDb, 0.15);
    // The noise is white: the whole band holds (fs/2)/2500 times as much.
    const double whole = spectrum::BandPower(noise, c.rate, 0.0, c.rate / 2.0);
    EXPECT_NEAR(whole / inBand, (c.rate / 2.0) / 2500.0, 0.03 * (c.rate / 2.0) / 2500.0);
  }
}

// A frequency shift moves a tone and leaves no image: the output matches the
// shifted tone sample by sample, aligned with the input.
TEST(ChannelSimulatorTest, FrequencyShiftMovesATone) {
  struct Case {
    double rate;
    double toneHz;
    double shiftHz;
  };
  const Case cases[] = {
      {8000, 1000, 5.0}, {8000, 600, -47.0}, {44100, 2000, 13.7}, {48000, 500, 31.25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " shift " << c.shiftHz);
    const double amplitude = 0.5;
    const std::vector<float> in = Tone(c.rate, c.toneHz, amplitude, 4.0);
    ChannelSettings settings;
    settings.sampleRate = c.rate;
    settings.frequencyShiftHz = c.shiftHz;
    const std::vector<float> out = RunThrough(in, settings);
    ASSERT_EQ(out.size(), in.size());
    double worst = 0.0;
    const std::size_t edge = static_cast<std::size_t>(0.05 * c.rate);
    for (std::size_t n = edge; n + edge < out.size(); ++n) {
      const double expected = amplitude * std::cos(2.0 * kPi * (c.toneHz + c.shiftHz) * n / c.rate);
      worst = std::max(worst, std::fabs(out[n] - expected));
    }
    EXPECT_LT(worst, 1e-3 * amplitude);
    const double image =
        spectrum::TonePower(out, c.rate, c.toneHz - c.shiftHz, edge, out.size() - edge);
    EXPECT_LT(spectrum::Decibels(image / (amplitude * amplitude / 2.0)), -60.0);
  }
}

// A sound card clock that runs fast by p ppm records (1 + p/1e6) times as
// many samples and every frequency divided by that factor.
TEST(ChannelSimulatorTest, ClockOffsetStretchesTheSignal) {
  struct Case {
    double rate;
    double ppm;
  };
  const Case cases[] = {{8000, 5000.0}, {8000, -7500.0}, {48000, 200.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " ppm " << c.ppm);
    const double amplitude = 0.5;
    const double toneHz = 1500.0;
    const std::vector<float> in = Tone(c.rate, toneHz, amplitude, 3.0);
    ChannelSettings settings;
    settings.sampleRate = c.rate;
    settings.clockOffsetPpm = c.ppm;
    // Streaming in odd blocks must give what one call gives.
    ChannelSimulator channel;
    ASSERT_EQ(channel.Preset(settings), 0);
    std::vector<float> out;
    for (std::size_t start = 0; start < in.size(); start += 977) {
      channel.Process(in.data() + start, std::min<std::size_t>(977, in.size() - start), out);
    }
    channel.Finish(out);
    EXPECT_EQ(out, RunThrough(in, settings));

    const double ratio = 1.0 + c.ppm * 1e-6;
    EXPECT_EQ(out.size(), static_cast<std::size_t>(std::floor((in.size() - 1) * ratio)) + 1);
    double worst = 0.0;
    const std::size_t edge = 64;
    for (std::size_t k = edge; k + edge < out.size(); ++k) {
      const double expected = amplitude * std::cos(2.0 * kPi * toneHz * (k / ratio) / c.rate);
      worst = std::max(worst, std::fabs(out[k] - expected));
    }
    EXPECT_LT(worst, 1e-3 * amplitude);
  }
}

// The faded tone's complex gain: its Doppler spectrum's 2-sigma width is the
// quoted spread, its mean power is 1 (the two paths together), and its
// envelope is Rayleigh, so it spends 1 - exp(-0.01) = 0.995 % of the time
// 20 dB or more below the mean. Each row's length covers several hundred
// coherence times; the tolerances are about three standard errors.
TEST(ChannelSimulatorTest, FadedToneHasTheQuotedSpreadAndRayleighFades) {
  struct Case {
    const char* preset;
    double seconds;
    double spreadTolerance;  // relative
    bool checkFadeDepth;     // enough independent fades for the 1 % figure
  };
  const Case cases[] = {
      {"moderate", 400.0, 0.12, false},
      {"disturbed", 200.0, 0.12, false},
      {"flutter", 200.0, 0.06, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    ChannelSettings settings;
    settings.sampleRate = 8000.0;
    settings.fading = true;
    ASSERT_TRUE(FindFadingPreset(c.preset, &settings.fadingProfile));
    settings.seed = 20240601;
    std::printf("%s seed %llu\n", c.preset, static_cast<unsigned long long>(settings.seed));
    const double amplitude = 0.5;
    const std::vector<float> out = RunThrough(Tone(8000.0, 1000.0, amplitude, c.seconds), settings);
    const std::vector<std::complex<double>> gain = ToneGain(out, amplitude);

    double power = 0.0;
    for (const auto& g : gain) power += std::norm(g);
    power /= static_cast<double>(gain.size());
    EXPECT_NEAR(power, 1.0, 0.15);

    // A lag of about a quarter of the coherence time 1 / (2 pi sigma).
    const double spread = settings.fadingProfile.spreadHz;
    const int lag = std::max(1, static_cast<int>(1000.0 / (4.0 * kPi * spread)));
    EXPECT_NEAR(MeasuredSpreadHz(gain, 1000.0, lag), spread, c.spreadTolerance * spread);

    if (c.checkFadeDepth) {
      std::size_t deep = 0;
      for (const auto& g : gain) deep += std::norm(g) < 0.01 * power ? 1 : 0;
      const double fraction = static_cast<double>(deep) / static_cast<double>(gain.size());
      EXPECT_GT(fraction, 0.007);
      EXPECT_LT(fraction, 0.013);
    }
  }
}

// The slowest preset measured on the Doppler process alone, at a low rate,
// where a long record is cheap.
TEST(ChannelSimulatorTest, QuietDopplerProcessHasTheQuotedSpread) {
  FadingProfile quiet;
  ASSERT_TRUE(FindFadingPreset("quiet", &quiet));
  EXPECT_DOUBLE_EQ(quiet.delaySeconds, 0.5e-3);
  GaussianDopplerProcess process;
  const double rate = 20.0;
  ASSERT_EQ(process.Preset(quiet.spreadHz, rate, 77, 1), 0);
  std::printf("seed 77\n");
  std::vector<std::complex<double>> gain(static_cast<std::size_t>(rate * 8000.0));
  for (auto& g : gain) g = process.Next();
  EXPECT_NEAR(MeasuredSpreadHz(gain, rate, 8), quiet.spreadHz, 0.1 * quiet.spreadHz);
}

// The two paths: band-limited noise (1000 to 2000 Hz, built as the real part
// of a known analytic signal) through the disturbed preset correlates with
// that analytic input at lag 0 and at the 2 ms delay (16 samples at 8000 Hz),
// equally strongly on average. The noise's own correlation has its zeros at
// multiples of 4 samples, so lags 4, 8, 12, 20 and 24 show only what leaks.
// Windows of 40 ms are short against the coherence time (0.3 s), so each
// window sees nearly fixed path gains.
TEST(ChannelSimulatorTest, SecondPathArrivesAfterTheDelay) {
  ChannelSettings settings;
  settings.sampleRate = 8000.0;
  settings.fading = true;
  ASSERT_TRUE(FindFadingPreset("disturbed", &settings.fadingProfile));
  settings.seed = 99;
  std::printf("seed 99\n");

  // Complex noise low-passed to +-1000 Hz (Hann-windowed sinc), moved to 1500 Hz.
  std::mt19937 random(5);
  std::normal_distribution<double> normal(0.0, 0.1);
  const int half = 128;
  std::vector<double> lowPass(2 * half + 1);
  for (int i = -half; i <= half; ++i) {
    const double t = i / 4.0;
    const double sinc = i == 0 ? 1.0 : std::sin(kPi * t) / (kPi * t);
    lowPass[static_cast<std::size_t>(i + half)] =
        sinc * (0.5 + 0.5 * std::cos(kPi * i / (half + 1)));
  }
  const std::size_t length = 8000 * 60;
  std::vector<std::complex<double>> white(length + lowPass.size());
  for (auto& w : white) w = {normal(random), normal(random)};
  std::vector<std::complex<double>> analytic(length);
  std::vector<float> in(length);
  for (std::size_t n = 0; n < length; ++n) {
    std::complex<double> sum;
    for (std::size_t k = 0; k < lowPass.size(); ++k) sum += lowPass[k] * white[n + k];
    analytic[n] = sum * std::polar(1.0, 2.0 * kPi * 1500.0 * n / 8000.0);
    in[n] = static_cast<float>(analytic[n].real());
  }
  const std::vector<float> out = RunThrough(in, settings);
  ASSERT_EQ(out.size(), in.size());

  const int window = 320;
  const int lags[] = {0, 4, 8, 12, 16, 20, 24};
  std::vector<double> profile(std::size(lags), 0.0);
  for (std::size_t start = 64; start + window < in.size(); start += window) {
    for (std::size_t j = 0; j < std::size(lags); ++j) {
      std::complex<double> sum;
      for (int i = 0; i < window; ++i)
        sum += static_cast<double>(out[start + i]) * std::conj(analytic[start + i - lags[j]]);
      profile[j] += std::norm(sum);
    }
  }
  const double first = profile[0];
  const double second = profile[4];
  EXPECT_NEAR(second / first, 1.0, 0.2);
  for (std::size_t j : {1u, 2u, 3u, 5u, 6u}) {
    EXPECT_LT(profile[j], 0.05 * first) << "lag " << lags[j];
  }
}

// Same seed, same channel; another seed, another one.
TEST(ChannelSimulatorTest, SeedDecidesTheRealisation) {
  const std::vector<float> in = Tone(8000.0, 1000.0, 0.5, 2.0);
  ChannelSettings settings;
  settings.addNoise = true;
  settings.snrDb = 0.0;
  settings.fading = true;
  ASSERT_TRUE(FindFadingPreset("flutter", &settings.fadingProfile));
  settings.seed = 5;
  const std::vector<float> a = RunThrough(in, settings);
  EXPECT_EQ(a, RunThrough(in, settings));
  settings.seed = 6;
  EXPECT_NE(a, RunThrough(in, settings));
}

TEST(ChannelSimulatorTest, RefusesSettingsOutOfRange) {
  const auto refused = [](void (*change)(ChannelSettings&)) {
    ChannelSettings settings;
    change(settings);
    ChannelSimulator channel;
    return channel.Preset(settings) == -1;
  };
  EXPECT_TRUE(refused([](ChannelSettings& s) { s.sampleRate = 4000.0; }));
  EXPECT_TRUE(refused([](ChannelSettings& s) { s.sampleRate = NAN; }));
  EXPECT_TRUE(refused([](ChannelSettings& s) { s.frequencyShiftHz = 4000.0; }));
  EXPECT_TRUE(refused([](ChannelSettings& s) { s.clockOffsetPpm = INFINITY; }));
  EXPECT_TRUE(refused([](ChannelSettings& s) {
    s.fading = true;
    s.fadingProfile.spreadHz = 0.0;
  }));
  EXPECT_TRUE(refused([](ChannelSettings& s) {
    s.addNoise = true;
    s.snrDb = NAN;
  }));
  EXPECT_FALSE(refused([](ChannelSettings& s) { s.frequencyShiftHz = 3.0; }));
  FadingProfile profile;
  EXPECT_FALSE(FindFadingPreset("stormy", &profile));
}

}  // namespace
