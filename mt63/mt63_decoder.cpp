#include "mt63/mt63_decoder.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "dsp/resize_array.h"
#include "dsp/vector_clones.h"

namespace {
// One butterfly, on two numbers or on two vectors lane by lane: forward
// (a + b, b - a), transposed (a - b, a + b).
template <bool kTransposed, typename T>
KQ_INLINE void Butterfly(T& low, T& high) {
  const T a = low;
  const T b = high;
  if (kTransposed) {
    low = a - b;
    high = a + b;
  } else {
    low = a + b;
    high = b - a;
  }
}

// The butterflies of span kSpan (< the vector's width) inside one vector:
// every pair's a and b are gathered into lanes side by side, the butterfly
// runs on whole vectors, and each lane takes the result its position holds.
// (Vectors go by reference: wide ones by value would change the calling
// convention between the targets.)
template <bool kTransposed, int kSpan, typename V, int... kLane>
KQ_INLINE void InnerStage(V& v, std::integer_sequence<int, kLane...>) {
  constexpr int kWidth = sizeof...(kLane);
  V low = __builtin_shufflevector(v, v, (kLane & ~kSpan)...);
  V high = __builtin_shufflevector(v, v, (kLane | kSpan)...);
  Butterfly<kTransposed>(low, high);
  v = __builtin_shufflevector(low, high, ((kLane & kSpan) != 0 ? kLane + kWidth : kLane)...);
}

template <bool kTransposed, int kSpan, int kWidth, typename V>
KQ_INLINE void InnerStages(V& v) {
  if constexpr (kSpan < kWidth) {
    InnerStage<kTransposed, kSpan>(v, std::make_integer_sequence<int, kWidth>());
    InnerStages<kTransposed, 2 * kSpan, kWidth>(v);
  }
}

// The transform in vectors of kWidth elements: the spans below kWidth
// inside each vector, the others between vectors. Every output is the same
// butterflies on the same operands as the element-by-element loops, so it
// has the same bits; only several run at once.
template <bool kTransposed, int kWidth, typename T>
KQ_INLINE void Walsh(T* values, int n) {
  if (n < kWidth) {
    for (int span = 1; span < n; span *= 2) {
      for (int start = 0; start < n; start += 2 * span) {
        for (int i = start; i < start + span; ++i) {
          Butterfly<kTransposed>(values[i], values[i + span]);
        }
      }
    }
    return;
  }
  typedef T Vector __attribute__((vector_size(sizeof(T) * kWidth)));
  for (int k = 0; k < n; k += kWidth) {
    Vector v;
    std::memcpy(&v, values + k, sizeof v);
    InnerStages<kTransposed, 1, kWidth>(v);
    std::memcpy(values + k, &v, sizeof v);
  }
  for (int span = kWidth; span < n; span *= 2) {
    for (int start = 0; start < n; start += 2 * span) {
      for (int i = start; i < start + span; i += kWidth) {
        Vector low;
        Vector high;
        std::memcpy(&low, values + i, sizeof low);
        std::memcpy(&high, values + i + span, sizeof high);
        Butterfly<kTransposed>(low, high);
        std::memcpy(values + i, &low, sizeof low);
        std::memcpy(values + i + span, &high, sizeof high);
      }
    }
  }
}

// Widths: 128-bit vectors in the plain build (SSE2 on x86), 256 and 512.
void WalshFloatsPlain(float* values, int n) { Walsh<false, 4>(values, n); }
KQ_AVX2_TARGET void WalshFloatsAvx2(float* values, int n) { Walsh<false, 8>(values, n); }
void WalshFloatsTransposedPlain(float* values, int n) { Walsh<true, 4>(values, n); }
KQ_AVX2_TARGET void WalshFloatsTransposedAvx2(float* values, int n) { Walsh<true, 8>(values, n); }
void WalshDoublesPlain(double* values, int n) { Walsh<true, 2>(values, n); }
KQ_AVX2_TARGET void WalshDoublesAvx2(double* values, int n) { Walsh<true, 4>(values, n); }
#if KQ_VECTOR_TARGETS
KQ_AVX512_TARGET void WalshFloatsAvx512(float* values, int n) { Walsh<false, 16>(values, n); }
KQ_AVX512_TARGET void WalshFloatsTransposedAvx512(float* values, int n) {
  Walsh<true, 16>(values, n);
}
KQ_AVX512_TARGET void WalshDoublesAvx512(double* values, int n) { Walsh<true, 8>(values, n); }
#endif
}  // namespace

