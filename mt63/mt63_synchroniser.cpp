// The receiver's synchroniser: symbol timing, frequency offset and lock.
#include "mt63/mt63_synchroniser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/mt63_tables.h"
#include "dsp/resize_array.h"
#include "dsp/vector_clones.h"

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
// A frequency offset of this many bins turns the squared bins once around per
// symbol: 512 bins x 0.5 (squaring doubles the phase) x 0.005 (1/200 sample).
constexpr double kFineAmbiguity = 512.0 * 0.5 * 0.005;
// The synchroniser sees the offset only modulo two carrier spacings.
constexpr double kFoldSpan = 8.0;
constexpr double kTimingLimit = 3.0;
constexpr double kFrequencyLimit = 2.5;
constexpr int kRobustPasses = 4;
constexpr float kUnlockSpread = 0.25f;
constexpr float kLockSpread = 0.125f;
// A lock whose magnitude has grown this many times since it was taken was
// taken on something else (noise, as a rule) before this signal came up; the
// new signal's own estimate is trusted once the magnitude is this many times
// the lock level (a tenth of what a clean signal reaches).
constexpr float kRetakeRise = 1.8f;
// A new signal shows as a run of a quarter of the rings' estimates that agree
// to within kNewSignalAgreement of a turn of the timing vector (6 of 200
// samples) and kLockSpread bins, and that differ from the track by more than
// kNewSignalDeparture (10 samples) or kUnlockSpread bins: the sender's idle
// symbols, for one, read half a fine ambiguity away from its text.
constexpr int kNewSignalRunDivisor = 4;
constexpr double kNewSignalAgreement = 6.0 / 31.83098861837907;
constexpr double kNewSignalDeparture = 10.0 / 31.83098861837907;
constexpr int kWindowLength = 512;
constexpr int kWindowMask = kWindowLength - 1;
constexpr int kSymbolLength = 200;  // low-rate samples per symbol
constexpr int kStepsPerSymbol = 4;  // 4 steps of 50 samples make one symbol
constexpr int kDataCarriers = 64;
constexpr int kMargin = 8;          // spare carrier positions on each side
constexpr int kCarrierSpacing = 4;  // FFT bins between neighbouring carriers
// Bins of one parity's 32 carriers, 8 bins apart: the span of a carrier mean.
constexpr int kParitySpan = kDataCarriers / 2 * 2 * kCarrierSpacing;
// Weights of the scan's neighbours when the timing vector is formed and when
// the peak's position is interpolated: the nearer ones on each side, then the
// ones two trial offsets away.
constexpr double kTimingNeighbourWeight = 0.5;
constexpr double kNearTap = 0.7;
constexpr double kFarTap = 0.5;
// 200 samples per turn of the timing vector: 200 / (2 pi), as written.
constexpr double kSamplesPerRadian = 31.83098861837907;
// Lock levels against the magnitude pure noise leaves after averaging over
// 64 carriers and b symbols, sqrt(1 / (64 b)).
constexpr double kUnlockFactor = 1.5;
constexpr double kLockFactor = 1.5;  // times the unlock level
// A clock error e divides every frequency by 1 + e: carriers two spacings
// (8 bins) apart then differ by about -8 e bins, and the turns per symbol of
// their squared bins (2 x 200 / 512 = 0.78125 turn per bin) by -6.25 e.
constexpr int kClockPairDistance = 8;
constexpr double kTurnsPerClockError = -0.78125 * kClockPairDistance;
// The clock estimate is the mean of the readings over this many integration
// lengths; the step follows it once it is kFollowGap away, until kSettledGap.
constexpr int kEstimateSymbols = 16;
constexpr double kFollowGap = 300e-6;
constexpr double kSettledGap = 30e-6;
// Readings beyond this many spreads of the mean (and at least kLeastOutlier
// from it) are passed over, unless they go on for kOutlierRunSymbols
// integration lengths.
constexpr double kOutlierSpreads = 4.0;
constexpr double kLeastOutlier = 300e-6;
constexpr int kOutlierRunSymbols = 4;
// Standard errors of the mean added to the gap before it is followed.
constexpr double kFollowMargin = 3.0;
// While the step still has this far to go (at the band centre 0.15 bin),
// the synchroniser stays unlocked.
constexpr double kRelockGap = 400e-6;
// Pairs this many times as far apart read the error as many times as finely.
constexpr int kFarPairFactor = 8;
// Consistency across the carriers from which a clock reading starts to
// count (noise reads about 0.03, a full-scale tone or DC up to 0.16) and
// from which it counts fully; the far pairs are trusted from kFarCoherence.
constexpr double kLeastClockCoherence = 0.2;
constexpr double kFullClockCoherence = 0.5;
constexpr double kFarCoherence = 0.4;
// The step starts to follow only from a reading at least this consistent.
// Below it the near pairs alone read the error, and at the weakest signals
// the decoder copies (consistency 0.22 to 0.34) their readings wander by
// thousands of ppm over tens of symbols, more than the spread of the
// readings shows: a weak signal with no clock error was followed 1000 to
// 5800 ppm off and its lock dropped while the step moved. Signals the
// receiver must follow read from 0.4 up (1 % off, 500 Hz at -6 dB), and an
// error of up to some 3000 ppm is copied without following.
constexpr double kFollowCoherence = 0.35;
// A reading counts only while the window holds at least this part of the
// smoothed power: after a signal ends the smoothed correlations hold on to it.
constexpr double kFreshPower = 0.25;
// Bins the correlation must spread over for an MT63 signal (of 320).
constexpr double kLeastOccupiedBins = 64.0;
// Part of the measured clock error taken up per symbol, and the farthest the
// estimate may go (beyond 2 % the carriers blur into their neighbours).
constexpr double kClockGain = 0.1;
constexpr double kLargestClockError = 0.02;
// The timing magnitude kept is half the mean vector's length.
constexpr float kMagnitudeScale = 0.5f;

template <typename T>
int ResizeCleared(T*& array, int count) {
  if (ResizeArray(array, count)) return -1;
  std::memset(static_cast<void*>(array), 0, sizeof(T) * static_cast<std::size_t>(count));
  return 0;
}
constexpr float kRetakeLevel = 10.0f;
// The carriers' place within a carrier spacing, from the bins' smoothed
// power: no bin counts for more than kPowerCap times their mean, so that a
// steady tone in the band cannot pull it (a clean MT63 signal's strongest bin
// is about 1.5 times the mean).
constexpr double kPowerCap = 3.0;
// The scan's coarse estimate is moved to that place when it lies within
// kPlaceReach bins of it: the end-of-text flush puts its power half a
// carrier spacing (2 bins) from the carriers, and the scan then stays.
constexpr double kPlaceReach = 1.0;
// For the first b evaluations of a lock, a track that the place shows one
// fine ambiguity away (to within kPlaceTolerance bins) for b / 4
// evaluations in a row is moved onto it.
constexpr double kPlaceTolerance = 0.3;
constexpr int kPlaceRunDivisor = 4;
// Unlocked, the data windows' frequency is the robust mean of the newest
// 1 / kRecentRunDivisor of the ring.
constexpr int kRecentRunDivisor = 4;

double SquaredMagnitude(const Complex& z) {
  return static_cast<double>(z.re) * z.re + static_cast<double>(z.im) * z.im;
}

double Magnitude(const Complex& z) { return std::sqrt(SquaredMagnitude(z)); }

// Of d, d - step and d + step, the one nearest 0 (ties to d, then to d - step),
// returned as the correction added to d.
double NearestCorrection(double d, double step) {
  if (std::fabs(d - step) < std::fabs(d)) {
    return std::fabs(d + step) < std::fabs(d - step) ? step : -step;
  }
  return std::fabs(d + step) < std::fabs(d) ? step : 0.0;
}

