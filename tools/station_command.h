#pragma once

#include <string>

#include "tools/modem_session.h"

struct StationOptions {
  ModemOptions modem;
  std::string device;    // capture and playback
  std::string capture;   // overrides device for listening
  std::string playback;  // overrides device for sending
  bool rateGiven = false;
  int rate = 48000;
  std::string ptt;
  int leadInSymbols = -1;  // -1: 10 with VOX, else 0
  int keyDelayMs = 0;
  std::string log;
};

// mt63 station: listens and prints what it receives; each typed line is
// sent (keyed, then released) and listening goes on. Returns the exit
// status; throws CommandError.
int RunStation(const StationOptions& options);
