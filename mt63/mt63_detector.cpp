#include "mt63/mt63_detector.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/resize_array.h"
#include "dsp/vector_clones.h"

namespace {
// The lag correlations are estimated from the squared samples, which carry
// no data, pooled over the positions and smoothed over this many times the
// integration length: fading statistics change slowly, the estimate is noisy.
constexpr double kDopplerSpan = 8.0;
constexpr int kLongLag = 3;  // lags 1 and 3 are compared
// A position's signal power never counts as less than this share of the
// noise, so that a faded carrier still gives small, finite LLRs.
constexpr double kLeastSignalShare = 0.01;
// With no measurable noise (a clean signal) the noise counts as this share
// of the mean power: LLRs become large but stay finite.
constexpr double kLeastNoiseShare = 1e-6;
constexpr double kLeastPower = 1e-20;

template <typename T>
int ResizeCleared(T*& array, int count) {
  if (ResizeArray(array, count)) return -1;
  std::memset(static_cast<void*>(array), 0, sizeof(T) * static_cast<std::size_t>(count));
  return 0;
}

// One window as gathered: the samples left and right of the chip, the
// halved priors of the chips inside each side, and the metric's weight.
struct Window {
  Complex left[Mt63Detector::kWideWindow];
  Complex right[Mt63Detector::kWideWindow];
  float leftPrior[Mt63Detector::kWideWindow];
  float rightPrior[Mt63Detector::kWideWindow];
  float b;
};

// e^x for x <= 0 to about 1e-4 relative, written without branches so that
// the compiler can run it over a whole array at once: 2^t = 2^i 2^f with i
// the integer part of t (towards zero, so f lies in (-1, 0]) and 2^f from a
// polynomial.
KQ_INLINE float FastExp(float x) {
  x = x < -80.0f ? -80.0f : x;
  const float t = x * 1.44269504f;
  const int i = static_cast<int>(t);
  const float f = t - static_cast<float>(i);
  const float p =
      1.0f + f * (0.69314718f + f * (0.24022652f + f * (0.05550411f + f * 0.00961813f)));
  std::int32_t bits;
  std::memcpy(&bits, &p, sizeof bits);
  bits += i * (1 << 23);
  float result;
  std::memcpy(&result, &bits, sizeof result);
  return result;
}

// Eight at once, the same operations on each lane.
typedef float Float8 __attribute__((vector_size(32)));
typedef std::int32_t Int8 __attribute__((vector_size(32)));

// sum += e^(values[0 .. 7] - offset), each term as FastExp gives it.
KQ_INLINE void AddExp8(const float* values, float offset, Float8& sum) {
  Float8 x;
  std::memcpy(&x, values, sizeof x);
  x -= offset;
  x = x < -80.0f ? Float8{} - 80.0f : x;
  const Float8 t = x * 1.44269504f;
  const Int8 i = __builtin_convertvector(t, Int8);
  const Float8 f = t - __builtin_convertvector(i, Float8);
  const Float8 p =
      1.0f + f * (0.69314718f + f * (0.24022652f + f * (0.05550411f + f * 0.00961813f)));
  Int8 bits;
  std::memcpy(&bits, &p, sizeof bits);
  bits += i * (1 << 23);
  Float8 result;
  std::memcpy(&result, &bits, sizeof result);
  sum += result;
}

// ln x for a positive, finite x to about 1e-4 absolute: x = 2^e m with m in
// [0.75, 1.5), and ln m from a series in (m - 1) / (m + 1).
KQ_INLINE float FastLog(float x) {
  std::int32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  // Moving the exponent so that the mantissa lies in [0.75, 1.5).
  const std::int32_t shifted = bits - 0x3f400000;
  const std::int32_t e = shifted >> 23;
  bits -= e * (1 << 23);
  float m;
  std::memcpy(&m, &bits, sizeof m);
  const float u = (m - 1.0f) / (m + 1.0f);
  const float u2 = u * u;
  const float series = 2.0f * u * (1.0f + u2 * (0.33333333f + u2 * (0.2f + u2 * 0.14285714f)));
  return static_cast<float>(e) * 0.69314718f + series;
}

// The code word CodeWordProbabilities would choose, without the
// probabilities: work holds n floats.
int DecideWord(const float* chips, int n, float* work) {
  for (int j = 0; j < n; ++j) work[j] = chips[j];
  WalshTransform(work, n);
  const IndexedValue<float> low = FindMinimum(work, n);
  const IndexedValue<float> high = FindMaximum(work, n);
  return std::fabs(high.value) > std::fabs(low.value) ? n + high.index : low.index;
}

// ChipExtrinsics after CodeWordProbabilities, in single precision with the
// fast exponential and logarithm: the extrinsics are halved and limited to
// kPriorLimit before use, so that what the double functions add beyond 1e-4
// is lost anyway. odds holds 2 n floats, work n; the word probabilities are
// left unnormalised, their sum cancels in each chip's odds.
void WordExtrinsics(const float* llr, int n, float* work, float* odds, float* extrinsic) {
  for (int j = 0; j < n; ++j) work[j] = 0.5f * llr[j];
  WalshTransform(work, n);
  float largest = 0.0f;
  for (int i = 0; i < n; ++i) largest = std::fmax(largest, std::fabs(work[i]));
  // Word x < n correlates with the chips as -work[x], its complement as +work[x].
  for (int i = 0; i < n; ++i) {
    odds[i] = FastExp(-work[i] - largest);
    odds[i + n] = FastExp(work[i] - largest);
  }
  int winner = 0;
  for (int x = 1; x < 2 * n; ++x) {
    if (odds[x] > odds[winner]) winner = x;
  }
  float others = 0.0f;
  for (int x = 0; x < 2 * n; ++x) others += odds[x];
  others -= odds[winner];
  if (others < 0.0f) others = 0.0f;
  for (int i = 0; i < n; ++i) work[i] = odds[i + n] - odds[i];
  const int row = winner % n;
  work[row] += winner < n ? odds[winner] : -odds[winner];
  WalshTransformTransposed(work, n);
  constexpr float kTiny = 1e-30f;
  for (int j = 0; j < n; ++j) {
    const bool winnerPlus =
        (__builtin_popcount(static_cast<unsigned>(row & ~j)) & 1) == (winner < n ? 1 : 0);
    float plus = 0.5f * (others + work[j]);
    float minus = 0.5f * (others - work[j]);
    (winnerPlus ? plus : minus) += odds[winner];
    float e;
    if (!(minus > kTiny)) {
      e = kExtrinsicLimit;
    } else if (!(plus > kTiny)) {
      e = -kExtrinsicLimit;
    } else {
      e = FastLog(plus) - FastLog(minus) - llr[j];
    }
    e = e > kExtrinsicLimit ? kExtrinsicLimit : e;
    e = e < -kExtrinsicLimit ? -kExtrinsicLimit : e;
    extrinsic[j] = e;
  }
}

// How closely a character's chip decisions fit its nearest code word:
// 1 - 2 d / n for d chips off it, from the chips' signs alone, so that
// detectors whose values differ in scale and shape compare fairly (and a
// clean stretch cannot outweigh a noisy one); work holds n floats.
double WordFit(const float* chips, int n, float* work) {
  for (int j = 0; j < n; ++j) work[j] = chips[j] > 0.0f ? 1.0f : (chips[j] < 0.0f ? -1.0f : 0.0f);
  WalshTransform(work, n);
  float top = 0.0f;
  for (int i = 0; i < n; ++i) top = std::fabs(work[i]) > top ? std::fabs(work[i]) : top;
  return static_cast<double>(top) / n;
}

}  // namespace

