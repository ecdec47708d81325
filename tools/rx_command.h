#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "tools/modem_session.h"
#include "tools/sound_file.h"

struct RxOptions {
  ModemOptions modem;
  std::string input = "-";  // a sound file, or "-" for raw samples on standard input
  bool rateGiven = false;
  int rate = 8000;          // of the raw stream
  bool noSquelch = false;
  bool raw = false;
  bool status = false;
  bool calibrate = false;  // print the correction to use instead of the text
  OptionalSetting<double> lowerEdge;  // receive there instead of at 500 Hz
  bool search = false;                // find the lowest carrier in the file
  bool autoDetect = false;            // find the mode and the offset in the file
};

// The sound card's clock against the station's as the receiver measured it
// through the correction in use: the correction that would have been right.
double CardClockRatio(const Mt63Receiver& receiver, const ModeSettings& settings);

// mt63 rx: returns the exit status; throws CommandError.
int RunRx(const RxOptions& options);

using TextSink = std::function<void(const char* text, std::size_t length)>;

struct DecodeBehaviour {
  // Every character the receiver decodes, read from its output after each
  // call, instead of those DecodeKQDataA lets through its squelch, tail and
  // echo suppression.
  bool everyCharacter = false;
  // Control characters other than newline, carriage return and tab pass.
  bool keepControl = false;
  bool status = false;    // a line per second of audio on standard error
  bool progress = false;  // a progress bar on standard error (sources of known length)
  // When set: the offset the receiver followed, in Hz, at the last block
  // that showed a signal (left as it is when none did).
  double* signalOffsetHz = nullptr;
};

// A host's receive session on a started modem: DecodeKQDataA on blocks of
// about 20 ms from `source` and, at its end, enough null-input calls to
// release everything the receiver still holds. Text goes to `sink` after
// every call.
void ReceiveSamples(ModemSession& session, SampleSource& source, const DecodeBehaviour& behaviour,
                    const TextSink& sink);
