#include "tools/channel_simulator.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kReferenceBandwidth = 2500.0;  // Hz, the band the SNR is quoted in

// Fractional-delay interpolation: a Kaiser-windowed sinc of 2 x 16 taps with
// cutoff 0.45 of the sample rate, tabulated at 256 fractional positions and
// interpolated linearly between them. Flat to better than 80 dB up to
// 0.37 fs, which covers an MT63 signal (at most 2600 Hz) from 8000 Hz up.
constexpr int kInterpolationHalfWidth = 16;
constexpr int kInterpolationPhases = 256;
constexpr double kInterpolationCutoff = 0.45;
constexpr double kInterpolationBeta = 8.0;

// The Hilbert filter's half-length in seconds: 8 ms gives a transition of
// about 300 Hz at any rate, below the lowest MT63 carrier at 500 Hz, with an
// image rejection of about 70 dB above it.
constexpr double kHilbertHalfSeconds = 0.008;
constexpr double kHilbertBeta = 7.0;

// The Doppler process runs at 64 times its spread and its Gaussian filter
// spans 4.5 standard deviations on each side.
constexpr double kDopplerOversampling = 64.0;
constexpr double kDopplerFilterSpan = 4.5;
const double kPathScale = std::sqrt(0.5);

// Input kept in front of what the stages still need before the buffers are
// trimmed, so that trimming happens rarely.
constexpr long long kTrimSlack = 1 << 16;

double Kaiser(double x, double beta) {
  if (x <= -1.0 || x >= 1.0) return 0.0;
  return std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - x * x)) / std::cyl_bessel_i(0.0, beta);
}

class InterpolationKernel {
 public:
  InterpolationKernel() : taps(static_cast<std::size_t>(kInterpolationPhases + 1) * kWidth) {
    for (int p = 0; p <= kInterpolationPhases; ++p) {
      const double mu = static_cast<double>(p) / kInterpolationPhases;
      double sum = 0.0;
      float* row = &taps[static_cast<std::size_t>(p) * kWidth];
      for (int k = 0; k < kWidth; ++k) {
        const double tau = (k - kInterpolationHalfWidth + 1) - mu;
        const double arg = 2.0 * kInterpolationCutoff * tau;
        const double sinc = arg == 0.0 ? 1.0 : std::sin(kPi * arg) / (kPi * arg);
        const double value = 2.0 * kInterpolationCutoff * sinc *
                             Kaiser(tau / (kInterpolationHalfWidth + 1), kInterpolationBeta);
        row[k] = static_cast<float>(value);
        sum += value;
      }
      // Unit gain at DC for every fraction.
      for (int k = 0; k < kWidth; ++k) row[k] = static_cast<float>(row[k] / sum);
    }
  }

  // The value at position n0 + mu (0 <= mu < 1) from samples[n0 - 15 .. n0 + 16],
  // where `first` points at samples[n0 - 15].
  template <typename T>
  T Interpolate(const T* first, double mu) const {
    const double scaled = mu * kInterpolationPhases;
    int phase = static_cast<int>(scaled);
    if (phase >= kInterpolationPhases) phase = kInterpolationPhases - 1;
    const float blend = static_cast<float>(scaled - phase);
    const float* lower = &taps[static_cast<std::size_t>(phase) * kWidth];
    const float* upper = lower + kWidth;
    T sumLower{};
    T sumUpper{};
    for (int k = 0; k < kWidth; ++k) {
      sumLower += first[k] * lower[k];
      sumUpper += first[k] * upper[k];
    }
    return sumLower + (sumUpper - sumLower) * blend;
  }

  static constexpr int kWidth = 2 * kInterpolationHalfWidth;

 private:
  std::vector<float> taps;
};

const InterpolationKernel& Kernel() {
  static const InterpolationKernel kernel;
  return kernel;
}

// Drops the front of a buffer that starts at absolute index `origin` so that
// it starts at `keepFrom`, once enough has piled up.
template <typename T>
void Trim(std::vector<T>& buffer, long long& origin, long long keepFrom) {
  if (keepFrom - origin < kTrimSlack) return;
  const auto drop = static_cast<std::size_t>(keepFrom - origin);
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(drop));
  origin = keepFrom;
}

bool Finite(double x) { return std::isfinite(x); }

}  // namespace

