#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

// Independent measuring tools for the tool tests: a plain radix-2 FFT and
// Hann-windowed power estimates.
namespace spectrum {

constexpr double kPi = 3.141592653589793;

// In-place radix-2 FFT; the size must be a power of two.
inline void Fft(std::vector<std::complex<double>>& x) {
  const std::size_t n = x.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const std::complex<double> step = std::polar(1.0, -2.0 * kPi / static_cast<double>(length));
    for (std::size_t start = 0; start < n; start += length) {
      std::complex<double> w = 1.0;
      for (std::size_t k = 0; k < length / 2; ++k) {
        const std::complex<double> a = x[start + k];
        const std::complex<double> b = x[start + k + length / 2] * w;
        x[start + k] = a + b;
        x[start + k + length / 2] = a - b;
        w *= step;
      }
    }
  }
}

// Welch estimate of the power of `signal` between lowHz and highHz: Hann
// windows of `size` samples with half overlap, scaled so that white noise of
// variance v shows v * (highHz - lowHz) / (rate / 2).
inline double BandPower(const std::vector<float>& signal, double rate, double lowHz, double highHz,
                        std::size_t size = 2048) {
  std::vector<double> window(size);
  double windowPower = 0.0;
  for (std::size_t i = 0; i < size; ++i) {
    window[i] =
        0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(size));
    windowPower += window[i] * window[i];
  }
  const double binHz = rate / static_cast<double>(size);
  double total = 0.0;
  int frames = 0;
  std::vector<std::complex<double>> frame(size);
  for (std::size_t start = 0; start + size <= signal.size(); start += size / 2) {
    for (std::size_t i = 0; i < size; ++i) frame[i] = window[i] * signal[start + i];
    Fft(frame);
    for (std::size_t k = 1; k < size / 2; ++k) {
      const double f = static_cast<double>(k) * binHz;
      if (f >= lowHz && f < highHz)
        total += 2.0 * std::norm(frame[k]) / (windowPower * static_cast<double>(size));
    }
    ++frames;
  }
  return frames > 0 ? total / frames : 0.0;
}

// Power of the component at frequencyHz over the whole signal (Hann window):
// a sinusoid of amplitude A gives A^2 / 2, other components far from it
// (more than a few Hz for a record of seconds) add next to nothing.
inline double TonePower(const std::vector<float>& signal, double rate, double frequencyHz,
                        std::size_t begin = 0, std::size_t end = 0) {
  if (end == 0) end = signal.size();
  const double n = static_cast<double>(end - begin);
  std::complex<double> sum;
  double windowSum = 0.0;
  for (std::size_t i = begin; i < end; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i - begin) / n);
    sum +=
        w * signal[i] * std::polar(1.0, -2.0 * kPi * frequencyHz * static_cast<double>(i) / rate);
    windowSum += w;
  }
  const double amplitude = 2.0 * std::abs(sum) / windowSum;
  return amplitude * amplitude / 2.0;
}

inline double Decibels(double ratio) { return 10.0 * std::log10(ratio); }

}  // namespace spectrum
