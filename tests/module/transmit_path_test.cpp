#include "module/transmit_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "KQ_MT63.h"
#include "module/modem_setup.h"
#include "module/module_frame.h"
#include "mt63/mt63_receiver.h"
#include "mt63/mt63_transmitter.h"
#include "tests/module/loaded_module_test.h"
#include "tests/module/profile_test_support.h"
#include "tests/mt63/transmit_power_density.h"
#include "tests/support/allocation_counter.h"

namespace {

constexpr int16_t kGarbage = 0x5A5A;

TEST(FloatsToPcm16, ScalesClipsAndRoundsHalvesUp) {
  // {modem sample, 16-bit result} with the module's scale of 32768.
  const struct {
    float x;
    int16_t expected;
  } cases[] = {
      {1.0f, 32767},
      {-1.0f, -32767},
      {2.0f, 32767},
      {-2.0f, -32767},
      {0.5f / 32768, 1},
      {-0.5f / 32768, 0},
      {1.5f / 32768, 2},
      {2.5f / 32768, 3},
      {-2.5f / 32768, -2},
      {0.0f, 0},
      {32766.4f / 32768, 32766},
      {-32766.6f / 32768, -32767},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    int16_t out = kGarbage;
    FloatsToPcm16(&c.x, &out, 1, kPcm16Scale);
    EXPECT_EQ(out, c.expected) << "x = " << c.x;
  }
  const float one = 1.0f;
  int16_t untouched = kGarbage;
  FloatsToPcm16(&one, &untouched, 0, kPcm16Scale);
  EXPECT_EQ(untouched, kGarbage);
}

// Loads the module against a profile file of its own (none there: the
// defaults) and sets the mode up through the exports.
class TransmitPath : public LoadedModuleTest {
 protected:
  static ModeSettings& Settings() { return Module().settings; }

  // Presets the module with the generator at `seed`, so that a transmitter
  // of the test's own, preset from the same state, sends the same signal.
  static void Init(int bandwidth, int interleave, double rate, double correction,
                   unsigned seed = 99) {
    Settings().bandwidth = bandwidth;
    Settings().interleave = interleave;
    Settings().correctionFactor = correction;
    std::srand(seed);
    ASSERT_EQ(InitKQMode(rate), 1);
  }

  static std::vector<int16_t> Twiddle(int capacity, int* result) {
    std::vector<int16_t> out(capacity + 1, kGarbage);
    *result = GetKQTwiddle(out.data(), capacity);
    EXPECT_EQ(out[capacity], kGarbage) << "written past the capacity";
    out.pop_back();
    return out;
  }
};

// The steps a host's calls must amount to, replayed on a separate
// transmitter: 'c' a character step (code follows), 'i' an idle step.
struct Step {
  char kind;
  int code;
};

std::vector<int16_t> Replay(int bandwidth, int interleave, const std::vector<Step>& steps,
                            unsigned seed = 99) {
  Mt63Transmitter tx;
  std::srand(seed);
  EXPECT_EQ(tx.Preset(bandwidth, interleave), 0);
  std::vector<int16_t> audio;
  for (const Step& step : steps) {
    if (step.kind == 'c') {
      tx.SendChar(step.code);
    } else {
      tx.SendIdle();
    }
    std::vector<int16_t> block(tx.output().length);
    FloatsToPcm16(tx.output().data, block.data(), tx.output().length, kPcm16Scale);
    audio.insert(audio.end(), block.begin(), block.end());
  }
  return audio;
}

// Conversion off (8000 Hz, correction 1.0), room for exactly one block per
// call: a text is followed by depth + depth / 2 flush steps of character 0,
// one per call, HasKQData turning 0 with the call that sends the last, and
// idle steps after that.
TEST_F(TransmitPath, FlushFollowsTheTextForOneAndAHalfDepths) {
  // {interleave, flush steps}
  const struct {
    int interleave;
    int flushSteps;
  } cases[] = {{0, 48}, {1, 96}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flushSteps);
    Init(1000, c.interleave, 8000.0, 1.0);
    EXPECT_EQ(Module().session.transmitConversionOn(), 0);
    EXPECT_EQ(HasKQData(), 0);
    std::vector<int16_t> audio(800, kGarbage);
    ASSERT_EQ(EncodeKQDataA(audio.data(), 800, "A", 1), 800);
    EXPECT_EQ(HasKQData(), 1);
    for (int call = 1; call <= c.flushSteps + 1; ++call) {
      EXPECT_EQ(HasKQData(), call <= c.flushSteps ? 1 : 0) << "before call " << call;
      int result = 0;
      const std::vector<int16_t> block = Twiddle(800, &result);
      ASSERT_EQ(result, 800) << "call " << call;
      audio.insert(audio.end(), block.begin(), block.end());
      EXPECT_EQ(HasKQData(), call < c.flushSteps ? 1 : 0) << "after call " << call;
    }
    std::vector<Step> steps = {{'c', 'A'}};
    for (int s = 0; s < c.flushSteps; ++s) steps.push_back({'c', 0});
    steps.push_back({'i', 0});
    EXPECT_TRUE(Replay(1000, c.interleave, steps) == audio) << "steps differ from the replay";
  }
}