// The per-bin work of one synchroniser step, over the bins of `spectrum`
// from `firstBin` on (wrapping at the window length).
struct BinSteps {
  const Complex* spectrum;
  int firstBin;
  int count;
  const Complex* rotation;
  Complex* previous;
  double* powerFirst;
  double* powerSecond;
  ComplexDouble* corrFirst;
  ComplexDouble* corrSecond;
  IntegrationWeights stepWeights;
  IntegrationWeights symbolWeights;
};

// One bin as the formulas have it; returns its power.
KQ_INLINE double StepBin(const BinSteps& s, int i) {
  const Complex x = s.spectrum[(s.firstBin + i) & kWindowMask];
  const double power = static_cast<double>(x.re) * x.re + static_cast<double>(x.im) * x.im;
  // The square removes the data keying; scaled back to the bin's magnitude.
  Complex y{0.0f, 0.0f};
  if (power > 0.0) {
    const double root = std::sqrt(power);
    y.re = static_cast<float>(
        (static_cast<double>(x.re) * x.re - static_cast<double>(x.im) * x.im) / root);
    y.im = static_cast<float>(2.0 * x.re * static_cast<double>(x.im) / root);
  }
  TwoStageIntegrate(power, s.powerFirst[i], s.powerSecond[i], s.stepWeights);
  const Complex& rot = s.rotation[i];
  const Complex& old = s.previous[i];
  const double zRe = static_cast<double>(rot.re) * old.re - static_cast<double>(rot.im) * old.im;
  const double zIm = static_cast<double>(rot.re) * old.im + static_cast<double>(rot.im) * old.re;
  const double dRe = y.re * zRe + y.im * zIm;
  const double dIm = y.im * zRe - y.re * zIm;
  TwoStageIntegrate(dRe, s.corrFirst[i].re, s.corrSecond[i].re, s.symbolWeights);
  TwoStageIntegrate(dIm, s.corrFirst[i].im, s.corrSecond[i].im, s.symbolWeights);
  s.previous[i] = y;
  return power;
}

// Vectors of kWidth doubles, their comparison results, and the floats of
// kWidth (re, im) pairs.
template <int kWidth>
struct Lanes;
template <>
struct Lanes<2> {
  typedef double Vector __attribute__((vector_size(16)));
  typedef long long Mask __attribute__((vector_size(16)));
  typedef float Pairs __attribute__((vector_size(16)));
};
template <>
struct Lanes<4> {
  typedef double Vector __attribute__((vector_size(32)));
  typedef long long Mask __attribute__((vector_size(32)));
  typedef float Pairs __attribute__((vector_size(32)));
};
template <>
struct Lanes<8> {
  typedef double Vector __attribute__((vector_size(64)));
  typedef long long Mask __attribute__((vector_size(64)));
  typedef float Pairs __attribute__((vector_size(64)));
};
typedef float Float4 __attribute__((vector_size(16)));
typedef float Float8 __attribute__((vector_size(32)));
typedef double Double2 __attribute__((vector_size(16)));

// The (re, im) pairs of kWidth bins, widened to double, as a vector of the
// real parts and one of the imaginary parts.
template <int kWidth, typename Vector, typename Pairs>
KQ_INLINE void Unzip(const Pairs& pairs, Vector& re, Vector& im) {
  if constexpr (kWidth == 8) {
    re = __builtin_convertvector(__builtin_shufflevector(pairs, pairs, 0, 2, 4, 6, 8, 10, 12, 14),
                                 Vector);
    im = __builtin_convertvector(__builtin_shufflevector(pairs, pairs, 1, 3, 5, 7, 9, 11, 13, 15),
                                 Vector);
  } else if constexpr (kWidth == 4) {
    re = __builtin_convertvector(__builtin_shufflevector(pairs, pairs, 0, 2, 4, 6), Vector);
    im = __builtin_convertvector(__builtin_shufflevector(pairs, pairs, 1, 3, 5, 7), Vector);
  } else {
#if defined(__SSE2__)
    re = _mm_cvtps_pd(__builtin_shufflevector(pairs, pairs, 0, 2, 0, 2));
    im = _mm_cvtps_pd(__builtin_shufflevector(pairs, pairs, 1, 3, 1, 3));
#else
    for (int l = 0; l < kWidth; ++l) {
      re[l] = pairs[2 * l];
      im[l] = pairs[2 * l + 1];
    }
#endif
  }
}

// Both parts rounded to float and paired again.
template <int kWidth, typename Vector, typename Pairs>
KQ_INLINE void Zip(const Vector& re, const Vector& im, Pairs& pairs) {
  if constexpr (kWidth == 8) {
    const Float8 floatRe = __builtin_convertvector(re, Float8);
    const Float8 floatIm = __builtin_convertvector(im, Float8);
    pairs = __builtin_shufflevector(floatRe, floatIm, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14,
                                    7, 15);
  } else if constexpr (kWidth == 4) {
    const Float4 floatRe = __builtin_convertvector(re, Float4);
    const Float4 floatIm = __builtin_convertvector(im, Float4);
    pairs = __builtin_shufflevector(floatRe, floatIm, 0, 4, 1, 5, 2, 6, 3, 7);
  } else {
#if defined(__SSE2__)
    const Float4 floatRe = _mm_cvtpd_ps(re);
    const Float4 floatIm = _mm_cvtpd_ps(im);
    pairs = __builtin_shufflevector(floatRe, floatIm, 0, 4, 1, 5);
#else
    for (int l = 0; l < kWidth; ++l) {
      pairs[2 * l] = static_cast<float>(re[l]);
      pairs[2 * l + 1] = static_cast<float>(im[l]);
    }
#endif
  }
}

// Each lane rounded to float and widened back to double.
template <int kWidth, typename Vector>
KQ_INLINE void RoundToFloat(const Vector& v, Vector& rounded) {
  if constexpr (kWidth == 8) {
    rounded = __builtin_convertvector(__builtin_convertvector(v, Float8), Vector);
  } else if constexpr (kWidth == 4) {
    rounded = __builtin_convertvector(__builtin_convertvector(v, Float4), Vector);
  } else {
#if defined(__SSE2__)
    rounded = _mm_cvtps_pd(_mm_cvtpd_ps(v));
#else
    // Not lane by lane through a float: GCC 12 at -O2 drops that round trip.
    typedef float Float2 __attribute__((vector_size(8)));
    rounded = __builtin_convertvector(__builtin_convertvector(v, Float2), Vector);
#endif
  }
}

// Lane by lane, correctly rounded as std::sqrt is. On x86 the 256- and
// 512-bit instructions take as long as the 128-bit one here, for two and
// four times the lanes; with GCC they are written out, as the intrinsics
// cannot be inlined through these target-neutral helpers. Only the AVX2 and
// AVX-512 variants have vectors that wide. Clang checks the constraints
// before inlining, so it takes 128-bit pieces.
template <typename Vector>
KQ_INLINE void SquareRoot(const Vector& v, Vector& root) {
#if defined(__SSE2__) && !defined(__clang__)
  if constexpr (sizeof(Vector) == 4 * sizeof(Double2)) {
    root = v;
    __asm__("vsqrtpd %0, %0" : "+v"(root));
  } else if constexpr (sizeof(Vector) == 2 * sizeof(Double2)) {
    root = v;
    __asm__("vsqrtpd %0, %0" : "+x"(root));
  } else {
    static_assert(sizeof(Vector) == sizeof(Double2), "one, two or four 128-bit halves");
    root = _mm_sqrt_pd(v);
  }
#elif defined(__SSE2__)
  for (std::size_t k = 0; k < sizeof(Vector) / sizeof(Double2); ++k) {
    const Double2 piece = _mm_sqrt_pd(Double2{v[2 * k], v[2 * k + 1]});
    root[2 * k] = piece[0];
    root[2 * k + 1] = piece[1];
  }
#else
  for (std::size_t l = 0; l < sizeof(Vector) / sizeof(double); ++l) root[l] = std::sqrt(v[l]);
#endif
}