int Mt63Detector::ResizeWindows(int count) {
  return ResizeArray(&windowStore, count, sizeof(Window));
}

void Mt63Detector::Release() {
  FreeArray(samples);
  FreeArray(llr);
  FreeArray(priorStore);
  FreeArray(differenceRing);
  FreeArray(plainWord);
  ResizeWindows(0);
  for (float*& ring : priorRings) ring = nullptr;
  FreeArray(previousSquare);
  FreeArray(powerFirst);
  FreeArray(powerSecond);
  FreeArray(quadratureFirst);
  FreeArray(quadratureSecond);
  FreeArray(beta);
  FreeArray(softBits);
  FreeArray(word);
  FreeArray(wordWork);
  FreeArray(extrinsic);
  FreeArray(probabilities);
  rows = 0;
  positions = 0;
}

int Mt63Detector::Preset(int positionCount, int symbolLag, int interleaveDepth, int age,
                         int integrationLength, float metricShare) {
  if (positionCount <= 0 || symbolLag < kWideWindow - 1 || interleaveDepth <= 0 || age < 0 ||
      integrationLength <= 0 || !(metricShare > 0.0f && metricShare <= 1.0f)) {
    Release();
    return -1;
  }
  positions = positionCount;
  metricWeight = metricShare;
  lag = symbolLag;
  depth = interleaveDepth;
  decisionAge = age;
  // A later pass over a character needs the first pass of the characters
  // up to k - 1 symbols after it, so each pass needs that much decision age.
  passes = 1 + decisionAge / (kWideWindow - 1);
  if (passes > kPasses) passes = kPasses;
  // Oldest sample read: the window of the oldest chip of the character
  // reported now.
  rows = lag + decisionAge + depth + kWideWindow + 3;
  carriers = 64;
  const int cells = rows * positions;
  if (ResizeCleared(samples, cells) || ResizeCleared(llr, cells) ||
      ResizeCleared(priorStore, (kPasses - 1) * cells) || ResizeCleared(differenceRing, cells) ||
      ResizeArray(plainWord, carriers) || ResizeWindows(positionCount) ||
      ResizeCleared(previousSquare, kLongLag * positions) || ResizeCleared(powerFirst, positions) ||
      ResizeCleared(powerSecond, positions) || ResizeCleared(quadratureFirst, positions) ||
      ResizeCleared(quadratureSecond, positions) || ResizeCleared(beta, positions) ||
      ResizeCleared(softBits, positions) || ResizeArray(word, carriers) ||
      ResizeArray(wordWork, carriers) || ResizeArray(extrinsic, carriers) ||
      ResizeArray(probabilities, 2 * carriers)) {
    Release();
    return -1;
  }
  for (int q = 0; q < kPasses; ++q) priorRings[q] = nullptr;
  for (int q = 0; q + 1 < kPasses; ++q) priorRings[q] = priorStore + q * cells;
  received = 0;
  liveSince = -1;
  std::memset(lagFirst, 0, sizeof lagFirst);
  std::memset(lagSecond, 0, sizeof lagSecond);
  powerWeights = MakeIntegrationWeights(integrationLength);
  dopplerWeights = MakeIntegrationWeights(kDopplerSpan * integrationLength);
  window = kWideWindow;
  correlation3 = 1.0f;
  coherence1 = 1.0f;
  differential = dopplerDifferential = fitDifferential = false;
  for (int d = 0; d < 2; ++d) fit[d] = fitFirst[d] = 0.0;
  squaresFirst = squaresSecond = 0.0;
  noisePower = 0.0;
  for (float& w : weights) w = 1.0f;
  return 0;
}

