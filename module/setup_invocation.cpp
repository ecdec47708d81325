/*
 * Carries the modem settings through the setup dialog and back. The exported call takes the module
 * lock and picks the dialog runner for the platform. InvokeSetup then copies the live settings
 * into a SetupValues, lets the runner edit that copy, and on OK applies it, saves the profile and
 * re-initialises the modem. Because the dialog works on a copy, a Cancel leaves the settings
 * untouched.
 */
#include "module/setup_invocation.h"

#include "KQ_MT63.h"
#include "module/module_frame.h"
#include "module/module_lock.h"
#include "module/settings_store.h"

#if defined(_WIN32)
#include "ui/setup_dialog.h"
#else
#include "ui/terminal_setup_form.h"
#endif

namespace {

constexpr int kBandwidth500 = 500;
constexpr int kBandwidth1000 = 1000;
constexpr int kBandwidth2000 = 2000;

int BandwidthChoice(int bandwidth) {
  // A bandwidth other than 500 or 2000 shows as choice 1, so an unlisted value becomes 1000 once
  // the user accepts.
  if (bandwidth == kBandwidth500) return 0;
  if (bandwidth == kBandwidth2000) return 2;
  return 1;
}

int BandwidthFromChoice(int choice) {
  if (choice == 0) return kBandwidth500;
  if (choice == 2) return kBandwidth2000;
  return kBandwidth1000;
}

#if !defined(_WIN32)
// No host window off Windows: the form runs on the controlling terminal.
int RunTerminalDialog(void*, SetupValues& values) { return RunTerminalSetup(values); }
#endif

}  // namespace

SetupValues SetupValuesFromSettings(const ModeSettings& settings, double sampleRate) {
  SetupValues values;
  // The clock correction is edited as a rate: a factor of 1.01 at 8000 appears as 8080, and
  // ApplySetupValues divides by the same rate to get 1.01 back.
  values.soundCardRate = settings.correctionFactor * sampleRate;
  values.interleaveChoice = settings.interleave != 0 ? 1 : 0;
  values.integrationLength = static_cast<unsigned int>(settings.integrationLength);
  values.bandwidthChoice = BandwidthChoice(settings.bandwidth);
  values.snrThreshold = settings.snrThreshold;
  values.confidenceThreshold = settings.confidenceThreshold;
  values.gain = settings.inputGain;
  values.filterAfterTransmit = settings.filterAfterTransmit;
  values.sampleRate = sampleRate;
  return values;
}

void ApplySetupValues(const SetupValues& values, ModeSettings& settings, double sampleRate) {
  settings.correctionFactor = values.soundCardRate / sampleRate;
  settings.filterAfterTransmit = values.filterAfterTransmit;
  settings.integrationLength = static_cast<int>(values.integrationLength);
  settings.interleave = values.interleaveChoice != 0 ? 1 : 0;
  settings.bandwidth = BandwidthFromChoice(values.bandwidthChoice);
  settings.snrThreshold = values.snrThreshold;
  settings.confidenceThreshold = values.confidenceThreshold;
  settings.inputGain = values.gain;
}

int InvokeSetup(void* parentWindow, SetupDialogRunner runDialog) {
  if (!ModuleLoaded() || runDialog == nullptr) return KQ_SETUP_CANCELLED;
  ModeSettings& settings = Module().settings;
  Mt63Session& session = Module().session;
  // Read once, so that filling, converting back and re-initialising all use the same rate.
  const double sampleRate = session.sampleRate();
  SetupValues values = SetupValuesFromSettings(settings, sampleRate);
  if (runDialog(parentWindow, values) != KQ_SETUP_OK) return KQ_SETUP_CANCELLED;

  ApplySetupValues(values, settings, sampleRate);
  WriteModuleSettings(settings);
  if (!settings.filterAfterTransmit) session.gate().ClearEcho();
  InitKQMode(sampleRate);  // a failure leaves the module not ready, as InitKQMode says
  return KQ_SETUP_OK;
}

extern "C" KQ_EXPORT int KQ_CALL InvokeKQSetup(void* parentWindow) {
  // InvokeSetup takes no lock itself; this guard covers its references to the settings and session
  // until the dialog has closed.
  ModuleLock guard;
#if defined(_WIN32)
  return InvokeSetup(parentWindow, RunSetupDialog);
#else
  return InvokeSetup(parentWindow, RunTerminalDialog);
#endif
}