// A call with more room runs the flush to its end and adds no idle block.
TEST_F(TransmitPath, LastFlushStepEndsTheCallWithoutIdleBlock) {
  Init(2000, 0, 8000.0, 1.0);
  std::vector<int16_t> audio(400);
  ASSERT_EQ(EncodeKQDataA(audio.data(), 400, "Z", 1), 400);
  int result = 0;
  Twiddle(400 * 40 + 1, &result);  // 40 of the 48 flush steps
  EXPECT_EQ(result, 400 * 40);
  EXPECT_EQ(HasKQData(), 1);
  const std::vector<int16_t> rest = Twiddle(400 * 20, &result);
  EXPECT_EQ(result, 400 * 8);
  EXPECT_EQ(HasKQData(), 0);
  for (int n = result; n < 400 * 20; ++n) ASSERT_EQ(rest[n], 0) << n;
}

// Idle steps: the next one starts only while the samples written plus the
// last block's size stay below the capacity, and at most 20 per call.
TEST_F(TransmitPath, IdleStepsFillTheRoomBlockByBlock) {
  // {capacity, samples returned}, 800-sample blocks
  const struct {
    int capacity;
    int returned;
  } cases[] = {{0, 0},       {1, 1},       {799, 799},   {800, 800},     {1600, 800},
               {1601, 1600}, {2401, 2400}, {3000, 2400}, {16001, 16000}, {40000, 16000}};
  Init(1000, 0, 8000.0, 1.0);
  for (const auto& c : cases) {
    int result = -1;
    const std::vector<int16_t> out = Twiddle(c.capacity, &result);
    EXPECT_EQ(result, c.returned) << "capacity " << c.capacity;
    int nonZero = 0;
    for (int n = 0; n < c.returned; ++n) nonZero += out[n] != 0;
    if (c.returned >= 100) {
      EXPECT_GT(nonZero, c.returned / 2) << "capacity " << c.capacity;
    }
    for (int n = c.returned; n < c.capacity; ++n) {
      ASSERT_EQ(out[n], 0) << "capacity " << c.capacity << " sample " << n;
    }
  }
  EXPECT_EQ(HasKQData(), 0);
}

// Room for less than one block: the first byte's block is cut, the rest of it
// and the other bytes are dropped, and the flush starts from there.
TEST_F(TransmitPath, CapacityBelowOneBlockSendsOnlyTheFirstByte) {
  Init(500, 1, 8000.0, 1.0);
  std::vector<int16_t> audio(300, kGarbage);
  ASSERT_EQ(EncodeKQDataA(audio.data(), 300, "ABC", 3), 300);
  int result = 0;
  const std::vector<int16_t> flush = Twiddle(1600, &result);
  ASSERT_EQ(result, 1600);
  const std::vector<int16_t> expected = Replay(500, 1, {{'c', 'A'}, {'c', 0}});
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), expected.begin()));
  EXPECT_TRUE(std::equal(flush.begin(), flush.end(), expected.begin() + 1600));
}