void Mt63Detector::Store(const Complex* z) {
  double lagSum[2][2] = {};  // lag 1 and lag kLongLag
  for (int p = 0; p < positions; ++p) {
    const double re = z[p].re;
    const double im = z[p].im;
    // z^2 carries no data; its lag correlation is the channel's, squared.
    const Complex w{static_cast<float>(re * re - im * im), static_cast<float>(2.0 * re * im)};
    Complex* back = previousSquare + kLongLag * p;
    const Complex* lags[2] = {&back[0], &back[kLongLag - 1]};
    for (int m = 0; m < 2; ++m) {
      const Complex& u = *lags[m];
      lagSum[m][0] += static_cast<double>(w.re) * u.re + static_cast<double>(w.im) * u.im;
      lagSum[m][1] += static_cast<double>(w.im) * u.re - static_cast<double>(w.re) * u.im;
    }
    for (int m = kLongLag - 1; m > 0; --m) back[m] = back[m - 1];
    back[0] = w;
  }
  Complex* stored = samples + Row(received) * positions;
  for (int p = 0; p < positions; ++p) {
    stored[p] = z[p];
  }
  ++received;

  const Complex* previous = received >= 2 ? samples + Row(received - 2) * positions : nullptr;
  double meanPower = 0.0;
  for (int p = 0; p < positions; ++p) {
    const double re = stored[p].re;
    const double im = stored[p].im;
    TwoStageIntegrate(re * re + im * im, powerFirst[p], powerSecond[p], powerWeights);
    if (previous != nullptr) {
      const double q = im * previous[p].re - re * previous[p].im;
      TwoStageIntegrate(q * q, quadratureFirst[p], quadratureSecond[p], powerWeights);
    }
    meanPower += powerSecond[p];
  }
  for (int m = 0; m < 2; ++m) {
    for (int part = 0; part < 2; ++part) {
      TwoStageIntegrate(lagSum[m][part], lagFirst[m][part], lagSecond[m][part], dopplerWeights);
    }
  }
  meanPower /= positions;
  if (liveSince < 0 && meanPower > kLeastPower) liveSince = received - 1;

  // Noise from the power P and the quadrature part Q of the differential
  // value: E Q^2 = N (S + N / 2) = N (P - N / 2), so N = P - sqrt(P^2 - 2 E Q^2).
  // It is the same on every position (white noise is flat), so it is pooled.
  double noise = 0.0;
  for (int p = 0; p < positions; ++p) {
    const double power = powerSecond[p];
    const double root = power * power - 2.0 * quadratureSecond[p];
    noise += power - std::sqrt(root > 0.0 ? root : 0.0);
  }
  noise /= positions;
  if (noise < kLeastNoiseShare * meanPower) noise = kLeastNoiseShare * meanPower;
  noisePower = noise;
  double signalSquares = 0.0;
  for (int p = 0; p < positions; ++p) {
    const double signal = powerSecond[p] - noise;
    if (signal > 0.0) signalSquares += signal * signal;
  }
  // Smoothed as the lag correlations are, so that the two ramp up together.
  TwoStageIntegrate(signalSquares, squaresFirst, squaresSecond, dopplerWeights);
  UpdateWindow(squaresSecond);
  double gathered = 0.0;  // sum of the squared window weights on one side
  for (int i = 0; i < window; ++i) gathered += static_cast<double>(weights[i]) * weights[i];
  for (int p = 0; p < positions; ++p) {
    // Below any level a host's 16-bit samples can reach (denormals, silence)
    // there is nothing to weigh, and the weight would overflow a float.
    if (!(noise > 0.0) || !(meanPower > kLeastPower)) {
      beta[p] = 0.0;
      continue;
    }
    double signal = powerSecond[p] - noise;
    if (signal < kLeastSignalShare * noise) signal = kLeastSignalShare * noise;
    // An unknown complex gain of power S over 2 k samples in noise N.
    beta[p] = metricWeight * signal / (noise * (noise + 2.0 * signal * gathered));
  }
}

