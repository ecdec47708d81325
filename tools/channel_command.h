#pragma once

#include <string>

#include "tools/channel_simulator.h"
#include "tools/sound_file.h"

struct ChannelOptions {
  std::string input;
  std::string output;
  ChannelSettings channel;   // sampleRate comes from the input file
  std::string fadingPreset;  // empty: none, or a custom profile when `customFading`
  bool customFading = false;
  bool seedGiven = false;
  bool floatOutput = false;
  bool rateGiven = false;
  int rawRate = 8000;  // of raw samples on standard input
  ChannelChoice channelChoice = ChannelChoice::kMix;
};

// mt63 channel: returns the exit status; throws CommandError.
int RunChannel(ChannelOptions options);

// A seed from the system when none is given (printed by the callers).
std::uint64_t FreshSeed();
