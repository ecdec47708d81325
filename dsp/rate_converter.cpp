#include "dsp/rate_converter.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "dsp/allocation.h"
#include "dsp/resize_array.h"

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kOneOverPi = 0.3183098861837907;

// Dot product of a kernel with the history, in double. Four running sums keep
// the additions independent; the order is fixed, so every call on the same
// samples gives the same result however the stream was cut.
double Convolve(const float* kernel, const float* samples, int taps) {
  double sum0 = 0.0, sum1 = 0.0, sum2 = 0.0, sum3 = 0.0;
  int k = 0;
  for (; k + 4 <= taps; k += 4) {
    sum0 += static_cast<double>(kernel[k]) * samples[k];
    sum1 += static_cast<double>(kernel[k + 1]) * samples[k + 1];
    sum2 += static_cast<double>(kernel[k + 2]) * samples[k + 2];
    sum3 += static_cast<double>(kernel[k + 3]) * samples[k + 3];
  }
  for (; k < taps; ++k) sum0 += static_cast<double>(kernel[k]) * samples[k];
  return (sum0 + sum1) + (sum2 + sum3);
}

void FreeKernels(RateConverter& converter) {
  if (converter.kernelsNotOwned == 0 && converter.kernels != nullptr) {
    for (int p = 0; p < converter.phases; ++p) FreeArray(converter.kernels[p]);
    FreeArray(converter.kernels);
  }
  converter.kernels = nullptr;
  converter.kernelsNotOwned = 1;
}
}  // namespace

double HalfCosineWindow(double x) { return std::cos(x / 2); }

RateConverter::~RateConverter() {
  Release();
  output.Release();
}

int RateConverter::Preset(int newTaps, int newPhases) {
  Release();
  if (newTaps <= 0 || newPhases <= 0) return -1;
  taps = newTaps;
  if (ResizeArray(history, taps) != 0) return -1;
  for (int k = 0; k < taps; ++k) history[k] = 0.0f;
  historyCapacity = taps;
  kernels = nullptr;
  phases = newPhases;
  kernelsNotOwned = 1;
  step = 1.0f;
  phase = 0.0f;
  return 0;
}

int RateConverter::DesignKernels(float lowEdge, float highEdge, double (*window)(double)) {
  if (taps <= 0 || phases <= 0 || window == nullptr) return -1;
  if (kernelsNotOwned != 0) {
    if (ResizeArray(kernels, phases) != 0) return -1;
    for (int p = 0; p < phases; ++p) kernels[p] = nullptr;
    kernelsNotOwned = 0;
    for (int p = 0; p < phases; ++p) {
      if (ResizeArray(kernels[p], taps) != 0) {
        FreeKernels(*this);
        return -1;
      }
    }
  }
  const double a = lowEdge;
  const double b = highEdge;
  const double halfTaps = static_cast<float>(taps * 0.5f);
  for (int p = 0; p < phases; ++p) {
    const float c = static_cast<float>(static_cast<double>(p) / phases);
    for (int k = 0; k < taps; ++k) {
      const double d = k + (1.0 - static_cast<double>(c)) - halfTaps;
      const double s = d != 0.0 ? (std::sin(b * d) - std::sin(a * d)) / d : b - a;
      kernels[p][k] = static_cast<float>(window(kTwoPi * d / taps) * s * kOneOverPi);
    }
  }
  return 0;
}

void RateConverter::SetRatio(float ratio) {
  // A ratio that gives no finite positive step would never let a call end.
  const float newStep = static_cast<float>(1.0 / static_cast<double>(ratio));
  if (newStep > 0.0f && std::isfinite(newStep)) step = newStep;
}

namespace {
// Both kinds of processing share history and phase; they differ only in how
// an output between two kernel positions is formed.
template <bool kInterpolated>
int Convert(RateConverter& converter, const FloatBuffer& input) {
  FloatBuffer& output = converter.output;
  const int taps = converter.taps;
  const int n = input.length > 0 ? input.length : 0;
  const double bound = std::ceil(static_cast<double>(n) / static_cast<double>(converter.step)) + 2.0;
  if (converter.kernels == nullptr || converter.history == nullptr || !(bound <= INT_MAX) || n > INT_MAX - taps) {
    output.length = 0;
    return -1;
  }
  if (output.EnsureCapacity(static_cast<int>(bound)) != 0) return -1;
  if (converter.historyCapacity < taps + n) {
    // The old history is kept when the growth fails.
    void* grown = ReallocateMemory(converter.history, sizeof(float) * static_cast<std::size_t>(taps + n));
    if (grown == nullptr) {
      output.length = 0;
      return -1;
    }
    converter.history = static_cast<float*>(grown);
    converter.historyCapacity = taps + n;
  }
  float* history = converter.history;
  if (n > 0) std::memcpy(history + taps, input.data, sizeof(float) * n);

  float* const* kernels = converter.kernels;
  const int phases = converter.phases;
  const float phaseCount = static_cast<float>(phases);
  const float step = converter.step;
  const int capacity = output.capacity;
  float* out = output.data;
  float phase = converter.phase;
  int j = 0;
  int i = 0;
  while (j < n) {
    if (phase >= 1.0f) {
      phase -= 1.0f;
      ++j;
      continue;
    }
    // Unreachable while each output advances the phase by step; it keeps a
    // step too small for float arithmetic from writing past the buffer.
    if (i == capacity) break;
    const float scaled = phaseCount * phase;
    int p = static_cast<int>(std::floor(scaled));
    if (p >= phases) p = phases - 1;
    const double s1 = Convolve(kernels[p], history + j, taps);
    double y = s1;
    if (kInterpolated) {
      const double e = scaled - static_cast<float>(p);
      // Past the last kernel the blend continues with kernel 0 one sample on.
      const bool wraps = p + 1 == phases;
      const double s2 = Convolve(kernels[wraps ? 0 : p + 1], history + (wraps ? j + 1 : j), taps);
      y = (1.0 - e) * s1 + e * s2;
    }
    out[i++] = static_cast<float>(y);
    phase += step;
  }
  converter.phase = phase;
  output.length = i;
  std::memmove(history, history + n, sizeof(float) * taps);
  return 0;
}
}  // namespace

int RateConverter::ProcessNearest(const FloatBuffer& input) { return Convert<false>(*this, input); }

int RateConverter::ProcessInterpolated(const FloatBuffer& input) { return Convert<true>(*this, input); }

void RateConverter::Release() {
  FreeArray(history);
  historyCapacity = 0;
  FreeKernels(*this);
}