// TwoStageIntegrate lane by lane.
template <typename Vector>
KQ_INLINE void IntegrateLanes(const Vector& x, double* first, double* second,
                              const IntegrationWeights& weights) {
  Vector oldFirst;
  Vector oldSecond;
  std::memcpy(&oldFirst, first, sizeof oldFirst);
  std::memcpy(&oldSecond, second, sizeof oldSecond);
  const Vector newFirst = oldFirst + static_cast<double>(weights.w2) * x -
                          static_cast<double>(weights.w1) * (oldFirst + oldSecond);
  const Vector newSecond = oldSecond + static_cast<double>(weights.w3) * (oldFirst - oldSecond);
  std::memcpy(first, &newFirst, sizeof newFirst);
  std::memcpy(second, &newSecond, sizeof newSecond);
}

// kWidth bins at once, one per lane, each with StepBin's operations in
// StepBin's order (IEEE square root and division round as the scalar ones
// do); the window's power summed bin by bin as StepBin's callers sum it.
template <int kWidth>
KQ_INLINE double StepBinLanes(const BinSteps& s) {
  using Vector = typename Lanes<kWidth>::Vector;
  using Mask = typename Lanes<kWidth>::Mask;
  using Pairs = typename Lanes<kWidth>::Pairs;
  double windowPower = 0.0;
  int i = 0;
  for (; i + kWidth <= s.count; i += kWidth) {
    const int bin = (s.firstBin + i) & kWindowMask;
    // The window's last bins and its first are not side by side.
    if (bin + kWidth > kWindowLength) break;
    Pairs pairs;
    Vector re;
    Vector im;
    std::memcpy(&pairs, s.spectrum + bin, sizeof pairs);
    Unzip<kWidth>(pairs, re, im);
    Vector oldRe;
    Vector oldIm;
    std::memcpy(&pairs, s.previous + i, sizeof pairs);
    Unzip<kWidth>(pairs, oldRe, oldIm);
    Vector rotRe;
    Vector rotIm;
    std::memcpy(&pairs, s.rotation + i, sizeof pairs);
    Unzip<kWidth>(pairs, rotRe, rotIm);

    const Vector power = re * re + im * im;
    const Mask positive = power > 0.0;
    // A bin without power divides by 1 and is then set to 0, as StepBin leaves it.
    Vector root;
    SquareRoot(power, root);
    const Vector divisor = positive ? root : 1.0;
    const Vector zero = {};
    const Vector quotientRe = (re * re - im * im) / divisor;
    const Vector quotientIm = 2.0 * re * im / divisor;
    const Vector keptRe = positive ? quotientRe : zero;
    const Vector keptIm = positive ? quotientIm : zero;
    Zip<kWidth>(keptRe, keptIm, pairs);
    std::memcpy(s.previous + i, &pairs, sizeof pairs);
    // The stored floats, widened again, without waiting for their pairing.
    Vector yRe;
    Vector yIm;
    RoundToFloat<kWidth>(keptRe, yRe);
    RoundToFloat<kWidth>(keptIm, yIm);

    IntegrateLanes(power, s.powerFirst + i, s.powerSecond + i, s.stepWeights);
    for (int l = 0; l < kWidth; ++l) windowPower += power[l];
    const Vector zRe = rotRe * oldRe - rotIm * oldIm;
    const Vector zIm = rotRe * oldIm + rotIm * oldRe;
    const Vector dRe = yRe * zRe + yIm * zIm;
    const Vector dIm = yIm * zRe - yRe * zIm;
    // Back to (re, im) pairs for the correlations' layout.
    Vector low;
    Vector high;
    if constexpr (kWidth == 8) {
      low = __builtin_shufflevector(dRe, dIm, 0, 8, 1, 9, 2, 10, 3, 11);
      high = __builtin_shufflevector(dRe, dIm, 4, 12, 5, 13, 6, 14, 7, 15);
    } else if constexpr (kWidth == 4) {
      low = __builtin_shufflevector(dRe, dIm, 0, 4, 1, 5);
      high = __builtin_shufflevector(dRe, dIm, 2, 6, 3, 7);
    } else {
      low = __builtin_shufflevector(dRe, dIm, 0, 2);
      high = __builtin_shufflevector(dRe, dIm, 1, 3);
    }
    IntegrateLanes(low, &s.corrFirst[i].re, &s.corrSecond[i].re, s.symbolWeights);
    IntegrateLanes(high, &s.corrFirst[i].re + kWidth, &s.corrSecond[i].re + kWidth,
                   s.symbolWeights);
  }
  for (; i < s.count; ++i) windowPower += StepBin(s, i);
  return windowPower;
}

double StepBinsPlain(const BinSteps& s) { return StepBinLanes<2>(s); }
KQ_AVX2_TARGET double StepBinsAvx2(const BinSteps& s) { return StepBinLanes<4>(s); }
KQ_AVX512_VARIANT(double, StepBins, (const BinSteps& s), StepBinLanes<8>(s))

// corr[i] / norm[i] as floats, 0 where the norm is not positive: kWidth / 2
// bins at once, their real and imaginary parts side by side.
template <int kWidth>
KQ_INLINE void NormaliseLanes(const ComplexDouble* corr, const double* norm, Complex* out,
                              int count) {
  using Vector = typename Lanes<kWidth>::Vector;
  using Mask = typename Lanes<kWidth>::Mask;
  constexpr int kBins = kWidth / 2;
  int i = 0;
  for (; i + kBins <= count; i += kBins) {
    Vector values;
    std::memcpy(&values, corr + i, sizeof values);
    Vector norms;
    if constexpr (kWidth == 4) {
      Double2 two;
      std::memcpy(&two, norm + i, sizeof two);
      norms = __builtin_shufflevector(two, two, 0, 0, 1, 1);
    } else {
      norms = Vector{norm[i], norm[i]};
    }
    const Mask positive = norms > 0.0;
    const Vector zero = {};
    const Vector quotients = positive ? values / (positive ? norms : 1.0) : zero;
    if constexpr (kWidth == 4) {
      const Float4 floats = __builtin_convertvector(quotients, Float4);
      std::memcpy(out + i, &floats, sizeof floats);
    } else {
#if defined(__SSE2__)
      const Float4 floats = _mm_cvtpd_ps(quotients);
#else
      const Float4 floats = {static_cast<float>(quotients[0]), static_cast<float>(quotients[1])};
#endif
      std::memcpy(out + i, &floats, sizeof(Complex));
    }
  }
  for (; i < count; ++i) {
    out[i] = norm[i] > 0.0 ? Complex{static_cast<float>(corr[i].re / norm[i]),
                                     static_cast<float>(corr[i].im / norm[i])}
                           : Complex{0.0f, 0.0f};
  }
}

void NormaliseBinsPlain(const ComplexDouble* corr, const double* norm, Complex* out, int count) {
  NormaliseLanes<2>(corr, norm, out, count);
}
KQ_AVX2_TARGET void NormaliseBinsAvx2(const ComplexDouble* corr, const double* norm, Complex* out,
                                      int count) {
  NormaliseLanes<4>(corr, norm, out, count);
}
KQ_AVX512_VARIANT(void, NormaliseBins,
                  (const ComplexDouble* corr, const double* norm, Complex* out, int count),
                  NormaliseLanes<4>(corr, norm, out, count))

// d in bins, brought to within half a carrier spacing of zero.
double WithinSpacing(double d) {
  return d - kCarrierSpacing * std::floor(d / kCarrierSpacing + 0.5);
}

// a - b in bins, brought into one fold span around zero.
double FoldedDifference(double a, double b) {
  const double difference = a - b;
  return difference - kFoldSpan * std::floor(difference / kFoldSpan + 0.5);
}
}  // namespace