void WalshTransform(float* values, int n) {
#if KQ_VECTOR_TARGETS
  if (ActiveVectorLevel() >= VectorLevel::kAvx512) return WalshFloatsAvx512(values, n);
#endif
  KQ_DISPATCH(WalshFloats)(values, n);
}

void WalshTransformTransposed(float* values, int n) {
#if KQ_VECTOR_TARGETS
  if (ActiveVectorLevel() >= VectorLevel::kAvx512) return WalshFloatsTransposedAvx512(values, n);
#endif
  KQ_DISPATCH(WalshFloatsTransposed)(values, n);
}

void WalshTransformTransposed(double* values, int n) {
#if KQ_VECTOR_TARGETS
  if (ActiveVectorLevel() >= VectorLevel::kAvx512) return WalshDoublesAvx512(values, n);
#endif
  KQ_DISPATCH(WalshDoubles)(values, n);
}

IndexedValue<float> FindMinimum(const float* values, int n) {
  IndexedValue<float> best{0, values[0]};
  for (int i = 1; i < n; ++i) {
    if (values[i] < best.value) best = {i, values[i]};
  }
  return best;
}

IndexedValue<float> FindMaximum(const float* values, int n) {
  IndexedValue<float> best{0, values[0]};
  for (int i = 1; i < n; ++i) {
    if (values[i] > best.value) best = {i, values[i]};
  }
  return best;
}

IndexedValue<double> FindMaximum(const double* values, int n) {
  IndexedValue<double> best{0, values[0]};
  for (int i = 1; i < n; ++i) {
    if (values[i] > best.value) best = {i, values[i]};
  }
  return best;
}

long double SumOfSquares(const float* values, int n) {
  long double sum = 0.0L;
  for (int i = 0; i < n; ++i) {
    const long double v = values[i];
    sum += v * v;
  }
  return sum;
}

int CodeWordProbabilities(const float* llr, int n, float* work, double* probabilities) {
  for (int j = 0; j < n; ++j) work[j] = llr[j];
  WalshTransform(work, n);
  // Word x < n correlates with the chips as -work[x], its complement x + n
  // as +work[x]; the log-likelihood is half the correlation.
  double largest = 0.0;
  for (int i = 0; i < n; ++i) largest = std::fmax(largest, std::fabs(0.5 * work[i]));
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double half = 0.5 * work[i];
    probabilities[i] = std::exp(-half - largest);
    probabilities[i + n] = std::exp(half - largest);
    sum += probabilities[i] + probabilities[i + n];
  }
  for (int x = 0; x < 2 * n; ++x) probabilities[x] /= sum;
  const IndexedValue<float> low = FindMinimum(work, n);
  const IndexedValue<float> high = FindMaximum(work, n);
  return std::fabs(high.value) > std::fabs(low.value) ? n + high.index : low.index;
}

void ChipExtrinsics(const float* llr, const double* probabilities, int n, double* work,
                    float* extrinsic) {
  // Word x < n has chip values -H[x][j] and its complement +H[x][j], with
  // H[x][j] = (-1)^popcount(x & ~j): the mean chip value over the words is
  // the transposed transform of p[x + n] - p[x]. The likeliest word is taken
  // out of those sums and added back exactly, so that a sure word leaves
  // the odds against it in full precision instead of as 1 minus almost 1.
  int winner = 0;
  for (int x = 1; x < 2 * n; ++x) {
    if (probabilities[x] > probabilities[winner]) winner = x;
  }
  double others = 0.0;
  for (int x = 0; x < 2 * n; ++x) {
    if (x != winner) others += probabilities[x];
  }
  for (int i = 0; i < n; ++i) work[i] = probabilities[i + n] - probabilities[i];
  const int row = winner % n;
  work[row] += winner < n ? probabilities[winner] : -probabilities[winner];
  WalshTransformTransposed(work, n);
  constexpr double kTiny = 1e-300;
  for (int j = 0; j < n; ++j) {
    int bits = row & ~j;
    int parity = 0;
    for (; bits != 0; bits &= bits - 1) parity ^= 1;
    const bool winnerPlus = (parity != 0) == (winner < n);
    double plus = 0.5 * (others + work[j]);
    double minus = 0.5 * (others - work[j]);
    (winnerPlus ? plus : minus) += probabilities[winner];
    // When one side has vanished beyond double range (chip LLRs in the
    // thousands), the verdict is the winner's, whatever this chip says.
    double e;
    if (minus < kTiny) {
      e = kExtrinsicLimit;
    } else if (plus < kTiny) {
      e = -kExtrinsicLimit;
    } else {
      e = std::log(plus) - std::log(minus) - llr[j];
    }
    if (e > kExtrinsicLimit) e = kExtrinsicLimit;
    if (e < -kExtrinsicLimit) e = -kExtrinsicLimit;
    extrinsic[j] = static_cast<float>(e);
  }
}

