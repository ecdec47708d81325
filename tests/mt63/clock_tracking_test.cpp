// Clock tracking: the resampler on its own, the synchroniser's estimates of
// an injected frequency offset, timing offset and clock error, and the
// receiver decoding through a sound card whose clock is off with no
// correction given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mt63/clock_resampler.h"
#include "mt63/mt63_receiver.h"
#include "tests/mt63/noisy_reception.h"

namespace {
constexpr double kPi = 3.141592653589793;

// A complex tone of `turns` per sample, from sample `first` on.
std::vector<Complex> Tone(double turns, int count) {
  std::vector<Complex> tone(static_cast<std::size_t>(count));
  for (int m = 0; m < count; ++m) {
    const double a = 2.0 * kPi * turns * m;
    tone[static_cast<std::size_t>(m)] =
        Complex{static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
  }
  return tone;
}

// Outputs of 50 at a time at `step`, the input pushed in blocks of `block`
// as fast as the outputs need it.
std::vector<Complex> Resample(ClockResampler& resampler, const std::vector<Complex>& input,
                              int block, double step, int outputs) {
  std::vector<Complex> out(static_cast<std::size_t>(outputs));
  std::size_t pushed = 0;
  int produced = 0;
  while (produced + 50 <= outputs) {
    if (resampler.Produce(out.data() + produced, 50, step) == 0) {
      produced += 50;
      continue;
    }
    if (pushed >= input.size()) break;
    const int n = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(block), input.size() - pushed));
    EXPECT_EQ(resampler.Push(input.data() + pushed, n), 0);
    pushed += static_cast<std::size_t>(n);
  }
  out.resize(static_cast<std::size_t>(produced));
  return out;
}

TEST(ClockResampler, ReadsTonesAtTheStepWithinTheModemBand) {
  // {band centre bin, tone in turns per sample, step}; the modem's bins run
  // 160 either side of the centre (0.3125 turn).
  struct Case {
    int centre;
    double turns;
    double step;
  };
  const Case cases[] = {{384, 0.75, 1.01}, {384, 0.47, 0.99}, {256, 0.21, 1.0003},
                        {256, 0.79, 1.02}, {192, 0.08, 0.98}, {192, 0.66, 1.005}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.centre << " " << c.turns << " " << c.step);
    ClockResampler resampler;
    ASSERT_EQ(resampler.Preset(c.centre), 0);
    const std::vector<Complex> out = Resample(resampler, Tone(c.turns, 6000), 333, c.step, 5000);
    ASSERT_EQ(out.size(), 5000u);
    // Output n is the tone at input time n x step. The phases are held to
    // 1/256 sample, which leaves at most 2 pi 0.8 / 512 of phase error.
    double worst = 0.0;
    for (int n = 40; n < 5000; ++n) {
      const double a = 2.0 * kPi * c.turns * (n * c.step);
      const std::complex<double> expected(std::cos(a), std::sin(a));
      const std::complex<double> got(out[static_cast<std::size_t>(n)].re,
                                     out[static_cast<std::size_t>(n)].im);
      worst = std::max(worst, std::abs(got - expected));
    }
    EXPECT_LT(worst, 0.012);
  }
}

TEST(ClockResampler, StepOneIsExactAndTheBlockCutDoesNotMatter) {
  const std::vector<Complex> tone = Tone(0.37, 3000);
  ClockResampler exact;
  ASSERT_EQ(exact.Preset(192), 0);
  const std::vector<Complex> same = Resample(exact, tone, 700, 1.0, 2500);
  ASSERT_EQ(same.size(), 2500u);
  for (int n = 0; n < 2500; ++n) {
    ASSERT_NEAR(same[static_cast<std::size_t>(n)].re, tone[static_cast<std::size_t>(n)].re, 1e-6f)
        << n;
    ASSERT_NEAR(same[static_cast<std::size_t>(n)].im, tone[static_cast<std::size_t>(n)].im, 1e-6f)
        << n;
  }
  std::vector<Complex> reference;
  for (int block : {3000, 1, 49, 128}) {
    ClockResampler resampler;
    ASSERT_EQ(resampler.Preset(384), 0);
    const std::vector<Complex> out = Resample(resampler, tone, block, 1.0137, 2500);
    if (reference.empty()) {
      reference = out;
      continue;
    }
    ASSERT_EQ(out.size(), reference.size()) << block;
    for (std::size_t n = 0; n < out.size(); ++n) {
      ASSERT_EQ(out[n].re, reference[n].re) << block << " " << n;
      ASSERT_EQ(out[n].im, reference[n].im) << block << " " << n;
    }
  }
}