int LimitPeakJump(int rawPeak, int previousPeak) {
  const int jump = (rawPeak - previousPeak) / 4;  // truncated towards zero
  if (jump > 1) return rawPeak - 4 * (jump - 1);
  if (jump < -1) return rawPeak - 4 * (jump + 1);
  return rawPeak;
}

double FoldFrequency(double fine, double reference, bool locked) {
  const double turns = locked ? std::floor((fine - reference) / kFoldSpan + 0.5)
                              : std::floor(fine / kFoldSpan + 0.5);
  const double folded = fine - kFoldSpan * turns;
  const double step = locked ? kFineAmbiguity : kFoldSpan;
  return folded + NearestCorrection(folded - reference, step);
}

IndexedValue<double> FindPeak(const Complex* values, int n) {
  IndexedValue<double> best{0, SquaredMagnitude(values[0])};
  for (int i = 1; i < n; ++i) {
    const double power = SquaredMagnitude(values[i]);
    if (power > best.value) best = {i, power};
  }
  return best;
}

RobustEstimate RobustMean(const Complex* values, int n, double limit, int passes) {
  double sumRe = 0.0;
  double sumIm = 0.0;
  double sumPower = 0.0;
  for (int i = 0; i < n; ++i) {
    sumRe += values[i].re;
    sumIm += values[i].im;
    sumPower += SquaredMagnitude(values[i]);
  }
  double meanRe = sumRe / n;
  double meanIm = sumIm / n;
  double variance = sumPower / n - (meanRe * meanRe + meanIm * meanIm);
  for (int pass = 0; pass < passes; ++pass) {
    const double threshold = 0.5 * limit * limit * variance;
    double keptRe = 0.0;
    double keptIm = 0.0;
    double keptDeviation = 0.0;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
      const double dRe = values[i].re - meanRe;
      const double dIm = values[i].im - meanIm;
      const double deviation = dRe * dRe + dIm * dIm;
      if (deviation <= threshold) {
        keptRe += values[i].re;
        keptIm += values[i].im;
        keptDeviation += deviation;
        ++kept;
      }
    }
    if (kept == 0) {
      variance = 0.0;
      continue;
    }
    const double shiftRe = keptRe / kept - meanRe;
    const double shiftIm = keptIm / kept - meanIm;
    variance = std::fabs(keptDeviation / kept - (shiftRe * shiftRe + shiftIm * shiftIm));
    meanRe += shiftRe;
    meanIm += shiftIm;
  }
  return RobustEstimate{{meanRe, meanIm}, std::sqrt(variance)};
}

RobustEstimate RobustMean(const float* values, int n, double limit, int passes) {
  double sum = 0.0;
  double sumSquares = 0.0;
  for (int i = 0; i < n; ++i) {
    sum += values[i];
    sumSquares += static_cast<double>(values[i]) * values[i];
  }
  double mean = sum / n;
  double variance = sumSquares / n - mean * mean;
  for (int pass = 0; pass < passes; ++pass) {
    const double threshold = limit * limit * variance;
    double keptSum = 0.0;
    double keptDeviation = 0.0;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
      const double d = values[i] - mean;
      if (d * d <= threshold) {
        keptSum += values[i];
        keptDeviation += d * d;
        ++kept;
      }
    }
    if (kept == 0) {
      variance = 0.0;
      continue;
    }
    const double shift = keptSum / kept - mean;
    variance = std::fabs(keptDeviation / kept - shift * shift);
    mean += shift;
  }
  return RobustEstimate{{mean, 0.0}, std::sqrt(variance)};
}

float LimitedConfidence(float magnitude) {
  // Written so that a NaN magnitude also reads as 1.0.
  if (magnitude <= 1.0f) return magnitude;
  return 1.0f;
}

void Mt63Synchroniser::Release() {
  fft_.Release();
  FreeArray(spectrum_);
  FreeArray(syncRotation_);
  FreeArray(syncPowerFirst_);
  FreeArray(syncPowerSecond_);
  FreeArray(syncScan_);
  FreeArray(syncFreqHistory_);
  FreeArray(syncRecentFreq_);
  FreeArray(syncTimingHistory_);
  for (int p = 0; p < kStepsPerSymbol; ++p) {
    FreeArray(syncPrevious_[p]);
    FreeArray(syncCorrFirst_[p]);
    FreeArray(syncCorrSecond_[p]);
    FreeArray(syncCorrNorm_[p]);
    FreeArray(syncCarrierMean_[p]);
  }
}

bool Mt63Synchroniser::HoldsStorage() const {
  bool held = fft_.twiddle != nullptr || spectrum_ != nullptr || syncRotation_ != nullptr ||
              syncPowerFirst_ != nullptr || syncPowerSecond_ != nullptr || syncScan_ != nullptr ||
              syncFreqHistory_ != nullptr || syncRecentFreq_ != nullptr ||
              syncTimingHistory_ != nullptr;
  for (int p = 0; p < kStepsPerSymbol; ++p) {
    held = held || syncPrevious_[p] != nullptr || syncCorrFirst_[p] != nullptr ||
           syncCorrSecond_[p] != nullptr || syncCorrNorm_[p] != nullptr ||
           syncCarrierMean_[p] != nullptr;
  }
  return held;
}

double Mt63Synchroniser::FrequencyOffsetHz() const { return freqOffset_ * binHz_; }

int Mt63Synchroniser::Preset(int firstCarrierBin, int integrationLength, double lowRate) {
  if (integrationLength < 2) return -1;
  const auto fail = [this]() {
    Release();
    return -1;
  };
  const int b = integrationLength;
  integrationLength_ = b;
  binHz_ = lowRate / kWindowLength;
  syncHistoryLength_ = b;
  if (fft_.Preset(kWindowLength) != 0) return fail();
  if (ResizeArray(spectrum_, kWindowLength)) return fail();

  syncFirstBin_ = firstCarrierBin - kCarrierSpacing * kMargin;
  if (syncFirstBin_ < 0) syncFirstBin_ += kWindowLength;
  syncBinCount_ = (kDataCarriers + 2 * kMargin) * kCarrierSpacing;

  for (int p = 0; p < kStepsPerSymbol; ++p) {
    if (ResizeCleared(syncPrevious_[p], syncBinCount_)) return fail();
  }
  syncPhase_ = 0;

  if (ResizeArray(syncRotation_, syncBinCount_)) return fail();
  for (int i = 0; i < syncBinCount_; ++i) {
    const int m = (kSymbolLength * (syncFirstBin_ + i)) % kWindowLength;
    const double c = fft_.twiddle[m].cos;
    const double s = fft_.twiddle[m].sin;
    syncRotation_[i] = Complex{static_cast<float>(c * c - s * s), static_cast<float>(2.0 * s * c)};
  }

  for (int p = 0; p < kStepsPerSymbol; ++p) {
    if (ResizeCleared(syncCorrFirst_[p], syncBinCount_) ||
        ResizeCleared(syncCorrSecond_[p], syncBinCount_)) {
      return fail();
    }
  }
  symbolWeights_ = MakeIntegrationWeights(b);
  if (ResizeCleared(syncPowerFirst_, syncBinCount_) ||
      ResizeCleared(syncPowerSecond_, syncBinCount_)) {
    return fail();
  }
  stepWeights_ = MakeIntegrationWeights(static_cast<double>(kStepsPerSymbol) * b);

  syncScanLength_ = 2 * kCarrierSpacing * kMargin;
  for (int p = 0; p < kStepsPerSymbol; ++p) {
    if (ResizeArray(syncCorrNorm_[p], syncBinCount_) ||
        ResizeArray(syncCarrierMean_[p], syncScanLength_)) {
      return fail();
    }
  }
  if (ResizeArray(syncScan_, syncScanLength_)) return fail();
  syncRecentLength_ = std::max(2, syncHistoryLength_ / kRecentRunDivisor);
  if (ResizeCleared(syncTimingHistory_, syncHistoryLength_) ||
      ResizeCleared(syncFreqHistory_, syncHistoryLength_) ||
      ResizeCleared(syncRecentFreq_, syncRecentLength_)) {
    return fail();
  }

  syncScanPeak_ = kCarrierSpacing * kMargin;
  syncHistoryIndex_ = 0;
  syncLocked_ = 0;
  syncLockMagnitude_ = 0.0f;
  syncMagnitude_ = 0.0f;
  freqOffset_ = 0.0f;
  freqSpread_ = 0.0f;
  symbolTiming_ = 0.0f;
  dataPhase_ = 0;
  clockStep_ = 1.0;
  stepFirst_ = 1.0;
  stepSecond_ = 1.0;
  settledReadings_ = 0;
  clockEstimate_ = 1.0;
  estimateCount_ = 0;
  clockSpread_ = 0.0;
  outlierRun_ = 0;
  clockMeasured_ = false;
  catchingUp_ = false;
  relocking_ = false;
  placeRun_ = 0;
  placeRunTurns_ = 0;
  lockedEvaluations_ = 0;
  residualClock_ = 0.0;
  clockCoherence_ = 0.0;

  syncUnlockLevel_ =
      static_cast<float>(kUnlockFactor * std::sqrt(1.0 / (static_cast<double>(kDataCarriers) * b)));
  syncLockLevel_ = static_cast<float>(kLockFactor * static_cast<double>(syncUnlockLevel_));
  return 0;
}

