// The first characters of a weak signal: the data windows, b symbols behind
// the synchroniser, read the message's first symbols while its frequency
// estimates still mix with those of the noise before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/mt63/noisy_reception.h"
#include "tests/support/message_edits.h"

namespace {
// The characters counted at the start of each message.
constexpr std::size_t kStart = 20;

// Seeded receptions at about the 1 % point of each bandwidth's iterative
// detector: of the first 20 characters of all 120 together at most 2.5 %
// may be wrong. On the robust mean over the whole frequency ring they had
// 94 of 2400 wrong (3.9 %, many times the rate of the characters after
// them); now 36 (1.5 %).
TEST(Mt63Receiver, AWeakSignalsFirstCharactersComeThrough) {
  struct Case {
    int bandwidth;
    double snrDb;
    std::uint64_t firstSeed;
  };
  const Case cases[] = {{1000, -8.0, 8000}, {2000, -5.0, 8100}};
  constexpr int kReceptions = 60;
  const std::string text =
      "Notes from the evening net: the band stayed open to the south until about 2130 UTC, "
      "with slow deep fades on the long path.";
  const std::string start = text.substr(0, kStart);
  int wrong = 0;
  int counted = 0;
  for (const Case& c : cases) {
    for (int r = 0; r < kReceptions; ++r) {
      const std::uint64_t seed = c.firstSeed + static_cast<std::uint64_t>(r);
      SCOPED_TRACE(testing::Message()
                   << c.bandwidth << " Hz short, SNR " << c.snrDb << " dB, channel seed " << seed);
      std::string got;
      ASSERT_EQ(ReceiveThroughNoise(c.bandwidth, 0, text, c.snrDb, seed, &got), 0);
      // The best-matching stretch of the start, which the rest of the
      // message follows.
      wrong += MessageEdits(start, got);
      counted += static_cast<int>(kStart);
    }
  }
  std::printf("%d of %d first characters wrong\n", wrong, counted);
  EXPECT_LE(wrong, counted * 25 / 1000);
}
}  // namespace