bool FindFadingPreset(const std::string& name, FadingProfile* profile) {
  struct Preset {
    const char* name;
    double delayMs;
    double spreadHz;
  };
  static const Preset presets[] = {
      {"quiet", 0.5, 0.1},
      {"moderate", 1.0, 0.5},
      {"disturbed", 2.0, 1.0},
      {"flutter", 0.5, 10.0},
  };
  for (const Preset& preset : presets) {
    if (name == preset.name) {
      profile->delaySeconds = preset.delayMs * 1e-3;
      profile->spreadHz = preset.spreadHz;
      return true;
    }
  }
  return false;
}

std::string FadingPresetNames() { return "quiet, moderate, disturbed, flutter"; }

int GaussianDopplerProcess::Preset(double spreadHz, double sampleRate, std::uint64_t seed,
                                   std::uint64_t stream) {
  if (!Finite(spreadHz) || spreadHz <= 0.0 || !Finite(sampleRate) || sampleRate <= 0.0) return -1;
  std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                         static_cast<std::uint32_t>(stream)};
  random.seed(sequence);
  normal = std::normal_distribution<double>(0.0, std::sqrt(0.5));  // complex: unit power

  const double lowRate = std::min(kDopplerOversampling * spreadHz, sampleRate);
  lowSamplesPerSample = lowRate / sampleRate;
  // Power spectrum exp(-f^2 / (2 s^2)), s = spread / 2, needs an amplitude
  // response exp(-f^2 / (4 s^2)): a Gaussian impulse response of standard
  // deviation 1 / (2 sqrt(2) pi s) seconds.
  const double sigmaHz = spreadHz / 2.0;
  const double sigmaSamples = lowRate / (2.0 * std::sqrt(2.0) * kPi * sigmaHz);
  const int half = std::max(1, static_cast<int>(std::ceil(kDopplerFilterSpan * sigmaSamples)));
  filter.assign(static_cast<std::size_t>(2 * half + 1), 0.0);
  double energy = 0.0;
  for (int i = -half; i <= half; ++i) {
    const double value = std::exp(-0.5 * (i / sigmaSamples) * (i / sigmaSamples));
    filter[static_cast<std::size_t>(i + half)] = value;
    energy += value * value;
  }
  // Unit power gain, so that the ensemble power is 1 whatever this
  // realisation happens to do.
  for (double& tap : filter) tap /= std::sqrt(energy);

  // A full filter of noise first, so the process is stationary from the start.
  whiteNoise.assign(filter.size(), {});
  for (auto& w : whiteNoise) w = {normal(random), normal(random)};
  whiteNoisePosition = 0;
  AdvanceLowRate();
  AdvanceLowRate();
  interpolationPosition = 0.0;
  return 0;
}

void GaussianDopplerProcess::AdvanceLowRate() {
  whiteNoise[whiteNoisePosition] = {normal(random), normal(random)};
  whiteNoisePosition = (whiteNoisePosition + 1) % whiteNoise.size();
  std::complex<double> sum;
  const std::size_t n = whiteNoise.size();
  for (std::size_t i = 0; i < n; ++i) sum += filter[i] * whiteNoise[(whiteNoisePosition + i) % n];
  previous = current;
  current = sum;
}

std::complex<double> GaussianDopplerProcess::Next() {
  const std::complex<double> value = previous + (current - previous) * interpolationPosition;
  interpolationPosition += lowSamplesPerSample;
  while (interpolationPosition >= 1.0) {
    interpolationPosition -= 1.0;
    AdvanceLowRate();
  }
  return value;
}