namespace {
// kWidth floats from `f` on, widened to double, and back.
template <int kWidth>
KQ_INLINE void LoadWidened(const float* f, typename Lanes<kWidth>::Vector& v) {
  Float4 x = {};
  std::memcpy(&x, f, sizeof(float) * kWidth);
  if constexpr (kWidth == 4) {
    v = __builtin_convertvector(x, typename Lanes<kWidth>::Vector);
  } else {
#if defined(__SSE2__)
    v = _mm_cvtps_pd(x);
#else
    v = typename Lanes<kWidth>::Vector{x[0], x[1]};
#endif
  }
}
template <int kWidth>
KQ_INLINE void StoreNarrowed(const typename Lanes<kWidth>::Vector& v, float* f) {
  Float4 x;
  if constexpr (kWidth == 4) {
    x = __builtin_convertvector(v, Float4);
  } else {
#if defined(__SSE2__)
    x = _mm_cvtpd_ps(v);
#else
    x = Float4{static_cast<float>(v[0]), static_cast<float>(v[1])};
#endif
  }
  std::memcpy(f, &x, sizeof(float) * kWidth);
}

constexpr int kResidues = 8;  // two carrier spacings of trial offsets
// The real and imaginary parts of the eight residues' sums.
constexpr int kResidueLanes = 2 * kResidues;

// Adds (or takes away) the terms even + odd of the eight
// residues, each lane as the formula has it: double(even) + odd.
template <int kWidth>
KQ_INLINE void AddResidueTerms(const Complex* even, const Complex* odd, bool add,
                               typename Lanes<kWidth>::Vector sums[kResidueLanes / kWidth]) {
  using Vector = typename Lanes<kWidth>::Vector;
  for (int v = 0; v < kResidueLanes / kWidth; ++v) {
    Vector e;
    Vector o;
    LoadWidened<kWidth>(&even->re + v * kWidth, e);
    LoadWidened<kWidth>(&odd->re + v * kWidth, o);
    if (add) {
      sums[v] += e + o;
    } else {
      sums[v] -= e + o;
    }
  }
}

// CarrierMean for one phase: the eight residues side by side, one part of
// one residue per lane, each lane's sums in the order of the scalar form.
template <int kWidth>
KQ_INLINE void CarrierMeanLanes(const Complex* even, const Complex* odd, Complex* mean,
                                int scanLength, int terms, int paritySpan, double scale) {
  using Vector = typename Lanes<kWidth>::Vector;
  constexpr int kVectors = kResidueLanes / kWidth;
  Vector sums[kVectors] = {};
  for (int m = 0; m < terms; ++m) {
    AddResidueTerms<kWidth>(even + kResidues * m, odd + kResidues / 2 + kResidues * m, true, sums);
  }
  for (int v = 0; v < kVectors; ++v) StoreNarrowed<kWidth>(sums[v] * scale, &mean->re + v * kWidth);
  for (int j = kResidues; j + kResidues <= scanLength; j += kResidues) {
    AddResidueTerms<kWidth>(even + j - 8, odd + j - 4, false, sums);
    AddResidueTerms<kWidth>(even + j - 8 + paritySpan, odd + j - 4 + paritySpan, true, sums);
    for (int v = 0; v < kVectors; ++v) {
      StoreNarrowed<kWidth>(sums[v] * scale, &mean[j].re + v * kWidth);
    }
  }
}

void CarrierMeanPlain(const Complex* even, const Complex* odd, Complex* mean, int scanLength,
                      int terms, int paritySpan, double scale) {
  CarrierMeanLanes<2>(even, odd, mean, scanLength, terms, paritySpan, scale);
}
KQ_AVX2_TARGET void CarrierMeanAvx2(const Complex* even, const Complex* odd, Complex* mean,
                                    int scanLength, int terms, int paritySpan, double scale) {
  CarrierMeanLanes<4>(even, odd, mean, scanLength, terms, paritySpan, scale);
}
KQ_AVX512_VARIANT(void, CarrierMean,
                  (const Complex* even, const Complex* odd, Complex* mean, int scanLength,
                   int terms, int paritySpan, double scale),
                  CarrierMeanLanes<4>(even, odd, mean, scanLength, terms, paritySpan, scale))
}  // namespace

// Per phase and trial offset j: the mean over the 32 even carriers of the
// phase and the 32 odd ones half a symbol away, j = r + 8 t for residue r:
// the first sum in full, then sliding by one carrier pair per 8 offsets.
void Mt63Synchroniser::CarrierMean() {
  const int terms = kDataCarriers / 2;  // 32 carriers of each parity
  const double scale = 1.0 / kDataCarriers;
  for (int p = 0; p < kStepsPerSymbol; ++p) {
    KQ_DISPATCH_WIDE(CarrierMean)
    (syncCorrNorm_[p], syncCorrNorm_[(p + 2) % kStepsPerSymbol], syncCarrierMean_[p],
     syncScanLength_, terms, kParitySpan, scale);
  }
}

namespace {
// The sums of PairTurns for both distances (near < far): for a = c[i] and
// b = c[i + distance], re += b.re a.re + b.im a.im, im += b.im a.re - b.re a.im,
// powerLow += |a|^2, powerHigh += |b|^2, each in bin order, phase after phase.
// Each sum is a lane of its own: lane 0 the near distance's, lane 1 the far
// one's, which takes nothing once its pairs run out.
KQ_INLINE void PairSumLanes(const ComplexDouble* const* corr, int count, int near, int far,
                            double sums[2][4]) {
  typedef long long Mask2 __attribute__((vector_size(16)));
  Double2 re = {};
  Double2 im = {};
  Double2 powerLow = {};
  Double2 powerHigh = {};
  const auto add = [&](const ComplexDouble& a, const ComplexDouble& bNear,
                       const ComplexDouble& bFar, const Mask2& keep) {
    const Double2 aRe = {a.re, a.re};
    const Double2 aIm = {a.im, a.im};
    const Double2 bRe = {bNear.re, bFar.re};
    const Double2 bIm = {bNear.im, bFar.im};
    const Double2 zero = {};
    re += keep ? bRe * aRe + bIm * aIm : zero;
    im += keep ? bIm * aRe - bRe * aIm : zero;
    powerLow += keep ? aRe * aRe + aIm * aIm : zero;
    powerHigh += keep ? bRe * bRe + bIm * bIm : zero;
  };
  const Mask2 both = {-1, -1};
  const Mask2 nearOnly = {-1, 0};
  for (int p = 0; p < kStepsPerSymbol; ++p) {
    const ComplexDouble* c = corr[p];
    int i = 0;
    for (; i + far < count; ++i) add(c[i], c[i + near], c[i + far], both);
    for (; i + near < count; ++i) add(c[i], c[i + near], c[i + near], nearOnly);
  }
  for (int k = 0; k < 2; ++k) {
    sums[k][0] = re[k];
    sums[k][1] = im[k];
    sums[k][2] = powerLow[k];
    sums[k][3] = powerHigh[k];
  }
}

void PairSumsPlain(const ComplexDouble* const* corr, int count, int near, int far,
                   double sums[2][4]) {
  PairSumLanes(corr, count, near, far, sums);
}
KQ_AVX2_TARGET void PairSumsAvx2(const ComplexDouble* const* corr, int count, int near, int far,
                                 double sums[2][4]) {
  PairSumLanes(corr, count, near, far, sums);
}
KQ_AVX512_VARIANT(void, PairSums,
                  (const ComplexDouble* const* corr, int count, int near, int far,
                   double sums[2][4]),
                  PairSumLanes(corr, count, near, far, sums))
}  // namespace

