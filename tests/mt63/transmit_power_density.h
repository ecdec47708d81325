#pragma once

// Spectral measurements for the transmitter tests, in double precision and
// independent of the modem's own FFT.

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace transmit_spectrum {

constexpr double kPi = 3.14159265358979323846;

// Amplitude of the real sinusoid at `frequency` Hz in x: 2/N |sum x[n] e^-jwn|.
// Exact for a tone that completes a whole number of cycles in the record.
inline double ToneAmplitude(const std::vector<double>& x, double sampleRate, double frequency) {
  const double w = 2.0 * kPi * frequency / sampleRate;
  const std::complex<double> rotation(std::cos(w), -std::sin(w));
  // A rotating phasor, exact again every 1024 samples, keeps the error near 1e-12.
  std::complex<double> phasor = 1.0;
  std::complex<double> sum = 0.0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    if (n % 1024 == 0) {
      const double angle = w * static_cast<double>(n);
      phasor = std::complex<double>(std::cos(angle), -std::sin(angle));
    }
    sum += x[n] * phasor;
    phasor *= rotation;
  }
  return 2.0 * std::abs(sum) / static_cast<double>(x.size());
}

// In-place iterative radix-2 FFT, forward.
inline void Fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2.0 * kPi / static_cast<double>(len);
    std::vector<std::complex<double>> twiddle(len / 2);
    for (std::size_t k = 0; k < len / 2; ++k) twiddle[k] = std::polar(1.0, angle * k);
    for (std::size_t start = 0; start < n; start += len) {
      for (std::size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> w = twiddle[k];
        const std::complex<double> u = a[start + k];
        const std::complex<double> v = a[start + k + len / 2] * w;
        a[start + k] = u + v;
        a[start + k + len / 2] = u - v;
      }
    }
  }
}

// Welch estimate of the one-sided power spectral density (power per bin of
// sampleRate / segment Hz; the scale cancels in level ratios). The 4-term
// Blackman-Harris window keeps leakage below -92 dB, far under the 70 dB
// stop-band margins the tests look for.
inline std::vector<double> WelchPsd(const std::vector<double>& x, std::size_t segment) {
  std::vector<double> window(segment);
  for (std::size_t n = 0; n < segment; ++n) {
    const double t = 2.0 * kPi * static_cast<double>(n) / static_cast<double>(segment);
    window[n] =
        0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
  }
  std::vector<double> psd(segment / 2 + 1, 0.0);
  std::vector<std::complex<double>> buffer(segment);
  int segments = 0;
  for (std::size_t start = 0; start + segment <= x.size(); start += segment / 2) {
    for (std::size_t n = 0; n < segment; ++n) buffer[n] = x[start + n] * window[n];
    Fft(buffer);
    for (std::size_t k = 0; k < psd.size(); ++k) psd[k] += std::norm(buffer[k]);
    ++segments;
  }
  for (double& p : psd) p /= segments > 0 ? segments : 1;
  return psd;
}

// Levels of a transmitted band against its surroundings, in dB.
struct BandLevels {
  double inBand;      // mean PSD from 500 to 500 + B Hz
  double worstBelow;  // highest PSD from 100 Hz to 500 - B/8 Hz
  double worstAbove;  // highest PSD from 500 + B + B/8 Hz to `upperEdge`
};

inline BandLevels MeasureBand(const std::vector<double>& x, double sampleRate, double bandwidth,
                              double upperEdge, std::size_t segment = 8192) {
  const std::vector<double> psd = WelchPsd(x, segment);
  const double binWidth = sampleRate / static_cast<double>(segment);
  double inBandSum = 0.0;
  int inBandBins = 0;
  double below = 0.0;
  double above = 0.0;
  for (std::size_t k = 0; k < psd.size(); ++k) {
    const double f = static_cast<double>(k) * binWidth;
    if (f >= 500.0 && f <= 500.0 + bandwidth) {
      inBandSum += psd[k];
      ++inBandBins;
    }
    if (f >= 100.0 && f <= 500.0 - bandwidth / 8) below = std::fmax(below, psd[k]);
    if (f >= 500.0 + bandwidth + bandwidth / 8 && f <= upperEdge) above = std::fmax(above, psd[k]);
  }
  const double tiny = 1e-300;
  return BandLevels{10.0 * std::log10(inBandSum / inBandBins + tiny),
                    10.0 * std::log10(below + tiny), 10.0 * std::log10(above + tiny)};
}

}  // namespace transmit_spectrum
