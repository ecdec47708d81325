#include "module/receive_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/module/loaded_module_test.h"
#include "tests/module/loopback_support.h"
#include "tests/module/profile_test_support.h"
#include "tests/support/allocation_counter.h"

namespace {

TEST(Pcm16ToFloats, ScalesAndFailsEmpty) {
  FloatBuffer buffer;
  const std::int16_t samples[] = {0, 1, -1, 16384, -32768, 32767};
  ASSERT_EQ(Pcm16ToFloats(samples, buffer, 6, 1.0f / 16384.0f), 0);
  ASSERT_EQ(buffer.length, 6);
  const float expected[] = {0.0f, 1.0f / 16384, -1.0f / 16384, 1.0f, -2.0f, 32767.0f / 16384};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(buffer.data[i], expected[i]) << i;
  ASSERT_EQ(Pcm16ToFloats(samples, buffer, 0, 1.0f), 0);
  EXPECT_EQ(buffer.length, 0);

  FloatBuffer fresh;
  AllocationCounter counter;
  counter.FailAll();
  EXPECT_EQ(Pcm16ToFloats(samples, fresh, 6, 1.0f), -1);
  EXPECT_EQ(fresh.capacity, 0);
  EXPECT_EQ(fresh.length, 0);
}

// The module loaded against a profile of its own (defaults), set up at 8000
// samples per second with correction 1.0, so that no converter runs and a
// block of 0 samples leaves the receiver's quality figures as a test sets them.
class ReceivePath : public LoadedModuleTest {
 protected:
  void SetUp() override {
    LoadedModuleTest::SetUp();
    if (HasFatalFailure()) return;
    // These tests are of the classic gate (profile key Squelch=0).
    Settings().squelch = Mt63TextGate::kClassic;
    ASSERT_TRUE(InitMode(1000, 0, 32, 8000.0, 1.0));
    ASSERT_EQ(Module().session.receiveConversionOn(), 0);
  }

  static Mt63Receiver& Receiver() { return *Module().session.receiver(); }
  static Mt63TextGate& TextGate() { return Module().session.gate(); }
  static const ClassicGateState& Tail() { return TextGate().classicState(); }
  static void SetTail(bool flag, int counter) {
    ClassicGateState state = Tail();
    state.tailFlag = flag;
    state.tailCounter = counter;
    TextGate().SetClassicState(state);
  }

  // One call with no samples: only the squelch decision runs.
  static int Gate(float snr, float magnitude) {
    Receiver().decoder.signalToNoise = snr;
    Receiver().synchroniser().OverrideMagnitude(magnitude);
    const std::int16_t none = 0;
    char out[8];
    return DecodeKQDataA(&none, 0, out, 8);
  }
};

TEST_F(ReceivePath, SquelchThresholds) {
  const int tail = SquelchTailLength(32, 32);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float snrThreshold;
    float confidenceThreshold;
    float snr;
    float magnitude;
    bool open;
  };
  // {SNR threshold, confidence threshold, receiver SNR, sync magnitude, open}
  const Case cases[] = {
      {9.5f, 0.2f, 9.5f, 0.4f, true},  // exactly at the SNR threshold
      {9.5f, 0.2f, 9.49f, 0.4f, false},
      {9.5f, 0.2f, 20.0f, 0.2f, true},  // exactly at the confidence threshold
      {9.5f, 0.2f, 20.0f, 0.19f, false},
      {120.0f, 0.2f, 150.0f, 0.4f, false},  // 150 is limited to 99.9
      {99.9f, 0.2f, 150.0f, 0.4f, true},
      {9.5f, 0.2f, nan, 0.4f, false},  // a NaN fails its comparison
      {9.5f, 0.2f, 20.0f, nan, true},  // a NaN magnitude reads as confidence 1.0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.snrThreshold) + " " + std::to_string(c.snr) + " " +
                 std::to_string(c.magnitude));
    Settings().snrThreshold = c.snrThreshold;
    Settings().confidenceThreshold = c.confidenceThreshold;
    SetTail(false, 5);
    EXPECT_EQ(Gate(c.snr, c.magnitude), 0);
    // Open sets the tail flag; closed without it discards, which re-arms
    // the counter for a later null-input call.
    EXPECT_EQ(Tail().tailFlag, c.open);
    EXPECT_EQ(Tail().tailCounter, tail);
  }
  // Closed with the flag set runs the tail; no characters, the counter stays.
  SetTail(true, 5);
  EXPECT_EQ(Gate(1.0f, 0.0f), 0);
  EXPECT_TRUE(Tail().tailFlag);
  EXPECT_EQ(Tail().tailCounter, 5);
}

TEST_F(ReceivePath, InputGainScalesTheSamples) {
  const std::int16_t sample = 16384;
  char out[8];
  // {gain, expected float}: 2.0 gives exactly 1/16384; 0 is taken as 1.0.
  const float cases[][2] = {{2.0f, 1.0f}, {0.0f, 0.5f}, {1.0f, 0.5f}, {0.5f, 0.25f}};
  for (const auto& c : cases) {
    Settings().inputGain = c[0];
    DecodeKQDataA(&sample, 1, out, 8);
    EXPECT_EQ(Module().session.input().length, 1);
    EXPECT_EQ(Module().session.input().data[0], c[1]) << c[0];
    if (c[0] == 0.0f) {
      EXPECT_EQ(Settings().inputGain, 1.0f);
    }
  }
}