void Mt63Detector::UpdateWindow(double signalSquares) {
  const double one = std::hypot(lagSecond[0][0], lagSecond[0][1]);
  const double three = std::hypot(lagSecond[1][0], lagSecond[1][1]);
  if (!(one > 0.0)) return;
  // The squares' lag-1 correlation against what a channel that holds from
  // one symbol to the next would give: S^2 for a steady gain, 2 S^2 for a
  // Rayleigh one (taken here), so a steady channel reads 0.5, a fading one
  // its correlation squared, flutter next to 0.
  coherence1 = signalSquares > 0.0 ? static_cast<float>(one / (2.0 * signalSquares)) : 1.0f;
  // Gaussian Doppler: the channel correlates as exp(-a m^2) over m symbols,
  // and the squares as its square, so lag 3 over lag 1 of the squares is
  // exp(-16 a) and the channel's correlation over three symbols exp(-9 a).
  double ratio = three / one;
  if (ratio > 1.0) ratio = 1.0;
  if (ratio < 1e-6) ratio = 1e-6;
  correlation3 = static_cast<float>(std::pow(ratio, 9.0 / 16.0));
  if (correlation3 < kNarrowBelow) window = kNarrowWindow;
  if (correlation3 > kWidenAbove) window = kWideWindow;
  if (correlation3 < kDifferencesBelow || coherence1 < kDifferencesCoherence) {
    dopplerDifferential = true;
  }
  if (correlation3 > kWindowAbove && coherence1 > kWindowCoherence) dopplerDifferential = false;
  differential = dopplerDifferential || fitDifferential;
  // The wide window serves a channel that barely changes over it: equal
  // weights, which the noisy estimate cannot improve on. The narrow one
  // weights its far sample by the channel's correlation over one symbol.
  for (float& w : weights) w = 1.0f;
  if (window == kNarrowWindow) weights[1] = static_cast<float>(std::pow(ratio, 1.0 / 16.0));
}