TEST_F(TransmitPath, EmptyTextOrNoRoomStillArmsTheFlush) {
  Init(1000, 1, 8000.0, 1.0);
  int16_t sample = kGarbage;
  EXPECT_EQ(EncodeKQDataA(&sample, 1, "", 0), 0);
  EXPECT_EQ(HasKQData(), 1);
  EXPECT_EQ(Module().session.flushCounter(), 96);
  Init(1000, 0, 8000.0, 1.0);
  EXPECT_EQ(HasKQData(), 0);
  EXPECT_EQ(EncodeKQDataA(&sample, 0, "text", 4), 0);
  EXPECT_EQ(HasKQData(), 1);
  EXPECT_EQ(Module().session.flushCounter(), 48);
  EXPECT_EQ(sample, kGarbage);
}

// Before InitKQMode the transmitter makes no audio: GetKQTwiddle returns 0
// and still clears the whole buffer.
TEST_F(TransmitPath, ZeroFillAlsoWhenNothingIsSent) {
  int result = -1;
  const std::vector<int16_t> out = Twiddle(500, &result);
  EXPECT_EQ(result, 0);
  for (int n = 0; n < 500; ++n) ASSERT_EQ(out[n], 0) << n;
}

// Symbol rate at the host's rate: with the correction, the host's samples
// stretch by it (the sound card runs that much faster).
TEST_F(TransmitPath, SymbolsLastTheirTimeAtEveryHostRate) {
  // {bandwidth, host rate, correction}
  const struct {
    int bandwidth;
    double rate;
    double correction;
  } cases[] = {{500, 8000, 1.0075},
               {1000, 11025, 1.0},
               {2000, 44100, 1.0},
               {1000, 48000, 0.995},
               {2000, 8000, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bandwidth << " Hz at " << c.rate);
    Init(c.bandwidth, 0, c.rate, c.correction);
    const double symbolRate = c.bandwidth / 100.0;  // 5, 10 or 20 per second
    const double perSymbol = c.rate * c.correction / symbolRate;
    const int capacity = static_cast<int>(perSymbol) + 8;
    std::vector<int16_t> out(capacity);
    long total = 0;
    const int symbols = 300;
    const std::string text(100, 'e');
    total += EncodeKQDataA(out.data(), capacity, text.data(), 1);
    for (int s = 1; s < symbols; ++s) {
      // One block per call: text, then the flush, then idle steps.
      if (s < 100) {
        total += EncodeKQDataA(out.data(), capacity, text.data() + s, 1);
      } else {
        total += GetKQTwiddle(out.data(), capacity);
      }
    }
    // The converter delays by its 17-sample kernel centre at most.
    EXPECT_NEAR(static_cast<double>(total), symbols * perSymbol, 3.0);
  }
}

// Text, flush and idle steps through the exports, with and without the
// converter: outside 500 - B/8 .. 500 + B + B/8 Hz, up to 4000 Hz (above that
// the host rate's converter images begin), the spectral density stays 70 dB
// down, so no seam appears where one export takes over from the other.
//
// Where the ratio is not a whole number, the converter's blend of kernels
// 1/16 sample apart leaves an error that spreads over the whole band. Linear
// interpolation at spacing h = 1/16 sample errs by at most (2 pi f h)^2 / 8 of
// a tone at f cycles per modem sample, so the highest carrier (500 + B Hz)
// bounds the margin: 70 dB for 500 Hz, 63 dB for 1000 Hz, 54 dB for 2000 Hz.
// A whole ratio (48000) repeats the same blend every 6 samples, and the error
// lands on the images above 4000 Hz.
TEST_F(TransmitPath, SpectrumThroughTheExports) {
  // {host rate, correction, margin limited by the blend}
  const struct {
    double rate;
    double correction;
    bool blendLimited;
  } cases[] = {
      {8000.0, 1.0, false}, {48000.0, 1.0, false}, {8000.0, 1.0075, true}, {44100.0, 1.0075, true}};
  for (const auto& c : cases) {
    for (const int bandwidth : {500, 1000, 2000}) {
      Init(bandwidth, 0, c.rate, c.correction);
      // The sound card plays rate x correction samples per second.
      const double playbackRate = c.rate * c.correction;
      const int perSymbol = static_cast<int>(playbackRate * 100 / bandwidth) + 4;
      std::vector<int16_t> block(perSymbol);
      std::vector<double> audio;
      const int symbols = bandwidth * 10 / 100;  // 10 s
      for (int s = 0; s < symbols; ++s) {
        // Text, then every 40th symbol a character between flush and idle steps.
        const char text = static_cast<char>('a' + s * 7 % 26);
        const int n = (s < symbols / 3 || s % 40 == 0)
                          ? EncodeKQDataA(block.data(), perSymbol, &text, 1)
                          : GetKQTwiddle(block.data(), perSymbol);
        ASSERT_GT(n, perSymbol - 8) << "symbol " << s;
        for (int i = 0; i < n; ++i) audio.push_back(block[i]);
      }
      double required = 70.0;
      if (c.blendLimited) {
        const double x = 2.0 * transmit_spectrum::kPi * (500.0 + bandwidth) / 8000.0 / 16.0;
        required = std::fmin(required, -20.0 * std::log10(x * x / 8.0));
      }
      const std::size_t segment = c.rate == 8000.0 ? 8192 : 32768;
      const auto levels =
          transmit_spectrum::MeasureBand(audio, playbackRate, bandwidth, 4000.0, segment);
      std::printf(
          "%5.0f Hz host x %.4f, %d Hz mode: below %.1f dB down, above %.1f dB down (need %.1f)\n",
          c.rate, c.correction, bandwidth, levels.inBand - levels.worstBelow,
          levels.inBand - levels.worstAbove, required);
      EXPECT_GE(levels.inBand - levels.worstBelow, required) << c.rate << " " << bandwidth;
      EXPECT_GE(levels.inBand - levels.worstAbove, required) << c.rate << " " << bandwidth;
    }
  }
}