void Mt63Decoder::Release() {
  FreeArray(pipe);
  FreeArray(rowOffset);
  FreeArray(work);
  FreeArray(snrFirst);
  FreeArray(snrSecond);
  FreeArray(decisions);
  FreeArray(margins);
}

void Mt63Decoder::KeepMargin(int offset, double figure) {
  margins[decisionPosition + offset] = static_cast<float>(figure);
}

void Mt63Decoder::ReportMargin(int best) { characterMargin = margins[decisionPosition + best]; }

int Mt63Decoder::Preset(int carrierCount, int interleaveDepth, const int* pattern, int margin,
                        int integrationLength) {
  if (carrierCount <= 0 || (carrierCount & (carrierCount - 1)) != 0) {
    Release();
    return -1;
  }
  scanLength = carrierCount + 2 * margin;
  carriers = carrierCount;
  decisionRows = integrationLength / 2;
  offsetCount = 2 * margin + 1;
  snrWeights = MakeIntegrationWeights(integrationLength);

  decisionsLength = decisionRows * offsetCount;
  if (ResizeArray(decisions, decisionsLength)) {
    Release();
    return -1;
  }
  std::memset(decisions, 0, static_cast<std::size_t>(decisionsLength));
  if (ResizeArray(margins, decisionsLength)) {
    Release();
    return -1;
  }
  for (int i = 0; i < decisionsLength; ++i) margins[i] = 0.0f;
  characterMargin = 0.0f;
  depth = interleaveDepth;
  decisionPosition = 0;

  if (ResizeArray(rowOffset, carriers)) {
    Release();
    return -1;
  }
  int row = 0;
  for (int j = 0; j < carriers; ++j) {
    rowOffset[j] = row * scanLength;
    row += pattern[j];
    if (row >= depth) row -= depth;
  }

  pipeLength = (depth + 1) * scanLength;
  if (ResizeArray(pipe, pipeLength) || ResizeArray(work, offsetCount * carriers) ||
      ResizeArray(snrFirst, offsetCount) || ResizeArray(snrSecond, offsetCount)) {
    Release();
    return -1;
  }
  std::memset(pipe, 0, sizeof(float) * static_cast<std::size_t>(pipeLength));
  pipePosition = 0;
  for (int i = 0; i < offsetCount; ++i) {
    snrFirst[i] = 0.0;
    snrSecond[i] = 0.0;
  }
  signalToNoise = 0.0f;
  bestOffset = 0;
  return 0;
}

