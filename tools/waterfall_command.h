#pragma once

#include <string>

struct WaterfallOptions {
  std::string input;
  std::string output;
  int bandwidth = 0;  // 0: found from the recording
};

// mt63 waterfall: returns the exit status; throws CommandError.
int RunWaterfall(const WaterfallOptions& options);

// mt63 devices: lists the capture and playback devices.
int RunDevices();
