#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "dsp/mt63_tables.h"
#include "mt63/mt63_transmitter.h"
#include "tests/mt63/transmit_power_density.h"
#include "tests/support/allocation_counter.h"

namespace {

using transmit_spectrum::MeasureBand;
using transmit_spectrum::ToneAmplitude;

constexpr double kRate = 8000.0;

// {bandwidth, first carrier bin, R}: the geometry of the three modes.
struct Mode {
  int bandwidth;
  int firstCarrierBin;
  int ratio;
};
constexpr Mode kModes[] = {{500, 256, 8}, {1000, 128, 4}, {2000, 64, 2}};

double CarrierFrequency(const Mode& mode, int carrier) {
  return 500.0 + carrier * mode.bandwidth / 64.0;
}
double SymbolRate(const Mode& mode) { return kRate / (200.0 * mode.ratio); }

void Append(const Mt63Transmitter& tx, std::vector<double>& audio) {
  const FloatBuffer& out = tx.output();
  for (int n = 0; n < out.length; ++n) audio.push_back(out.data[n]);
}

std::vector<double> SendRepeated(Mt63Transmitter& tx, int code, int symbols) {
  std::vector<double> audio;
  for (int s = 0; s < symbols; ++s) {
    tx.SendChar(code);
    Append(tx, audio);
  }
  return audio;
}

// |W(f)| of the symbol shape at f cycles per low-rate sample. The overlap-add
// of a carrier's frames every 200 samples turns it into lines at multiples of
// the symbol rate weighted by W(k / 200) / 200.
double ShapeSpectrum(double frequency) {
  std::complex<double> sum = 0.0;
  for (int n = 0; n < kSymbolShapeLength; ++n) {
    sum +=
        static_cast<double>(SymbolShape[n]) *
        std::polar(1.0, -2.0 * transmit_spectrum::kPi * frequency * (n - kSymbolShapeLength / 2));
  }
  return std::abs(sum);
}

TEST(Mt63Transmitter, PresetSetsPhasesStepsDepthAndSymbolLength) {
  for (const Mode& mode : kModes) {
    for (const int longInterleave : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << mode.bandwidth << " Hz, long " << longInterleave);
      Mt63Transmitter tx;
      ASSERT_EQ(tx.Preset(mode.bandwidth, longInterleave), 0);
      EXPECT_EQ(tx.depth, longInterleave ? 64 : 32);
      EXPECT_EQ(tx.firstCarrierBin, mode.firstCarrierBin);
      for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(tx.phase[i], i * (i + 1) / 2 % 512) << i;
        // 200 low-rate samples of a steady tone in bin firstCarrierBin + 4i.
        EXPECT_EQ(tx.phaseStep[i], 200 * (mode.firstCarrierBin + 4 * i) % 512) << i;
      }
      EXPECT_EQ(tx.phaseStep[1], 288);
      EXPECT_EQ(tx.phaseStep[3], 352);
      const int samples = 200 * mode.ratio;
      for (int step = 0; step < 3; ++step) {
        ASSERT_EQ(tx.SendChar('a' + step), 0);
        EXPECT_EQ(tx.output().length, samples);
        ASSERT_EQ(tx.SendIdle(), 0);
        EXPECT_EQ(tx.output().length, samples);
      }
    }
  }
}

// Two transmitters preset from the same generator state send the same audio.
class TwinTransmitters : public ::testing::Test {
 protected:
  void PresetBoth(int bandwidth, int longInterleave) {
    const unsigned seed = 4242;
    std::printf("rand seed %u\n", seed);
    std::srand(seed);
    ASSERT_EQ(a.Preset(bandwidth, longInterleave), 0);
    std::srand(seed);
    ASSERT_EQ(b.Preset(bandwidth, longInterleave), 0);
  }
  static void ExpectSameSymbol(const Mt63Transmitter& x, const Mt63Transmitter& y) {
    ASSERT_EQ(x.output().length, y.output().length);
    ASSERT_GT(x.output().length, 0);
    for (int n = 0; n < x.output().length; ++n) {
      ASSERT_EQ(x.output().data[n], y.output().data[n]) << "sample " << n;
    }
    for (int i = 0; i < 64; ++i) ASSERT_EQ(x.phase[i], y.phase[i]) << "carrier " << i;
  }
  Mt63Transmitter a;
  Mt63Transmitter b;
};

