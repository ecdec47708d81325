/*
 * Keeps the power spectra of the last seconds of audio in a ring along with their running sum, and
 * reads a signal-to-noise ratio from that sum for the band the caller names. Preset sizes and
 * clears the ring and must succeed before Process feeds samples in. Estimate changes nothing, so
 * one window can be asked about several bands.
 */
#include "tools/snr_estimator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// About 8 Hz bins: fine enough to find the band's edges.
constexpr double kBinHz = 8.0;
// The noise is measured this far outside the band's edges (clear of the
// skirts of MT63's outer carriers), over this width.
constexpr double kNoiseGuardHz = 150.0;
constexpr double kNoiseWidthHz = 250.0;
// Below this the audio path of a receiver has usually fallen off.
constexpr double kLowestNoiseHz = 100.0;
constexpr double kReferenceBandHz = 2500.0;

}  // namespace

int SnrEstimator::Preset(double rate, double seconds) {
  if (spectrum_.Preset(rate, kBinHz) != 0 || !(seconds > 0.0)) return -1;
  const int count = std::max(1, static_cast<int>(std::lround(seconds / spectrum_.frameSeconds())));
  frames_.assign(static_cast<std::size_t>(count),
                 std::vector<double>(static_cast<std::size_t>(spectrum_.bins()), 0.0));
  sum_.assign(static_cast<std::size_t>(spectrum_.bins()), 0.0);
  next_ = 0;
  seen_ = 0;
  return 0;
}

void SnrEstimator::Process(const std::int16_t* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!spectrum_.Push(samples[i] / 32768.0f)) continue;
    std::vector<double>& slot = frames_[static_cast<std::size_t>(next_)];
    const std::vector<double>& frame = spectrum_.frame();
    for (std::size_t k = 0; k < sum_.size(); ++k) {
      // The slot still holds the frame that leaves the window, or zeros in the first round, so the
      // sum stays current without adding up the whole ring again.
      sum_[k] += frame[k] - slot[k];
      slot[k] = frame[k];
    }
    next_ = (next_ + 1) % static_cast<int>(frames_.size());
    seen_ = std::min(seen_ + 1, static_cast<int>(frames_.size()));
  }
}

double SnrEstimator::Estimate(double lowHz, double highHz) const {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (seen_ < static_cast<int>(frames_.size()) || sum_.empty()) return nan;
  const double binHz = spectrum_.binHz();
  const int last = static_cast<int>(sum_.size()) - 2;
  const auto bin = [&](double hz) {
    return std::clamp(static_cast<int>(std::lround(hz / binHz)), 1, last);
  };
  const int lowestNoise = bin(kLowestNoiseHz);
  double noise = 0.0;
  int noiseBins = 0;
  const auto addNoise = [&](int from, int to) {
    for (int k = std::max(from, lowestNoise); k <= to && k <= last; ++k)
      noise += sum_[static_cast<std::size_t>(k)], ++noiseBins;
  };
  // A band from 500 to 1500 Hz takes its noise from 100 to 350 Hz and from 1650 to 1900 Hz.
  addNoise(bin(lowHz - kNoiseGuardHz - kNoiseWidthHz), bin(lowHz - kNoiseGuardHz));
  addNoise(bin(highHz + kNoiseGuardHz), bin(highHz + kNoiseGuardHz + kNoiseWidthHz));
  if (noiseBins < 4) return nan;
  const double noisePerBin = noise / noiseBins;
  double band = 0.0;
  const int from = bin(lowHz);
  const int to = bin(highHz);
  for (int k = from; k <= to; ++k) band += sum_[static_cast<std::size_t>(k)];
  const double signal = band - noisePerBin * (to - from + 1);
  // With 8 Hz bins and 2 of noise in each, this is 2 / 8 * 2500 = 625; a band of 100 bins summing
  // to 825 leaves 825 - 200 = 625 of signal, so 0 dB. The number of frames summed cancels in the
  // ratio.
  const double reference = noisePerBin / binHz * kReferenceBandHz;
  if (!(signal > 0.0) || !(reference > 0.0)) return kFloorDb;
  return std::max(kFloorDb, 10.0 * std::log10(signal / reference));
}
