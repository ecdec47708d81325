#include "mt63/mt63_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/mt63_tables.h"
#include "dsp/vector_dispatch.h"
#include "mt63/mt63_encoder.h"

namespace {
constexpr int kCarriers = 64;
constexpr int kMargin = 8;
constexpr int kScan = kCarriers + 2 * kMargin;

// The encoder's code vector of character x, written out from its closed
// form: s * (-1)^popcount(~j & m) over 6 bits, s = -1 for the complements.
std::vector<float> EncoderVector(int x) {
  const int m = x & 63;
  const float sign = x < 64 ? 1.0f : -1.0f;
  std::vector<float> v(kCarriers);
  for (int j = 0; j < kCarriers; ++j) {
    int bits = (~j) & m & 63;
    int parity = 0;
    while (bits != 0) {
      parity ^= bits & 1;
      bits >>= 1;
    }
    v[j] = parity != 0 ? -sign : sign;
  }
  return v;
}

// Soft bits of a clean symbol at carrier offset `offset` (8 = nominal):
// a negative encoder value is sent as bit 1, which reads as +1.
std::vector<float> CleanSoftBits(int x, int offset = kMargin) {
  const std::vector<float> code = EncoderVector(x);
  std::vector<float> soft(kScan, 0.0f);
  for (int j = 0; j < kCarriers; ++j) soft[j + offset] = -code[j];
  return soft;
}

struct PresetCase {
  int carriers;
  int depth;
  const int* pattern;
  int b;
  int result;
  int pipeLength;
  int decisionRows;
};

TEST(Mt63Decoder, PresetSizesAndRefusal) {
  // {carriers, depth, pattern, b, result, pipeLength, decisionRows}
  const PresetCase cases[] = {
      {48, 32, ShortInterleavePattern, 32, -1, 0, 0},
      {0, 32, ShortInterleavePattern, 32, -1, 0, 0},
      {64, 32, ShortInterleavePattern, 32, 0, 2640, 16},
      {64, 64, LongInterleavePattern, 64, 0, 5200, 32},
      {64, 64, LongInterleavePattern, 2, 0, 5200, 1},
  };
  for (const PresetCase& c : cases) {
    SCOPED_TRACE(c.carriers * 1000 + c.depth);
    Mt63Decoder decoder;
    ASSERT_EQ(decoder.Preset(64, 32, ShortInterleavePattern, kMargin, 32), 0);
    ASSERT_EQ(decoder.Preset(c.carriers, c.depth, c.pattern, kMargin, c.b), c.result);
    if (c.result != 0) {
      EXPECT_EQ(decoder.pipe, nullptr);
      EXPECT_EQ(decoder.rowOffset, nullptr);
      EXPECT_EQ(decoder.work, nullptr);
      EXPECT_EQ(decoder.snrFirst, nullptr);
      EXPECT_EQ(decoder.snrSecond, nullptr);
      EXPECT_EQ(decoder.decisions, nullptr);
      continue;
    }
    EXPECT_EQ(decoder.scanLength, 80);
    EXPECT_EQ(decoder.offsetCount, 17);
    EXPECT_EQ(decoder.pipeLength, c.pipeLength);
    EXPECT_EQ(decoder.decisionRows, c.decisionRows);
    EXPECT_EQ(decoder.decisionsLength, c.decisionRows * 17);
    EXPECT_EQ(decoder.signalToNoise, 0.0f);
  }
}

TEST(Mt63Decoder, RowOffsetsFollowTheInterleaver) {
  Mt63Decoder decoder;
  ASSERT_EQ(decoder.Preset(64, 64, LongInterleavePattern, kMargin, 32), 0);
  for (int j = 0; j < kCarriers; ++j)
    EXPECT_EQ(decoder.rowOffset[j], 80 * ((j * (j + 1) / 2) % 64));

  ASSERT_EQ(decoder.Preset(64, 32, ShortInterleavePattern, kMargin, 32), 0);
  const int firstOffsets[] = {0, 4, 9, 15, 22, 26, 31, 5, 12, 16, 21, 27, 2, 6, 11, 17};
  for (int j = 0; j < 16; ++j) EXPECT_EQ(decoder.rowOffset[j], 80 * firstOffsets[j]);
  std::vector<int> uses(32, 0);
  for (int j = 0; j < kCarriers; ++j) ++uses[decoder.rowOffset[j] / 80];
  for (int row = 0; row < 32; ++row) EXPECT_EQ(uses[row], 2) << row;
}

TEST(Mt63Decoder, WalshTransformUndoesTheEncoder) {
  for (int x = 0; x < 128; ++x) {
    std::vector<float> v = CleanSoftBits(x);
    std::vector<float> word(v.begin() + kMargin, v.begin() + kMargin + kCarriers);
    WalshTransform(word.data(), kCarriers);
    for (int i = 0; i < kCarriers; ++i) {
      const float expected = (i == (x & 63)) ? (x < 64 ? -64.0f : 64.0f) : 0.0f;
      ASSERT_EQ(word[i], expected) << "code " << x << " index " << i;
    }
  }
}

// The butterflies one pair after another, as the transforms are defined.
template <typename T>
void ReferenceWalsh(T* values, int n, bool transposed) {
  for (int span = 1; span < n; span *= 2) {
    for (int start = 0; start < n; start += 2 * span) {
      for (int i = start; i < start + span; ++i) {
        const T a = values[i];
        const T b = values[i + span];
        values[i] = transposed ? a - b : a + b;
        values[i + span] = transposed ? a + b : b - a;
      }
    }
  }
}

// Bit for bit, except that any NaN matches any NaN: which operand's NaN an
// addition passes on is the compiler's choice of operand order, not the
// butterflies'.
template <typename T>
bool SameBits(T a, T b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every vector level gives the reference's bits for every length, on values
// of wildly different sizes (where any change in the order of the additions
// shows in the rounding), subnormals, infinities and NaNs.
TEST(Mt63Decoder, WalshTransformsGiveTheReferenceBitsAtEveryLevel) {
  const unsigned seed = 20261224;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-40, 40);
  std::uniform_int_distribution<int> special(0, 63);
  auto value = [&]() {
    switch (special(random)) {
      case 0:
        return std::numeric_limits<double>::infinity();
      case 1:
        return -std::numeric_limits<double>::infinity();
      case 2:
        return std::numeric_limits<double>::quiet_NaN();
      case 3:
        return 1e-40 * mantissa(random);  // subnormal as a float
      default:
        return std::ldexp(mantissa(random), exponent(random));
    }
  };
  std::vector<VectorLevel> levels = {VectorLevel::kPlain, VectorLevel::kAvx2, VectorLevel::kAvx512};
  for (const VectorLevel level : levels) {
    const VectorLevel active = SelectVectorLevel(level);
    for (int n = 1; n <= 256; n *= 2) {
      for (int round = 0; round < 20; ++round) {
        std::vector<float> floats(n);
        std::vector<double> doubles(n);
        for (int i = 0; i < n; ++i) {
          const double v = value();
          floats[i] = static_cast<float>(v);
          doubles[i] = round % 2 == 0 ? v : std::ldexp(v, 300);
        }
        std::vector<float> transposedFloats = floats;
        std::vector<float> expectedFloats = floats;
        std::vector<float> expectedTransposedFloats = floats;
        std::vector<double> expectedDoubles = doubles;
        ReferenceWalsh(expectedFloats.data(), n, false);
        ReferenceWalsh(expectedTransposedFloats.data(), n, true);
        ReferenceWalsh(expectedDoubles.data(), n, true);
        WalshTransform(floats.data(), n);
        WalshTransformTransposed(transposedFloats.data(), n);
        WalshTransformTransposed(doubles.data(), n);
        for (int i = 0; i < n; ++i) {
          ASSERT_TRUE(SameBits(floats[i], expectedFloats[i]))
              << "level " << static_cast<int>(active) << " n " << n << " round " << round << " i "
              << i << ": " << floats[i] << " " << expectedFloats[i];
          ASSERT_TRUE(SameBits(transposedFloats[i], expectedTransposedFloats[i]))
              << "level " << static_cast<int>(active) << " n " << n << " round " << round << " i "
              << i << ": " << transposedFloats[i] << " " << expectedTransposedFloats[i];
          ASSERT_TRUE(SameBits(doubles[i], expectedDoubles[i]))
              << "level " << static_cast<int>(active) << " n " << n << " round " << round << " i "
              << i << ": " << doubles[i] << " " << expectedDoubles[i];
        }
      }
    }
  }
  SelectVectorLevel(SupportedVectorLevel());
}

TEST(Mt63Decoder, EveryCodeDecodesAndACleanWordScoresHigh) {
  for (int x = 0; x < 128; ++x) {
    Mt63Decoder decoder;
    ASSERT_EQ(decoder.Preset(64, 32, ShortInterleavePattern, kMargin, 32), 0);
    const std::vector<float> soft = CleanSoftBits(x);
    // Enough symbols to fill the pipe and the decision ring.
    for (int n = 0; n < 33 + 16; ++n) decoder.Process(soft.data());
    ASSERT_EQ(decoder.character, x);
    // A perfect word has no noise at all: it must not read as no signal.
    ASSERT_GT(decoder.signalToNoise, 100.0f) << x;
  }
}

TEST(Mt63Decoder, NoiselessFigureAndZeroInput) {
  Mt63Decoder decoder;
  ASSERT_EQ(decoder.Preset(64, 32, ShortInterleavePattern, kMargin, 32), 0);
  const std::vector<float> zeros(kScan, 0.0f);
  for (int n = 0; n < 100; ++n) decoder.Process(zeros.data());
  EXPECT_EQ(decoder.character, 0);
  EXPECT_EQ(decoder.signalToNoise, 0.0f);

  // Settled on a perfect word of code 65, offset 8 scores the noiseless figure.
  const std::vector<float> soft = CleanSoftBits(65);
  for (int n = 0; n < 2000; ++n) decoder.Process(soft.data());
  EXPECT_EQ(decoder.character, 65);
  EXPECT_NEAR(decoder.snrSecond[kMargin], Mt63Decoder::kNoiselessFigure, 1e-6);
}

TEST(Mt63Decoder, OneWrongCarrierGivesFigure31) {
  Mt63Decoder decoder;
  ASSERT_EQ(decoder.Preset(64, 32, ShortInterleavePattern, kMargin, 32), 0);
  std::vector<float> soft = CleanSoftBits(65);
  soft[kMargin + 5] = -soft[kMargin + 5];
  for (int n = 0; n < 2000; ++n) decoder.Process(soft.data());
  EXPECT_EQ(decoder.character, 65);
  // signal 62, the other 63 coefficients +-2: 62 / sqrt(63 * 4 / 64).
  EXPECT_NEAR(decoder.snrSecond[kMargin], 62.0 / std::sqrt(63.0 * 4.0 / 64.0), 1e-4);
  EXPECT_NEAR(decoder.snrSecond[kMargin], 31.2, 0.05);
}

TEST(Mt63Decoder, TieRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float values[] = {2.0f, -1.0f, 3.0f, -1.0f, 3.0f};
  EXPECT_EQ(FindMinimum(values, 5).index, 1);
  EXPECT_EQ(FindMaximum(values, 5).index, 2);
  const float withNan[] = {1.0f, nan, 0.5f, 2.0f};
  EXPECT_EQ(FindMinimum(withNan, 4).index, 2);
  EXPECT_EQ(FindMaximum(withNan, 4).index, 3);
  const double figures[] = {1.0, 7.5, 7.5, 2.0};
  EXPECT_EQ(FindMaximum(figures, 4).index, 1);
  EXPECT_NEAR(static_cast<double>(SumOfSquares(values, 5)), 4 + 1 + 9 + 1 + 9, 0.0);

  // |maximum| equal to |minimum|: the minimum's code (below 64) wins.
  Mt63Decoder decoder;
  ASSERT_EQ(decoder.Preset(64, 32, ShortInterleavePattern, kMargin, 32), 0);
  const std::vector<float> low = CleanSoftBits(5);
  const std::vector<float> high = CleanSoftBits(64 + 3);
  std::vector<float> tie(kScan);
  for (int k = 0; k < kScan; ++k) tie[k] = 0.5f * (low[k] + high[k]);
  for (int n = 0; n < 33; ++n) decoder.Process(tie.data());
  // The row just written holds this symbol's decision of each offset.
  const int row = (decoder.decisionPosition + decoder.decisionsLength - decoder.offsetCount) %
                  decoder.decisionsLength;
  EXPECT_EQ(decoder.decisions[row + kMargin], 5);
}

// Interleaved character streams from the encoder, at several carrier
// offsets: the character reported after symbol n is the one encoded at
// n - depth - b/2 (depth + 1 symbols of pipe, b/2 - 1 of decision ring).
TEST(Mt63Decoder, DeinterleavesTheEncoderStream) {
  struct Case {
    int depth;
    int b;
    int shift;  // carrier positions away from nominal; even shifts keep the windows
  };
  const Case cases[] = {{32, 32, 0}, {64, 32, 2}, {32, 64, -4}, {64, 64, 8}, {32, 32, -8}};
  const unsigned seed = 20261222;
  std::printf("seed %u\n", seed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth * 1000 + c.b * 10 + c.shift);
    std::mt19937 random(seed);
    Mt63Encoder encoder;
    const int* pattern = c.depth == 64 ? LongInterleavePattern : ShortInterleavePattern;
    ASSERT_EQ(encoder.Preset(64, c.depth, pattern, false), 0);
    Mt63Decoder decoder;
    ASSERT_EQ(decoder.Preset(64, c.depth, pattern, kMargin, c.b), 0);
    std::vector<int> sent;
    const int symbols = 600;
    int checked = 0;
    for (int n = 0; n < symbols; ++n) {
      sent.push_back(static_cast<int>(random() % 128));
      encoder.Encode(sent.back());
      std::vector<float> soft(kScan, 0.0f);
      for (int j = 0; j < kCarriers; ++j)
        soft[j + kMargin + c.shift] = encoder.output[j] ? 1.0f : -1.0f;
      decoder.Process(soft.data());
      const int source = n - c.depth - c.b / 2;
      // Once the figures have settled on the right offset.
      if (source >= 0 && n > 3 * c.depth + 3 * c.b) {
        ASSERT_EQ(decoder.character, sent[source]) << "symbol " << n;
        ++checked;
      }
    }
    EXPECT_GT(checked, 100);
  }
}
}  // namespace