// With the filter on, the first D characters after a transmission are held
// back however the blocks come, and the 33rd passes (D = 32).
TEST_F(ReceivePath, EchoSuppressionAfterTransmission) {
  for (bool filter : {true, false}) {
    SCOPED_TRACE(filter);
    ASSERT_TRUE(InitMode(1000, 0, 32, 8000.0, 1.0));
    Settings().filterAfterTransmit = filter;
    Settings().snrThreshold = 0.0f;  // every block open
    Settings().confidenceThreshold = 0.0f;
    const std::vector<std::int16_t> audio =
        SendThroughExports("echo test: the text we sent ourselves");
    EXPECT_TRUE(Module().session.justTransmitted());
    std::string decoded;
    std::string passed;
    std::vector<char> out(64);
    for (std::size_t start = 0; start + 800 <= audio.size(); start += 800) {
      const int got = DecodeKQDataA(audio.data() + start, 800, out.data(), 64);
      decoded.append(reinterpret_cast<const char*>(Receiver().output.data),
                     static_cast<std::size_t>(Receiver().output.length));
      passed.append(out.data(), static_cast<std::size_t>(got));
      if (filter && decoded.size() <= 32) {
        EXPECT_EQ(got, 0) << decoded.size();
      }
    }
    ASSERT_GT(decoded.size(), 40u);
    EXPECT_EQ(passed, filter ? decoded.substr(32) : decoded);
    EXPECT_EQ(TextGate().echoCounter(), 0);
  }
}

TEST_F(ReceivePath, NoRoomForCharacters) {
  Settings().snrThreshold = 0.0f;
  Settings().confidenceThreshold = 0.0f;
  TextGate().SetEchoCounter(7);
  const std::vector<std::int16_t> audio = SendThroughExports("capacity");
  std::vector<char> out(1);
  int delivered = 0;
  for (std::size_t start = 0; start + 8000 <= audio.size(); start += 8000) {
    EXPECT_EQ(DecodeKQDataA(audio.data() + start, 8000, out.data(), 0), 0);
    delivered += Receiver().output.length;
  }
  ASSERT_GT(delivered, 0);
  EXPECT_EQ(TextGate().echoCounter(), 7);  // characters beyond the capacity do not count
  EXPECT_TRUE(Tail().tailFlag);
}

// Null input releases what the receiver holds; right after set-up the first
// null call discards, the second runs the tail (silence holds only code 0,
// which the tail never passes).
TEST_F(ReceivePath, NullInputRelease) {
  char out[64];
  EXPECT_EQ(DecodeKQDataA(nullptr, 0, out, 64), 0);
  EXPECT_EQ(Module().session.input().length, kReleaseBlockLength);
  EXPECT_EQ(Tail().tailCounter, SquelchTailLength(32, 32));
  // Silence decodes as code 0, which the tail never passes: a run of more
  // than D of them (10 symbols per null call in this mode) ends it.
  for (int call = 0; call < 4; ++call) EXPECT_EQ(DecodeKQDataA(nullptr, 0, out, 64), 0);
  EXPECT_EQ(Tail().tailCounter, 0);
  EXPECT_FALSE(Tail().tailFlag);

  // A message received with the squelch shut (threshold above the 99.9
  // limit): null calls after the discarding calls let its end out.
  Settings().snrThreshold = 100.0f;
  const std::string message = "held in the receiver until released";
  const std::vector<std::int16_t> audio = SendThroughExports(message);
  const std::string text = ReceiveThroughExports(audio, 800);
  EXPECT_NE(text.find("until released"), std::string::npos) << text;
}

// Ten minutes of white noise with the default squelch pass nothing.
TEST_F(ReceivePath, NoiseAloneStaysSilent) {
  const unsigned seed = 424242;
  std::printf("noise seed %u\n", seed);
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0.0, 3000.0);
  std::vector<std::int16_t> block(8000);
  char out[256];
  int passed = 0;
  for (int second = 0; second < 600; ++second) {
    for (std::int16_t& s : block)
      s = static_cast<std::int16_t>(
          std::lrint(std::max(-32767.0, std::min(32767.0, normal(random)))));
    passed += DecodeKQDataA(block.data(), 8000, out, 256);
  }
  EXPECT_EQ(passed, 0);
  EXPECT_LT(Receiver().SignalToNoise(), Settings().snrThreshold);
}

// Integration lengths from the dialog outside 2 .. 64 are limited before the
// receiver's preset. The shortest lengths smooth too little to decode (the
// smoothing rings at b = 2), but they must run safely; the longest decodes.
TEST_F(ReceivePath, IntegrationLengthLimits) {
  struct Case {
    int setting;
    int length;  // what the receiver gets
    bool decodes;
  };
  const Case cases[] = {{1, 2, false}, {-5, 2, false}, {100, 64, true}, {64, 64, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    ASSERT_TRUE(InitMode(2000, 0, c.setting, 8000.0, 1.0));
    EXPECT_EQ(Receiver().integrationLength(), c.length);
    const std::string message = "limit " + std::to_string(c.setting);
    const std::string text = ReceiveThroughExports(SendThroughExports(message), 400);
    if (c.decodes) {
      EXPECT_NE(text.find(message), std::string::npos) << text;
    }
  }
}

TEST_F(ReceivePath, NoAllocationOnceTheBlockSizeIsKnown) {
  ASSERT_TRUE(InitMode(2000, 1, 32, 48000.0, 1.0075));
  const std::vector<std::int16_t> audio =
      SendThroughExports("allocation test 0123456789 0123456789");
  char out[256];
  const std::size_t block = 960;
  std::size_t start = 0;
  for (; start + block <= audio.size() / 2; start += block)
    DecodeKQDataA(audio.data() + start, 960, out, 256);
  AllocationCounter counter;
  for (; start + block <= audio.size(); start += block)
    DecodeKQDataA(audio.data() + start, 960, out, 256);
  EXPECT_EQ(counter.count(), 0);
}
}  // namespace
