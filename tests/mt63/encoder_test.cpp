#include <gtest/gtest.h>

#include <bitset>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dsp/mt63_tables.h"
#include "mt63/mt63_encoder.h"
#include "tests/support/allocation_counter.h"

namespace {

constexpr int kCarriers = 64;

std::string Bits(const unsigned char* bits, int count) {
  std::string s;
  for (int j = 0; j < count; ++j) s += bits[j] != 0 ? '1' : '0';
  return s;
}

// The code word of `code` from the Walsh-Hadamard definition: row m of the
// Sylvester matrix has entry (-1)^popcount(m & k) at column k; the encoder
// sends the row for m = code mod 64 with the column order reversed (k = 63 - j,
// i.e. NOT j), complemented for codes 64..127, and a bit 1 for a negative entry.
std::string ExpectedWord(int code) {
  const int index = code & 127;
  const int row = index % kCarriers;
  const bool complement = index >= kCarriers;
  std::string s;
  for (int j = 0; j < kCarriers; ++j) {
    const int column = (~j) & (kCarriers - 1);
    const bool negative = (std::bitset<8>(row & column).count() % 2) == 1;
    s += (negative != complement) ? '1' : '0';
  }
  return s;
}

// Independent row offsets: partial sums of the pattern modulo the depth.
std::vector<int> PartialSums(const int* pattern, int depth) {
  std::vector<int> offsets;
  int sum = 0;
  for (int j = 0; j < kCarriers; ++j) {
    offsets.push_back(sum % depth);
    sum += pattern[j];
  }
  return offsets;
}

TEST(Mt63Encoder, CodeWordsOfTheNamedCharacters) {
  // {code, bits of carriers 0..63}
  const struct {
    int code;
    const char* bits;
  } cases[] = {
      {0, "0000000000000000000000000000000000000000000000000000000000000000"},
      {64, "1111111111111111111111111111111111111111111111111111111111111111"},
      {1, "1010101010101010101010101010101010101010101010101010101010101010"},
      {65, "0101010101010101010101010101010101010101010101010101010101010101"},
      {2, "1100110011001100110011001100110011001100110011001100110011001100"},
      {63, "0110100110010110100101100110100110010110011010010110100110010110"},
      {193, "0101010101010101010101010101010101010101010101010101010101010101"},
  };
  Mt63Encoder encoder;
  ASSERT_EQ(encoder.Preset(kCarriers, 0, nullptr, false), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(encoder.Encode(c.code), 0);
    EXPECT_EQ(Bits(encoder.output, kCarriers), c.bits);
  }
}

TEST(Mt63Encoder, EveryCodeIsAWalshRowOrItsComplement) {
  Mt63Encoder encoder;
  ASSERT_EQ(encoder.Preset(kCarriers, 0, nullptr, false), 0);
  std::vector<std::string> words;
  for (int code = 0; code < 256; ++code) {
    encoder.Encode(code);
    const std::string word = Bits(encoder.output, kCarriers);
    EXPECT_EQ(word, ExpectedWord(code)) << "code " << code;
    if (code < 128) words.push_back(word);
  }
  // 128 words of a biorthogonal code: any two distinct words differ in 32
  // bits, except a word and its complement, which differ in all 64.
  for (int a = 0; a < 128; ++a) {
    for (int b = a + 1; b < 128; ++b) {
      int distance = 0;
      for (int j = 0; j < kCarriers; ++j) distance += words[a][j] != words[b][j];
      EXPECT_EQ(distance, b == a + 64 ? 64 : 32) << a << " vs " << b;
    }
  }
}

TEST(Mt63Encoder, RowOffsetsOfBothPatterns) {
  Mt63Encoder shortEncoder;
  ASSERT_EQ(shortEncoder.Preset(kCarriers, 32, ShortInterleavePattern, false), 0);
  const int shortStart[] = {0, 4, 9, 15, 22, 26, 31, 5, 12, 16, 21, 27, 2, 6, 11, 17};
  const std::vector<int> shortSums = PartialSums(ShortInterleavePattern, 32);
  std::vector<int> uses(32, 0);
  for (int j = 0; j < kCarriers; ++j) {
    if (j < 16) {
      EXPECT_EQ(shortEncoder.rowOffset[j], shortStart[j] * kCarriers) << j;
    }
    EXPECT_EQ(shortEncoder.rowOffset[j], shortSums[j] * kCarriers) << j;
    ++uses[shortEncoder.rowOffset[j] / kCarriers];
  }
  for (int offset = 0; offset < 32; ++offset) EXPECT_EQ(uses[offset], 2) << offset;

  Mt63Encoder longEncoder;
  ASSERT_EQ(longEncoder.Preset(kCarriers, 64, LongInterleavePattern, false), 0);
  std::vector<int> longUses(64, 0);
  for (int j = 0; j < kCarriers; ++j) {
    EXPECT_EQ(longEncoder.rowOffset[j], (j * (j + 1) / 2 % 64) * kCarriers) << j;
    ++longUses[longEncoder.rowOffset[j] / kCarriers];
  }
  for (int offset = 0; offset < 64; ++offset) EXPECT_EQ(longUses[offset], 1) << offset;
}

// Carrier j sends bit j of the character encoded (depth - c_j) mod depth
// symbols earlier, and 0 (the fill) before that delay has passed.
TEST(Mt63Encoder, CarriersSendDelayedCharacters) {
  const unsigned seed = 20261222;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  for (const int depth : {32, 64}) {
    SCOPED_TRACE(depth);
    const int* pattern = depth == 32 ? ShortInterleavePattern : LongInterleavePattern;
    const std::vector<int> offsets = PartialSums(pattern, depth);
    if (depth == 64) {
      // Carrier 1 first carries a character after 63 symbols, 2 after 61, 63 after 32.
      EXPECT_EQ(64 - offsets[1], 63);
      EXPECT_EQ(64 - offsets[2], 61);
      EXPECT_EQ(64 - offsets[63], 32);
    }
    Mt63Encoder encoder;
    ASSERT_EQ(encoder.Preset(kCarriers, depth, pattern, false), 0);
    std::vector<int> sent;
    for (int t = 0; t < 3 * depth; ++t) {
      sent.push_back(static_cast<int>(random() % 256));
      encoder.Encode(sent.back());
      for (int j = 0; j < kCarriers; ++j) {
        const int delay = (depth - offsets[j]) % depth;
        const char expected = t >= delay ? ExpectedWord(sent[t - delay])[j] : '0';
        ASSERT_EQ(encoder.output[j] != 0 ? '1' : '0', expected)
            << "symbol " << t << " carrier " << j;
      }
      // A full turn of the ring of rows brings the write position home.
      EXPECT_EQ(encoder.pipePosition, ((t + 1) % depth) * kCarriers);
    }
  }
}

TEST(Mt63Encoder, RandomFillComesFromTheGeneratorAndZeroFillDoesNot) {
  Mt63Encoder encoder;
  ASSERT_EQ(encoder.Preset(kCarriers, 64, LongInterleavePattern, true), 0);
  int ones = 0;
  for (int i = 0; i < encoder.pipeLength; ++i) {
    ASSERT_LE(encoder.pipe[i], 1);
    ones += encoder.pipe[i];
  }
  // 4096 fair bits: 2048 +- 4.5 sigma (sigma = 32).
  EXPECT_NEAR(ones, 2048, 144);
  ASSERT_EQ(encoder.Preset(kCarriers, 64, LongInterleavePattern, false), 0);
  for (int i = 0; i < encoder.pipeLength; ++i) ASSERT_EQ(encoder.pipe[i], 0) << i;
  EXPECT_EQ(encoder.pipePosition, 0);
}

TEST(Mt63Encoder, RefusesCarrierCountsThatAreNotPowersOfTwo) {
  for (const int count : {0, -64, 48, 65}) {
    Mt63Encoder encoder;
    ASSERT_EQ(encoder.Preset(kCarriers, 32, ShortInterleavePattern, true), 0);
    EXPECT_EQ(encoder.Preset(count, 32, ShortInterleavePattern, true), -1) << count;
    EXPECT_EQ(encoder.output, nullptr);
    EXPECT_EQ(encoder.pipe, nullptr);
    EXPECT_EQ(encoder.rowOffset, nullptr);
    EXPECT_EQ(encoder.work, nullptr);
  }
}

TEST(Mt63Encoder, EveryFailedAllocationLeavesNoArrays) {
  AllocationCounter counter;
  int allocations = 0;
  {
    Mt63Encoder encoder;
    ASSERT_EQ(encoder.Preset(kCarriers, 64, LongInterleavePattern, true), 0);
    allocations = counter.count();
  }
  ASSERT_GT(allocations, 0);
  for (int failing = 1; failing <= allocations; ++failing) {
    Mt63Encoder encoder;
    counter.FailAt(failing);
    EXPECT_EQ(encoder.Preset(kCarriers, 64, LongInterleavePattern, true), -1) << failing;
    EXPECT_EQ(encoder.output, nullptr);
    EXPECT_EQ(encoder.pipe, nullptr);
    EXPECT_EQ(encoder.rowOffset, nullptr);
    EXPECT_EQ(encoder.work, nullptr);
    counter.FailAt(0);
    EXPECT_EQ(encoder.Preset(kCarriers, 64, LongInterleavePattern, true), 0);
  }
}

}  // namespace