namespace {
// The chip LLR of one window with K samples on each side: left[i] is the
// sample i before the chip, right[i] the sample i after it; the priors of
// the chips inside each side (index i: the chip between samples i - 1 and
// i, halved); weights per sample; b the metric's weight.
template <int K>
KQ_INLINE float WindowLlr(const Complex* left, const Complex* right, const float* leftPrior,
                          const float* rightPrior, const float* weights, float b) {
  constexpr int kPatterns = 1 << (K - 1);
  float leftRe[kPatterns], leftIm[kPatterns], leftScore[kPatterns];
  float rightRe[kPatterns], rightIm[kPatterns], rightScore[kPatterns];
  for (int pattern = 0; pattern < kPatterns; ++pattern) {
    float sign = 1.0f;
    float lRe = weights[0] * left[0].re, lIm = weights[0] * left[0].im;
    float rRe = weights[0] * right[0].re, rIm = weights[0] * right[0].im;
    float lScore = 0.0f, rScore = 0.0f;
    for (int i = 1; i < K; ++i) {
      const bool flip = ((pattern >> (i - 1)) & 1) != 0;
      sign = flip ? -sign : sign;
      const float w = sign * weights[i];
      lRe += w * left[i].re;
      lIm += w * left[i].im;
      rRe += w * right[i].re;
      rIm += w * right[i].im;
      lScore += flip ? -leftPrior[i] : leftPrior[i];
      rScore += flip ? -rightPrior[i] : rightPrior[i];
    }
    leftRe[pattern] = lRe;
    leftIm[pattern] = lIm;
    leftScore[pattern] = lScore + b * (lRe * lRe + lIm * lIm);
    rightRe[pattern] = rRe;
    rightIm[pattern] = rIm;
    rightScore[pattern] = rScore + b * (rRe * rRe + rIm * rIm);
  }
  constexpr int kPairs = kPatterns * kPatterns;
  float plus[kPairs];
  float minus[kPairs];
  const float b2 = 2.0f * b;
  constexpr int kLanes = kPairs < 8 ? kPairs : 8;
  float plusTop[kLanes], minusTop[kLanes];
  if constexpr (kPatterns == 8) {
    // One row of eight right patterns per left pattern, eight lanes at once.
    Float8 scoreRow, reRow, imRow;
    std::memcpy(&scoreRow, rightScore, sizeof scoreRow);
    std::memcpy(&reRow, rightRe, sizeof reRow);
    std::memcpy(&imRow, rightIm, sizeof imRow);
    Float8 plusMax = Float8{} - 3.0e38f;
    Float8 minusMax = plusMax;
    for (int a = 0; a < kPatterns; ++a) {
      const Float8 base = scoreRow + leftScore[a];
      const Float8 cross = b2 * (reRow * leftRe[a] + imRow * leftIm[a]);
      const Float8 up = base + cross;
      const Float8 down = base - cross;
      std::memcpy(plus + a * kPatterns, &up, sizeof up);
      std::memcpy(minus + a * kPatterns, &down, sizeof down);
      plusMax = up > plusMax ? up : plusMax;
      minusMax = down > minusMax ? down : minusMax;
    }
    std::memcpy(plusTop, &plusMax, sizeof plusTop);
    std::memcpy(minusTop, &minusMax, sizeof minusTop);
  } else {
    for (int a = 0; a < kPatterns; ++a) {
      for (int c = 0; c < kPatterns; ++c) {
        const float base = leftScore[a] + rightScore[c];
        const float cross = b2 * (rightRe[c] * leftRe[a] + rightIm[c] * leftIm[a]);
        plus[a * kPatterns + c] = base + cross;
        minus[a * kPatterns + c] = base - cross;
      }
    }
    // The maxima run in independent lanes.
    for (int l = 0; l < kLanes; ++l) {
      plusTop[l] = plus[l];
      minusTop[l] = minus[l];
    }
    for (int n = kLanes; n < kPairs; n += kLanes) {
      for (int l = 0; l < kLanes; ++l) {
        plusTop[l] = plus[n + l] > plusTop[l] ? plus[n + l] : plusTop[l];
        minusTop[l] = minus[n + l] > minusTop[l] ? minus[n + l] : minusTop[l];
      }
    }
  }
  float plusLargest = plusTop[0];
  float minusLargest = minusTop[0];
  for (int l = 1; l < kLanes; ++l) {
    plusLargest = plusTop[l] > plusLargest ? plusTop[l] : plusLargest;
    minusLargest = minusTop[l] > minusLargest ? minusTop[l] : minusLargest;
  }
  float plusSum = 0.0f;
  float minusSum = 0.0f;
  if constexpr (kPairs % 8 == 0) {
    Float8 plusLanes{};
    Float8 minusLanes{};
    for (int n = 0; n < kPairs; n += 8) {
      AddExp8(plus + n, plusLargest, plusLanes);
      AddExp8(minus + n, minusLargest, minusLanes);
    }
    for (int l = 0; l < 8; ++l) {
      plusSum += plusLanes[l];
      minusSum += minusLanes[l];
    }
  } else {
    for (int n = 0; n < kPairs; ++n) {
      plusSum += FastExp(plus[n] - plusLargest);
      minusSum += FastExp(minus[n] - minusLargest);
    }
  }
  return plusLargest - minusLargest + std::log(plusSum / minusSum);
}
// Where a window's two best patterns lie this far apart, its LLR is beyond
// the limit: the other 63 patterns of each sign can move it by ln 64 at most.
constexpr float kBeyondLimit = Mt63Detector::kLlrLimit + 4.1588831f;

// The same for four samples a side, eight patterns a side in the lanes of
// one vector: lane a holds pattern a, whose bit i - 1 flips the sign of the
// samples from i on.
KQ_INLINE float WideLlr(const Complex* left, const Complex* right, const float* leftPrior,
                        const float* rightPrior, const float* weights, float b) {
  // Signs of sample i under each pattern, and of chip i's prior.
  static constexpr float kSamples[3][8] = {
      {1, -1, 1, -1, 1, -1, 1, -1}, {1, -1, -1, 1, 1, -1, -1, 1}, {1, -1, -1, 1, -1, 1, 1, -1}};
  static constexpr float kChips[3][8] = {
      {1, -1, 1, -1, 1, -1, 1, -1}, {1, 1, -1, -1, 1, 1, -1, -1}, {1, 1, 1, 1, -1, -1, -1, -1}};
  Float8 lRe = Float8{} + weights[0] * left[0].re;
  Float8 lIm = Float8{} + weights[0] * left[0].im;
  Float8 rRe = Float8{} + weights[0] * right[0].re;
  Float8 rIm = Float8{} + weights[0] * right[0].im;
  Float8 lScore{};
  Float8 rScore{};
  for (int i = 1; i < 4; ++i) {
    Float8 sign, chip;
    std::memcpy(&sign, kSamples[i - 1], sizeof sign);
    std::memcpy(&chip, kChips[i - 1], sizeof chip);
    const Float8 w = sign * weights[i];
    lRe += w * left[i].re;
    lIm += w * left[i].im;
    rRe += w * right[i].re;
    rIm += w * right[i].im;
    lScore += chip * leftPrior[i];
    rScore += chip * rightPrior[i];
  }
  lScore += b * (lRe * lRe + lIm * lIm);
  rScore += b * (rRe * rRe + rIm * rIm);
  float leftRe[8], leftIm[8], leftScore[8];
  std::memcpy(leftRe, &lRe, sizeof leftRe);
  std::memcpy(leftIm, &lIm, sizeof leftIm);
  std::memcpy(leftScore, &lScore, sizeof leftScore);
  const float b2 = 2.0f * b;
  const Float8 reRow = b2 * rRe;
  const Float8 imRow = b2 * rIm;
  Float8 plus[8], minus[8];
  Float8 plusMax = Float8{} - 3.0e38f;
  Float8 minusMax = plusMax;
  for (int a = 0; a < 8; ++a) {
    const Float8 base = rScore + leftScore[a];
    const Float8 cross = reRow * leftRe[a] + imRow * leftIm[a];
    plus[a] = base + cross;
    minus[a] = base - cross;
    plusMax = plus[a] > plusMax ? plus[a] : plusMax;
    minusMax = minus[a] > minusMax ? minus[a] : minusMax;
  }
  float plusLargest = plusMax[0];
  float minusLargest = minusMax[0];
  for (int l = 1; l < 8; ++l) {
    plusLargest = plusMax[l] > plusLargest ? plusMax[l] : plusLargest;
    minusLargest = minusMax[l] > minusLargest ? minusMax[l] : minusLargest;
  }
  // The sums' ratio lies within 64 either way, so that beyond this the
  // value is past the limit whatever they say, and they need not be taken.
  const float apart = plusLargest - minusLargest;
  if (apart > kBeyondLimit || apart < -kBeyondLimit) return apart;
  Float8 plusLanes{};
  Float8 minusLanes{};
  for (int a = 0; a < 8; ++a) {
    AddExp8(reinterpret_cast<const float*>(&plus[a]), plusLargest, plusLanes);
    AddExp8(reinterpret_cast<const float*>(&minus[a]), minusLargest, minusLanes);
  }
  float plusSum = 0.0f;
  float minusSum = 0.0f;
  for (int l = 0; l < 8; ++l) {
    plusSum += plusLanes[l];
    minusSum += minusLanes[l];
  }
  return plusLargest - minusLargest + FastLog(plusSum / minusSum);
}

// The LLRs of `count` gathered windows, limited; one call for all, so that
// the windows' chains of operations overlap.
template <int K>
KQ_INLINE void WindowLlrs(const Window* windows, int count, const float* weights, float* out) {
  for (int n = 0; n < count; ++n) {
    const Window& w = windows[n];
    float value = K == Mt63Detector::kWideWindow
                      ? WideLlr(w.left, w.right, w.leftPrior, w.rightPrior, weights, w.b)
                      : WindowLlr<K>(w.left, w.right, w.leftPrior, w.rightPrior, weights, w.b);
    value = value > Mt63Detector::kLlrLimit ? Mt63Detector::kLlrLimit : value;
    value = value < -Mt63Detector::kLlrLimit ? -Mt63Detector::kLlrLimit : value;
    out[n] = value;
  }
}

// Built for each vector level; the same operations in the same order.
KQ_WIDE_VECTOR_VARIANTS(void, NarrowWindowLlrs,
                        (const Window* windows, int count, const float* weights, float* out),
                        WindowLlrs<Mt63Detector::kNarrowWindow>(windows, count, weights, out))
KQ_WIDE_VECTOR_VARIANTS(void, WideWindowLlrs,
                        (const Window* windows, int count, const float* weights, float* out),
                        WindowLlrs<Mt63Detector::kWideWindow>(windows, count, weights, out))

// The LLRs of `count` gathered windows of `width` samples a side.
void WindowLlrsAtLevel(int width, const Window* windows, int count, const float* weights,
                       float* out) {
  if (width == Mt63Detector::kNarrowWindow) {
    KQ_DISPATCH_WIDE(NarrowWindowLlrs)(windows, count, weights, out);
  } else {
    KQ_DISPATCH_WIDE(WideWindowLlrs)(windows, count, weights, out);
  }
}

}  // namespace