namespace {
// Chip values (soft-bit sense) of code word x.
std::vector<float> WordChips(int x) {
  const std::vector<float> code = EncoderVector(x);
  std::vector<float> chips(kCarriers);
  for (int j = 0; j < kCarriers; ++j) chips[j] = -code[j];
  return chips;
}

// Log-likelihood of word x given chip LLRs, leaving chip `skip` out (-1: none).
double WordLogLikelihood(int x, const std::vector<float>& llr, int skip) {
  const std::vector<float> chips = WordChips(x);
  double sum = 0.0;
  for (int j = 0; j < kCarriers; ++j) {
    if (j != skip) sum += 0.5 * chips[j] * llr[j];
  }
  return sum;
}

TEST(Mt63DecoderSoftOutput, MatchesTheDirectSumsOverAllWords) {
  const unsigned seed = 1616;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  // {word sent, chip amplitude, noise scale}: from nearly undecidable to sure.
  const struct {
    int word;
    float amplitude;
    float spread;
  } cases[] = {{5, 0.2f, 1.0f}, {70, 0.6f, 1.2f}, {127, 1.5f, 1.5f}, {0, 0.0f, 0.5f}};
  std::vector<float> work(kCarriers);
  std::vector<double> workDouble(kCarriers);
  std::vector<double> probabilities(2 * kCarriers);
  std::vector<float> extrinsic(kCarriers);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const std::vector<float> chips = WordChips(c.word);
    std::vector<float> llr(kCarriers);
    for (int j = 0; j < kCarriers; ++j) llr[j] = c.amplitude * chips[j] + c.spread * noise(random);
    const int decided =
        CodeWordProbabilities(llr.data(), kCarriers, work.data(), probabilities.data());

    std::vector<double> direct(2 * kCarriers);
    double largest = -1e300;
    for (int x = 0; x < 2 * kCarriers; ++x) {
      direct[x] = WordLogLikelihood(x, llr, -1);
      largest = std::max(largest, direct[x]);
    }
    double sum = 0.0;
    for (double& d : direct) sum += std::exp(d - largest);
    double total = 0.0;
    int best = 0;
    for (int x = 0; x < 2 * kCarriers; ++x) {
      EXPECT_NEAR(probabilities[x], std::exp(direct[x] - largest) / sum, 1e-6) << "word " << x;
      total += probabilities[x];
      if (probabilities[x] > probabilities[best]) best = x;
    }
    EXPECT_NEAR(total, 1.0, 1e-9);
    EXPECT_EQ(decided, best);

    ChipExtrinsics(llr.data(), probabilities.data(), kCarriers, workDouble.data(),
                   extrinsic.data());
    for (int j = 0; j < kCarriers; ++j) {
      double plus = 0.0;
      double minus = 0.0;
      for (int x = 0; x < 2 * kCarriers; ++x) {
        const double p = std::exp(WordLogLikelihood(x, llr, j) - largest);
        (WordChips(x)[j] > 0.0f ? plus : minus) += p;
      }
      const double expected =
          std::max(-static_cast<double>(kExtrinsicLimit),
                   std::min(static_cast<double>(kExtrinsicLimit), std::log(plus / minus)));
      EXPECT_NEAR(extrinsic[j], expected, 2e-3) << "chip " << j;
    }
  }
}

