/*
 * Resolves the command's options into station settings, starts a modem session and opens the
 * transmitter's keying, then runs a Station on both until it returns. The device names and the
 * rate are checked first, so a usage error ends the command before the modem starts.
 */
#include "tools/station_command.h"

#include "tools/command_error.h"
#include "tools/mt63_band.h"
#include "tools/ptt_control.h"
#include "tools/sound_file.h"
#include "tools/station.h"
#include "tools/stop_signal.h"

namespace {

// VOX needs a moment of sound before it opens.
constexpr int kVoxLeadInSymbols = 10;

}  // namespace

int RunStation(const StationOptions& options) {
  Station::Settings settings;
  // The common device fills only the side left empty: with device A and playback B, the station
  // listens on A and sends on B.
  settings.capture = options.capture.empty() ? options.device : options.capture;
  settings.playback = options.playback.empty() ? options.device : options.playback;
  if (settings.capture.empty() || settings.playback.empty()) {
    throw CommandError(
        "give the sound device: --device NAME, or --capture NAME and --playback NAME", kExitUsage);
  }
  settings.rate = options.rateGiven ? options.rate : kDeviceRate;
  CheckToolRate(settings.rate, "sample rate");
  PttControl ptt;
  if (!options.ptt.empty()) ptt.Preset(options.ptt);
  // An explicit 0 turns the lead-in off even with VOX. The keying must be preset by now, as its
  // kind picks the default.
  settings.leadInSymbols = options.leadInSymbols >= 0             ? options.leadInSymbols
                           : ptt.kind() == PttControl::Kind::kVox ? kVoxLeadInSymbols
                                                                  : 0;
  settings.keyDelayMs = options.keyDelayMs;
  settings.log = options.log;
  StopSignal::Install();

  ModemSession session;
  session.UseToolCorrectionFallback();
  ApplyModemOptions(options.modem, session.settings());
  session.Start(settings.rate);
  ptt.Open();
  Station station(session, ptt);
  station.Run(settings);
  return 0;
}
