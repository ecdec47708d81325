#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/audio_device.h"
#include "tools/modem_session.h"
#include "tools/ptt_control.h"

struct LiveTransmitOptions {
  int leadInSymbols = 0;  // idle symbols after keying, before the first text
  int keyDelayMs = 0;     // silence after keying, for a transmitter that switches slowly
  bool status = false;    // keying and the device's trouble on standard error
};

// A started modem sent in real time to a playback device: keyed before the
// first sample, then symbol after symbol, each byte of text as soon as it
// has arrived and idle symbols while none is there, so that the carrier
// never breaks; at the end of the text the flush, then the wait until the
// device has played everything, then the release.
class LiveTransmitter {
 public:
  LiveTransmitter(ModemSession& session, AudioDevice& device, PttControl& ptt,
                  const LiveTransmitOptions& options);

  // `text` is sent first; with `readInput` standard input follows, read
  // without blocking between symbols, until it ends. Returns the text bytes
  // sent; stops early (the transmitter released) when StopSignal asks.
  std::size_t Run(const std::string& text, bool readInput);

 private:
  void Place(int written, std::size_t capacity);
  void PumpInput();

  ModemSession& session_;
  AudioDevice& device_;
  PttControl& ptt_;
  LiveTransmitOptions options_;
  std::vector<std::int16_t> buffer_;
  std::string pending_;
  bool inputEnded_ = true;
};

struct TxOptions;
// mt63 tx --device: keys through the options' --ptt, sends live, releases.
int RunTxOnDevice(const TxOptions& options);
