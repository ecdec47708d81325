#include "mt63/mt63_receiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mt63/complex_history_buffer.h"
#include "mt63/two_stage_integrate.h"
#include "tests/mt63/receiver_test_signal.h"
#include "tests/support/allocation_counter.h"
#include "tools/channel_simulator.h"

namespace {
constexpr double kPi = 3.141592653589793;
const std::string kMessage = "The quick brown fox jumps over the lazy dog 0123456789.";

TEST(TwoStageIntegrate, FirstStepsAndSettling) {
  const IntegrationWeights w = MakeIntegrationWeights(8.0);
  EXPECT_EQ(w.w1, 0.125f);
  EXPECT_EQ(w.w2, 0.25f);
  EXPECT_EQ(w.w3, 0.625f);
  double first = 0.0;
  double second = 0.0;
  TwoStageIntegrate(1.0, first, second, w);
  // The second stage sees the first stage from before the update.
  EXPECT_DOUBLE_EQ(first, 0.25);
  EXPECT_DOUBLE_EQ(second, 0.0);
  TwoStageIntegrate(1.0, first, second, w);
  EXPECT_DOUBLE_EQ(first, 0.25 + 0.25 - 0.125 * 0.25);
  EXPECT_DOUBLE_EQ(second, 0.625 * 0.25);
  for (int i = 0; i < 400; ++i) TwoStageIntegrate(3.5, first, second, w);
  EXPECT_NEAR(first, 3.5, 1e-9);
  EXPECT_NEAR(second, 3.5, 1e-9);
}

TEST(ComplexHistoryBuffer, KeepsTheHistoryInFrontOfEveryBlock) {
  ComplexHistoryBuffer buffer;
  const int w = 100;
  ASSERT_EQ(buffer.Preset(w, 0), 0);
  EXPECT_EQ(buffer.capacity, 2 * w);
  EXPECT_EQ(buffer.newestStart, w);
  EXPECT_EQ(buffer.newestLength, 0);
  for (int i = 0; i < buffer.capacity; ++i) ASSERT_EQ(buffer.data[i].re, 0.0f);

  // Sample n carries n + 1, so a zero marks the silence before the first block.
  int next = 0;
  const int sizes[] = {1, 37, 100, 0, 99, 64, 100, 3, 51, 100, 100, 7};
  for (int size : sizes) {
    std::vector<Complex> block(static_cast<std::size_t>(size));
    for (Complex& z : block) z = Complex{static_cast<float>(++next), 0.0f};
    ASSERT_EQ(buffer.Append(block.data(), size), 0);
    ASSERT_EQ(buffer.newestLength, size);
    const Complex* newest = buffer.data + buffer.newestStart;
    for (int k = -w; k < size; ++k) {
      const int expected = std::max(0, next - size + k + 1);
      ASSERT_EQ(newest[k].re, static_cast<float>(expected)) << "size " << size << " k " << k;
    }
  }
  // More than the history leaves room for: refused, the newest block still described.
  std::vector<Complex> big(static_cast<std::size_t>(w + 1), Complex{-1.0f, 0.0f});
  const int start = buffer.newestStart;
  EXPECT_EQ(buffer.Append(big.data(), w + 1), -1);
  EXPECT_EQ(buffer.newestLength, 7);
  EXPECT_EQ(buffer.newestStart, start);
}

TEST(SynchroniserHelpers, FindPeakAndJumpLimit) {
  const Complex values[] = {{1, 1}, {0, 2}, {-2, 0}, {1, -1}};
  EXPECT_EQ(FindPeak(values, 4).index, 1);
  EXPECT_DOUBLE_EQ(FindPeak(values, 4).value, 4.0);
  // {raw peak, previous peak, limited}
  const int jumps[][3] = {{45, 32, 37}, {20, 32, 28}, {38, 32, 38}, {26, 32, 26},
                          {32, 32, 32}, {61, 2, 9},   {2, 61, 54}};
  for (const auto& j : jumps) EXPECT_EQ(LimitPeakJump(j[0], j[1]), j[2]) << j[0] << " " << j[1];
}

TEST(SynchroniserHelpers, FoldExamples) {
  // Unlocked: newest value 3.5, estimate -3.9 lies one 8-bin turn away.
  EXPECT_NEAR(FoldFrequency(-3.9, 3.5, false), 4.1, 1e-12);
  // Locked: mean 0.5, estimate 1.9 is pulled back by one 1.28-bin ambiguity.
  EXPECT_NEAR(FoldFrequency(1.9, 0.5, true), 0.62, 1e-12);
  // Locked with whole turns of 8 bins: 17.9 - 16 = 1.9, then as above.
  EXPECT_NEAR(FoldFrequency(17.9, 0.5, true), 0.62, 1e-12);
  // Unlocked, near the reference already: unchanged.
  EXPECT_NEAR(FoldFrequency(1.0, 0.8, false), 1.0, 1e-12);
}

TEST(SynchroniserHelpers, RobustMeanExamples) {
  std::vector<float> values(32, 1.0f);
  values[7] = 9.0f;
  RobustEstimate r = RobustMean(values.data(), 32, 2.5, 4);
  EXPECT_DOUBLE_EQ(r.mean.re, 1.0);
  EXPECT_DOUBLE_EQ(r.spread, 0.0);

  const std::vector<float> zeros(32, 0.0f);
  r = RobustMean(zeros.data(), 32, 2.5, 4);
  EXPECT_EQ(r.mean.re, 0.0);
  EXPECT_EQ(r.spread, 0.0);

  // 64 equal values of 0.0137f give a starting variance of about -3e-19, so
  // the first pass keeps nothing: the mean stays, the spread is 0, no NaN.
  const std::vector<float> equal(64, 0.0137f);
  r = RobustMean(equal.data(), 64, 2.5, 4);
  EXPECT_EQ(r.mean.re, static_cast<double>(0.0137f));
  EXPECT_EQ(r.spread, 0.0);
  // The same for the complex form (32 values, variance about -5e-18).
  const std::vector<Complex> equalComplex(32, Complex{0.0685f, 0.0355f});
  r = RobustMean(equalComplex.data(), 32, 3.0, 4);
  EXPECT_EQ(r.mean.re, static_cast<double>(0.0685f));
  EXPECT_EQ(r.mean.im, static_cast<double>(0.0355f));
  EXPECT_EQ(r.spread, 0.0);

  // Complex outlier rejection: 15 values near (1, 1) and one far away.
  std::vector<Complex> vectors(16);
  for (int i = 0; i < 16; ++i) vectors[i] = Complex{1.0f + 0.01f * (i % 3 - 1), 1.0f};
  vectors[3] = Complex{-5.0f, 4.0f};
  r = RobustMean(vectors.data(), 16, 3.0, 4);
  EXPECT_NEAR(r.mean.re, 1.0, 0.01);
  EXPECT_NEAR(r.mean.im, 1.0, 1e-6);
}

TEST(Mt63Receiver, PresetRefusesAndKeepsItsSetup) {
  Mt63Receiver receiver;
  ASSERT_EQ(receiver.Preset(1000, 0, 32), 0);
  EXPECT_EQ(receiver.Preset(1500, 1, 64), -1);
  EXPECT_EQ(receiver.Preset(500, 1, 1), -1);
  EXPECT_EQ(receiver.firstCarrierBin(), 128);
  EXPECT_EQ(receiver.interleaveDepth(), 32);
  EXPECT_EQ(receiver.integrationLength(), 32);
  EXPECT_EQ(receiver.historyLength(), 712 + 200 * 32);
  // b = 32: unlock 1.5 sqrt(1/2048), lock 1.5 times that.
  EXPECT_NEAR(receiver.synchroniser().unlockLevel(), 0.03315, 1e-5);
  EXPECT_NEAR(receiver.synchroniser().lockLevel(), 0.04972, 1e-5);
  EXPECT_EQ(receiver.demodulator().delayRows(), 16);
  EXPECT_EQ(receiver.synchroniser().firstBin(), 96);
  EXPECT_EQ(receiver.demodulator().firstBin(), 96);
  const std::vector<float> audio = TransmitText(1000, 0, kMessage, 10, 100);
  EXPECT_NE(ReceiveAll(receiver, audio, 800).find(kMessage), std::string::npos);

  ASSERT_EQ(receiver.Preset(2000, 1, 64), 0);
  EXPECT_EQ(receiver.interleaveDepth(), 64);
  EXPECT_EQ(receiver.synchroniser().firstBin(), 32);
  EXPECT_FLOAT_EQ(receiver.synchroniser().unlockLevel(), 0.0234375f);
  EXPECT_FLOAT_EQ(receiver.synchroniser().lockLevel(), 0.03515625f);
  receiver.Release();
  EXPECT_EQ(receiver.demodulator().delayRows(), 0);
  EXPECT_FALSE(receiver.HoldsStorage());
  EXPECT_EQ(receiver.decoder.pipe, nullptr);
  EXPECT_NE(receiver.output.data, nullptr);
}

TEST(Mt63Receiver, EveryFailedAllocationReleasesThePreset) {
  Mt63Receiver receiver;
  AllocationCounter counter;
  ASSERT_EQ(receiver.Preset(500, 1, 40), 0);
  const int allocations = counter.count();
  ASSERT_GT(allocations, 10);
  for (int n = 1; n <= allocations; ++n) {
    counter.FailAt(n);
    ASSERT_EQ(receiver.Preset(500, 1, 40), -1) << n;
    EXPECT_FALSE(receiver.HoldsStorage());
    EXPECT_FALSE(receiver.synchroniser().HoldsStorage());
    EXPECT_FALSE(receiver.demodulator().HoldsStorage());
    EXPECT_EQ(receiver.decoder.decisions, nullptr);
  }
  counter.FailAt(0);
  ASSERT_EQ(receiver.Preset(500, 1, 40), 0);
}

// Feeds low-rate sample counts through the splitter: with ratio R, n R real
// samples give n complex samples.
void FeedDecimated(Mt63Receiver& receiver, int samples) {
  FloatBuffer input;
  const int n = samples * receiver.decimation();
  input.EnsureCapacity(n);
  for (int i = 0; i < n; ++i) input.data[i] = 0.0f;
  input.length = n;
  receiver.Process(input);
}

// The step loop as specified: with clock tracking off, the input goes
// straight into the history and a step runs as soon as its window is there.
TEST(Mt63Receiver, StepAndDataWindowPositions) {
  for (int b : {32, 50}) {
    Mt63Receiver receiver;
    receiver.SetClockTracking(false);
    ASSERT_EQ(receiver.Preset(1000, 0, b), 0);
    FeedDecimated(receiver, 0);
    EXPECT_EQ(receiver.stepPosition(), 0);
    FeedDecimated(receiver, 512);  // 512 is not less than 512: no step
    EXPECT_EQ(receiver.synchroniser().phase(), 0);
    EXPECT_EQ(receiver.stepPosition(), -512);
    FeedDecimated(receiver, 1);  // the first step, on samples 0 .. 511
    EXPECT_EQ(receiver.synchroniser().phase(), 1);
    EXPECT_EQ(receiver.stepPosition(), 50 - 513);
    EXPECT_EQ(receiver.output.length, 0);
    FeedDecimated(receiver, 150);  // steps 2 to 4; the fourth reads data
    EXPECT_EQ(receiver.synchroniser().phase(), 0);
    EXPECT_EQ(receiver.output.length, 1);
    EXPECT_EQ(receiver.output.data[0], 0);
    // The first data window starts at 150 - 200 b, counted from the start of
    // that block's first sample at 513.
    EXPECT_EQ(receiver.lastDataPosition(), 150 - 200 * b - 663);
    FeedDecimated(receiver, 2000);  // ten more symbols in one call
    EXPECT_EQ(receiver.output.length, 10);
  }
}

TEST(Mt63Receiver, SilenceNeverLocks) {
  Mt63Receiver receiver;
  ASSERT_EQ(receiver.Preset(1000, 0, 32), 0);
  const std::vector<float> silence(8000 * 20, 0.0f);
  const std::string text = ReceiveAll(receiver, silence, 4000);
  // 40000 low-rate samples hold steps k = 0 .. 789 (50 k + 512 < 40000);
  // every fourth from the fourth on reads data: 197 characters.
  ASSERT_EQ(text.size(), 197u);
  for (char c : text) ASSERT_EQ(c, 0);
  EXPECT_FALSE(receiver.synchroniser().locked());
  EXPECT_EQ(receiver.synchroniser().magnitude(), 0.0f);
  EXPECT_EQ(receiver.synchroniser().timing(), 0.0f);
  EXPECT_EQ(receiver.synchroniser().dataPhase(), 0);
  EXPECT_EQ(receiver.synchroniser().frequencyBins(), 0.0f);
  EXPECT_EQ(receiver.SignalToNoise(), 0.0f);
  EXPECT_EQ(receiver.Confidence(), 0.0f);
}

TEST(Mt63Receiver, QualityGetters) {
  Mt63Receiver receiver;
  ASSERT_EQ(receiver.Preset(1000, 0, 32), 0);
  // {syncMagnitude, Confidence}
  const float cases[][2] = {{0.4f, 0.4f},
                            {1.7f, 1.0f},
                            {1.0f, 1.0f},
                            {0.0f, 0.0f},
                            {std::numeric_limits<float>::quiet_NaN(), 1.0f}};
  for (const auto& c : cases) {
    receiver.synchroniser().OverrideMagnitude(c[0]);
    EXPECT_EQ(receiver.Confidence(), c[1]);
  }
  receiver.decoder.signalToNoise = 150.0f;
  EXPECT_EQ(receiver.SignalToNoise(), 150.0f);
}

// One window pair of a complex tone in bin `bin` + `fraction`, at sample
// offset `time` of a continuous tone.
void WriteTone(std::vector<Complex>& window, double bin, long time, double sign) {
  window.resize(612);
  for (int i = 0; i < 612; ++i) {
    const double angle = 2.0 * kPi * bin * static_cast<double>(time + i) / 512.0;
    window[i] = Complex{static_cast<float>(sign * std::cos(angle)),
                        static_cast<float>(sign * std::sin(angle))};
  }
}

TEST(Mt63Demodulator, ToneSoftBits) {
  struct Case {
    int position;     // carrier position 0 .. 79
    double fraction;  // tone offset from the bin centre, in bins
    float offset;     // frequency offset handed to the demodulator
    bool flip;        // half a turn at every symbol
    double expected;  // settled soft bit
    double tolerance;
  };
  // cos(2 pi 0.3 200 / 512): the inter-symbol turn that an uncorrected 0.3-bin
  // offset leaves on the product.
  const double uncorrected = std::cos(2.0 * kPi * 0.3 * 200.0 / 512.0);
  const Case cases[] = {
      {20, 0.0, 0.0f, false, 1.0, 1e-4}, {21, 0.0, 0.0f, true, -1.0, 1e-4},
      {8, 0.3, 0.3f, false, 1.0, 1e-3},  {9, 0.3, 0.0f, false, uncorrected, 0.02},
      {79, 0.0, 0.0f, false, 1.0, 1e-4},
  };
  std::vector<Complex> window;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    Mt63Demodulator demodulator;
    const int b = 8;
    ASSERT_EQ(demodulator.Preset(128, 64, 8, b), 0);
    ASSERT_EQ(demodulator.positions(), 80);
    const double bin = demodulator.firstBin() + 4 * c.position + c.fraction;
    // Odd positions are read from the second window, 100 samples later.
    for (int n = 0; n < 40 * b; ++n) {
      const double sign = (c.flip && n % 2 == 1) ? -1.0 : 1.0;
      WriteTone(window, bin, 200L * n, sign);
      demodulator.Process(window.data(), window.data() + 100, c.offset, n == 0 ? 150 : 200);
      ASSERT_LE(demodulator.softBits()[c.position], 1.0f);
      ASSERT_GE(demodulator.softBits()[c.position], -1.0f);
    }
    EXPECT_NEAR(demodulator.softBits()[c.position], c.expected, c.tolerance);
  }
}

