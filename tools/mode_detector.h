#pragma once

#include <string>

#include "tools/sound_file.h"

// What `mt63 rx --auto` found in a recording.
struct DetectedMode {
  bool found = false;
  int bandwidth = 0;       // 500, 1000 or 2000 Hz
  int interleave = 0;      // 0 short, 1 long
  double lowerEdge = 0.0;  // Hz of the lowest carrier, as the search placed it
  float figure = 0.0f;     // the winner's best signal-to-noise figure
};

// Runs one receiver per mode (three bandwidths, two interleaves) side by
// side, a thread each, every bandwidth's at the band the passband search
// found for it, and picks the one whose decoder reached the highest
// signal-to-noise figure while the synchroniser was confident. Found only
// when that figure reaches `leastFigure` (the squelch's own threshold).
DetectedMode DetectMode(const SoundData& sound, int integrationLength, float leastFigure,
                        float leastConfidence);

// "1000 Hz long, lowest carrier at 812.5 Hz", for status lines.
std::string DescribeMode(const DetectedMode& mode);