int ChannelSimulator::Preset(const ChannelSettings& requested) {
  preset = false;
  const ChannelSettings& s = requested;
  if (!Finite(s.sampleRate) || s.sampleRate < 2.0 * kReferenceBandwidth || s.sampleRate > 1e6) {
    return -1;
  }
  if (s.addNoise && (!Finite(s.snrDb) || !Finite(s.signalPower) || s.signalPower < 0.0)) return -1;
  if (!Finite(s.frequencyShiftHz) || std::fabs(s.frequencyShiftHz) >= s.sampleRate / 2.0) return -1;
  if (!Finite(s.clockOffsetPpm) || s.clockOffsetPpm <= -1e5 || s.clockOffsetPpm >= 1e5) return -1;
  if (s.fading && (!Finite(s.fadingProfile.delaySeconds) || s.fadingProfile.delaySeconds < 0.0 ||
                   s.fadingProfile.delaySeconds > 0.1 || !Finite(s.fadingProfile.spreadHz) ||
                   s.fadingProfile.spreadHz <= 0.0 || s.fadingProfile.spreadHz > 100.0)) {
    return -1;
  }
  settings = s;

  resampling = s.clockOffsetPpm != 0.0;
  clockRatio = 1.0 + s.clockOffsetPpm * 1e-6;
  // Zeros in front of the first sample fill the interpolator's left half.
  resampleOrigin = -kInterpolationHalfWidth;
  resampleInput.assign(static_cast<std::size_t>(kInterpolationHalfWidth), 0.0f);
  resampleInputCount = 0;
  resampleOutputCount = 0;

  propagating = s.fading || s.frequencyShiftHz != 0.0;
  hilbertHalfLength = static_cast<int>(std::ceil(kHilbertHalfSeconds * s.sampleRate)) | 1;
  hilbertTaps.assign(static_cast<std::size_t>(hilbertHalfLength + 1), 0.0);
  for (int i = 1; i <= hilbertHalfLength; i += 2) {
    hilbertTaps[static_cast<std::size_t>(i)] =
        2.0 / (kPi * i) * Kaiser(static_cast<double>(i) / (hilbertHalfLength + 1), kHilbertBeta);
  }
  propagateOrigin = -hilbertHalfLength;
  propagateInput.assign(static_cast<std::size_t>(hilbertHalfLength), 0.0f);
  propagateInputCount = 0;
  propagateOutputCount = 0;
  secondPathDelay = s.fading ? s.fadingProfile.delaySeconds * s.sampleRate : 0.0;
  // Zeros before the first analytic sample, as far back as the delayed path reaches.
  const long long analyticLead =
      static_cast<long long>(std::ceil(secondPathDelay)) + kInterpolationHalfWidth + 1;
  analyticOrigin = -analyticLead;
  analytic.assign(static_cast<std::size_t>(analyticLead), {});
  analyticCount = 0;
  if (s.fading) {
    if (firstPath.Preset(s.fadingProfile.spreadHz, s.sampleRate, s.seed, 1) != 0) return -1;
    if (secondPath.Preset(s.fadingProfile.spreadHz, s.sampleRate, s.seed, 2) != 0) return -1;
  }
  shiftPhase = 0.0;
  shiftStep = s.frequencyShiftHz / s.sampleRate;

  std::seed_seq noiseSequence{static_cast<std::uint32_t>(s.seed),
                              static_cast<std::uint32_t>(s.seed >> 32), 0u};
  noiseRandom.seed(noiseSequence);
  noiseNormal = std::normal_distribution<double>(0.0, 1.0);
  noiseDeviation = 0.0;
  if (s.addNoise) {
    const double inBandNoise = s.signalPower * std::pow(10.0, -s.snrDb / 10.0);
    noiseDeviation = std::sqrt(inBandNoise * (s.sampleRate / 2.0) / kReferenceBandwidth);
  }
  preset = true;
  return 0;
}

void ChannelSimulator::Resample(const float* in, std::size_t count, bool finishing,
                                std::vector<float>& out) {
  resampleInput.insert(resampleInput.end(), in, in + count);
  resampleInputCount += static_cast<long long>(count);
  if (finishing) resampleInput.insert(resampleInput.end(), kInterpolationHalfWidth, 0.0f);
  const long long available = resampleOrigin + static_cast<long long>(resampleInput.size());
  const double step = 1.0 / clockRatio;  // input samples per output sample
  const InterpolationKernel& kernel = Kernel();
  for (;;) {
    const double t = static_cast<double>(resampleOutputCount) * step;
    const auto n0 = static_cast<long long>(std::floor(t));
    if (n0 + kInterpolationHalfWidth >= available) break;
    // The last output lies at or before the last input sample.
    if (finishing && t > static_cast<double>(resampleInputCount - 1)) break;
    const float* first =
        &resampleInput[static_cast<std::size_t>(n0 - kInterpolationHalfWidth + 1 - resampleOrigin)];
    out.push_back(kernel.Interpolate(first, t - static_cast<double>(n0)));
    ++resampleOutputCount;
  }
  const auto next =
      static_cast<long long>(std::floor(static_cast<double>(resampleOutputCount) * step));
  Trim(resampleInput, resampleOrigin, next - kInterpolationHalfWidth);
}