void Mt63Synchroniser::PairTurns(int near, int far, double turns[2], double coherence[2]) const {
  // Per distance: re, im, powerLow and powerHigh, each summed in bin order,
  // phase after phase, over the smoothed correlations as they are, so that
  // each bin counts by its power: bins that carry only leakage or noise add
  // little. The eight sums are independent and share one pass.
  double sums[2][4];
  KQ_DISPATCH_WIDE(PairSums)(syncCorrSecond_, syncBinCount_, near, far, sums);
  for (int k = 0; k < 2; ++k) {
    const double re = sums[k][0];
    const double im = sums[k][1];
    const double norm = std::sqrt(sums[k][2] * sums[k][3]);
    const double c = norm > 0.0 ? std::sqrt(re * re + im * im) / norm : 0.0;
    coherence[k] = std::isfinite(c) ? c : 0.0;
    turns[k] = coherence[k] > 0.0 ? std::atan2(im, re) / kTwoPi : 0.0;
  }
}

void Mt63Synchroniser::MeasureClock() {
  // The correlations were smoothed over steps taken while the estimate
  // moved: the reading is against the step smoothed the same way.
  TwoStageIntegrate(clockStep_, stepFirst_, stepSecond_, symbolWeights_);
  // Near pairs give the error unambiguously, far pairs eight times as
  // finely, to within whole turns that the near reading settles.
  double turns[2];
  double coherences[2];
  PairTurns(kClockPairDistance, kFarPairFactor * kClockPairDistance, turns, coherences);
  clockCoherence_ = coherences[0];
  const double farCoherence = coherences[1];
  const double coarse = turns[0] / kTurnsPerClockError;
  const double farPerTurn = kFarPairFactor * kTurnsPerClockError;
  double fine = turns[1] / farPerTurn;
  const double period = std::fabs(1.0 / farPerTurn);
  fine += period * std::floor((coarse - fine) / period + 0.5);
  residualClock_ = clockCoherence_ >= kFarCoherence && farCoherence > 0.0 ? fine : coarse;
  double smoothedPower = 0.0;
  for (int i = 0; i < syncBinCount_; ++i) smoothedPower += syncPowerSecond_[i];
  const bool fresh = windowPower_ >= kFreshPower * smoothedPower && smoothedPower > 0.0;
  // How many bins the correlation is spread over, (sum P)^2 / sum P^2: a
  // tone or its harmonics fill a few, the 64 carriers some hundred.
  double sum = 0.0;
  double sumSquares = 0.0;
  for (int i = 0; i < syncBinCount_; ++i) {
    double power = 0.0;
    for (int p = 0; p < kStepsPerSymbol; ++p) {
      const ComplexDouble& c = syncCorrSecond_[p][i];
      power += c.re * c.re + c.im * c.im;
    }
    sum += power;
    sumSquares += power * power;
  }
  occupiedBins_ = sumSquares > 0.0 ? sum * sum / sumSquares : 0.0;
  const bool spread = occupiedBins_ >= kLeastOccupiedBins;
  double weight =
      (clockCoherence_ - kLeastClockCoherence) / (kFullClockCoherence - kLeastClockCoherence);
  if (weight > 1.0) weight = 1.0;
  // The smoothed correlations mix what came before a signal with the signal
  // for some b / 2 symbols: readings count once they have held that long.
  settledReadings_ = fresh && spread && weight > 0.0 ? settledReadings_ + 1 : 0;
  // A gap in the signal keeps the mean: another station's clock shows as
  // a run of outlying readings below.
  if (settledReadings_ < integrationLength_ / 2) return;
  double estimate = stepSecond_ * (1.0 + residualClock_);
  if (estimate > 1.0 + kLargestClockError) estimate = 1.0 + kLargestClockError;
  if (estimate < 1.0 - kLargestClockError) estimate = 1.0 - kLargestClockError;
  // A reading far outside the spread of the mean is passed over: the steady
  // tones of an end-of-text flush read as a clock error of their own. A run
  // longer than any flush is a new clock, measured afresh.
  if (estimateCount_ >= integrationLength_ / 2) {
    const double limit = std::max(kLeastOutlier, kOutlierSpreads * std::sqrt(clockSpread_));
    if (std::fabs(estimate - clockEstimate_) > limit) {
      if (++outlierRun_ < kOutlierRunSymbols * integrationLength_) return;
      estimateCount_ = 0;
    }
  }
  outlierRun_ = 0;
  // The mean of the readings so far, then of the last some 16 b.
  if (estimateCount_ < kEstimateSymbols * integrationLength_) ++estimateCount_;
  clockMeasured_ = true;
  const double deviation = estimateCount_ > 1 ? estimate - clockEstimate_ : 0.0;
  clockEstimate_ = estimateCount_ > 1 ? clockEstimate_ + deviation / estimateCount_ : estimate;
  clockSpread_ += (deviation * deviation - clockSpread_) / estimateCount_;
  if (!following_) return;
  // The step moves only for an error worth following, and then all the
  // way: a step held at 1 leaves the input exactly as it came.
  const double gap = clockEstimate_ - clockStep_;
  // Readings some b / 2 symbols apart are independent: the mean's own
  // uncertainty must stay well inside the gap, or a weak signal's noise
  // would be followed.
  const double independent = 2.0 * estimateCount_ / integrationLength_;
  const double uncertainty = std::sqrt(clockSpread_ / (independent > 1.0 ? independent : 1.0));
  if (std::fabs(gap) > kFollowGap + kFollowMargin * uncertainty &&
      estimateCount_ >= integrationLength_ / 2 && clockCoherence_ >= kFollowCoherence) {
    catchingUp_ = true;
  }
  if (!catchingUp_) return;
  relocking_ = std::fabs(gap) > kRelockGap;
  clockStep_ += kClockGain * weight * gap;
  if (std::fabs(clockEstimate_ - clockStep_) < kSettledGap) {
    catchingUp_ = false;
    relocking_ = false;
    // Readings taken while the step moved are the least exact: the mean
    // starts again once the smoothed step has settled (some b symbols).
    estimateCount_ = 0;
    settledReadings_ = -integrationLength_ / 2;
  }
}

void Mt63Synchroniser::Process(const Complex* window) {
  syncPhase_ = (syncPhase_ + 1) % kStepsPerSymbol;

  const Complex* samples = window;
  for (int i = 0; i < kWindowLength; ++i) {
    const float w = SymbolShape[i];
    spectrum_[fft_.bitReverse[i]] = Complex{samples[i].re * w, samples[i].im * w};
  }
  fft_.Transform(spectrum_);

  const int q = syncPhase_;
  const BinSteps steps{spectrum_,          syncFirstBin_,   syncBinCount_,    syncRotation_,
                       syncPrevious_[q],   syncPowerFirst_, syncPowerSecond_, syncCorrFirst_[q],
                       syncCorrSecond_[q], stepWeights_,    symbolWeights_};
  const double windowPower = KQ_DISPATCH_WIDE(StepBins)(steps);
  windowPower_ = windowPower;
  if (syncPhase_ != (dataPhase_ + 2) % kStepsPerSymbol) return;
  Evaluate();
}