// `text` repeated, sent and passed through the channel; `delay` samples of
// silence first (a timing offset).
std::vector<float> ThroughChannel(int bandwidth, int longInterleave, const std::string& text,
                                  int delay, ChannelSettings channel) {
  std::vector<float> audio(static_cast<std::size_t>(delay), 0.0f);
  // The transmitter's random fill from the channel's seed: the same
  // reception whatever ran before it in the process.
  std::srand(static_cast<unsigned>(channel.seed));
  const std::vector<float> sent = TransmitText(bandwidth, longInterleave, text, 0, kReleaseSymbols);
  audio.insert(audio.end(), sent.begin(), sent.end());
  std::vector<float> out;
  if (ApplyChannel(audio, channel, &out) != 0) out.clear();
  return out;
}

std::string Repeated(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

// The synchroniser's estimates after a stated settling time: 30 s of a clean
// signal (6 integration lengths at 500 Hz, 24 at 2000 Hz) with a known
// frequency shift, start delay and clock error, no correction given. The
// clock error within 50 ppm; the offset it follows within 0.5 Hz (a
// tenth of the narrowest carrier spacing); the timing moved by the delay to
// within 2 samples, and locked.
TEST(Mt63Synchroniser, EstimatesAnInjectedOffsetTimingAndClockError) {
  struct Case {
    int bandwidth;
    double shiftHz;
    int delayLowRate;  // timing offset in samples after the splitter
    double ppm;
  };
  // The rows without delay, shift or clock error give each bandwidth's
  // reference timing for the delayed rows after them.
  const Case cases[] = {{1000, 0.0, 0, 0.0},    {1000, 0.0, 80, 0.0},     {1000, 11.5, 0, 0.0},
                        {500, -7.0, 0, 4000.0}, {2000, 20.0, 0, -8000.0}, {1000, 3.0, 0, 10000.0},
                        {2000, 0.0, 0, 0.0},    {2000, 0.0, 137, 0.0}};
  const std::string line = "clock and timing estimates 0123456789 ";
  float referenceTiming[3] = {0.0f, 0.0f, 0.0f};  // by bandwidth, no delay
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bandwidth << " Hz, shift " << c.shiftHz << " Hz, delay "
                                    << c.delayLowRate << ", clock " << c.ppm << " ppm");
    const int decimation = 4000 / c.bandwidth;
    ChannelSettings channel;
    channel.frequencyShiftHz = c.shiftHz;
    channel.clockOffsetPpm = c.ppm;
    const double seconds = 30.0;
    const int characters = static_cast<int>(seconds * c.bandwidth / 100.0) + 10;
    const std::vector<float> audio = ThroughChannel(
        c.bandwidth, 0, Repeated(line, characters / static_cast<int>(line.size()) + 1),
        c.delayLowRate * decimation, channel);
    Mt63Receiver receiver;
    ASSERT_EQ(receiver.Preset(c.bandwidth, 0, 32), 0);
    const std::size_t settled =
        static_cast<std::size_t>((seconds + c.delayLowRate * decimation / 8000.0) * 8000.0);
    ASSERT_GT(audio.size(), settled);
    ReceiveAll(receiver,
               std::vector<float>(audio.begin(), audio.begin() + static_cast<long>(settled)), 800);
    const Mt63Synchroniser& sync = receiver.synchroniser();
    EXPECT_NEAR(receiver.ClockErrorPpm(), c.ppm, 50.0);
    EXPECT_NEAR(receiver.FrequencyOffsetHz(), c.shiftHz, 0.5);
    EXPECT_TRUE(sync.locked());
    const int slot = c.bandwidth == 500 ? 0 : c.bandwidth == 1000 ? 1 : 2;
    if (c.ppm == 0.0 && c.delayLowRate == 0 && c.shiftHz == 0.0)
      referenceTiming[slot] = sync.timing();
    if (c.delayLowRate != 0) {
      double moved = sync.timing() - referenceTiming[slot] - c.delayLowRate;
      moved -= 200.0 * std::floor(moved / 200.0 + 0.5);
      EXPECT_NEAR(moved, 0.0, 2.0)
          << "timing " << sync.timing() << " against " << referenceTiming[slot];
    }
  }
}