TEST_F(TwinTransmitters, UnknownBandwidthChangesNothing) {
  PresetBoth(1000, 0);
  for (int code = 'A'; code < 'A' + 10; ++code) {
    a.SendChar(code);
    b.SendChar(code);
  }
  EXPECT_EQ(a.Preset(1500, 1), -1);
  EXPECT_EQ(a.Preset(0, 0), -1);
  EXPECT_EQ(a.depth, 32);
  for (int code = 'K'; code < 'K' + 40; ++code) {
    a.SendChar(code);
    b.SendChar(code);
    ExpectSameSymbol(a, b);
  }
}

TEST_F(TwinTransmitters, CodesDifferingInBitSevenSendTheSameSymbol) {
  PresetBoth(2000, 1);
  const unsigned seed = 77;
  std::printf("text seed %u\n", seed);
  std::mt19937 random(seed);
  for (int s = 0; s < 100; ++s) {
    const int code = static_cast<int>(random() % 128);
    a.SendChar(code);
    b.SendChar(code + 128);
    ExpectSameSymbol(a, b);
  }
}

// Once the interleaver holds only one character, every carrier keeps one
// phase relation from symbol to symbol: a steady tone at 500 + c B/64 Hz for
// code 64 (all bits 1), and for code 0 (the flush) a half turn per symbol,
// which moves the carrier's lines to f +- r/2 (r the symbol rate). The line
// amplitudes follow from theory: carrier amplitude 1/16 in the FFT, the
// symbol shape's spectrum W at the line's offset over the hop of 200, and the
// combiner's 1/sqrt(2) from complex to real. The record spans 32 symbols, so
// all lines fall on exact DFT bins and neighbours do not leak.
TEST(Mt63Transmitter, CarriersKeepTheirPhaseForOnesAndTurnHalfATurnForZeros) {
  constexpr int kRecordSymbols = 32;
  const double steadyLine = 0.0625 * ShapeSpectrum(0.0) / 200.0 / std::sqrt(2.0);
  const double halfTurnLine = 0.0625 * ShapeSpectrum(1.0 / 400.0) / 200.0 / std::sqrt(2.0);
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.bandwidth);
    Mt63Transmitter tx;
    ASSERT_EQ(tx.Preset(mode.bandwidth, 1), 0);
    const double r = SymbolRate(mode);
    // 64 symbols empty the random fill, 3 more let the filter tails pass.
    SendRepeated(tx, 64, tx.depth + 3);
    const std::vector<double> ones = SendRepeated(tx, 64, kRecordSymbols);
    SendRepeated(tx, 0, tx.depth + 3);
    const std::vector<double> zeros = SendRepeated(tx, 0, kRecordSymbols);
    ASSERT_EQ(ones.size(), static_cast<size_t>(kRecordSymbols * 200 * mode.ratio));
    for (int c = 0; c < 64; ++c) {
      const double f = CarrierFrequency(mode, c);
      // The combiner's pass band is flat within +-0.15 dB (3.5 %).
      EXPECT_NEAR(ToneAmplitude(ones, kRate, f) / steadyLine, 1.0, 0.035) << "carrier " << c;
      EXPECT_LT(ToneAmplitude(ones, kRate, f + r / 2), 1e-4 * steadyLine) << "carrier " << c;
      EXPECT_LT(ToneAmplitude(zeros, kRate, f), 1e-4 * steadyLine) << "carrier " << c;
      EXPECT_NEAR(ToneAmplitude(zeros, kRate, f + r / 2) / halfTurnLine, 1.0, 0.035) << c;
      EXPECT_NEAR(ToneAmplitude(zeros, kRate, f - r / 2) / halfTurnLine, 1.0, 0.035) << c;
    }
  }
}