TEST(Mt63Demodulator, TimingChangeAndDelay) {
  Mt63Demodulator demodulator;
  const int b = 32;
  ASSERT_EQ(demodulator.Preset(64, 64, 8, b), 0);
  const int position = 30;
  const double bin = demodulator.firstBin() + 4 * position;
  std::vector<Complex> window;
  long time = 0;
  for (int n = 0; n < 40; ++n) {
    // One call with a timing change of 150 samples instead of 200.
    const int distance = n == 20 ? 150 : 200;
    time += distance;
    WriteTone(window, bin, time, 1.0);
    demodulator.Process(window.data(), window.data() + 100, 0.0f, n == 0 ? 150 : distance);
    // The delay line holds 16 rows: the first products (zero, no previous
    // symbol) come out at call 16, the first real ones at call 17.
    if (n <= 16) {
      ASSERT_EQ(demodulator.softBits()[position], 0.0f) << n;
    } else {
      ASSERT_GT(demodulator.softBits()[position], 0.0f) << n;
    }
    if (n == 20) {
      // The product of the 150-sample step is still on the positive real axis.
      const Complex product = demodulator.NewestProduct(position);
      EXPECT_GT(product.re, 0.0f);
      EXPECT_NEAR(product.im / product.re, 0.0, 1e-4);
    }
  }
  // Zero input: every soft bit 0.
  Mt63Demodulator silent;
  ASSERT_EQ(silent.Preset(256, 64, 8, 32), 0);
  const std::vector<Complex> zeros(612, Complex{0.0f, 0.0f});
  for (int n = 0; n < 20; ++n) silent.Process(zeros.data(), zeros.data() + 100, 0.0f, 200);
  for (int k = 0; k < 80; ++k) EXPECT_EQ(silent.softBits()[k], 0.0f);
}

