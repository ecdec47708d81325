#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mt63/mt63_receiver.h"
#include "tests/mt63/receiver_test_signal.h"
#include "tools/channel_simulator.h"

// Idle symbols after the flush: the receiver holds the interleave depth and
// twice the integration length.
constexpr int kReleaseSymbols = 64 + 2 * 32 + 8;

// `text` sent in one mode after 1 s of silence, passed through white noise
// at `snrDb` in 2500 Hz (against the signal's own power, with channel seed
// `seed`) and received in 160-sample blocks: every character the receiver
// produced goes to `got`. The transmitter's random fill is drawn from
// `seed` too, so a reception is the same whatever ran before it in the
// process. 0, or -1 when a set-up fails.
inline int ReceiveThroughNoise(int bandwidth, int longInterleave, const std::string& text,
                               double snrDb, std::uint64_t seed, std::string* got) {
  std::srand(static_cast<unsigned>(seed));
  const std::vector<float> sent = TransmitText(bandwidth, longInterleave, text, 0, kReleaseSymbols);
  std::vector<float> audio(8000, 0.0f);
  audio.insert(audio.end(), sent.begin(), sent.end());
  ChannelSettings channel;
  channel.addNoise = true;
  channel.snrDb = snrDb;
  channel.signalPower = MeanSquare(sent);
  channel.seed = seed;
  std::vector<float> received;
  if (sent.empty() || ApplyChannel(audio, channel, &received) != 0) return -1;
  Mt63Receiver receiver;
  if (receiver.Preset(bandwidth, longInterleave, 32) != 0) return -1;
  *got = ReceiveAll(receiver, received, 160);
  return 0;
}
