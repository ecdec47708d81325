#include "tools/modem_session.h"

#include <glib.h>

#include <cmath>

#include "KQ_MT63.h"
#include "module/ini_file_profile.h"
#include "module/module_frame.h"
#include "module/module_state.h"
#include "tools/command_error.h"

namespace {

constexpr double kModemRate = 8000.0;
// 200 low-rate samples per symbol, at 8000 / R with R = 8, 4, 2: 800000 / bandwidth.
constexpr int kSymbolSamplesTimesBandwidth = 800000;
// The converter may give a sample or two more than the exact ratio.
constexpr std::size_t kTransmitBlockSlack = 4;
// With no correction in the profile the tool assumes an accurate sound card
// (the module's own fallback is for its hosts).
constexpr double kToolFallbackCorrection = 1.0;

// Whether the profile file holds a Correction key: a missing key reads as
// whatever default is asked for, a present one as its value either way.
bool ProfileHoldsCorrection() {
  char* path = IniFileProfilePath();
  IniFileProfile profile(path);
  g_free(path);
  return profile.ReadInteger("Setup", "Correction", 0) ==
         profile.ReadInteger("Setup", "Correction", 1);
}

}  // namespace

ModemSession::ModemSession() {
  if (ModuleLoad() != 0) throw CommandError("the modem module could not be loaded");
}

ModemSession::~ModemSession() { ModuleUnload(); }

ModeSettings& ModemSession::settings() { return Module().settings; }

void ModemSession::UseToolCorrectionFallback() {
  if (!ProfileHoldsCorrection()) Module().settings.correctionFactor = kToolFallbackCorrection;
}

void ModemSession::Start(double hostRate) {
  if (InitKQMode(hostRate) != 1) throw CommandError("the modem could not be set up at this rate");
  hostRate_ = hostRate;
}

int ModemSession::SymbolSamples() const {
  return kSymbolSamplesTimesBandwidth / Module().settings.bandwidth;
}

double ModemSession::SymbolSeconds() const { return SymbolSamples() / kModemRate; }

std::size_t ModemSession::LargestTransmitBlock() const {
  const ModeSettings& s = Module().settings;
  const Mt63Session& session = Module().session;
  const double transmitRate = session.sampleRate() * s.correctionFactor;
  const double ratio = session.transmitConversionOn() != 0 ? transmitRate / kModemRate : 1.0;
  return static_cast<std::size_t>(std::ceil(SymbolSamples() * ratio)) + kTransmitBlockSlack;
}

Mt63Receiver* ModemSession::receiver() const { return Module().session.receiver(); }

const Mt63TextGate& ModemSession::gate() const { return Module().session.gate(); }

void ApplyModemOptions(const ModemOptions& options, ModeSettings& settings) {
  if (options.bandwidth.given) settings.bandwidth = options.bandwidth.value;
  if (options.interleave.given) settings.interleave = options.interleave.value;
  if (options.integrationLength.given) settings.integrationLength = options.integrationLength.value;
  if (options.detector.given) settings.detector = options.detector.value;
  if (options.correction.given) settings.correctionFactor = options.correction.value;
  if (options.snrThreshold.given) settings.snrThreshold = options.snrThreshold.value;
  if (options.confidenceThreshold.given)
    settings.confidenceThreshold = options.confidenceThreshold.value;
  if (options.inputGain.given) settings.inputGain = options.inputGain.value;
  if (options.squelch.given) settings.squelch = options.squelch.value;
}