void ChannelSimulator::Propagate(const float* in, std::size_t count, bool finishing,
                                 std::vector<float>& out) {
  propagateInput.insert(propagateInput.end(), in, in + count);
  propagateInputCount += static_cast<long long>(count);
  if (finishing) {
    propagateInput.insert(propagateInput.end(),
                          static_cast<std::size_t>(hilbertHalfLength + kInterpolationHalfWidth + 1),
                          0.0f);
  }
  const long long inputEnd = propagateOrigin + static_cast<long long>(propagateInput.size());
  const int m = hilbertHalfLength;

  // a(n) = x(n) + j H{x}(n), once x(n + M) has arrived.
  while (analyticCount + m < inputEnd) {
    const float* centre =
        &propagateInput[static_cast<std::size_t>(analyticCount - propagateOrigin)];
    double quadrature = 0.0;
    for (int i = 1; i <= m; i += 2) {
      quadrature += hilbertTaps[static_cast<std::size_t>(i)] * (centre[-i] - centre[i]);
    }
    analytic.emplace_back(centre[0], static_cast<float>(quadrature));
    ++analyticCount;
  }

  // y(n) = Re{(g1 a(n) + g2 a(n - d)) e^(j 2 pi f n)}; the delayed path is
  // interpolated, so it needs a up to n + 16.
  const InterpolationKernel& kernel = Kernel();
  const long long end =
      finishing ? propagateInputCount : analyticCount - kInterpolationHalfWidth - 1;
  while (propagateOutputCount < end) {
    const long long n = propagateOutputCount;
    std::complex<double> received = analytic[static_cast<std::size_t>(n - analyticOrigin)];
    if (settings.fading) {
      const double t = static_cast<double>(n) - secondPathDelay;
      const auto n0 = static_cast<long long>(std::floor(t));
      const std::complex<float> delayed = kernel.Interpolate(
          &analytic[static_cast<std::size_t>(n0 - kInterpolationHalfWidth + 1 - analyticOrigin)],
          t - static_cast<double>(n0));
      // Each path carries half the power, so the channel's ensemble power gain is 1.
      received =
          kPathScale * (firstPath.Next() * received +
                        secondPath.Next() * std::complex<double>(delayed.real(), delayed.imag()));
    }
    if (shiftStep != 0.0) {
      received *= std::polar(1.0, 2.0 * kPi * shiftPhase);
      shiftPhase += shiftStep;
      shiftPhase -= std::floor(shiftPhase);
    }
    out.push_back(static_cast<float>(received.real()));
    ++propagateOutputCount;
  }
  const long long keep = propagateOutputCount - static_cast<long long>(std::ceil(secondPathDelay)) -
                         kInterpolationHalfWidth - 1;
  Trim(analytic, analyticOrigin, keep);
  Trim(propagateInput, propagateOrigin, analyticCount - m);
}

void ChannelSimulator::AddNoise(float* samples, std::size_t count) {
  if (!settings.addNoise) return;
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<float>(samples[i] + noiseDeviation * noiseNormal(noiseRandom));
  }
}

void ChannelSimulator::Process(const float* in, std::size_t count, std::vector<float>& out) {
  if (!preset) return;
  const float* signal = in;
  std::size_t length = count;
  if (resampling) {
    stage.clear();
    Resample(in, count, false, stage);
    signal = stage.data();
    length = stage.size();
  }
  const std::size_t start = out.size();
  if (propagating) {
    Propagate(signal, length, false, out);
  } else {
    out.insert(out.end(), signal, signal + length);
  }
  AddNoise(out.data() + start, out.size() - start);
}

void ChannelSimulator::Finish(std::vector<float>& out) {
  if (!preset) return;
  const float* signal = nullptr;
  std::size_t length = 0;
  if (resampling) {
    stage.clear();
    Resample(nullptr, 0, true, stage);
    signal = stage.data();
    length = stage.size();
  }
  const std::size_t start = out.size();
  if (propagating) {
    Propagate(signal, length, true, out);
  } else if (length > 0) {
    out.insert(out.end(), signal, signal + length);
  }
  AddNoise(out.data() + start, out.size() - start);
  preset = false;
}

double MeanSquare(const std::vector<float>& signal) {
  if (signal.empty()) return 0.0;
  double sum = 0.0;
  for (float x : signal) sum += static_cast<double>(x) * x;
  return sum / static_cast<double>(signal.size());
}

int ApplyChannel(const std::vector<float>& in, ChannelSettings settings, std::vector<float>* out) {
  if (settings.addNoise && settings.signalPower == 0.0) settings.signalPower = MeanSquare(in);
  ChannelSimulator channel;
  if (channel.Preset(settings) != 0) return -1;
  out->clear();
  out->reserve(static_cast<std::size_t>(static_cast<double>(in.size()) *
                                        (1.0 + std::fabs(settings.clockOffsetPpm) * 1e-6)) +
               64);
  channel.Process(in.data(), in.size(), *out);
  channel.Finish(*out);
  return 0;
}
