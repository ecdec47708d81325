#include "dsp/rate_converter.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "dsp/allocation.h"
#include "dsp/resize_array.h"
#include "dsp/vector_clones.h"

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kOneOverPi = 0.3183098861837907;

typedef double Double4 __attribute__((vector_size(32)));

// Four floats as doubles. A macro, not a function: wide vectors are kept out
// of function signatures, whose calling convention would change with AVX.
#define KQ_WIDEN(pointer, target)                                       \
  do {                                                                  \
    const float* widened = (pointer);                                   \
    (target) = Double4{widened[0], widened[1], widened[2], widened[3]}; \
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
KQ_INLINE void Convolve2(const float* kernel1, const float* kernel2, const float* samples, int taps,
                         double& sum1, double& sum2) {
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

double HannWindow(double x) { return 0.5 + 0.5 * std::cos(x); }

namespace {
// A Hann-windowed sinc of N taps falls from pass to stop over about 3.1 / N
// of the input rate; 9 taps per step of input make that at most 0.34 of the
// output rate, well inside the band between 5/8 and 11/8 of its Nyquist
// frequency (2500 and 5500 Hz at 8000).
constexpr double kLoweringTapsPerStep = 9.0;
constexpr int kTapMultiple = 16;
constexpr int kMostLoweringTaps = 4096;
// pi in single precision (3.14159274): the pass band up to the input's Nyquist frequency.
constexpr float kInputNyquistEdge = static_cast<float>(3.14159265358979323846);
}  // namespace

int LoweringTaps(double step, int leastTaps) {
  const double wanted = std::ceil(kLoweringTapsPerStep * step / kTapMultiple) * kTapMultiple;
  if (!(wanted > leastTaps)) return leastTaps;
  // A rate far beyond any sound card's gets the longest kernels, not an overflow.
  return wanted < kMostLoweringTaps ? static_cast<int>(wanted) : kMostLoweringTaps;
}

int PresetForRatio(RateConverter& converter, int leastTaps, int phases, float ratio) {
  if (!(ratio < 1.0f)) {
    if (converter.Preset(leastTaps, phases) != 0) return -1;
    if (converter.DesignKernels(0.0f, kInputNyquistEdge, HalfCosineWindow) != 0) return -1;
  } else {
    const double step = 1.0 / static_cast<double>(ratio);
    if (converter.Preset(LoweringTaps(step, leastTaps), phases) != 0) return -1;
    const float outputNyquistEdge = static_cast<float>(3.14159265358979323846 * ratio);
    if (converter.DesignKernels(0.0f, outputNyquistEdge, HannWindow) != 0) return -1;
  }
  converter.SetRatio(ratio);
  return 0;
}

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
// For kernels of 16m taps each dot product is written out as the tree the
// general loops above add in: product vectors P0..P(4m-1) over taps
// 4i..4i+3, running sums S_l = ((P_l + P_(l+4)) + P_(l+8)) + ... for the
// four lanes l, then (S0 + S1) + (S2 + S3), and the four lanes of that as
// (v0+v1) + (v2+v3). The general loops start each running sum at 0 and add
// an empty tail of +0; starting at P_l instead can only change the sign of a
// zero, and one + 0.0 on the output (see Compute) gives the same bits again.
// The module's transmit kernels are 32 taps long, its receive kernels when
// lowering the rate 32 to 128.
constexpr int kFastLeastTaps = 32;
constexpr int kFastMostTaps = 128;
// Kernels and inputs are widened to double once per call (kernels) or once
// per chunk of input positions (inputs), on the stack: 16 KB of kernels at
// most, 3 KB of inputs and 1.5 KB of schedule.
constexpr int kFastMaxCoefficients = 2048;
constexpr int kChunk = 256;
constexpr int kBatch = 64;
// Below this many outputs widening the kernels costs more than it saves.
constexpr int kFastMinOutputs = 16;
// Below this a float phase (and step) holds its fraction, and whole samples
// come off it exactly.
constexpr float kFastMostPhase = 16777216.0f;

// kVectors consecutive Double4 from doubles at any alignment, each one load.
// Loops over vectors are unrolled whole, so that the arrays of vectors
// become registers.
template <int kVectors>
KQ_INLINE void LoadWide(const double* from, Double4* to) {
#pragma GCC unroll 32
  for (int v = 0; v < kVectors; ++v) std::memcpy(&to[v], from + 4 * v, sizeof(Double4));
}

// Double4 sums, or in the AVX-512 variant two of them side by side (see
// below), whose kernel vectors lie one after another in `kernel`.
typedef double Double8 __attribute__((vector_size(64)));

template <int kTaps, typename Vector>
KQ_INLINE void Tree(const Vector* x, const double* kernel, Vector& sum) {
  constexpr int kVectors = kTaps / 4;
  constexpr int kStride = sizeof(Vector) / sizeof(double);
  if constexpr (kTaps == 32) {
    // The module's 32 taps written out, all eight kernel vectors loaded first.
    Vector c[8];
    std::memcpy(c, kernel, sizeof c);
    const Vector t0 = c[0] * x[0] + c[4] * x[4];
    const Vector t1 = c[1] * x[1] + c[5] * x[5];
    const Vector t2 = c[2] * x[2] + c[6] * x[6];
    const Vector t3 = c[3] * x[3] + c[7] * x[7];
    sum = (t0 + t1) + (t2 + t3);
    return;
  }
  Vector t0, t1, t2, t3;
  {
    Vector c[4];
    std::memcpy(c, kernel, sizeof c);
    t0 = c[0] * x[0];
    t1 = c[1] * x[1];
    t2 = c[2] * x[2];
    t3 = c[3] * x[3];
  }
#pragma GCC unroll 8
  for (int v = 4; v < kVectors; v += 4) {
    Vector c[4];
    std::memcpy(c, kernel + kStride * v, sizeof c);
    t0 += c[0] * x[v];
    t1 += c[1] * x[v + 1];
    t2 += c[2] * x[v + 2];
    t3 += c[3] * x[v + 3];
  }
  sum = (t0 + t1) + (t2 + t3);
}

// The same tree with the samples read from memory where they are used: too
// many to hold in registers beside the sums for the long kernels, and where
// no other output shares them a copy costs a store and a load more than
// reading them in place.
template <int kTaps>
KQ_INLINE void TreeAt(const double* x, const double* kernel, Double4& sum) {
  constexpr int kVectors = kTaps / 4;
  Double4 t[4];
#pragma GCC unroll 4
  for (int l = 0; l < 4; ++l) {
    Double4 c, s;
    std::memcpy(&c, kernel + 4 * l, sizeof c);
    std::memcpy(&s, x + 4 * l, sizeof s);
    t[l] = c * s;
#pragma GCC unroll 8
    for (int v = l + 4; v < kVectors; v += 4) {
      std::memcpy(&c, kernel + 4 * v, sizeof c);
      std::memcpy(&s, x + 4 * v, sizeof s);
      t[l] += c * s;
    }
  }
  sum = (t[0] + t[1]) + (t[2] + t[3]);
}

// Whether the samples of an input position are held in registers while the
// outputs there are computed: worth it for the short kernels that raise the
// rate, where several outputs share each position (even in 32-bit code,
// where the copy sits on the stack); the longer kernels that lower it read
// the samples in place.
template <int kTaps>
constexpr bool HoldsSamples() {
  return kTaps <= 32;
}

// The AVX-512 variant works in 512-bit vectors, each half doing a Double4
// tree's operations in that tree's order, so that the sums are the same.
// With the samples held (the short kernels), both dot products of a blended
// output go in the two halves of one vector: the samples in both, and a
// table whose entry p holds, vector by vector, kernel p's four doubles and
// then the next kernel's (kernel 0 after the last). Reading the long kernels
// in place, a vector holds two consecutive Double4 of one dot product
// instead, since each copy of the samples into both halves would cost a
// shuffle.

// One dot product of the long kernels read in place, eight taps to a 512-bit
// vector: `low` holds the Double4 tree's running sums of lanes 0 and 1,
// `high` those of lanes 2 and 3, each added in the tree's order.
template <int kTaps>
KQ_INLINE void WideTreeAt(const double* x, const double* kernel, Double8& low, Double8& high) {
  Double8 c, s;
  std::memcpy(&c, kernel, sizeof c);
  std::memcpy(&s, x, sizeof s);
  low = c * s;
  std::memcpy(&c, kernel + 8, sizeof c);
  std::memcpy(&s, x + 8, sizeof s);
  high = c * s;
#pragma GCC unroll 8
  for (int k = 16; k < kTaps; k += 16) {
    std::memcpy(&c, kernel + k, sizeof c);
    std::memcpy(&s, x + k, sizeof s);
    low += c * s;
    std::memcpy(&c, kernel + k + 8, sizeof c);
    std::memcpy(&s, x + k + 8, sizeof s);
    high += c * s;
  }
}

KQ_INLINE void Halves(const Double8& sum, Double4& a, Double4& b) {
  a = __builtin_shufflevector(sum, sum, 0, 1, 2, 3);
  b = __builtin_shufflevector(sum, sum, 4, 5, 6, 7);
}

// Held samples for the pair trees: each Double4 in both halves.
template <int kVectors>
KQ_INLINE void LoadWide(const double* from, Double8* to) {
#pragma GCC unroll 32
  for (int v = 0; v < kVectors; ++v) {
    Double4 x;
    std::memcpy(&x, from + 4 * v, sizeof x);
    to[v] = __builtin_shufflevector(x, x, 0, 1, 2, 3, 0, 1, 2, 3);
  }
}

// Whether the AVX-512 variant holds the samples and widens the kernels into
// the pair table. Not in 32-bit code: with 8 vector registers the held copies
// and the kernels go to the stack, and reading in place is faster there.
template <int kTaps>
constexpr bool UsesPairTable() {
#if defined(__i386__)
  return false;
#else
  return HoldsSamples<kTaps>();
#endif
}

// Whether Compute holds the samples for the trees of `Held`.
template <int kTaps, typename Held>
constexpr bool HoldsFor() {
  return sizeof(Held) == sizeof(Double4) ? HoldsSamples<kTaps>() : UsesPairTable<kTaps>();
}

// Dots below in 512-bit vectors: `kernels` is the pair table where the
// samples are held (`x` holds those at `at`, twice), else the widened kernels.
template <bool kInterpolated, int kTaps>
KQ_INLINE void Dots(const Double8* x, const double* at, int p, int phases, const double* kernels,
                    Double4& a, Double4& b) {
  static_assert(kInterpolated, "the 512-bit trees serve the blend");
  Double8 sum;
  if (!UsesPairTable<kTaps>()) {
    const bool next = p + 1 >= phases;
    Double8 a01, a23, b01, b23;
    WideTreeAt<kTaps>(at, kernels + p * kTaps, a01, a23);
    WideTreeAt<kTaps>(at + (next ? 1 : 0), kernels + (next ? 0 : (p + 1) * kTaps), b01, b23);
    // (t0 + t1) + (t2 + t3) of both, a's in the low half and b's in the high.
    const Double8 s01 = __builtin_shufflevector(a01, b01, 0, 1, 2, 3, 8, 9, 10, 11) +
                        __builtin_shufflevector(a01, b01, 4, 5, 6, 7, 12, 13, 14, 15);
    const Double8 s23 = __builtin_shufflevector(a23, b23, 0, 1, 2, 3, 8, 9, 10, 11) +
                        __builtin_shufflevector(a23, b23, 4, 5, 6, 7, 12, 13, 14, 15);
    sum = s01 + s23;
  } else if (p + 1 < phases) {
    Tree<kTaps>(x, kernels + 2 * p * kTaps, sum);
  } else {
    Double8 ahead[kTaps / 4];
#pragma GCC unroll 32
    for (int v = 0; v < kTaps / 4; ++v) {
      Double4 low, high;
      std::memcpy(&high, at + 1 + 4 * v, sizeof high);
      low = __builtin_shufflevector(x[v], x[v], 0, 1, 2, 3);
      ahead[v] = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
    }
    Tree<kTaps>(ahead, kernels + 2 * p * kTaps, sum);
  }
  Halves(sum, a, b);
}

// Positions, kernels and blend weights of a run of outputs, found first by
// the phase arithmetic alone, so that the dot products that follow do not
// wait on the phase.
struct Schedule {
  int offset[kBatch];         // input position within the widened window
  int kernel[kBatch];         // first kernel
  double weight[2 * kBatch];  // 1 - e and e of each output
};

// The dot products of one output: kernel p, and for a blend kernel p + 1, or
// past the last kernel kernel 0 one sample on. `x` holds the samples at `at`.
template <bool kInterpolated, int kTaps>
KQ_INLINE void Dots(const Double4* x, const double* at, int p, int phases,
                    const double* kernelsWide, Double4& a, Double4& b) {
  if (!HoldsSamples<kTaps>()) {
    TreeAt<kTaps>(at, kernelsWide + p * kTaps, a);
    if (!kInterpolated) return;
    const bool next = p + 1 >= phases;
    TreeAt<kTaps>(at + (next ? 1 : 0), kernelsWide + (next ? 0 : (p + 1) * kTaps), b);
    return;
  }
  Tree<kTaps>(x, kernelsWide + p * kTaps, a);
  if (!kInterpolated) return;
  if (p + 1 < phases) {
    Tree<kTaps>(x, kernelsWide + (p + 1) * kTaps, b);
  } else {
    Double4 next[kTaps / 4];
    LoadWide<kTaps / 4>(at + 1, next);
    Tree<kTaps>(next, kernelsWide, b);
  }
}

// Lane sums of a and b as ((v0 + v1) + (v2 + v3)): (a01, b01, a23, b23).
KQ_INLINE void PairSums(const Double4& a, const Double4& b, Double4& sums) {
  sums = __builtin_shufflevector(a, b, 0, 4, 2, 6) + __builtin_shufflevector(a, b, 1, 5, 3, 7);
}

typedef double Double2 __attribute__((vector_size(16)));
typedef float Float2 __attribute__((vector_size(8)));

// Outputs two at a time, so that the lane sums, the blend and the rounding
// are shared vector operations. The + 0.0 that the general loops add to each
// dot product is added to y instead: it only turns -0 into +0, y is never -0
// in their arithmetic, and a zero that differs only in sign gives the same y
// up to the sign of a zero.
// `Held` is Double4, or Double8 for the AVX-512 variant's trees (see Dots).
template <bool kInterpolated, int kTaps, typename Held>
KQ_INLINE void Compute(const Schedule& schedule, int count, const double* window,
                       const double* kernelsWide, int phases, float* out) {
  constexpr int kVectors = HoldsFor<kTaps, Held>() ? kTaps / 4 : 1;
  // Outputs at the same input position share the samples, held in registers.
  int current = -1;
  Held x[kVectors] = {};
  const Double2 zero = {0.0, 0.0};
  int o = 0;
  for (; o + 2 <= count; o += 2) {
    Double4 a, b, c, d, first, second;
    const double* at = window + schedule.offset[o];
    if (HoldsFor<kTaps, Held>() && schedule.offset[o] != current) {
      current = schedule.offset[o];
      LoadWide<kVectors>(at, x);
    }
    Dots<kInterpolated, kTaps>(x, at, schedule.kernel[o], phases, kernelsWide, a, b);
    at = window + schedule.offset[o + 1];
    if (HoldsFor<kTaps, Held>() && schedule.offset[o + 1] != current) {
      current = schedule.offset[o + 1];
      LoadWide<kVectors>(at, x);
    }
    Dots<kInterpolated, kTaps>(x, at, schedule.kernel[o + 1], phases, kernelsWide, c, d);
    Double2 y;
    if (kInterpolated) {
      PairSums(a, b, first);
      PairSums(c, d, second);
      // (S1, S2) of both outputs, times (1 - e, e), then (1 - e) S1 + e S2.
      const Double4 sums = __builtin_shufflevector(first, second, 0, 1, 4, 5) +
                           __builtin_shufflevector(first, second, 2, 3, 6, 7);
      Double4 weights;
      std::memcpy(&weights, schedule.weight + 2 * o, sizeof weights);
      const Double4 terms = weights * sums;
      y = __builtin_shufflevector(terms, terms, 0, 2) + __builtin_shufflevector(terms, terms, 1, 3);
    } else {
      PairSums(a, c, first);
      y = __builtin_shufflevector(first, first, 0, 1) + __builtin_shufflevector(first, first, 2, 3);
    }
    const Float2 rounded = __builtin_convertvector(y + zero, Float2);
    std::memcpy(out + o, &rounded, sizeof rounded);
  }
  if (o < count) {
    const double* at = window + schedule.offset[o];
    if (HoldsFor<kTaps, Held>() && schedule.offset[o] != current) LoadWide<kVectors>(at, x);
    Double4 a, b;
    Dots<kInterpolated, kTaps>(x, at, schedule.kernel[o], phases, kernelsWide, a, b);
    const double s1 = (a[0] + a[1]) + (a[2] + a[3]);
    double y = s1;
    if (kInterpolated) {
      const double s2 = (b[0] + b[1]) + (b[2] + b[3]);
      y = schedule.weight[2 * o] * s1 + schedule.weight[2 * o + 1] * s2;
    }
    out[o] = static_cast<float>(y + 0.0);
  }
}

template <bool kInterpolated, int kTaps, bool kPairs>
KQ_INLINE int ConvertFast(RateConverter& converter, int n) {
  const int phases = converter.phases;
  // Widened kernels, or the pair table (32 KB at most), whose 512-bit rows
  // are read whole, each from one cache line.
  constexpr bool kPairTable = kPairs && UsesPairTable<kTaps>();
  alignas(kPairs ? 64 : 8) double kernelsWide[(kPairTable ? 2 : 1) * kFastMaxCoefficients];
  for (int p = 0; p < phases; ++p) {
    const float* kernel = converter.kernels[p];
    if (!kPairTable) {
      for (int k = 0; k < kTaps; ++k) kernelsWide[p * kTaps + k] = kernel[k];
      continue;
    }
    const float* next = converter.kernels[p + 1 < phases ? p + 1 : 0];
    double* pair = kernelsWide + 2 * p * kTaps;
    for (int v = 0; v < kTaps / 4; ++v) {
      Double4 low, high;
      KQ_WIDEN(kernel + 4 * v, low);
      KQ_WIDEN(next + 4 * v, high);
      std::memcpy(pair + 8 * v, &low, sizeof low);
      std::memcpy(pair + 8 * v + 4, &high, sizeof high);
    }
  }
  // Positions base .. base + kChunk - 1 read history up to base + kChunk + kTaps - 1
  // (the blend past the last kernel reads one sample further).
  double window[kChunk + kTaps];
  int base = 0;
  int windowEnd = 0;  // positions below this are widened, from base on
  Schedule schedule;
  typedef typename std::conditional<kPairs, Double8, Double4>::type Held;

  const float* history = converter.history;
  const float phaseCount = static_cast<float>(phases);
  const float step = converter.step;
  FloatBuffer& output = converter.output;
  const int capacity = output.capacity;
  float* out = output.data;
  float phase = converter.phase;
  int j = 0;
  int i = 0;
  // Whole samples as below, exactly; a phase carried over from the last block
  // may hold any number of them (not negative and below 2^24 here, so the
  // truncation is the floor).
  if (phase >= 1.0f) {
    const int whole = static_cast<int>(phase);
    const int skip = whole < n ? whole : n;
    phase -= static_cast<float>(skip);
    j = skip;
  }
  // After an output the phase is below 1 + step, so its whole part is the
  // step's or one more (two more only where the sum rounds up to an integer):
  // compares instead of a floor, and the chain of dependent operations from
  // one output's phase to the next is an addition, a compare and a
  // subtraction.
  const float stepWhole = static_cast<float>(static_cast<int>(step));
  const float stepWholeAndOne = stepWhole + 1.0f;
  // A chunk's positions are widened first, then its outputs are scheduled a
  // batch at a time and computed, each in a loop of its own, so that the
  // registers of the one do not crowd the other.
  while (j < n && i < capacity) {
    if (j >= windowEnd) {
      base = j;
      windowEnd = base + kChunk < n ? base + kChunk : n;
      const int count = windowEnd + kTaps - base;
      for (int k = 0; k < count; ++k) window[k] = history[base + k];
    }
    const int most = capacity - i < kBatch ? capacity - i : kBatch;
    int scheduled = 0;
    for (; scheduled < most && j < windowEnd; ++scheduled) {
      const float scaled = phaseCount * phase;
      // Not negative, so the truncation is the floor.
      int p = static_cast<int>(scaled);
      if (p >= phases) p = phases - 1;
      schedule.offset[scheduled] = j - base;
      schedule.kernel[scheduled] = p;
      if (kInterpolated) {
        const double e = scaled - static_cast<float>(p);
        schedule.weight[2 * scheduled] = 1.0 - e;
        schedule.weight[2 * scheduled + 1] = e;
      }
      phase += step;
      if (phase >= 1.0f) {
        float whole = phase >= stepWholeAndOne ? stepWholeAndOne : stepWhole;
        if (phase >= whole + 1.0f) whole += 1.0f;
        const int skip = static_cast<int>(whole);
        if (skip >= n - j) {
          phase -= static_cast<float>(n - j);
          j = n;
        } else {
          phase -= whole;
          j += skip;
        }
      }
    }
    Compute<kInterpolated, kTaps, Held>(schedule, scheduled, window, kernelsWide, phases, out + i);
    i += scheduled;
  }
  converter.phase = phase;
  return i;
}

// The fast loops for a kernel length they are built for; -1 for another.
template <bool kInterpolated, bool kPairs>
KQ_INLINE int ConvertFastForTaps(RateConverter& converter, int n) {
  switch (converter.taps) {
    case 32:
      return ConvertFast<kInterpolated, 32, kPairs>(converter, n);
    case 48:
      return ConvertFast<kInterpolated, 48, kPairs>(converter, n);
    case 64:
      return ConvertFast<kInterpolated, 64, kPairs>(converter, n);
    case 80:
      return ConvertFast<kInterpolated, 80, kPairs>(converter, n);
    case 96:
      return ConvertFast<kInterpolated, 96, kPairs>(converter, n);
    case 112:
      return ConvertFast<kInterpolated, 112, kPairs>(converter, n);
    case 128:
      return ConvertFast<kInterpolated, 128, kPairs>(converter, n);
    default:
      return -1;
  }
}

// Both kinds of processing share history and phase; they differ only in how
// an output between two kernel positions is formed.
// kPairs: the fast loops' blends from the pair table (AVX-512).
template <bool kInterpolated, bool kPairs = false>
KQ_INLINE int Convert(RateConverter& converter, const FloatBuffer& input) {
  FloatBuffer& output = converter.output;
  const int taps = converter.taps;
  const int n = input.length > 0 ? input.length : 0;
  const double bound =
      std::ceil(static_cast<double>(n) / static_cast<double>(converter.step)) + 2.0;
  if (converter.kernels == nullptr || converter.history == nullptr || !(bound <= INT_MAX) ||
      n > INT_MAX - taps) {
    output.length = 0;
    return -1;
  }
  if (output.EnsureCapacity(static_cast<int>(bound)) != 0) return -1;
  if (converter.historyCapacity < taps + n) {
    // The old history is kept when the growth fails.
    void* grown =
        ReallocateMemory(converter.history, sizeof(float) * static_cast<std::size_t>(taps + n));
    if (grown == nullptr) {
      output.length = 0;
      return -1;
    }
    converter.history = static_cast<float*>(grown);
    converter.historyCapacity = taps + n;
  }
  float* history = converter.history;
  if (n > 0) std::memcpy(history + taps, input.data, sizeof(float) * n);

  // The fast loops assume a phase that is not negative (and not NaN), as
  // processing always leaves it.
  if (taps >= kFastLeastTaps && taps <= kFastMostTaps && taps % 16 == 0 &&
      converter.phases * taps <= kFastMaxCoefficients && bound >= kFastMinOutputs &&
      converter.phase >= 0.0f && converter.phase < kFastMostPhase &&
      converter.step < kFastMostPhase) {
    output.length = ConvertFastForTaps<kInterpolated, kPairs>(converter, n);
    std::memmove(history, history + n, sizeof(float) * taps);
    return 0;
  }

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
KQ_VECTOR_VARIANTS(int, ConvertNearest, (RateConverter & converter, const FloatBuffer& input),
                   Convert<false>(converter, input))
KQ_VECTOR_VARIANTS(int, ConvertInterpolated, (RateConverter & converter, const FloatBuffer& input),
                   Convert<true>(converter, input))
}  // namespace

#if KQ_VECTOR_TARGETS
namespace {
// The same loops again where AVX-512 is there: 32 vector registers in 64-bit
// code instead of 16, enough for the samples and the kernels of the short
// kernels' trees at once, and the blend's dot products in 512-bit vectors.
KQ_AVX512_TARGET int ConvertNearestAvx512(RateConverter& converter, const FloatBuffer& input) {
  return Convert<false>(converter, input);
}
KQ_AVX512_TARGET int ConvertInterpolatedAvx512(RateConverter& converter, const FloatBuffer& input) {
  return Convert<true, true>(converter, input);
}
}  // namespace
#endif

int RateConverter::ProcessNearest(const FloatBuffer& input) {
#if KQ_VECTOR_TARGETS
  if (ActiveVectorLevel() >= VectorLevel::kAvx512) return ConvertNearestAvx512(*this, input);
#endif
  return KQ_DISPATCH(ConvertNearest)(*this, input);
}

int RateConverter::ProcessInterpolated(const FloatBuffer& input) {
#if KQ_VECTOR_TARGETS
  if (ActiveVectorLevel() >= VectorLevel::kAvx512) return ConvertInterpolatedAvx512(*this, input);
#endif
  return KQ_DISPATCH(ConvertInterpolated)(*this, input);
}

void RateConverter::Release() {
  FreeArray(history);
  historyCapacity = 0;
  FreeKernels(*this);
}
