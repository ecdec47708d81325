#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Periodograms (power spectra) of consecutive, non-overlapping Hann-windowed
// frames of a stream of samples (FFTW). Each bin is the frame's power in that bin with
// the window's noise bandwidth taken out, so that white noise of mean square
// σ² reads σ² / (bins - 1) on average in every bin whatever the frame size.
class Periodogram {
 public:
  Periodogram() = default;
  ~Periodogram();
  Periodogram(const Periodogram&) = delete;
  Periodogram& operator=(const Periodogram&) = delete;

  // Frames of the power of two nearest `rate` / `binHz`. 0, or -1 for a bad rate or resolution.
  int Preset(double rate, double binHz);
  // Takes samples (1.0 = full scale for 16-bit input divided by 32768);
  // true when a frame has just been completed (read it with `frame`).
  bool Push(float sample);
  void Release();

  const std::vector<double>& frame() const { return power_; }
  int bins() const {
    return static_cast<int>(power_.size());
  }  // frameSize / 2 + 1, 0 Hz to rate / 2
  double binHz() const { return rate_ / frameSize_; }
  double frameSeconds() const { return frameSize_ / rate_; }

 private:
  double rate_ = 0.0;
  int frameSize_ = 0;
  int filled_ = 0;
  double windowPower_ = 0.0;
  std::vector<float> window_;
  double* input_ = nullptr;  // fftw_malloc'ed
  void* output_ = nullptr;   // fftw_complex*
  void* plan_ = nullptr;     // fftw_plan
  std::vector<double> power_;
};