void Mt63Detector::GatherWindow(int position, long long v, const float* priorRing,
                                void* cell) const {
  Window& gathered = *static_cast<Window*>(cell);
  const int k = window;
  // Left side: samples v - 1 - i, turned by the chips v - 1 .. v - i;
  // right side: samples v + i, turned by the chips v + 1 .. v + i.
  Complex* left = gathered.left;
  Complex* right = gathered.right;
  float* leftPrior = gathered.leftPrior;
  float* rightPrior = gathered.rightPrior;
  if (v - k >= 0 && v + k <= received) {
    // The window's rows v - k .. v + k - 1, found once: one division.
    int rowOf[2 * kWideWindow];
    int r = Row(v - k);
    for (int m = 0; m < 2 * k; ++m) {
      rowOf[m] = r * positions + position;
      r = r + 1 == rows ? 0 : r + 1;
    }
    for (int i = 0; i < k; ++i) {
      left[i] = samples[rowOf[k - 1 - i]];
      right[i] = samples[rowOf[k + i]];
    }
    leftPrior[0] = rightPrior[0] = 0.0f;
    for (int i = 1; i < k; ++i) {
      leftPrior[i] = priorRing != nullptr ? 0.5f * priorRing[rowOf[k - i]] : 0.0f;
      rightPrior[i] = priorRing != nullptr ? 0.5f * priorRing[rowOf[k + i]] : 0.0f;
    }
  } else {
    // At the start: samples before the first count as zeros.
    const auto sample = [&](long long t) {
      return t >= 0 && t < received ? samples[Row(t) * positions + position] : Complex{0.0f, 0.0f};
    };
    const auto prior = [&](long long c) {
      return priorRing != nullptr && c >= 0 ? priorRing[Row(c) * positions + position] : 0.0f;
    };
    for (int i = 0; i < k; ++i) {
      left[i] = sample(v - 1 - i);
      right[i] = sample(v + i);
      leftPrior[i] = i > 0 ? 0.5f * prior(v - i) : 0.0f;
      rightPrior[i] = i > 0 ? 0.5f * prior(v + i) : 0.0f;
    }
  }
  gathered.b = static_cast<float>(beta[position]);
}

