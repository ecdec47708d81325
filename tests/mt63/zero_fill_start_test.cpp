// A transmission whose interleaver starts full of the code word of character
// 0, as another station's transmitter may leave it after its end-of-text
// flush: a fresh receiver must decode the message whole, just as after the
// usual random start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mt63/mt63_receiver.h"
#include "mt63/mt63_transmitter.h"

namespace {

constexpr int kIntegrationLength = 32;

// The message right after Preset (random fill) or after `zeroSteps` steps of
// code 0 whose audio is not sent, then the flush, then silence long enough
// for the receiver to release every character.
std::vector<float> TransmitFrom(int bandwidth, int longInterleave, int zeroSteps,
                                const std::string& text) {
  Mt63Transmitter transmitter;
  std::vector<float> audio;
  if (transmitter.Preset(bandwidth, longInterleave) != 0) return audio;
  for (int i = 0; i < zeroSteps; ++i) transmitter.SendChar(0);
  const auto take = [&]() {
    const FloatBuffer& out = transmitter.output();
    audio.insert(audio.end(), out.data, out.data + out.length);
  };
  for (char c : text) {
    transmitter.SendChar(static_cast<unsigned char>(c));
    take();
  }
  for (int i = 0; i < transmitter.depth + transmitter.depth / 2; ++i) {
    transmitter.SendChar(0);
    take();
  }
  const int symbolSamples = 200 * transmitter.ratio;
  const int releaseSymbols = transmitter.depth + 2 * kIntegrationLength + 8;
  audio.insert(audio.end(), static_cast<std::size_t>(releaseSymbols * symbolSamples), 0.0f);
  return audio;
}

// Code 0 and other unprintable codes shown as '.', for failure messages.
std::string Printable(const std::string& text) {
  std::string shown;
  for (unsigned char c : text) shown.push_back(c >= 32 && c < 127 ? static_cast<char>(c) : '.');
  return shown;
}

// Every character of the audio, cut in blocks of `block` samples, and the
// synchroniser's frequency estimate when the first character of `message`
// came out.
std::string ReceiveNoting(Mt63Receiver& receiver, const std::vector<float>& audio, int block,
                          char first, float& offsetAtFirst) {
  std::string text;
  FloatBuffer buffer;
  offsetAtFirst = NAN;
  for (std::size_t start = 0; start < audio.size(); start += static_cast<std::size_t>(block)) {
    const std::size_t n = std::min(audio.size() - start, static_cast<std::size_t>(block));
    if (buffer.EnsureCapacity(static_cast<int>(n)) != 0) return text;
    std::memcpy(buffer.data, audio.data() + start, n * sizeof(float));
    buffer.length = static_cast<int>(n);
    receiver.Process(buffer);
    const std::string got(reinterpret_cast<const char*>(receiver.output.data),
                          static_cast<std::size_t>(receiver.output.length));
    if (std::isnan(offsetAtFirst) && got.find(first) != std::string::npos)
      offsetAtFirst = receiver.synchroniser().frequencyBins();
    text += got;
  }
  return text;
}

TEST(ZeroFillStart, DecodesTheWholeMessageInEveryMode) {
  const std::string message = "the module works again";
  struct Mode {
    int bandwidth;
    int longInterleave;
  };
  const Mode modes[] = {{500, 0}, {500, 1}, {1000, 0}, {1000, 1}, {2000, 0}, {2000, 1}};
  for (const Mode& mode : modes) {
    for (const int zeroSteps : {0, 96}) {
      SCOPED_TRACE(std::to_string(mode.bandwidth) +
                   (mode.longInterleave ? " Hz long" : " Hz short") +
                   (zeroSteps ? ", interleaver full of code 0" : ", random fill"));
      const std::vector<float> audio =
          TransmitFrom(mode.bandwidth, mode.longInterleave, zeroSteps, message);
      ASSERT_FALSE(audio.empty());
      Mt63Receiver receiver;
      ASSERT_EQ(receiver.Preset(mode.bandwidth, mode.longInterleave, kIntegrationLength), 0);
      float offset = 0.0f;
      const std::string text = ReceiveNoting(receiver, audio, 1000, message[0], offset);
      const std::size_t at = text.find(message);
      if (at == std::string::npos) {
        ADD_FAILURE() << "message not received whole: " << Printable(text);
        continue;
      }

      // A clean signal at its nominal frequency leaves the synchroniser a
      // whole number of carrier spacings (4 bins) off, of either sign.
      const float spacings = offset / 4.0f;
      EXPECT_NEAR(spacings, std::round(spacings), 0.02f) << "freqOffset " << offset;

      if (zeroSteps != 0) {
        // The symbols sent before the message's characters reached every
        // carrier carry code 0 alone, and are decoded as such: a receive
        // path must not take them for the end-of-text flush.
        ASSERT_GE(at, 8u);
        EXPECT_EQ(text.substr(at - 8, 8), std::string(8, '\0')) << "received: " << Printable(text);
      }
    }
  }
}

}  // namespace
