#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dsp/sample_buffer.h"
#include "mt63/mt63_receiver.h"
#include "tests/reliability/host_session.h"

namespace {

// Whatever came before, a clean transmission that follows must come out
// whole: the receiver's smoothing forgets the past within its integration
// length, so nothing it saw may hold it in a state it cannot leave.
const std::string kMessage = "hostile input is behind us, this line must arrive whole 0123456789";

// Host rate 8000 with the default correction: both converters in use.
constexpr double kHostRate = 8000.0;
constexpr int kBlock = 441;  // an odd block size, as sound cards deliver

const ModeChoice kModes[] = {{500, 0, kHostRate}, {1000, 1, kHostRate}, {2000, 0, kHostRate}};

std::string ModeName(const ModeChoice& mode) {
  return std::to_string(mode.bandwidth) + (mode.interleave ? " Hz long" : " Hz short");
}

// The message, sent cleanly after `before`, decoded with no error at all.
void ExpectCleanMessageAfter(const std::function<void()>& before) {
  before();
  const std::string text = Receive(Transmit(kMessage), kBlock);
  EXPECT_EQ(MessageEdits(kMessage, text), 0) << "received: " << Printable(text);
}

// Host audio of extreme level, `seconds` long at the host rate.
struct LevelCase {
  const char* name;
  std::function<std::int16_t(long n)> sample;
};

std::int16_t Square(long n, long period) { return (n % period) < period / 2 ? 32767 : -32768; }

const LevelCase kLevelCases[] = {
    {"full-scale square wave at 1 kHz", [](long n) { return Square(n, 8); }},
    {"full-scale square wave at 4 kHz", [](long n) { return Square(n, 2); }},
    {"full-scale square wave at 50 Hz", [](long n) { return Square(n, 160); }},
    {"DC at +32767", [](long) { return std::int16_t{32767}; }},
    {"DC at -32768", [](long) { return std::int16_t{-32768}; }},
    {"a single full-scale click in silence",
     [](long n) { return n == 4000 ? std::int16_t{32767} : std::int16_t{0}; }},
    {"full-scale random samples",
     [](long n) { return static_cast<std::int16_t>((n * 1103515245L + 12345L) >> 8); }},
    {"silence", [](long) { return std::int16_t{0}; }},
};

// Extreme levels at the host's input (full-scale square waves, DC, a click,
// clipped noise): afterwards, a clean message decodes without an error, in
// every bandwidth.
TEST(HostileInput, ExtremeLevelsDoNotWedgeTheReceiver) {
  LoadedModule module;
  ASSERT_TRUE(module.loaded());
  for (const ModeChoice& mode : kModes) {
    for (const LevelCase& level : kLevelCases) {
      SCOPED_TRACE(ModeName(mode) + ", after " + level.name);
      ASSERT_TRUE(StartMode(mode));
      ExpectCleanMessageAfter([&] {
        std::vector<std::int16_t> hostile(static_cast<std::size_t>(6 * kHostRate));
        for (std::size_t n = 0; n < hostile.size(); ++n)
          hostile[n] = level.sample(static_cast<long>(n));
        Receive(hostile, kBlock);
      });
    }
  }
}

// Samples that are not numbers, or not finite, reaching the receiver
// itself: a host cannot send them through 16-bit samples, but overflow
// anywhere upstream could. The states they poison must not stay poisoned.
struct NumberCase {
  const char* name;
  float value;
  int burst;  // samples of the value among zeros
};

const NumberCase kNumberCases[] = {
    {"one NaN", std::numeric_limits<float>::quiet_NaN(), 1},
    {"a second of NaN", std::numeric_limits<float>::quiet_NaN(), 8000},
    {"one +inf", std::numeric_limits<float>::infinity(), 1},
    {"a second of -inf", -std::numeric_limits<float>::infinity(), 8000},
    {"a second of 1e30", 1e30f, 8000},
    {"a second of the largest float", std::numeric_limits<float>::max(), 8000},
    {"a second of denormals", std::numeric_limits<float>::denorm_min(), 8000},
};

TEST(HostileInput, NonFiniteSamplesDoNotWedgeTheReceiver) {
  LoadedModule module;
  ASSERT_TRUE(module.loaded());
  FloatBuffer poison;
  ASSERT_EQ(poison.EnsureCapacity(16000), 0);
  for (const ModeChoice& mode : kModes) {
    for (const NumberCase& number : kNumberCases) {
      SCOPED_TRACE(ModeName(mode) + ", after " + number.name);
      ASSERT_TRUE(StartMode(mode));
      ExpectCleanMessageAfter([&] {
        // A clean second first, so that the states are running when hit.
        Receive(std::vector<std::int16_t>(8000, 0), kBlock);
        for (int i = 0; i < 16000; ++i)
          poison.data[i] = (i >= 4000 && i < 4000 + number.burst) ? number.value : 0.0f;
        poison.length = 16000;
        Module().session.receiver()->Process(poison);
      });
    }
  }
}

// The same through the exports: an infinite input gain (set in memory, as
// the setup dialog sets the gain) turns ordinary samples into infinities and
// silence into NaN in the receive converter and the receiver. With the gain
// back to normal, a clean message decodes.
TEST(HostileInput, InfiniteGainThroughTheExportsDoesNotWedgeTheModule) {
  LoadedModule module;
  ASSERT_TRUE(module.loaded());
  for (const ModeChoice& mode : kModes) {
    SCOPED_TRACE(ModeName(mode));
    ASSERT_TRUE(StartMode(mode));
    const float gain = Settings().inputGain;
    ExpectCleanMessageAfter([&] {
      Settings().inputGain = std::numeric_limits<float>::infinity();
      std::vector<std::int16_t> hostile(static_cast<std::size_t>(3 * kHostRate));
      for (std::size_t n = 0; n < hostile.size(); ++n)
        hostile[n] = static_cast<std::int16_t>(n % 7 == 0 ? 1000 : 0);
      Receive(hostile, kBlock);
      Settings().inputGain = gain;
    });
  }
}

}  // namespace
