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
  int rate = 8000;  // of the raw stream
  // The text gate is modem.squelch (--squelch, --no-squelch for off); the
  // profile's choice when not given.
  bool raw = false;
  bool status = false;
  ChannelChoice channel = ChannelChoice::kMix;
  std::string device;  // capture device instead of a file or standard input
  bool deviceRateGiven = false;
  double seconds = 0.0;               // on a device: stop after this long (0: at Ctrl-C)
  std::string log;                    // received messages appended here
  std::string waterfall;              // PNG of the audio decoded
  bool calibrate = false;             // print the correction to use instead of the text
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
  // Control characters other than newline, carriage return and tab pass.
  bool keepControl = false;
  bool status = false;                // a line per second of audio on standard error
  bool progress = false;              // a progress bar on standard error (sources of known length)
  ReceiveMonitor* monitor = nullptr;  // sees every block and the text; the status line's SNR
  // When set: the offset the receiver followed, in Hz, at the last block
  // that showed a signal (left as it is when none did).
  double* signalOffsetHz = nullptr;
};

class Mt63Receiver;
// The frequency offset the receiver is following, in Hz.
double FrequencyOffsetHz(const Mt63Receiver& receiver);

// A host's receive session on a started modem: DecodeKQDataA on blocks of
// about 20 ms from `source` and, at its end, enough null-input calls to
// release everything the receiver still holds, through whichever text gate
// the modem was started with. Text goes to `sink` after every call.
void ReceiveSamples(ModemSession& session, SampleSource& source, const DecodeBehaviour& behaviour,
                    const TextSink& sink);