namespace {
// FindMinimum, FindMaximum and SumOfSquares of kGroup words of n floats side
// by side, each word's with its own comparisons and additions in their own
// order: the words' chains are independent, so they overlap instead of each
// waiting out the latency of the one before. The winner of each word (its
// larger extreme, as Process picks it) is set to 0 before its squares are
// summed.
template <int kGroup>
KQ_INLINE void ScoreWords(float* words, int n, IndexedValue<float>* low, IndexedValue<float>* high,
                          long double* sums) {
  for (int g = 0; g < kGroup; ++g) {
    low[g] = {0, words[g * n]};
    high[g] = low[g];
  }
  for (int i = 1; i < n; ++i) {
    for (int g = 0; g < kGroup; ++g) {
      const float v = words[g * n + i];
      if (v < low[g].value) low[g] = {i, v};
      if (v > high[g].value) high[g] = {i, v};
    }
  }
  for (int g = 0; g < kGroup; ++g) {
    const bool upper = std::fabs(high[g].value) > std::fabs(low[g].value);
    words[g * n + (upper ? high[g].index : low[g].index)] = 0.0f;
  }
  long double sum[kGroup];
  for (int g = 0; g < kGroup; ++g) sum[g] = 0.0L;
  for (int i = 0; i < n; ++i) {
    for (int g = 0; g < kGroup; ++g) {
      const long double v = words[g * n + i];
      sum[g] += v * v;
    }
  }
  for (int g = 0; g < kGroup; ++g) sums[g] = sum[g];
}
}  // namespace

int Mt63Decoder::Process(const float* soft) {
  std::memcpy(pipe + pipePosition, soft, sizeof(float) * static_cast<std::size_t>(scanLength));

  // Carrier j of every trial offset, its ring positions found once.
  for (int j = 0; j < carriers; ++j) {
    int p = pipePosition - rowOffset[j] - scanLength;
    if (p < 0) p += pipeLength;
    // With an odd offset an odd carrier lands on an even position, which the
    // demodulator reads from the earlier window: take it one vector later.
    int later = p + scanLength;
    if (later >= pipeLength) later -= pipeLength;
    const float* even = pipe + p + j;
    const float* odd = (j & 1) != 0 ? pipe + later + j : even;
    for (int offset = 0; offset < offsetCount; ++offset) {
      work[offset * carriers + j] = ((offset & 1) != 0 ? odd : even)[offset];
    }
  }
  for (int offset = 0; offset < offsetCount; ++offset) {
    WalshTransform(work + offset * carriers, carriers);
  }

  // Four words at a time, the last five together (17 = 4 + 4 + 4 + 5), so
  // that no word's chains run alone.
  constexpr int kGroup = 4;
  constexpr int kLargestGroup = kGroup + 1;
  for (int first = 0, count = 0; first < offsetCount; first += count) {
    const int left = offsetCount - first;
    count = left == kLargestGroup ? kLargestGroup : (left < kGroup ? left : kGroup);
    IndexedValue<float> low[kLargestGroup];
    IndexedValue<float> high[kLargestGroup];
    long double sums[kLargestGroup];
    float* words = work + first * carriers;
    switch (count) {
      case 5:
        ScoreWords<5>(words, carriers, low, high, sums);
        break;
      case 4:
        ScoreWords<4>(words, carriers, low, high, sums);
        break;
      case 3:
        ScoreWords<3>(words, carriers, low, high, sums);
        break;
      case 2:
        ScoreWords<2>(words, carriers, low, high, sums);
        break;
      default:
        ScoreWords<1>(words, carriers, low, high, sums);
        break;
    }
    for (int g = 0; g < count; ++g) {
      const int offset = first + g;
      int code;
      float signal;
      if (std::fabs(high[g].value) > std::fabs(low[g].value)) {
        code = carriers + high[g].index;
        signal = std::fabs(high[g].value);
      } else {
        code = low[g].index;
        signal = std::fabs(low[g].value);
      }
      const double noise = static_cast<double>(std::sqrt(sums[g] / carriers));
      double snr = 0.0;
      if (noise > 0.0) {
        snr = signal / noise;
      } else if (signal > 0.0f) {
        snr = kNoiselessFigure;
      }
      TwoStageIntegrate(snr, snrFirst[offset], snrSecond[offset], snrWeights);
      decisions[decisionPosition + offset] = static_cast<unsigned char>(code);
      KeepMargin(offset, snr);
    }
  }

  pipePosition += scanLength;
  if (pipePosition >= pipeLength) pipePosition = 0;
  decisionPosition += offsetCount;
  if (decisionPosition >= decisionsLength) decisionPosition = 0;

  const IndexedValue<double> best = FindMaximum(snrSecond, offsetCount);
  character = decisions[decisionPosition + best.index];
  bestOffset = best.index;
  signalToNoise = static_cast<float>(best.value);
  ReportMargin(best.index);
  return 0;
}