TEST_F(TransmitPath, SteadyTransmissionDoesNotAllocate) {
  Init(1000, 0, 44100.0, 1.0075);
  std::vector<int16_t> out(5000);
  EncodeKQDataA(out.data(), 5000, "a", 1);
  GetKQTwiddle(out.data(), 5000);
  AllocationCounter counter;
  for (int s = 0; s < 20; ++s) {
    EncodeKQDataA(out.data(), 5000, "b", 1);
    GetKQTwiddle(out.data(), 5000);
  }
  for (int s = 0; s < 60; ++s) GetKQTwiddle(out.data(), 5000);
  EXPECT_EQ(counter.count(), 0);
}

// ---- InitKQMode ----

TEST_F(TransmitPath, HostRatesBelow6000CountAs8000) {
  // {rate passed, rate stored}
  const struct {
    double rate;
    double stored;
  } cases[] = {{5999.99, 8000.0},
               {0.0, 8000.0},
               {-44100.0, 8000.0},
               {1000.0, 8000.0},
               {6000.0, 6000.0},
               {11025.0, 11025.0},
               {std::numeric_limits<double>::quiet_NaN(), 8000.0}};
  for (const auto& c : cases) {
    EXPECT_EQ(InitKQMode(c.rate), 1) << c.rate;
    EXPECT_EQ(Module().session.sampleRate(), c.stored) << c.rate;
  }
}

// Rates above the ceiling, and corrections that put the converters' rate
// out of bounds, are refused before anything changes: the set-up made before
// stays, converters, flags and all, and a character still comes out at the
// old rate.
TEST_F(TransmitPath, RatesBeyondTheCeilingAreRefusedAndTheOldSetUpStays) {
  // {rate, correction, accepted}
  const struct {
    double rate;
    double correction;
    int accepted;
  } cases[] = {
      {384000.0, 1.0, 1},
      {384000.0, 1.1, 1},
      {384000.5, 1.0, 0},
      {1e9, 1.0, 0},
      {1e10, 1.0, 0},
      {std::numeric_limits<double>::max(), 1.0, 0},
      {std::numeric_limits<double>::infinity(), 1.0, 0},
      {-std::numeric_limits<double>::infinity(), 1.0, 1},  // below 6000: 8000
      {8000.0, 0.5, 0},
      {8000.0, 0.0, 0},
      {8000.0, -1.0, 0},
      {8000.0, std::numeric_limits<double>::quiet_NaN(), 0},
      {6000.0, 0.9, 1},
      {384000.0, 1.2, 0},
  };
  std::vector<int16_t> out(200000);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " x " << c.correction);
    // What a second character gives with nothing between.
    Init(1000, 0, 44100.0, 1.0075);
    EncodeKQDataA(out.data(), 200000, "e", 1);
    const int next = EncodeKQDataA(out.data(), 200000, "e", 1);
    Init(1000, 0, 44100.0, 1.0075);
    EncodeKQDataA(out.data(), 200000, "e", 1);
    const Mt63Session& session = Module().session;
    const int oldReceiveConversion = session.receiveConversionOn();
    const int oldTransmitConversion = session.transmitConversionOn();
    const bool oldFlushPending = session.FlushPending();
    const int oldFlushCounter = session.flushCounter();
    const float receiveStep = session.receiveConverter().step;
    const float transmitStep = session.transmitConverter().step;
    Settings().correctionFactor = c.correction;
    EXPECT_EQ(InitKQMode(c.rate), c.accepted);
    if (c.accepted == 1) continue;
    EXPECT_EQ(session.sampleRate(), 44100.0);
    EXPECT_EQ(session.receiveConversionOn(), oldReceiveConversion);
    EXPECT_EQ(session.transmitConversionOn(), oldTransmitConversion);
    EXPECT_EQ(session.FlushPending(), oldFlushPending);
    EXPECT_EQ(session.flushCounter(), oldFlushCounter);
    EXPECT_EQ(session.receiveConverter().step, receiveStep);
    EXPECT_EQ(session.transmitConverter().step, transmitStep);
    Settings().correctionFactor = 1.0075;
    EXPECT_EQ(EncodeKQDataA(out.data(), 200000, "e", 1), next) << "the old set-up still works";
  }
}

