// The receiver gives the same bits at every vector level: the same signal
// (noise, a frequency shift and a clock error) through the receiver at each
// level the processor supports, every figure compared bit for bit with the
// plain level's; and the synchroniser's steps on windows of extreme values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/vector_dispatch.h"
#include "mt63/mt63_receiver.h"
#include "mt63/mt63_synchroniser.h"
#include "tests/mt63/receiver_test_signal.h"
#include "tools/channel_simulator.h"

namespace {

// Appends the bytes of values, so that runs compare bit for bit.
template <typename T>
void Append(std::vector<unsigned char>& bytes, const T& value) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&value);
  bytes.insert(bytes.end(), p, p + sizeof value);
}

void AppendSynchroniser(std::vector<unsigned char>& bytes, const Mt63Synchroniser& s) {
  Append(bytes, s.phase());
  Append(bytes, s.dataPhase());
  Append(bytes, s.timing());
  Append(bytes, s.frequencyBins());
  Append(bytes, s.magnitude());
  Append(bytes, s.locked());
  Append(bytes, s.clockStep());
  Append(bytes, s.ClockErrorPpm());
  Append(bytes, s.residualClockError());
  Append(bytes, s.clockCoherence());
  Append(bytes, s.occupiedBins());
}

class ReceiverVectorLevels : public testing::Test {
 protected:
  void TearDown() override { SelectVectorLevel(SupportedVectorLevel()); }

  static std::vector<VectorLevel> Levels() {
    std::vector<VectorLevel> levels = {VectorLevel::kPlain};
    if (SupportedVectorLevel() >= VectorLevel::kAvx2) levels.push_back(VectorLevel::kAvx2);
    if (SupportedVectorLevel() >= VectorLevel::kAvx512) levels.push_back(VectorLevel::kAvx512);
    std::printf("vector levels compared: %zu (supported %d)\n", levels.size(),
                static_cast<int>(SupportedVectorLevel()));
    return levels;
  }
};

// Everything the receiver reports, block by block, for one mode and detector.
std::vector<unsigned char> ReceiverRun(int bandwidth, int longInterleave, int detector,
                                       const std::vector<float>& audio, std::string* text) {
  std::vector<unsigned char> bytes;
  Mt63Receiver receiver;
  if (receiver.Preset(bandwidth, longInterleave, 16, detector) != 0) return bytes;
  FloatBuffer block;
  constexpr int kBlock = 173;  // cuts across the synchroniser's steps
  block.EnsureCapacity(kBlock);
  for (std::size_t start = 0; start + kBlock <= audio.size(); start += kBlock) {
    std::memcpy(block.data, audio.data() + start, sizeof(float) * kBlock);
    block.length = kBlock;
    receiver.Process(block);
    for (int i = 0; i < receiver.output.length; ++i) {
      Append(bytes, receiver.output.data[i]);
      Append(bytes, receiver.figures[i].margin);
      Append(bytes, receiver.figures[i].signalToNoise);
      Append(bytes, receiver.figures[i].confidence);
      Append(bytes, receiver.figures[i].locked);
      text->push_back(static_cast<char>(receiver.output.data[i]));
    }
    Append(bytes, receiver.SignalToNoise());
    Append(bytes, receiver.Confidence());
    Append(bytes, receiver.FrequencyOffsetHz());
    AppendSynchroniser(bytes, receiver.synchroniser());
  }
  return bytes;
}

TEST_F(ReceiverVectorLevels, EveryModeAndDetectorGivesThePlainBits) {
  const std::uint64_t seed = 6301;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  const std::string message = "CQ CQ de the vector levels 0123456789";
  for (int bandwidth : {500, 1000, 2000}) {
    for (int longInterleave : {0, 1}) {
      const std::vector<float> clean = TransmitText(bandwidth, longInterleave, message, 8, 80);
      ChannelSettings channel;
      channel.addNoise = true;
      channel.snrDb = 4.0;
      channel.frequencyShiftHz = 3.7;
      channel.clockOffsetPpm = 1500.0;
      channel.seed = seed + static_cast<std::uint64_t>(bandwidth + longInterleave);
      std::vector<float> audio;
      ASSERT_EQ(ApplyChannel(clean, channel, &audio), 0);
      for (int detector : {Mt63Receiver::kClassicDetector, Mt63Receiver::kIterativeDetector}) {
        SCOPED_TRACE(testing::Message()
                     << bandwidth << " Hz long " << longInterleave << " detector " << detector);
        std::vector<std::vector<unsigned char>> runs;
        std::string plainText;
        for (VectorLevel level : Levels()) {
          SelectVectorLevel(level);
          std::string text;
          runs.push_back(ReceiverRun(bandwidth, longInterleave, detector, audio, &text));
          if (runs.size() == 1) plainText = text;
        }
        // The comparison means something only if the signal was received.
        EXPECT_NE(plainText.find(message), std::string::npos) << plainText;
        for (std::size_t l = 1; l < runs.size(); ++l) {
          ASSERT_EQ(runs[l].size(), runs[0].size());
          EXPECT_TRUE(runs[l] == runs[0]) << "level " << l;
        }
      }
    }
  }
}

// Windows with zeros, signed zeros, the smallest and largest floats and NaNs
// among ordinary values: the masked lanes and the divisions on every level.
TEST_F(ReceiverVectorLevels, SynchroniserStepsOnExtremeWindowsGiveThePlainBits) {
  const unsigned seed = 512;
  std::printf("seed %u\n", seed);
  const float extremes[] = {0.0f,
                            -0.0f,
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::min(),
                            1e-30f,
                            1e30f,
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
  for (int firstBin : {256, 128, 64}) {
    SCOPED_TRACE(firstBin);
    std::vector<std::vector<unsigned char>> runs;
    for (VectorLevel level : Levels()) {
      SelectVectorLevel(level);
      std::mt19937 random(seed);
      std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
      std::uniform_int_distribution<int> pick(0, 15);
      Mt63Synchroniser synchroniser;
      ASSERT_EQ(synchroniser.Preset(firstBin, 4, 4000.0), 0);
      std::vector<Complex> window(512);
      std::vector<unsigned char> bytes;
      for (int step = 0; step < 64; ++step) {
        // Ordinary windows at first, so that the smoothed states hold values,
        // then ever more extreme ones, the non-finite ones last.
        const int kinds = step < 16 ? 0 : step < 48 ? 7 : 9;
        for (Complex& z : window) {
          const int k = pick(random);
          z.re = k < kinds ? extremes[k] : uniform(random);
          z.im = pick(random) < kinds ? extremes[pick(random) % (kinds > 0 ? kinds : 1)]
                                      : uniform(random);
        }
        synchroniser.Process(window.data());
        AppendSynchroniser(bytes, synchroniser);
      }
      runs.push_back(bytes);
    }
    for (std::size_t l = 1; l < runs.size(); ++l) EXPECT_TRUE(runs[l] == runs[0]) << "level " << l;
  }
}

}  // namespace