// The squared bins give the frequency only to within a fine ambiguity
// (1.28 bins, half the symbol rate), and the scan's coarse estimate that
// picks one of them is some tenths of a bin off at the weakest signals the
// decoder still copies: one ambiguity off turns every carrier half a turn
// per symbol, and every character reads as its complement. The plain power
// of the bins knows no ambiguity: folded by the carrier spacing over the
// signal's bins, its first harmonic points at the carriers' place (the
// window's response, sampled at whole bins, adds no measurable bias), and
// smoothed as it is over 4b steps it is within about 0.1 bin at those
// signals. Returns the place, 0 .. 4 bins, in the scan's offsets.
double Mt63Synchroniser::PowerPlace(int peak) const {
  const int first = std::max(0, peak - 3);
  const int last = std::min(syncBinCount_, peak + kDataCarriers * kCarrierSpacing);
  double total = 0.0;
  for (int i = first; i < last; ++i) total += syncPowerSecond_[i];
  const double cap = kPowerCap * total / (last - first);
  // Summed by residue, then times e^(-j pi r / 2).
  double residue[kCarrierSpacing] = {};
  for (int i = first; i < last; ++i) residue[i & 3] += std::min(syncPowerSecond_[i], cap);
  const double re = residue[0] - residue[2];
  const double im = residue[3] - residue[1];
  double place = -std::atan2(im, re) * 2.0 / kPi;
  if (place < 0.0) place += kCarrierSpacing;
  return place;
}

// The robust mean over the whole ring is slow to leave the estimates of
// what came before: when a weak signal comes up, the ring holds the noise's
// wandering values for some b symbols before the lock is taken, and the data
// windows, b symbols behind, read the message's first symbols on a
// frequency up to a bin or two off (at the 1 % points its first ten
// characters were wrong 20 to 40 times as often as the rest). Unlocked, the
// newest quarter of the ring alone gives the data windows their frequency:
// noise reads no worse, and a new signal is followed as soon as its own
// estimates settle.
double Mt63Synchroniser::RecentFrequency() {
  for (int k = 0; k < syncRecentLength_; ++k) {
    int i = syncHistoryIndex_ - k;
    if (i < 0) i += syncHistoryLength_;
    syncRecentFreq_[k] = syncFreqHistory_[i];
  }
  return RobustMean(syncRecentFreq_, syncRecentLength_, kFrequencyLimit, kRobustPasses).mean.re;
}

// A lock taken on the wrong ambiguity would hold it for as long as the
// signal lasts: the locked fold keeps every new estimate on the track. Only
// the first b evaluations of a lock are checked, while the signal is the
// text that the lock was taken on: the flush at its end has its own place.
void Mt63Synchroniser::FollowPowerPlace(double place) {
  if (syncLocked_ == 0) {
    lockedEvaluations_ = 0;
    placeRun_ = 0;
    return;
  }
  if (lockedEvaluations_ <= syncHistoryLength_) ++lockedEvaluations_;
  const double off = WithinSpacing(syncMeanFreq_ - place);
  // Written so that a NaN place or track also ends the run.
  if (!(place >= 0.0) || lockedEvaluations_ > syncHistoryLength_ || !std::isfinite(off)) {
    placeRun_ = 0;
    return;
  }
  const int turns = static_cast<int>(std::floor(off / kFineAmbiguity + 0.5));
  const bool clear =
      (turns == 1 || turns == -1) && std::fabs(off - turns * kFineAmbiguity) < kPlaceTolerance;
  if (!clear) {
    placeRun_ = 0;
    return;
  }
  placeRun_ = placeRunTurns_ == turns ? placeRun_ + 1 : 1;
  placeRunTurns_ = turns;
  if (placeRun_ < std::max(2, syncHistoryLength_ / kPlaceRunDivisor)) return;
  const double shift = -turns * kFineAmbiguity;
  for (int i = 0; i < syncHistoryLength_; ++i) {
    syncFreqHistory_[i] = static_cast<float>(syncFreqHistory_[i] + shift);
  }
  syncMeanFreq_ += shift;
  freqOffset_ = static_cast<float>(syncMeanFreq_);
  placeRun_ = 0;
}

