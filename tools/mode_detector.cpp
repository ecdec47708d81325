/*
 * Finds bandwidth, interleave and position of a signal by trying them out. DetectMode converts the
 * recording to the modem's rate, looks for a band of each width, shifts each one found to 500 Hz
 * and lets Score decode it once per interleave, in parallel threads. The threads share the shifted
 * audio read-only, and the results are compared only after all have been joined.
 */
#include "tools/mode_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "module/modem_setup.h"
#include "mt63/mt63_receiver.h"
#include "tools/audio_shifter.h"
#include "tools/channel_simulator.h"

namespace {

constexpr int kBandwidths[] = {500, 1000, 2000};
constexpr double kModemLowerEdge = 500.0;
constexpr double kLowestEdge = 200.0;
constexpr double kHighestFrequency = 3000.0;
constexpr int kBlock = 800;            // 0.1 s at the modem's rate
constexpr float kFigureLimit = 99.9f;  // as the squelch limits it

struct Candidate {
  int bandwidth = 0;
  int interleave = 0;
  double lowerEdge = -1.0;
  const std::vector<float>* audio = nullptr;  // moved to 500 Hz
  float figure = 0.0f;
};

// Writes nothing but its own candidate's figure, so the threads need no lock. When set-up fails
// the figure stays 0, which cannot win.
void Score(Candidate& candidate, int integrationLength, float leastConfidence) {
  Mt63Receiver receiver;
  if (receiver.Preset(candidate.bandwidth, candidate.interleave, integrationLength) != 0) return;
  const std::vector<float>& audio = *candidate.audio;
  FloatBuffer block;
  if (block.EnsureCapacity(kBlock) != 0) return;
  for (std::size_t start = 0; start < audio.size(); start += kBlock) {
    const std::size_t n = std::min<std::size_t>(kBlock, audio.size() - start);
    std::copy(audio.begin() + static_cast<long>(start),
              audio.begin() + static_cast<long>(start + n), block.data);
    block.length = static_cast<int>(n);
    receiver.Process(block);
    if (receiver.Confidence() >= leastConfidence) {
      candidate.figure =
          std::max(candidate.figure, std::min(receiver.SignalToNoise(), kFigureLimit));
    }
  }
}

}  // namespace

DetectedMode DetectMode(const SoundData& sound, int integrationLength, float leastFigure,
                        float leastConfidence) {
  const std::vector<float> modemRate = ToModemRate(sound);
  // Each bandwidth's band, found in the passband and moved to 500 Hz.
  std::vector<std::vector<float>> moved(3);
  std::vector<Candidate> candidates;
  for (int b = 0; b < 3; ++b) {
    const int bandwidth = kBandwidths[b];
    // The upper limit keeps the whole band below 3000 Hz: a 2000 Hz signal may start at 1000 Hz at
    // most, a 500 Hz one at 2500 Hz.
    const double edge = FindLowerEdge(modemRate, static_cast<int>(kModemSampleRate), bandwidth,
                                      kLowestEdge, kHighestFrequency - bandwidth);
    if (edge < 0.0) continue;
    ChannelSettings shift;
    shift.sampleRate = kModemSampleRate;
    // A band found at 812.5 Hz is shifted by -312.5 Hz.
    shift.frequencyShiftHz = kModemLowerEdge - edge;
    if (ApplyChannel(modemRate, shift, &moved[static_cast<std::size_t>(b)]) != 0) continue;
    for (int interleave = 0; interleave < 2; ++interleave) {
      Candidate c;
      c.bandwidth = bandwidth;
      c.interleave = interleave;
      c.lowerEdge = edge;
      // moved has its full size from the start and is not resized, so this pointer stays valid.
      c.audio = &moved[static_cast<std::size_t>(b)];
      candidates.push_back(c);
    }
  }
  std::vector<std::thread> threads;
  // Threads start only once candidates is complete, since a growing vector would move the elements
  // they refer to.
  for (Candidate& c : candidates) {
    threads.emplace_back([&c, integrationLength, leastConfidence]() {
      Score(c, integrationLength, leastConfidence);
    });
  }
  for (std::thread& t : threads) t.join();

  DetectedMode best;
  for (const Candidate& c : candidates) {
    // On a tie the earlier candidate stays: the narrower bandwidth, and short before long.
    if (c.figure > best.figure) {
      best.bandwidth = c.bandwidth;
      best.interleave = c.interleave;
      best.lowerEdge = c.lowerEdge;
      best.figure = c.figure;
    }
  }
  best.found = best.bandwidth != 0 && best.figure >= leastFigure;
  return best;
}

std::string DescribeMode(const DetectedMode& mode) {
  char text[96];
  std::snprintf(text, sizeof text, "%d Hz %s, lowest carrier near %.1f Hz", mode.bandwidth,
                mode.interleave != 0 ? "long" : "short", mode.lowerEdge);
  return text;
}
