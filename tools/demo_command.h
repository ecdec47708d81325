#pragma once

#include <cstdint>
#include <string>

struct DemoOptions {
  bool seedGiven = false;
  std::uint64_t seed = 0;
};

// mt63 demo: text through the transmitter, a noisy and shifted channel and
// the receiver; prints both texts and the character error rate.
int RunDemo(const DemoOptions& options);

// Edit distance between the two texts over the length of `sent`.
double CharacterErrorRate(const std::string& sent, const std::string& received);
