#pragma once

#include <cstdint>
#include <vector>

#include "tools/periodogram.h"

// The signal-to-noise ratio of a signal in a known band, in dB with the
// noise measured in 2500 Hz (the scale of the channel simulator): the power
// in the band over the last seconds less the noise in it, against the noise
// density next to the band (a stretch each side, clear of its edges) times
// 2500 Hz. It assumes the noise is flat across the band and its
// surroundings, which holds for white noise and for a receiver whose
// filter is wider than the band and its neighbours.
class SnrEstimator {
 public:
  // `seconds` of audio enter the estimate. 0, or -1 for a bad rate.
  int Preset(double rate, double seconds);
  void Process(const std::int16_t* samples, std::size_t count);
  // dB in 2500 Hz for the band lowHz .. highHz; NaN before a whole window
  // has been seen or when the band leaves no room for noise beside it.
  // A band with no signal above the noise reads kFloorDb.
  double Estimate(double lowHz, double highHz) const;

  static constexpr double kFloorDb = -30.0;

 private:
  Periodogram spectrum_;
  std::vector<std::vector<double>> frames_;  // ring of the last frames' spectra
  std::vector<double> sum_;                  // their sum, bin by bin
  int next_ = 0;
  int seen_ = 0;
};
