/*
 * Checks windowed overlap-add as a stream: Preset fixes frame length, hop and window, then
 * successive Process calls add windowed frames to a tail carried over from earlier ones and emit
 * one hop of samples per frame. Overlap wraps one such call, so tests can join the pieces and
 * compare them with the window, a direct sum or another split into calls. The last test covers
 * refused set-ups, failed allocations and steady running without allocations.
 */
#include "dsp/overlap_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "dsp/mt63_tables.h"
#include "tests/support/allocation_counter.h"

namespace {
void Fill(ComplexBuffer& buffer, const std::vector<Complex>& samples) {
  ASSERT_EQ(buffer.EnsureCapacity(int(samples.size())), 0);
  for (std::size_t i = 0; i < samples.size(); ++i) buffer.data[i] = samples[i];
  buffer.length = int(samples.size());
}

std::vector<Complex> Overlap(OverlapWindow& stage, const std::vector<Complex>& frames) {
  ComplexBuffer buffer;
  Fill(buffer, frames);
  EXPECT_EQ(stage.Process(buffer), 0);
  // A copy, because the next call on the stage replaces `output`. The tail stays in the stage, so
  // repeated calls on one stage continue a single stream.
  return std::vector<Complex>(stage.output.data, stage.output.data + stage.output.length);
}
}  // namespace

TEST(OverlapWindow, OneFrameOfOnesComesOutAsTheShapeHopByHop) {
  OverlapWindow stage;
  ASSERT_EQ(stage.Preset(512, 100, SymbolShape), 0);
  std::vector<Complex> ones(512, Complex{1.0f, -2.0f});
  std::vector<Complex> zeros(512, Complex{0.0f, 0.0f});
  std::vector<Complex> out = Overlap(stage, ones);
  // Feeding silence pushes out the rest of the frame: 512 samples at 100 per call take six calls,
  // the first included, and the seventh shows that nothing remains.
  for (int frame = 1; frame < 7; ++frame) {
    const std::vector<Complex> more = Overlap(stage, zeros);
    ASSERT_EQ(more.size(), 100u);
    out.insert(out.end(), more.begin(), more.end());
  }
  ASSERT_EQ(out.size(), 700u);
  for (int n = 0; n < 700; ++n) {
    // shape[0..511], then 188 zeros: the frame is spent after six hops.
    const float expected = n < 512 ? SymbolShape[n] : 0.0f;
    EXPECT_EQ(out[n].re, expected) << n;
    EXPECT_EQ(out[n].im, -2.0f * expected) << n;
  }
}

// Each output sample is the sum of the windowed frames covering it: frame k
// contributes sample j at position kH + j. Checked against that sum in double.
TEST(OverlapWindow, MatchesTheDirectOverlapAddSum) {
  const unsigned seed = 8128;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  // {frame length, hop, frames per call}
  const struct {
    int length;
    int hop;
    int framesPerCall;
  } cases[] = {{512, 100, 2}, {512, 100, 1}, {64, 48, 3}, {16, 16, 2}, {10, 3, 1}};
  // Hops of 100 in 512 and 3 in 10 do not divide the frame, 48 in 64 overlaps by 16 samples, less
  // than a hop, and 16 in 16 not at all. The 24 frames split evenly into calls of 1, 2 or 3.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length * 1000 + c.hop);
    std::vector<float> window(c.length);
    for (float& w : window) w = uniform(random);
    const int frames = 24;
    std::vector<Complex> input(frames * c.length);
    for (Complex& x : input) x = Complex{uniform(random), uniform(random)};
    OverlapWindow stage;
    ASSERT_EQ(stage.Preset(c.length, c.hop, window.data()), 0);
    std::vector<Complex> out;
    for (int f = 0; f < frames; f += c.framesPerCall) {
      const int count = std::min(c.framesPerCall, frames - f);
      const std::vector<Complex> part =
          Overlap(stage, std::vector<Complex>(input.begin() + f * c.length,
                                              input.begin() + (f + count) * c.length));
      ASSERT_EQ(int(part.size()), count * c.hop);
      out.insert(out.end(), part.begin(), part.end());
    }
    for (int n = 0; n < int(out.size()); ++n) {
      double re = 0.0, im = 0.0;
      for (int k = 0; k < frames; ++k) {
        // Frame k starts at k x hop, so j is the position inside it. With length 512 and hop 100,
        // n = 550 skips frame 0 (j = 550) and sums frames 1 to 5 at j = 450 down to 50; frame 6
        // has not begun.
        const int j = n - k * c.hop;
        if (j < 0 || j >= c.length) continue;
        re += double(input[k * c.length + j].re) * window[j];
        im += double(input[k * c.length + j].im) * window[j];
      }
      ASSERT_NEAR(out[n].re, re, 1e-5) << n;
      ASSERT_NEAR(out[n].im, im, 1e-5) << n;
    }
  }
}

