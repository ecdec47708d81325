#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/module/loaded_module_test.h"
#include "tests/module/loopback_support.h"
#include "tests/module/profile_test_support.h"
#include "tools/channel_simulator.h"

namespace {

// Loads the module against a profile file of its own (none there: the
// defaults, filter after transmit off).
class Loopback : public LoadedModuleTest {
 protected:
};

struct EndCase {
  int bandwidth;
  int interleave;
  int integration;
};

// The last characters of a message sent at once and ended at HasKQData = 0
// all come out, in every mode and for integration lengths 32 to 64, with
// only a few characters after them.
TEST_F(Loopback, EndOfMessage) {
  const std::string message = "end of message test: the last word is LAST";
  const EndCase cases[] = {
      {500, 0, 32},  {500, 1, 32},  {1000, 0, 32}, {1000, 1, 32}, {2000, 0, 32},
      {2000, 1, 32}, {500, 0, 64},  {500, 1, 64},  {1000, 0, 64}, {1000, 1, 64},
      {2000, 0, 64}, {2000, 1, 64}, {1000, 0, 48}, {2000, 1, 40},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.bandwidth) + (c.interleave ? " long b " : " short b ") +
                 std::to_string(c.integration));
    ASSERT_TRUE(InitMode(c.bandwidth, c.interleave, c.integration, 8000.0, 1.0));
    const std::vector<std::int16_t> audio = SendThroughExports(message);
    const std::string text = ReceiveThroughExports(audio, 800);
    const std::size_t start = text.find("end of");
    std::size_t passed = 0;
    while (start != std::string::npos && passed < message.size() && start + passed < text.size() &&
           text[start + passed] == message[passed]) {
      ++passed;
    }
    const long trailing =
        start == std::string::npos ? -1 : static_cast<long>(text.size() - start - passed);
    std::printf("mode %d %s b %d: %zu of %zu characters, %ld after it\n", c.bandwidth,
                c.interleave ? "long" : "short", c.integration, passed, message.size(), trailing);
    EXPECT_EQ(passed, message.size());
    // The flush (48 or 96 characters of code 0) ends the tail and is not
    // passed; what follows it is a few characters at most.
    EXPECT_GE(trailing, 0);
    EXPECT_LT(trailing, 16);
  }
}

const std::string kParagraph =
    "MT63 spreads each character over 64 carriers and many symbols, so that a burst of "
    "noise or a deep fade takes only a small part of every word. The receiver has to find "
    "the timing and the frequency of the signal on its own, decode the interleaved code "
    "words and decide by its squelch which characters are worth showing. This paragraph "
    "is sent through noise to see how many of its characters come out right.";

struct LinkCase {
  int bandwidth;
  int interleave;
  double rate;
  double correction;
  int block;  // host samples per DecodeKQDataA call
};

// Sends `text` and receives it again through the exports at one host rate and
// correction (both ends of the link use the same sound card).
std::string RunLoopback(const LinkCase& c, const std::string& text) {
  if (!InitMode(c.bandwidth, c.interleave, 32, c.rate, c.correction)) return "(init failed)";
  const std::vector<std::int16_t> audio = SendThroughExports(text);
  return ReceiveThroughExports(audio, c.block);
}

// Every bandwidth, both interleaves, host rates 8000 (correction 1.0 and
// 1.0075), 11025, 44100 and 48000, blocks from one sample to a whole second;
// not the full cross product, but every value of every dimension.
TEST_F(Loopback, TextComesOutWhole) {
  const std::string message = "CQ CQ de KQ: loopback 0123456789 through the exports.";
  // {bandwidth, interleave, host rate, correction, block}
  const LinkCase cases[] = {
      {500, 0, 8000.0, 1.0, 1},         {500, 1, 11025.0, 1.0075, 441},
      {500, 0, 44100.0, 1.0075, 7},     {1000, 0, 8000.0, 1.0075, 800},
      {1000, 1, 44100.0, 1.0, 44100},   {1000, 0, 48000.0, 1.0075, 960},
      {1000, 1, 8000.0, 1.0, 8000},     {2000, 0, 48000.0, 1.0, 48000},
      {2000, 1, 8000.0, 1.0, 1},        {2000, 0, 11025.0, 1.0, 11025},
      {2000, 1, 48000.0, 1.0075, 4096},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.bandwidth) + (c.interleave ? " long " : " short ") +
                 std::to_string(c.rate) + " x " + std::to_string(c.correction) + " block " +
                 std::to_string(c.block));
    const std::string text = RunLoopback(c, message);
    EXPECT_NE(text.find(message), std::string::npos) << text;
  }
}

struct ChannelRun {
  std::string text;
  double snrDb;
};