void Mt63Detector::GatherRow(long long v, void* cells) const {
  Window* gathered = static_cast<Window*>(cells);
  const int k = window;
  // The rows v - k .. v + k - 1 are the same for every position.
  int rowStart[2 * kWideWindow];
  int r = Row(v - k);
  for (int m = 0; m < 2 * k; ++m) {
    rowStart[m] = r * positions;
    r = r + 1 == rows ? 0 : r + 1;
  }
  for (int p = 0; p < positions; ++p) {
    Window& w = gathered[p];
    for (int i = 0; i < k; ++i) {
      w.left[i] = samples[rowStart[k - 1 - i] + p];
      w.right[i] = samples[rowStart[k + i] + p];
      w.leftPrior[i] = 0.0f;
      w.rightPrior[i] = 0.0f;
    }
    w.b = static_cast<float>(beta[p]);
  }
}

float Mt63Detector::ChipLlr(int position, long long v, const float* priorRing) const {
  Window one;
  GatherWindow(position, v, priorRing, &one);
  float value;
  WindowLlrsAtLevel(window, &one, 1, weights, &value);
  return value;
}

void Mt63Detector::WindowValues(int count, float* out) const {
  WindowLlrsAtLevel(window, static_cast<const Window*>(windowStore), count, weights, out);
}

