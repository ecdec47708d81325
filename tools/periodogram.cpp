/*
 * Collects samples one at a time into a windowed frame and, when the frame is full, turns it into
 * a scaled power spectrum with a real-input FFT. Preset must succeed before the first Push, since
 * it sizes the frame and allocates the buffers the plan is bound to. A completed frame overwrites
 * the previous spectrum, so a caller has to read it before the next one completes.
 */
#include "tools/periodogram.h"

#include <fftw3.h>

#include <cmath>

Periodogram::~Periodogram() { Release(); }

int Periodogram::Preset(double rate, double binHz) {
  Release();
  // Written as negations so that NaN is refused too.
  if (!(rate > 0.0) || !(binHz > 0.0) || rate / binHz < 16.0 || rate / binHz > 1 << 20) return -1;
  // Rounded on the log scale: a ratio of 4800 has a log2 of about 12.23 and gives 4096.
  const int size = 1 << static_cast<int>(std::lround(std::log2(rate / binHz)));
  rate_ = rate;
  frameSize_ = size;
  filled_ = 0;
  window_.resize(static_cast<std::size_t>(size));
  windowPower_ = 0.0;
  const double pi = std::acos(-1.0);
  for (int i = 0; i < size; ++i) {
    window_[static_cast<std::size_t>(i)] =
        static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * (i + 0.5) / size));
    windowPower_ += static_cast<double>(window_[static_cast<std::size_t>(i)]) *
                    window_[static_cast<std::size_t>(i)];
  }
  input_ = static_cast<double*>(fftw_malloc(sizeof(double) * static_cast<std::size_t>(size)));
  output_ = fftw_malloc(sizeof(fftw_complex) * static_cast<std::size_t>(size / 2 + 1));
  if (input_ == nullptr || output_ == nullptr) {
    Release();
    return -1;
  }
  plan_ = fftw_plan_dft_r2c_1d(size, input_, static_cast<fftw_complex*>(output_), FFTW_ESTIMATE);
  if (plan_ == nullptr) {
    Release();
    return -1;
  }
  power_.assign(static_cast<std::size_t>(size / 2 + 1), 0.0);
  return 0;
}

bool Periodogram::Push(float sample) {
  input_[filled_] = static_cast<double>(sample) * window_[static_cast<std::size_t>(filled_)];
  if (++filled_ < frameSize_) return false;
  filled_ = 0;
  fftw_execute(static_cast<fftw_plan>(plan_));
  const auto* out = static_cast<const fftw_complex*>(output_);
  // |X_k|² of a Hann frame of white noise averages σ²·Σw²; a one-sided
  // spectrum doubles every bin but 0 and N/2, and (N/2) bins share σ².
  const double scale = 2.0 / (windowPower_ * frameSize_);
  // Bins 0 and N/2 take the same factor, so white noise reads level: with N = 1024, σ² / 512 on
  // average in each bin.
  for (std::size_t k = 0; k < power_.size(); ++k) {
    power_[k] = (out[k][0] * out[k][0] + out[k][1] * out[k][1]) * scale;
  }
  return true;
}

// Nulling the pointers lets this run repeatedly, as Preset, its failure paths and the destructor
// need.
void Periodogram::Release() {
  if (plan_ != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(plan_));
  if (input_ != nullptr) fftw_free(input_);
  if (output_ != nullptr) fftw_free(output_);
  plan_ = nullptr;
  input_ = nullptr;
  output_ = nullptr;
  power_.clear();
  frameSize_ = 0;
}