// Sends `text` at 8000 samples per second, passes it through the channel and
// receives it with correction `rxCorrection`.
std::string RunThroughChannel(int bandwidth, const std::string& text, ChannelSettings channel,
                              double rxCorrection) {
  if (!InitMode(bandwidth, 0, 32, 8000.0, 1.0)) return "(init failed)";
  const std::vector<float> clean = ToFloats(SendThroughExports(text));
  std::printf("channel seed %llu, SNR %.1f dB in 2500 Hz, shift %.2f Hz, clock %+.0f ppm\n",
              static_cast<unsigned long long>(channel.seed),
              channel.addNoise ? channel.snrDb : 99.0, channel.frequencyShiftHz,
              channel.clockOffsetPpm);
  std::vector<float> received;
  if (ApplyChannel(clean, channel, &received) != 0) return "(channel refused)";
  // Keep the noisy audio inside the 16-bit range: the receiver does not care
  // about the level, clipping would add distortion the test is not about.
  float peak = 0.0f;
  for (float v : received) peak = std::max(peak, std::fabs(v));
  if (peak > 0.9f) {
    for (float& v : received) v *= 0.9f / peak;
  }
  if (!InitMode(bandwidth, 0, 32, 8000.0, rxCorrection)) return "(init failed)";
  return ReceiveThroughExports(ToPcm16(received), 800);
}

// A paragraph of text in the 1000 Hz mode through white noise at a stated SNR
// in 2500 Hz, and through the moderate fading preset (two paths 1 ms apart,
// 0.5 Hz spread). Thresholds: with every character passing, -6 dB white noise
// and -3 dB moderate fading lose at most 1 % of the characters; with the
// default squelch (SNR 9.5, confidence 0.2), 0 dB white noise at most 2 %
// (the squelch opens a little after the first words).
TEST_F(Loopback, ParagraphThroughTheChannel) {
  struct ChannelCase {
    double snrDb;
    const char* fading;  // preset name, or null
    bool everyCharacter;
    double maxErrorRate;
    std::uint64_t seed;
  };
  const ChannelCase cases[] = {{-6.0, nullptr, true, 0.01, 6006},
                               {0.0, nullptr, false, 0.02, 1000},
                               {-3.0, "moderate", true, 0.01, 3003}};
  for (const ChannelCase& c : cases) {
    ChannelSettings channel;
    channel.sampleRate = 8000.0;
    channel.addNoise = true;
    channel.snrDb = c.snrDb;
    channel.seed = c.seed;
    if (c.fading != nullptr) {
      channel.fading = true;
      ASSERT_TRUE(FindFadingPreset(c.fading, &channel.fadingProfile));
    }
    Settings().snrThreshold = c.everyCharacter ? 0.0f : 9.5f;
    Settings().confidenceThreshold = c.everyCharacter ? 0.0f : 0.2f;
    const std::string text = RunThroughChannel(1000, kParagraph, channel, 1.0);
    const int edits = MessageEdits(kParagraph, text);
    const double rate = static_cast<double>(edits) / kParagraph.size();
    std::printf("SNR %.1f dB%s%s, %s: %d edits in %zu characters (%.2f %%)\n", c.snrDb,
                c.fading != nullptr ? ", fading " : "", c.fading != nullptr ? c.fading : "",
                c.everyCharacter ? "every character" : "default squelch", edits, kParagraph.size(),
                100.0 * rate);
    EXPECT_LE(rate, c.maxErrorRate) << text;
  }
}

// Offsets of three carrier spacings either way in every bandwidth, and a
// receiving sound card 0.5 % fast with the correction set to match.
TEST_F(Loopback, FrequencyOffsetAndClockError) {
  const std::string message = "frequency and clock test 0123456789";
  struct OffsetCase {
    int bandwidth;
    double spacings;
    double clockPpm;
  };
  const OffsetCase cases[] = {{500, 3.0, 0.0},     {500, -3.0, 0.0},   {1000, 3.0, 0.0},
                              {1000, -3.0, 0.0},   {2000, 3.0, 0.0},   {2000, -3.0, 0.0},
                              {1000, 0.0, 5000.0}, {2000, 1.0, 5000.0}};
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.bandwidth) + " shift " + std::to_string(c.spacings) + " clock " +
                 std::to_string(c.clockPpm));
    ChannelSettings channel;
    channel.sampleRate = 8000.0;
    channel.frequencyShiftHz = c.spacings * c.bandwidth / 64.0;
    channel.clockOffsetPpm = c.clockPpm;
    const std::string text =
        RunThroughChannel(c.bandwidth, message, channel, 1.0 + c.clockPpm * 1e-6);
    EXPECT_NE(text.find(message), std::string::npos) << text;
  }
}
}  // namespace
