#include "dsp/rate_converter.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "dsp/allocation.h"
#include "dsp/resize_array.h"
#include "dsp/vector_clones.h"

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kOneOverPi = 0.3183098861837907;

typedef double Double4 __attribute__((vector_size(32)));

// Four floats as doubles. A macro, not a function: wide vectors are kept out
// of function signatures, whose calling convention would change with AVX.
#define KQ_WIDEN(pointer, target)                                                        \
  do {                                                                                   \
    const float* widened = (pointer);                                                    \
    (target) = Double4{widened[0], widened[1], widened[2], widened[3]};                 \
  } while (0)

KQ_INLINE double Sum(const Double4& v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// Dot product of a kernel with the history in double (the float products are
// exact there), in four independent running sums so the additions overlap.
// The order of the additions is fixed, so the same samples give the same
// result however the stream was cut.
KQ_INLINE double Convolve(const float* kernel, const float* samples, int taps) {
  Double4 sum[4] = {};
  int k = 0;
  for (; k + 16 <= taps; k += 16) {
    for (int lane = 0; lane < 4; ++lane) {
      Double4 c, x;
      KQ_WIDEN(kernel + k + 4 * lane, c);
      KQ_WIDEN(samples + k + 4 * lane, x);
      sum[lane] += c * x;
    }
  }
  for (; k + 4 <= taps; k += 4) {
    Double4 c, x;
    KQ_WIDEN(kernel + k, c);
    KQ_WIDEN(samples + k, x);
    sum[0] += c * x;
  }
  double tail = 0.0;
  for (; k < taps; ++k) tail += static_cast<double>(kernel[k]) * samples[k];
  return Sum((sum[0] + sum[1]) + (sum[2] + sum[3])) + tail;
}

// Two kernels over the same samples, sharing the loads; each sum as above.
KQ_INLINE void Convolve2(const float* kernel1, const float* kernel2, const float* samples, int taps, double& sum1,
                         double& sum2) {
  Double4 a[4] = {};
  Double4 b[4] = {};
  int k = 0;
  for (; k + 16 <= taps; k += 16) {
    for (int lane = 0; lane < 4; ++lane) {
      Double4 x, c1, c2;
      KQ_WIDEN(samples + k + 4 * lane, x);
      KQ_WIDEN(kernel1 + k + 4 * lane, c1);
      KQ_WIDEN(kernel2 + k + 4 * lane, c2);
      a[lane] += c1 * x;
      b[lane] += c2 * x;
    }
  }
  for (; k + 4 <= taps; k += 4) {
    Double4 x, c1, c2;
    KQ_WIDEN(samples + k, x);
    KQ_WIDEN(kernel1 + k, c1);
    KQ_WIDEN(kernel2 + k, c2);
    a[0] += c1 * x;
    b[0] += c2 * x;
  }
  double tailA = 0.0, tailB = 0.0;
  for (; k < taps; ++k) {
    tailA += static_cast<double>(kernel1[k]) * samples[k];
    tailB += static_cast<double>(kernel2[k]) * samples[k];
  }
  sum1 = Sum((a[0] + a[1]) + (a[2] + a[3])) + tailA;
  sum2 = Sum((b[0] + b[1]) + (b[2] + b[3])) + tailB;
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
KQ_INLINE int Convert(RateConverter& converter, const FloatBuffer& input) {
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
      // Whole samples at once: subtracting an integer below 2^24 from the
      // float phase is exact, so this equals that many steps of one.
      const float whole = std::floor(phase);
      const int skip = whole < static_cast<float>(n - j) ? static_cast<int>(whole) : n - j;
      phase -= static_cast<float>(skip);
      j += skip;
      continue;
    }
    // Unreachable while each output advances the phase by step; it keeps a
    // step too small for float arithmetic from writing past the buffer.
    if (i == capacity) break;
    const float scaled = phaseCount * phase;
    int p = static_cast<int>(std::floor(scaled));
    if (p >= phases) p = phases - 1;
    double y;
    if (kInterpolated) {
      const double e = scaled - static_cast<float>(p);
      double s1, s2;
      if (p + 1 < phases) {
        Convolve2(kernels[p], kernels[p + 1], history + j, taps, s1, s2);
      } else {
        // Past the last kernel the blend continues with kernel 0 one sample on.
        s1 = Convolve(kernels[p], history + j, taps);
        s2 = Convolve(kernels[0], history + j + 1, taps);
      }
      y = (1.0 - e) * s1 + e * s2;
    } else {
      y = Convolve(kernels[p], history + j, taps);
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

namespace {
KQ_VECTOR_CLONES int ConvertNearest(RateConverter& converter, const FloatBuffer& input) {
  return Convert<false>(converter, input);
}

KQ_VECTOR_CLONES int ConvertInterpolated(RateConverter& converter, const FloatBuffer& input) {
  return Convert<true>(converter, input);
}
}  // namespace

int RateConverter::ProcessNearest(const FloatBuffer& input) { return ConvertNearest(*this, input); }

int RateConverter::ProcessInterpolated(const FloatBuffer& input) { return ConvertInterpolated(*this, input); }

void RateConverter::Release() {
  FreeArray(history);
  historyCapacity = 0;
  FreeKernels(*this);
}