// The correction is the sound card's actual rate over the host's: sent audio
// needs rate x correction samples per second of signal, and captured audio
// carries that many, so both converters work on rate x correction.
TEST_F(TransmitPath, BothConvertersFollowTheCorrectedRate) {
  // {host rate, correction, receive on, transmit on}
  const struct {
    double rate;
    double correction;
    int conversionOn;
  } cases[] = {{8000, 1.0, 0},     {8000, 1.0075, 1}, {8000, 0.9, 1},
               {11025, 1.0075, 1}, {48000, 1.0, 1},   {6000, 1.0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " x " << c.correction);
    Init(1000, 0, c.rate, c.correction);
    EXPECT_EQ(Module().session.receiveConversionOn(), c.conversionOn);
    EXPECT_EQ(Module().session.transmitConversionOn(), c.conversionOn);
    if (c.conversionOn == 0) continue;
    const double actual = c.rate * c.correction;
    // Receive: host samples consumed per modem sample; transmit: the inverse.
    EXPECT_NEAR(Module().session.receiveConverter().step, actual / 8000.0, 1e-6 * actual / 8000.0);
    EXPECT_NEAR(Module().session.transmitConverter().step, 8000.0 / actual, 1e-6 * 8000.0 / actual);
  }
  Init(1000, 0, 11025, 1.0075);
  EXPECT_NEAR(Module().session.receiveConverter().step, 1.38846, 1e-5);
}

// A new set-up starts the converters from silence and clears the flush and
// the receive tail, but leaves the echo counter alone.
TEST_F(TransmitPath, InitRestartsConvertersAndClearsTransmitState) {
  Init(1000, 1, 44100.0, 1.0075);
  std::vector<int16_t> out(5000);
  EncodeKQDataA(out.data(), 5000, "hello", 5);
  // Leave history in the receive converter too, as received audio would.
  FloatBuffer received;
  ASSERT_EQ(received.EnsureCapacity(300), 0);
  received.length = 300;
  for (int n = 0; n < 300; ++n) received.data[n] = 0.25f;
  ASSERT_EQ(Module().session.receiveConverter().ProcessInterpolated(received), 0);
  ASSERT_NE(Module().session.receiveConverter().history[0], 0.0f);
  ASSERT_EQ(HasKQData(), 1);
  Mt63TextGate& gate = Module().session.gate();
  gate.SetClassicState(ClassicGateState{true, 12, 0, false});
  gate.SetEchoCounter(7);
  ASSERT_NE(Module().session.transmitConverter().phase, 0.0f);
  ASSERT_EQ(InitKQMode(22050.0), 1);
  EXPECT_EQ(HasKQData(), 0);
  EXPECT_EQ(Module().session.flushCounter(), 0);
  EXPECT_FALSE(gate.classicState().tailFlag);
  EXPECT_EQ(gate.classicState().tailCounter, 0);
  EXPECT_EQ(gate.echoCounter(), 7);
  for (RateConverter* converter :
       {&Module().session.transmitConverter(), &Module().session.receiveConverter()}) {
    EXPECT_EQ(converter->phase, 0.0f);
    ASSERT_GE(converter->taps, 32);
    for (int k = 0; k < converter->taps; ++k) ASSERT_EQ(converter->history[k], 0.0f) << k;
  }
}