TEST(OverlapWindow, HopEqualToFrameLengthPassesTheWindowedFrame) {
  OverlapWindow stage;
  ASSERT_EQ(stage.Preset(512, 512, SymbolShape), 0);
  std::vector<Complex> frames(1024);
  for (int i = 0; i < 1024; ++i) frames[i] = Complex{float(i % 7) - 3.0f, 0.5f};
  const std::vector<Complex> out = Overlap(stage, frames);
  ASSERT_EQ(out.size(), 1024u);
  for (int i = 0; i < 1024; ++i) {
    EXPECT_EQ(out[i].re, frames[i].re * SymbolShape[i % 512]) << i;
    EXPECT_EQ(out[i].im, frames[i].im * SymbolShape[i % 512]) << i;
  }
  for (int i = 0; i < 512; ++i) {
    EXPECT_EQ(stage.overlap[i].re, 0.0f);
    EXPECT_EQ(stage.overlap[i].im, 0.0f);
  }
}

TEST(OverlapWindow, TwoFramesInOneCallEqualTwoCallsOfOne) {
  std::vector<Complex> frames(1024);
  for (int i = 0; i < 1024; ++i) frames[i] = Complex{float(i % 13) * 0.1f, float(i % 5) * -0.2f};
  OverlapWindow together;
  OverlapWindow apart;
  ASSERT_EQ(together.Preset(512, 100, SymbolShape), 0);
  ASSERT_EQ(apart.Preset(512, 100, SymbolShape), 0);
  const std::vector<Complex> both = Overlap(together, frames);
  std::vector<Complex> first =
      Overlap(apart, std::vector<Complex>(frames.begin(), frames.begin() + 512));
  const std::vector<Complex> second =
      Overlap(apart, std::vector<Complex>(frames.begin() + 512, frames.end()));
  // Joined, the two calls must match the single one exactly: the tail kept between calls has to
  // equal the one passed between frames inside a call.
  first.insert(first.end(), second.begin(), second.end());
  ASSERT_EQ(both.size(), 200u);
  ASSERT_EQ(first.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(both[i].re, first[i].re) << i;
    EXPECT_EQ(both[i].im, first[i].im) << i;
  }
  // The second frame starts H samples after the first: sample 100 holds
  // frame 0 at 100 plus frame 1 at 0 (where the shape is 0).
  EXPECT_EQ(both[150].re, static_cast<float>(double(frames[150].re) * SymbolShape[150] +
                                             double(frames[512 + 50].re) * SymbolShape[50]));
  EXPECT_EQ(Overlap(together, {}).size(), 0u);
  EXPECT_EQ(together.output.length, 0);
}

TEST(OverlapWindow, RefusesAHopLongerThanTheFrameAndReportsAllocationFailures) {
  OverlapWindow stage;
  ASSERT_EQ(stage.Preset(64, 16, nullptr), 0);
  // A hop of 65 would leave a gap after 64 samples. This refusal keeps the earlier set-up, unlike
  // the failed allocation below, which leaves no tail buffer.
  EXPECT_EQ(stage.Preset(64, 65, nullptr), -1);
  EXPECT_EQ(stage.frameLength, 64);
  EXPECT_EQ(stage.hop, 16);
  EXPECT_NE(stage.overlap, nullptr);
  {
    AllocationCounter counter;
    counter.FailAll();
    EXPECT_EQ(stage.Preset(512, 100, SymbolShape), -1);
    EXPECT_EQ(stage.overlap, nullptr);
  }
  ASSERT_EQ(stage.Preset(512, 100, SymbolShape), 0);
  ComplexBuffer frames;
  Fill(frames, std::vector<Complex>(1024, Complex{1.0f, 1.0f}));
  {
    AllocationCounter counter;
    counter.FailAt(2);  // the second frame's growth
    EXPECT_EQ(stage.Process(frames), -1);
    // The failure hits the second frame, yet the first frame's samples are dropped with the
    // storage, so a caller finds no partial output.
    EXPECT_EQ(stage.output.length, 0);
    EXPECT_EQ(stage.output.capacity, 0);
  }
  ASSERT_EQ(stage.Process(frames), 0);
  // Created after a successful call has regrown the output, so it sees the steady state: ten more
  // calls of the same size must allocate nothing.
  AllocationCounter counter;
  for (int symbol = 0; symbol < 10; ++symbol) ASSERT_EQ(stage.Process(frames), 0);
  EXPECT_EQ(counter.count(), 0);
}