// No correction given, the receiving card up to 1 % off: every copy of the
// line after the first two (which go by while the clock is found) comes out
// whole, at 0 dB in 2500 Hz for 1000 and 2000 Hz and at -6 dB for 500 Hz.
TEST(Mt63Receiver, DecodesThroughAClockErrorWithNoCorrection) {
  struct Case {
    int bandwidth;
    int longInterleave;
    double ppm;
    double snrDb;
  };
  const Case cases[] = {{1000, 0, 10000.0, 0.0}, {1000, 0, -10000.0, 0.0},
                        {500, 0, 7500.0, -6.0},  {500, 1, -10000.0, -6.0},
                        {2000, 1, 7500.0, 0.0},  {2000, 0, -3000.0, 0.0}};
  const std::string line = "the sound card's clock is off 0123456789.";
  const std::uint64_t seed = 1100;
  std::printf("channel seed %llu\n", static_cast<unsigned long long>(seed));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bandwidth << (c.longInterleave ? " long" : " short")
                                    << ", clock " << c.ppm << " ppm, SNR " << c.snrDb << " dB");
    ChannelSettings channel;
    channel.clockOffsetPpm = c.ppm;
    channel.addNoise = true;
    channel.snrDb = c.snrDb;
    channel.seed = seed;
    // Enough copies that the clock is followed well before the last three.
    const int copies = c.bandwidth == 500 ? 5 : c.bandwidth == 1000 ? 8 : 14;
    const std::vector<float> audio =
        ThroughChannel(c.bandwidth, c.longInterleave, Repeated(line, copies), 0, channel);
    Mt63Receiver receiver;
    ASSERT_EQ(receiver.Preset(c.bandwidth, c.longInterleave, 32), 0);
    const std::string text = ReceiveAll(receiver, audio, 1000);
    const std::string tail = Repeated(line, copies - 2);
    EXPECT_NE(text.find(tail), std::string::npos) << "received: " << text;
    // Read from noisy signals of some 30 s: within 150 ppm (250 for the
    // 2000 Hz modes, whose carriers each see twice the noise at 0 dB).
    EXPECT_NEAR(receiver.ClockErrorPpm(), c.ppm, c.bandwidth == 2000 ? 250.0 : 150.0);
  }
}

// A weak signal with no clock error, a paragraph at about the 1 % points:
// the step must not move. The clock readings of such signals wander by
// hundreds to thousands of ppm, and a step that followed them dropped the
// lock while it moved (here 4 of the 30 receptions, 250 to 1010 ppm, when any
// consistency let the step start).
TEST(Mt63Receiver, AWeakSignalWithNoClockErrorIsNotFollowed) {
  struct Case {
    int bandwidth;
    int longInterleave;
    double snrDb;
  };
  const Case cases[] = {{500, 1, -9.0}, {1000, 0, -8.5}, {2000, 0, -5.5}};
  const std::string line = "no clock error here 0123456789. ";
  const std::uint64_t firstSeed = 1200;
  for (const Case& c : cases) {
    for (std::uint64_t seed = firstSeed; seed < firstSeed + 10; ++seed) {
      SCOPED_TRACE(testing::Message() << c.bandwidth << (c.longInterleave ? " long" : " short")
                                      << ", SNR " << c.snrDb << " dB, channel seed " << seed);
      ChannelSettings channel;
      channel.addNoise = true;
      channel.snrDb = c.snrDb;
      channel.seed = seed;
      const int copies = 13;  // some 400 characters, as long as the paragraph that showed it
      const std::vector<float> audio =
          ThroughChannel(c.bandwidth, c.longInterleave, Repeated(line, copies), 0, channel);
      Mt63Receiver receiver;
      ASSERT_EQ(receiver.Preset(c.bandwidth, c.longInterleave, 32), 0);
      double farthest = 0.0;
      for (std::size_t start = 0; start < audio.size(); start += 4000) {
        const std::size_t end = std::min(audio.size(), start + 4000);
        ReceiveAll(receiver,
                   std::vector<float>(audio.begin() + static_cast<long>(start),
                                      audio.begin() + static_cast<long>(end)),
                   160);
        farthest = std::max(farthest, std::fabs(receiver.synchroniser().clockStep() - 1.0));
      }
      EXPECT_EQ(farthest, 0.0) << "the step moved " << farthest * 1e6 << " ppm";
    }
  }
}

}  // namespace
