// Weak signals and the synchroniser's fine ambiguity: the squared bins give
// the frequency only to within 1.28 bins (half the symbol rate), and a lock
// one ambiguity off turns every carrier half a turn per symbol, so that every
// character reads as its complement (bit 6 flipped) for as long as the lock
// holds. Near the 1 % points the scan's coarse estimate that picks the
// ambiguity is some tenths of a bin off; the bins' power places the carriers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/mt63/noisy_reception.h"
#include "tests/support/message_edits.h"

namespace {
// Characters of the complemented text that a reception with none of it
// still matches by chance (8 to 16 in these receptions: the junk around the
// message lends the alignment room).
constexpr int kChanceMatches = 30;

// Seeded receptions of a paragraph at about each bandwidth's 5 % point,
// where some characters are wrong anyway: none may read a stretch of the
// text as complements. Locking by the scan alone, 5 of these 120 did (up to
// 132 of 166 characters).
TEST(Mt63Receiver, WeakSignalsLockOnTheCarriersNotAnAmbiguityAway) {
  struct Case {
    int bandwidth;
    int longInterleave;
    double snrDb;
    std::uint64_t firstSeed;
    int receptions;
  };
  const Case cases[] = {
      {500, 1, -12.0, 6900, 40}, {1000, 0, -9.0, 7000, 40}, {2000, 0, -6.0, 7100, 40}};
  const std::string text =
      "Notes from the evening net: the band stayed open to the south until about 2130 UTC, "
      "with slow deep fades on the long path. Copy held up where the ear heard only hiss.";
  std::string complement = text;
  for (char& ch : complement) ch = static_cast<char>(ch ^ 0x40);
  for (const Case& c : cases) {
    for (int r = 0; r < c.receptions; ++r) {
      const std::uint64_t seed = c.firstSeed + static_cast<std::uint64_t>(r);
      SCOPED_TRACE(testing::Message() << c.bandwidth << (c.longInterleave ? " long" : " short")
                                      << ", SNR " << c.snrDb << " dB, channel seed " << seed);
      std::string got;
      ASSERT_EQ(ReceiveThroughNoise(c.bandwidth, c.longInterleave, text, c.snrDb, seed, &got), 0);
      const int complemented = static_cast<int>(complement.size()) - MessageEdits(complement, got);
      std::printf("%d Hz seed %llu: %d of %zu characters wrong, %d read as complements\n",
                  c.bandwidth, static_cast<unsigned long long>(seed), MessageEdits(text, got),
                  text.size(), complemented);
      EXPECT_LE(complemented, kChanceMatches) << "received: " << got;
    }
  }
}
}  // namespace
