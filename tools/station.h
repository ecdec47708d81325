#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "tools/capture_thread.h"
#include "tools/modem_session.h"
#include "tools/ptt_control.h"
#include "tools/receive_monitor.h"
#include "tools/station_console.h"
#include "tools/transmit_job.h"

// A station on the air: the capture device decoded without a break, typed
// lines sent one after the other through the playback device with the
// transmitter keyed around each, and the text the receiver makes of its
// own transmission (the radio's monitor, or the echo through the air) kept
// off the screen and out of the log.
class Station {
 public:
  struct Settings {
    std::string capture;
    std::string playback;
    int rate = 0;
    int leadInSymbols = 0;
    int keyDelayMs = 0;
    std::string log;
  };

  Station(ModemSession& session, PttControl& ptt);
  // Runs until the input ends (after the last line has gone) or StopSignal asks.
  void Run(const Settings& settings);

 private:
  void Decode();
  void StartTransmission();
  bool Echo(long long position) const;

  ModemSession& session_;
  PttControl& ptt_;
  Settings settings_;
  CaptureThread capture_;
  TransmitJob job_;
  ReceiveMonitor monitor_;
  StationConsole console_;
  std::deque<std::string> lines_;
  std::vector<std::int16_t> taken_;
  std::vector<std::int16_t> pending_;  // captured, not yet a whole block
  std::vector<char> text_;
  long long decoded_ = 0;  // samples given to the receiver
  // The stretch of captured samples whose decoded text is our own echo.
  long long echoFrom_ = -1;
  long long echoTo_ = -1;
  long long echoLead_ = 0;   // a character comes out of the receiver at least this late
  long long echoTrail_ = 0;  // and at most this late
};
