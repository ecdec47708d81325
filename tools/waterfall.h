#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/periodogram.h"

// The spectrum of a recording over time, drawn as a PNG through cairo:
// frequency across (0 Hz at the left, in Hz along the bottom), time down
// (the start at the top, in seconds on the left), louder brighter, and the
// MT63 band marked with a line at each edge and its name above.
class Waterfall {
 public:
  // The picture's geometry, for readers of the image.
  static constexpr int kPlotLeft = 70;
  static constexpr int kPlotTop = 50;
  static constexpr int kRightMargin = 20;
  static constexpr int kBottomMargin = 50;
  static constexpr double kPixelsPerHz = 0.25;
  static constexpr double kHighestHz = 4000.0;
  static constexpr int kLeastPlotHeight = 300;
  static constexpr int kMostRows = 1200;

  // 0, or -1 for a rate it cannot analyse.
  int Preset(double rate);
  void Process(const std::int16_t* samples, std::size_t count);

  // 500, 1000 or 2000 when the mean spectrum shows an MT63 signal of that
  // bandwidth near its usual place (500 Hz up); 0 when it shows none.
  int DetectBandwidth() const;
  // Writes the picture to `path` through a temporary file beside it;
  // throws CommandError naming the path when it cannot. `bandLowHz` below 0
  // leaves the band unmarked.
  void Render(const std::string& path, double bandLowHz, double bandHighHz,
              const std::string& label) const;

  int rows() const { return static_cast<int>(rows_.size()); }
  double secondsPerRow() const { return spectrum_.frameSeconds() * framesPerRow_; }
  double plotWidth() const { return shownHz_ * kPixelsPerHz; }

 private:
  void Merge();

  Periodogram spectrum_;
  double shownHz_ = 0.0;
  int shownBins_ = 0;
  std::vector<std::vector<float>> rows_;  // power per bin, each row framesPerRow_ frames
  std::vector<double> accumulating_;
  int accumulated_ = 0;
  int framesPerRow_ = 1;
  std::vector<double> total_;  // summed over every frame
  long long frames_ = 0;
};