// An idle step turns every carrier by a quarter turn, forwards or backwards
// with equal odds, on top of its steady-tone advance.
TEST(Mt63Transmitter, IdleStepsTurnEachCarrierAQuarterTurnEitherWay) {
  Mt63Transmitter tx;
  ASSERT_EQ(tx.Preset(1000, 0), 0);
  int forwards = 0;
  int backwards = 0;
  constexpr int kSteps = 200;
  for (int s = 0; s < kSteps; ++s) {
    std::vector<int> before(tx.phase, tx.phase + 64);
    tx.SendIdle();
    for (int i = 0; i < 64; ++i) {
      const int turn = ((tx.phase[i] - before[i] - tx.phaseStep[i]) % 512 + 512) % 512;
      ASSERT_TRUE(turn == 128 || turn == 384) << "carrier " << i << " turned " << turn;
      (turn == 128 ? forwards : backwards) += 1;
    }
  }
  // 12800 fair choices: 6400 +- 5 sigma (sigma = 57).
  EXPECT_NEAR(forwards, 6400, 285);
  EXPECT_EQ(forwards + backwards, 64 * kSteps);
}

// Random text: the band 500 .. 500 + B Hz, and outside 500 - B/8 .. 500 + B +
// B/8 the spectral density at least 70 dB down, from 100 Hz up to the
// Nyquist frequency.
TEST(Mt63Transmitter, SpectrumStaysInsideItsBand) {
  const unsigned seed = 1234;
  std::printf("text seed %u\n", seed);
  std::mt19937 random(seed);
  for (const Mode& mode : kModes) {
    Mt63Transmitter tx;
    ASSERT_EQ(tx.Preset(mode.bandwidth, 0), 0);
    std::vector<double> audio;
    // About 30 s of audio in every mode.
    const int symbols = static_cast<int>(30 * SymbolRate(mode));
    for (int s = 0; s < symbols; ++s) {
      tx.SendChar(static_cast<int>(32 + random() % 95));
      Append(tx, audio);
    }
    const auto levels = MeasureBand(audio, kRate, mode.bandwidth, kRate / 2);
    std::printf("%d Hz: in band %.1f dB, below %.1f dB down, above %.1f dB down\n", mode.bandwidth,
                levels.inBand, levels.inBand - levels.worstBelow,
                levels.inBand - levels.worstAbove);
    EXPECT_GE(levels.inBand - levels.worstBelow, 70.0) << mode.bandwidth;
    EXPECT_GE(levels.inBand - levels.worstAbove, 70.0) << mode.bandwidth;
  }
}

TEST(Mt63Transmitter, FailedPresetLeavesItUnconfiguredAndSteadyStateDoesNotAllocate) {
  AllocationCounter counter;
  int allocations = 0;
  {
    // The allocations of a preset that changes the mode of a working transmitter.
    Mt63Transmitter tx;
    ASSERT_EQ(tx.Preset(1000, 0), 0);
    tx.SendChar('w');
    counter.Reset();
    ASSERT_EQ(tx.Preset(500, 1), 0);
    allocations = counter.count();
    tx.SendChar('x');
    tx.SendIdle();
    counter.Reset();
    for (int s = 0; s < 50; ++s) {
      tx.SendChar('y');
      tx.SendIdle();
    }
    EXPECT_EQ(counter.count(), 0) << "allocations after the first symbol";
  }
  ASSERT_GT(allocations, 0);
  for (int failing = 1; failing <= allocations; ++failing) {
    SCOPED_TRACE(failing);
    Mt63Transmitter tx;
    ASSERT_EQ(tx.Preset(1000, 0), 0);
    tx.SendChar('w');
    counter.FailAt(failing);
    EXPECT_EQ(tx.Preset(500, 1), -1);
    counter.FailAt(0);
    EXPECT_EQ(tx.phase, nullptr);
    EXPECT_EQ(tx.SendChar('z'), 0);
    EXPECT_EQ(tx.output().length, 0);
    EXPECT_EQ(tx.SendIdle(), 0);
    EXPECT_EQ(tx.output().length, 0);
    ASSERT_EQ(tx.Preset(500, 1), 0);
    tx.SendChar('z');
    EXPECT_EQ(tx.output().length, 1600);
  }
}

}  // namespace