TEST(Mt63DecoderSoftOutput, HardDecisionAgreesWithProcessAndExtrinsicsAreLimited) {
  std::vector<float> work(kCarriers);
  std::vector<double> workDouble(kCarriers);
  std::vector<double> probabilities(2 * kCarriers);
  std::vector<float> extrinsic(kCarriers);
  for (int x = 0; x < 2 * kCarriers; ++x) {
    std::vector<float> llr = WordChips(x);
    // Far beyond what double probabilities resolve (words 128 LLR units
    // apart for 40, and 10^5 for the larger scale).
    for (float& v : llr) v *= x % 2 == 0 ? 40.0f : 4000.0f;
    llr[x % kCarriers] = -llr[x % kCarriers];  // one chip wrong
    ASSERT_EQ(CodeWordProbabilities(llr.data(), kCarriers, work.data(), probabilities.data()), x);
    EXPECT_GT(probabilities[x], 0.999999);
    ChipExtrinsics(llr.data(), probabilities.data(), kCarriers, workDouble.data(),
                   extrinsic.data());
    const std::vector<float> chips = WordChips(x);
    for (int j = 0; j < kCarriers; ++j) {
      ASSERT_TRUE(std::isfinite(extrinsic[j]));
      EXPECT_LE(std::fabs(extrinsic[j]), kExtrinsicLimit);
      // The word overrules the wrong chip: its extrinsic points back to the word.
      EXPECT_GT(extrinsic[j] * chips[j], 0.0f) << "word " << x << " chip " << j;
    }
  }
  // All-zero LLRs: every word equally likely, no verdict on any chip, and
  // the decision is the tie rule's code 0.
  std::vector<float> zeros(kCarriers, 0.0f);
  EXPECT_EQ(CodeWordProbabilities(zeros.data(), kCarriers, work.data(), probabilities.data()), 0);
  for (double p : probabilities) EXPECT_DOUBLE_EQ(p, 1.0 / 128.0);
  ChipExtrinsics(zeros.data(), probabilities.data(), kCarriers, workDouble.data(),
                 extrinsic.data());
  for (float e : extrinsic) EXPECT_NEAR(e, 0.0f, 1e-6f);
}