// Decoding does not depend on how the input is cut, also with blocks far
// larger than the history holds; the text comes out in every mode.
TEST(Mt63Receiver, DecodesTheTransmitterWhateverTheBlockCut) {
  struct Case {
    int bandwidth;
    int longInterleave;
    int b;
  };
  const Case cases[] = {{500, 0, 32}, {1000, 1, 32}, {2000, 0, 64}, {2000, 1, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bandwidth * 10 + c.longInterleave);
    const std::vector<float> audio = TransmitText(c.bandwidth, c.longInterleave, kMessage, 20, 150);
    std::string reference;
    for (int block : {static_cast<int>(audio.size()), 1, 333, 8000}) {
      Mt63Receiver receiver;
      ASSERT_EQ(receiver.Preset(c.bandwidth, c.longInterleave, c.b), 0);
      const std::string text = ReceiveAll(receiver, audio, block);
      if (reference.empty()) {
        reference = text;
        EXPECT_NE(text.find(kMessage), std::string::npos);
        EXPECT_TRUE(receiver.synchroniser().locked());
      } else {
        EXPECT_EQ(text, reference) << "block " << block;
      }
    }
  }
}

// A receiver moved by SetBandShift copies a transmission moved as far up or
// down in audio, at any block cut (the turn back runs on across blocks), and
// follows it at its own offset 0; the same audio at the band's usual place
// is out of its reach, and the moved audio out of an unmoved receiver's.
// Failed allocations with a shift release everything too.
TEST(Mt63Receiver, BandShiftReceivesTheBandWhereItWasMoved) {
  struct Case {
    int bandwidth;
    int longInterleave;
    double shiftHz;
  };
  const Case cases[] = {{500, 0, 1234.0}, {1000, 1, -300.0}, {2000, 0, 437.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bandwidth << " Hz moved " << c.shiftHz << " Hz");
    // Long enough that the decoder reports text well before its end.
    const std::string text3 = kMessage + kMessage + kMessage;
    const std::vector<float> audio = TransmitText(c.bandwidth, c.longInterleave, text3, 20, 150);
    ChannelSettings move;
    move.frequencyShiftHz = c.shiftHz;
    std::vector<float> moved;
    ASSERT_EQ(ApplyChannel(audio, move, &moved), 0);
    std::string reference;
    for (int block : {8000, 333}) {
      Mt63Receiver receiver;
      receiver.SetBandShift(c.shiftHz);
      ASSERT_EQ(receiver.Preset(c.bandwidth, c.longInterleave, 32), 0);
      // Until the last part of the text, while the decoder is reporting it.
      const auto middle = static_cast<std::size_t>((20 + text3.size() - 10) * 800000 /
                                                   static_cast<std::size_t>(c.bandwidth));
      std::string text =
          ReceiveAll(receiver, std::vector<float>(moved.begin(), moved.begin() + middle), block);
      const double offset = receiver.FrequencyOffsetHz();
      text += ReceiveAll(receiver, std::vector<float>(moved.begin() + middle, moved.end()), block);
      if (reference.empty()) {
        reference = text;
        EXPECT_NE(text.find(text3), std::string::npos) << text;
        EXPECT_NEAR(offset, 0.0, c.bandwidth / 640.0);
      } else {
        EXPECT_EQ(text, reference) << "block " << block;
      }
    }
    Mt63Receiver away;
    away.SetBandShift(c.shiftHz);
    ASSERT_EQ(away.Preset(c.bandwidth, c.longInterleave, 32), 0);
    EXPECT_EQ(ReceiveAll(away, audio, 800).find(kMessage), std::string::npos);
    Mt63Receiver unmoved;
    ASSERT_EQ(unmoved.Preset(c.bandwidth, c.longInterleave, 32), 0);
    EXPECT_EQ(ReceiveAll(unmoved, moved, 800).find(kMessage), std::string::npos);
  }
  Mt63Receiver receiver;
  receiver.SetBandShift(300.0);
  AllocationCounter counter;
  ASSERT_EQ(receiver.Preset(1000, 0, 32), 0);
  const int allocations = counter.count();
  for (int n = 1; n <= allocations; ++n) {
    counter.FailAt(n);
    ASSERT_EQ(receiver.Preset(1000, 0, 32), -1) << n;
    EXPECT_FALSE(receiver.HoldsStorage()) << n;
  }
  counter.FailAt(0);
}

