#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "tools/modem_session.h"
#include "tools/receive_monitor.h"
#include "tools/sound_file.h"

struct RxOptions {
  ModemOptions modem;
  std::string input = "-";  // a sound file, or "-" for raw samples on standard input
  bool rateGiven = false;
  int rate = 8000;          // of the raw stream
  bool noSquelch = false;
  bool raw = false;
  bool status = false;
  std::string device;     // capture device instead of a file or standard input
  bool deviceRateGiven = false;
  double seconds = 0.0;   // on a device: stop after this long (0: at Ctrl-C)
  std::string log;        // received messages appended here
  std::string waterfall;  // PNG of the audio decoded
};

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
  ReceiveMonitor* monitor = nullptr;  // sees every block and the text; the status line's SNR
};

class Mt63Receiver;
// The frequency offset the receiver is following, in Hz.
double FrequencyOffsetHz(const Mt63Receiver& receiver);

// A host's receive session on a started modem: DecodeKQDataA on blocks of
// about 20 ms from `source` and, at its end, enough null-input calls to
// release everything the receiver still holds. Text goes to `sink` after
// every call.
void ReceiveSamples(ModemSession& session, SampleSource& source, const DecodeBehaviour& behaviour,
                    const TextSink& sink);