// Once per symbol, half a symbol away from the data phase.
void Mt63Synchroniser::Evaluate() {
  for (int p = 0; p < kStepsPerSymbol; ++p) {
    KQ_DISPATCH_WIDE(NormaliseBins)
    (syncCorrSecond_[p], syncPowerSecond_, syncCorrNorm_[p], syncBinCount_);
  }
  MeasureClock();
  CarrierMean();
  for (int j = 0; j < syncScanLength_; ++j) {
    syncScan_[j] = Complex{
        static_cast<float>(Magnitude(syncCarrierMean_[0][j]) - Magnitude(syncCarrierMean_[2][j])),
        static_cast<float>(Magnitude(syncCarrierMean_[1][j]) - Magnitude(syncCarrierMean_[3][j]))};
  }

  // Two trial offsets are left out at each end so that j - 2 .. j + 2 exist.
  const IndexedValue<double> peak = FindPeak(syncScan_ + 2, syncScanLength_ - 4);
  int j = peak.index + 2;
  const double height = peak.value;
  // Keep the position within a carrier spacing but move less than two
  // spacings from the previous peak.
  j = LimitPeakJump(j, syncScanPeak_);
  syncScanPeak_ = j;

  Complex timing{0.0f, 0.0f};
  double fine = 0.0;
  double place = -1.0;
  if (height > 0.0) {
    timing = Complex{
        static_cast<float>(syncScan_[j].re +
                           kTimingNeighbourWeight *
                               (static_cast<double>(syncScan_[j - 1].re) + syncScan_[j + 1].re)),
        static_cast<float>(syncScan_[j].im +
                           kTimingNeighbourWeight *
                               (static_cast<double>(syncScan_[j - 1].im) + syncScan_[j + 1].im))};
    double ph =
        4.0 * std::atan2(static_cast<double>(timing.im), static_cast<double>(timing.re)) / kTwoPi;
    if (ph < 0.0) ph += 4.0;
    const auto projection = [&](int k) {
      return static_cast<double>(timing.re) * syncScan_[k].re +
             static_cast<double>(timing.im) * syncScan_[k].im;
    };
    const double y = kNearTap * (projection(j + 1) - projection(j - 1)) +
                     kFarTap * (projection(j + 2) - projection(j - 2));
    const double x = projection(j) + kNearTap * (projection(j - 1) + projection(j + 1));
    const float scanCoarse = static_cast<float>(j + (4.0 / kPi) * std::atan2(y, x));
    place = PowerPlace(j);
    const double toPlace = WithinSpacing(place - scanCoarse);
    const float coarse =
        std::fabs(toPlace) <= kPlaceReach ? static_cast<float>(scanCoarse + toPlace) : scanCoarse;
    // With very short integration the smoothed power can come close to 0 and
    // the normalised correlations overflow: such a scan is no estimate.
    if (!std::isfinite(ph) || !std::isfinite(coarse)) {
      timing = Complex{0.0f, 0.0f};
    } else {
      // coarse can lie up to 4 bins beyond the searched offsets: clamp the
      // index; a phase that rounds up to 4 is step 0 of the next turn.
      int ibin = static_cast<int>(std::floor(static_cast<double>(coarse) + 0.5));
      if (ibin < 0) ibin = 0;
      if (ibin > syncScanLength_ - 1) ibin = syncScanLength_ - 1;
      int iph = static_cast<int>(std::floor(ph));
      if (iph >= kStepsPerSymbol) {
        iph -= kStepsPerSymbol;
        ph -= kStepsPerSymbol;
      }
      const double w0 = iph + 1 - ph;
      const double w1 = ph - iph;
      const Complex& a = syncCarrierMean_[iph][ibin];
      const Complex& b = syncCarrierMean_[(iph + 1) % kStepsPerSymbol][ibin];
      const double zRe = w0 * a.re + w1 * b.re;
      const double zIm = w0 * a.im + w1 * b.im;
      const double phi = std::atan2(zIm, zRe);
      const double delta = (ibin + kFineAmbiguity * phi / kTwoPi) - coarse;
      fine = coarse + (delta + NearestCorrection(delta, kFineAmbiguity));
    }
  }

  // Fold against the running mean when locked, the newest entry otherwise.
  double refRe;
  double refIm;
  double reference;
  if (syncLocked_ != 0) {
    refRe = syncMeanVector_.re;
    refIm = syncMeanVector_.im;
    reference = syncMeanFreq_;
  } else {
    refRe = syncTimingHistory_[syncHistoryIndex_].re;
    refIm = syncTimingHistory_[syncHistoryIndex_].im;
    reference = syncFreqHistory_[syncHistoryIndex_];
  }
  // One carrier spacing exchanges even and odd carriers, which reverses the
  // timing vector: undo that.
  if (timing.re * refRe + timing.im * refIm < 0.0) {
    timing.re = -timing.re;
    timing.im = -timing.im;
    fine -= 4.0;
  }
  const double frequency = FoldFrequency(fine, reference, syncLocked_ != 0);

  syncHistoryIndex_ = (syncHistoryIndex_ + 1) % syncHistoryLength_;
  syncTimingHistory_[syncHistoryIndex_] = timing;
  syncFreqHistory_[syncHistoryIndex_] = static_cast<float>(frequency);
  FollowNewSignal();

  const RobustEstimate vector =
      RobustMean(syncTimingHistory_, syncHistoryLength_, kTimingLimit, kRobustPasses);
  syncMeanVector_ = vector.mean;
  const RobustEstimate freq =
      RobustMean(syncFreqHistory_, syncHistoryLength_, kFrequencyLimit, kRobustPasses);
  syncMeanFreq_ = freq.mean.re;

  freqSpread_ = static_cast<float>(freq.spread);
  syncMagnitude_ = static_cast<float>(
      std::sqrt(syncMeanVector_.re * syncMeanVector_.re + syncMeanVector_.im * syncMeanVector_.im));
  freqOffset_ = static_cast<float>(syncMeanFreq_);
  if (syncMagnitude_ > 0.0f) {
    const double angle = std::atan2(syncMeanVector_.im, syncMeanVector_.re);
    double timingSamples = angle * kSamplesPerRadian;
    if (timingSamples < 0.0) timingSamples += kSymbolLength;
    symbolTiming_ = static_cast<float>(timingSamples);
    dataPhase_ = static_cast<int>(std::floor(4.0 * angle / kTwoPi));
    if (dataPhase_ < 0) dataPhase_ += kStepsPerSymbol;
  }

  if (relocking_) {
    // The step is moving every frequency by up to a bin: a lock would fold
    // the estimates to the wrong one of the 1.28-bin ambiguities.
    syncLocked_ = 0;
  } else if (syncLocked_ != 0) {
    if (syncMagnitude_ < syncUnlockLevel_ || freqSpread_ > kUnlockSpread) syncLocked_ = 0;
  } else {
    if (syncMagnitude_ > syncLockLevel_ && freqSpread_ < kLockSpread) {
      syncLocked_ = 1;
      syncLockMagnitude_ = syncMagnitude_;
    }
  }
  if (syncLocked_ == 0) freqOffset_ = static_cast<float>(RecentFrequency());
  RetakeLock(fine);
  FollowPowerPlace(place);
  syncMagnitude_ *= kMagnitudeScale;
}

// A message that starts while the estimates still stand on the one before
// it (a few seconds after its end, as a rule) has a timing and a folded
// frequency of its own. The robust means over the rings then glide from the
// old values to the new over some b symbols, and the lock, if it holds,
// keeps the old ones even longer; the data windows, b symbols behind, reach
// the new message's first symbols before they have settled and its first
// characters are lost. When the newest estimates have all been strong and
// agreed among themselves for a quarter of the rings, and no longer agree
// with the track, they are a new signal: the rings start again from the
// newest, so that the track is on it well before the data windows are.
void Mt63Synchroniser::FollowNewSignal() {
  const int run = std::max(2, syncHistoryLength_ / kNewSignalRunDivisor);
  if (run >= syncHistoryLength_) return;
  const Complex newest = syncTimingHistory_[syncHistoryIndex_];
  const double newestFrequency = syncFreqHistory_[syncHistoryIndex_];
  const double newestMagnitude = Magnitude(newest);
  const double strong = kRetakeLevel * syncLockLevel_;
  if (!(newestMagnitude > strong)) return;
  const auto turn = [](const Complex& a, const ComplexDouble& b) {
    return std::atan2(a.im * b.re - a.re * b.im, a.re * b.re + a.im * b.im);
  };
  const ComplexDouble reference{newest.re, newest.im};
  for (int k = 1; k < run; ++k) {
    int i = syncHistoryIndex_ - k;
    if (i < 0) i += syncHistoryLength_;
    const Complex& entry = syncTimingHistory_[i];
    if (!(Magnitude(entry) > strong)) return;
    if (std::fabs(syncFreqHistory_[i] - newestFrequency) > kLockSpread) return;
    if (std::fabs(turn(entry, reference)) > kNewSignalAgreement) return;
  }
  const double difference = FoldedDifference(newestFrequency, syncMeanFreq_);
  const bool elsewhere = std::fabs(difference) > kUnlockSpread ||
                         std::fabs(turn(newest, syncMeanVector_)) > kNewSignalDeparture;
  if (!elsewhere) return;
  for (int i = 0; i < syncHistoryLength_; ++i) {
    syncTimingHistory_[i] = newest;
    syncFreqHistory_[i] = static_cast<float>(newestFrequency);
  }
}

// A new signal must not be tracked on the frequency estimates of what was
// there before it. Noise alone now and then passes the lock test just before
// a message comes up, and the locked fold then holds the message's frequency
// to the noise's estimate by whole 1.28-bin ambiguities: one ambiguity off
// turns every carrier half a turn per symbol, and the message decodes as
// wrong characters. Unlocked, the ring of estimates is full of the noise's
// wandering values, and the robust mean takes longer to settle on the new
// signal than the data windows take to reach it, so its start is lost. When
// the magnitude has grown far beyond the one the track stands on (where the
// lock was taken, or the lowest since it was lost) and is far above the
// lock level, the estimate of this signal alone decides: a locked track
// that agrees with it is kept, any other starts again from it.
void Mt63Synchroniser::RetakeLock(double fine) {
  if (syncLocked_ == 0 && syncMagnitude_ < syncLockMagnitude_) syncLockMagnitude_ = syncMagnitude_;
  if (!(syncMagnitude_ > kRetakeRise * syncLockMagnitude_ &&
        syncMagnitude_ > kRetakeLevel * syncLockLevel_)) {
    return;
  }
  syncLockMagnitude_ = syncMagnitude_;
  const double fresh = FoldFrequency(fine, syncMeanFreq_, false);
  const double difference = FoldedDifference(fresh, syncMeanFreq_);
  if (syncLocked_ != 0 && std::fabs(difference) < 0.5 * kFineAmbiguity) return;
  for (int i = 0; i < syncHistoryLength_; ++i) syncFreqHistory_[i] = static_cast<float>(fresh);
  syncMeanFreq_ = fresh;
  freqOffset_ = static_cast<float>(fresh);
  freqSpread_ = 0.0f;
}