void Mt63Detector::Process(const Complex* z, const float* differences) {
  Store(z);
  const long long v = received - 1 - lag;
  if (v < 0) {
    for (int p = 0; p < positions; ++p) softBits[p] = 0.0f;
    return;
  }
  float* plain = differenceRing + Row(v) * positions;
  for (int p = 0; p < positions; ++p) plain[p] = differences != nullptr ? differences[p] : 0.0f;
  float* row = llr + Row(v) * positions;
  for (int q = 0; q + 1 < kPasses; ++q) {
    std::memset(priorRings[q] + Row(v) * positions, 0,
                sizeof(float) * static_cast<std::size_t>(positions));
  }
  if (v - window >= 0 && v + window <= received) {
    GatherRow(v, windowStore);
  } else {
    Window* gathered = static_cast<Window*>(windowStore);
    for (int p = 0; p < positions; ++p) GatherWindow(p, v, nullptr, &gathered[p]);
  }
  WindowValues(positions, row);
  for (int p = 0; p < positions; ++p) {
    float s = row[p] / kLlrFullScale;
    if (s > 1.0f) s = 1.0f;
    if (s < -1.0f) s = -1.0f;
    softBits[p] = s;
  }
}

const float* Mt63Detector::NewestLlrs() const {
  const long long v = received - 1 - lag;
  if (llr == nullptr || v < 0) return nullptr;
  return llr + Row(v) * positions;
}

bool Mt63Detector::Ready() const {
  return liveSince >= 0 && received - 1 - lag - decisionAge - (depth + 1) - (kWideWindow - 1) >=
                               liveSince + kWideWindow;
}

void Mt63Detector::Gather(const Mt63Decoder& decoder, int offset, int age, float* const* ring,
                          float* out) const {
  const long long newest = received - 1 - lag;
  for (int j = 0; j < carriers; ++j) {
    const long long v = newest - age - decoder.ChipAge(j, offset);
    out[j] = v >= 0 ? (*ring)[Row(v) * positions + j + offset] : 0.0f;
  }
}

void Mt63Detector::Scatter(const Mt63Decoder& decoder, int offset, int age, const float* values,
                           float* const* ring) const {
  const long long newest = received - 1 - lag;
  for (int j = 0; j < carriers; ++j) {
    const long long v = newest - age - decoder.ChipAge(j, offset);
    if (v < 0) continue;
    float prior = kFeedbackDamping * values[j];
    if (prior > kPriorLimit) prior = kPriorLimit;
    if (prior < -kPriorLimit) prior = -kPriorLimit;
    (*ring)[Row(v) * positions + j + offset] = prior;
  }
}

int Mt63Detector::Decide(const Mt63Decoder& decoder) {
  const long long newest = received - 1 - lag;
  if (newest < 0 || passes < 2 || decoder.carriers != carriers || decoder.scanLength != positions) {
    return decoder.character;
  }
  const int offset = decoder.bestOffset;
  // The character completed now, from the first pass: priors of pass 2.
  float* const first = llr;
  Gather(decoder, offset, 0, &first, word);
  WordExtrinsics(word, carriers, wordWork, probabilities, extrinsic);
  Scatter(decoder, offset, 0, extrinsic, &priorRings[0]);

  int decision = decoder.character;
  for (int pass = 2; pass <= passes; ++pass) {
    // Pass q runs on the character (passes - q) (k - 1) symbols younger than
    // the one reported, so that its neighbours have had pass q - 1.
    const int age = decisionAge - (passes - pass) * (kWideWindow - 1);
    const float* priors = priorRings[pass - 2];
    Window* gathered = static_cast<Window*>(windowStore);
    for (int j = 0; j < carriers; ++j) {
      const long long v = newest - age - decoder.ChipAge(j, offset);
      // A chip before the first sample has no window: its value is 0.
      if (v >= 0) {
        GatherWindow(j + offset, v, priors, &gathered[j]);
      } else {
        gathered[j] = Window{};
      }
    }
    WindowValues(carriers, word);
    if (pass < passes) {
      WordExtrinsics(word, carriers, wordWork, probabilities, extrinsic);
      Scatter(decoder, offset, age, extrinsic, &priorRings[pass - 1]);
    } else {
      // The decision rests on the last pass alone: adding the chips' own
      // priors would count the character's first-pass evidence twice (it
      // lost 10 to 30 % more characters at the 1 % points).
      decision = DecideWord(word, carriers, wordWork);
    }
  }
  // The same character from one symbol differences, against this one.
  float* const plain = differenceRing;
  Gather(decoder, offset, decisionAge, &plain, plainWord);
  const double figures[2] = {WordFit(word, carriers, wordWork),
                             WordFit(plainWord, carriers, wordWork)};
  for (int d = 0; d < 2; ++d) {
    TwoStageIntegrate(figures[d], fitFirst[d], fit[d], powerWeights);
  }
  if (fit[0] < kFitBelow * fit[1]) fitDifferential = true;
  if (fit[0] >= kFitAbove * fit[1]) fitDifferential = false;
  differential = dopplerDifferential || fitDifferential;
  return decision;
}