// ChipAge names the vector Process reads each chip from, odd offsets included:
// chips placed by it decode as the word, at the call where the last arrives.
TEST(Mt63DecoderSoftOutput, ChipAgeLocatesTheChipsProcessGathers) {
  for (int depth : {32, 64}) {
    const int* pattern = depth == 64 ? LongInterleavePattern : ShortInterleavePattern;
    for (int offset : {8, 3, 13}) {
      SCOPED_TRACE(depth * 100 + offset);
      Mt63Decoder decoder;
      ASSERT_EQ(decoder.Preset(kCarriers, depth, pattern, kMargin, 32), 0);
      const int word = 77;
      const std::vector<float> chips = WordChips(word);
      const int calls = depth + 2;  // the newest vector has age 0
      std::vector<std::vector<float>> vectors(calls, std::vector<float>(kScan, 0.0f));
      for (int j = 0; j < kCarriers; ++j) {
        const int age = decoder.ChipAge(j, offset);
        ASSERT_GE(age, 0);
        ASSERT_LT(age, calls);
        vectors[calls - 1 - age][j + offset] = chips[j];
      }
      for (const auto& v : vectors) decoder.Process(v.data());
      // The decision of this call sits in the row just written.
      const int row = (decoder.decisionPosition + decoder.decisionsLength - decoder.offsetCount) %
                      decoder.decisionsLength;
      EXPECT_EQ(decoder.decisions[row + offset], word);
    }
  }
}
}  // namespace