TEST_F(TransmitPath, IntegrationLengthIsLimitedForTheReceiver) {
  // {setting, what the receiver gets}
  const int cases[][2] = {{1, 2},   {0, 2},   {-5, 2},  {2, 2},
                          {48, 48}, {64, 64}, {65, 64}, {1000, 64}};
  for (const auto& c : cases) {
    Settings().integrationLength = c[0];
    EXPECT_EQ(InitKQMode(8000.0), 1) << c[0];
    EXPECT_EQ(Module().session.receiver()->integrationLength(), c[1]) << c[0];
    EXPECT_EQ(Settings().integrationLength, c[0]);
  }
}

TEST_F(TransmitPath, EveryFailedAllocationInSetUpReportsFailure) {
  AllocationCounter counter;
  Settings().bandwidth = 500;
  Settings().interleave = 1;
  counter.Reset();
  ASSERT_EQ(InitKQMode(44100.0), 1);
  const int allocations = counter.count();
  ASSERT_GT(allocations, 0);
  for (int failing = 1; failing <= allocations; ++failing) {
    ModuleUnload();
    ASSERT_EQ(ModuleLoad(), 0);
    Settings().bandwidth = 500;
    Settings().interleave = 1;
    const int failuresBefore = counter.failures();
    counter.FailAt(failing);
    EXPECT_EQ(InitKQMode(44100.0), 0) << "allocation " << failing;
    EXPECT_EQ(counter.failures(), failuresBefore + 1);
    counter.FailAt(0);
    EXPECT_EQ(InitKQMode(44100.0), 1) << "after allocation " << failing;
  }
}

}  // namespace

// Loads with one modem object refused; the fixture of its own since the
// allocation must fail inside ModuleLoad.
class MissingModemObject : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    setenv("KQ_MT63_PROFILE", folder_.File("KQ_MT63").c_str(), 1);
    unsetenv("KQ_MT63_REFUSE_UI_REGISTRATION");
  }
  void TearDown() override { ModuleUnload(); }
  TemporaryFolder folder_;
};

// 0: receiver missing, 1: transmitter missing, 2: both.
TEST_P(MissingModemObject, InitFailsAndTransmitExportsReturnNothing) {
  AllocationCounter counter;
  ASSERT_EQ(ModuleLoad(), 0);
  const int loadAllocations = counter.count();
  ModuleUnload();
  // The two modem objects are the last allocations of a load, receiver first.
  const int which = GetParam();
  if (which == 2) {
    counter.Reset();
    counter.FailAll();
  } else {
    counter.FailAt(loadAllocations - 1 + which);
  }
  ASSERT_EQ(ModuleLoad(), 0);
  counter.Reset();
  const Mt63Session& session = Module().session;
  EXPECT_EQ(session.receiver() == nullptr, which != 1);
  EXPECT_EQ(session.transmitter() == nullptr, which != 0);

  EXPECT_EQ(InitKQMode(44100.0), 0);
  EXPECT_EQ(session.sampleRate(), 8000.0);

  std::vector<int16_t> out(900, kGarbage);
  // A receive call consumes the flag set at load.
  DecodeKQDataA(nullptr, 0, nullptr, 0);
  EXPECT_FALSE(session.justTransmitted());
  const int encoded = EncodeKQDataA(out.data(), 900, "abc", 3);
  EXPECT_TRUE(session.justTransmitted());
  if (which != 0) {
    EXPECT_EQ(encoded, 0);
    EXPECT_EQ(HasKQData(), 0);
    std::fill(out.begin(), out.end(), kGarbage);
    EXPECT_EQ(GetKQTwiddle(out.data(), 900), 0);
    for (int n = 0; n < 900; ++n) ASSERT_EQ(out[n], 0) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(ReceiverTransmitterBoth, MissingModemObject, ::testing::Values(0, 1, 2));