TEST(Mt63Receiver, NoAllocationOnceTheBlockSizeIsKnown) {
  Mt63Receiver receiver;
  ASSERT_EQ(receiver.Preset(1000, 0, 32), 0);
  const std::vector<float> audio = TransmitText(1000, 0, kMessage, 5, 20);
  FloatBuffer block;
  block.EnsureCapacity(800);
  block.length = 800;
  // Warm up until the lock has settled (a timing change can deliver two
  // characters in one call, and the output grows by one byte then).
  const std::size_t warmUp = 800 * 40;
  for (std::size_t start = 0; start < warmUp; start += 800) {
    std::memcpy(block.data, audio.data() + start, 800 * sizeof(float));
    receiver.Process(block);
  }
  AllocationCounter counter;
  for (std::size_t start = warmUp; start + 800 <= audio.size(); start += 800) {
    std::memcpy(block.data, audio.data() + start, 800 * sizeof(float));
    receiver.Process(block);
  }
  EXPECT_EQ(counter.count(), 0);
}
}  // namespace

namespace {
// The iterative detector works inside the delays the one-symbol receiver
// already has: on a clean signal both detectors give the message, and at
// the same character position, so at the same symbol.
TEST(Mt63Receiver, BothDetectorsDecodeWithTheSameDelay) {
  struct Case {
    int bandwidth;
    int longInterleave;
    int b;
  };
  const Case cases[] = {{500, 0, 32}, {1000, 0, 32}, {1000, 1, 48}, {2000, 1, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bandwidth * 10 + c.longInterleave);
    const std::vector<float> audio = TransmitText(c.bandwidth, c.longInterleave, kMessage, 20, 150);
    std::size_t found[2] = {std::string::npos, std::string::npos};
    for (int detector : {Mt63Receiver::kClassicDetector, Mt63Receiver::kIterativeDetector}) {
      Mt63Receiver receiver;
      ASSERT_EQ(receiver.Preset(c.bandwidth, c.longInterleave, c.b, detector), 0);
      EXPECT_EQ(receiver.detectorMode(), detector);
      found[detector] = ReceiveAll(receiver, audio, 800).find(kMessage);
      EXPECT_NE(found[detector], std::string::npos) << "detector " << detector;
    }
    EXPECT_EQ(found[0], found[1]);
  }
  // Any other value reads as the iterative detector.
  Mt63Receiver receiver;
  ASSERT_EQ(receiver.Preset(1000, 0, 32, 7), 0);
  EXPECT_EQ(receiver.detectorMode(), Mt63Receiver::kIterativeDetector);
}
}  // namespace
