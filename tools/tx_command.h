#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/modem_session.h"

struct TxOptions {
  ModemOptions modem;
  int rate = 8000;         // host rate, Hz
  bool textGiven = false;  // else standard input
  std::string text;
  std::string output;  // WAV file; empty: raw samples on standard output
  int idleSymbols = 0;
  bool rateGiven = false;
  std::string device;      // playback device: sent live, in real time
  std::string ptt;         // how to key the transmitter (PttControl::Preset)
  int leadInSymbols = -1;  // idle symbols before the text; -1: 10 with VOX, else 0
  int keyDelayMs = 0;
  bool status = false;
  OptionalSetting<double> lowerEdge;  // Hz of the lowest carrier; 500 when not given
};

// The modem's own lowest carrier, and the check that a band of `bandwidth`
// Hz starting at `edge` fits the audio passband (CommandError otherwise).
constexpr double kModemLowerEdge = 500.0;
void CheckLowerEdge(double edge, int bandwidth);

// mt63 tx: returns the exit status; throws CommandError.
int RunTx(const TxOptions& options);

using SampleSink = std::function<void(const std::int16_t* samples, std::size_t count)>;
// Next piece of text into `piece`; false at the end.
using TextPieces = std::function<bool(std::string& piece)>;

// A host's transmit session on a started modem: EncodeKQDataA for every
// piece of text, then GetKQTwiddle until HasKQData is 0 (the flush), then
// `idleSymbols` idle symbols, each handed to `sink` as it is made. Returns
// the number of text bytes sent.
std::size_t TransmitText(ModemSession& session, const TextPieces& pieces, int idleSymbols,
                         const SampleSink& sink);
