#include "module/settings_store.h"

#include <cstdint>
#include <cstdio>

#include "module/setting_ranges.h"

#ifdef _WIN32
#include "module/win32_profile.h"
#else
#include <glib.h>

#include "module/ini_file_profile.h"
#endif

namespace {

constexpr const char* kSection = "Setup";

// Initial values, also the fallbacks of the scaled settings.
constexpr ModeSettings kInitial{};

// One integer setting: the signed value must lie in the accepted set.
int ReadChoice(Profile& profile, const char* key, int current, int fallback, int low, int high) {
  int value = profile.ReadInteger(kSection, key, current);
  return (value >= low && value <= high) ? value : fallback;
}

// One scaled setting: the 32 bits read as unsigned, so that a negative
// number in the file never passes.
using ScaledKey = ScaledSetting;
constexpr const ScaledKey& kCorrection = kCorrectionSetting;
constexpr const ScaledKey& kSnr = kSnrSetting;
constexpr const ScaledKey& kConfidence = kConfidenceSetting;
constexpr const ScaledKey& kGain = kGainSetting;

double ReadScaled(Profile& profile, const ScaledKey& key, double current, double fallback) {
  std::uint32_t stored = static_cast<std::uint32_t>(
      profile.ReadInteger(kSection, key.key, ScaledInteger(current, key.scale)));
  if (stored < key.low || stored > key.high) return fallback;
  return stored * key.factor;
}

void WriteInteger(Profile& profile, const char* key, int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  profile.WriteString(kSection, key, text);
}

}  // namespace

void ReadSettings(Profile& profile, ModeSettings& settings) {
  int bandwidth = profile.ReadInteger(kSection, "Bandwidth", settings.bandwidth);
  settings.bandwidth =
      (bandwidth == 500 || bandwidth == 1000 || bandwidth == 2000) ? bandwidth : kInitial.bandwidth;
  settings.interleave =
      ReadChoice(profile, "Interleave", settings.interleave, kInitial.interleave, 0, 1);
  settings.integrationLength =
      ReadChoice(profile, "IntegLen", settings.integrationLength, kInitial.integrationLength,
                 kLeastStoredIntegration, kMostStoredIntegration);
  settings.correctionFactor =
      ReadScaled(profile, kCorrection, settings.correctionFactor, kInitial.correctionFactor);
  settings.snrThreshold =
      static_cast<float>(ReadScaled(profile, kSnr, settings.snrThreshold, kInitial.snrThreshold));
  settings.confidenceThreshold = static_cast<float>(
      ReadScaled(profile, kConfidence, settings.confidenceThreshold, kInitial.confidenceThreshold));
  settings.inputGain =
      static_cast<float>(ReadScaled(profile, kGain, settings.inputGain, kInitial.inputGain));
  // Asked with default 0 whatever the field holds: a missing key means off.
  settings.filterAfterTransmit = profile.ReadInteger(kSection, "FilterRXInteg", 0) == 1;
  // The text gate (0 the classic gate, 1 the clean one) and the chip
  // detector (0 one-symbol differences, 1 the iterative detector); 1 is the
  // default and the fallback of both. Only the profile sets them; the dialog
  // does not show them and a save leaves them as they are.
  settings.squelch = ReadChoice(profile, "Squelch", settings.squelch, kInitial.squelch, 0, 1);
  settings.detector = ReadChoice(profile, "Detector", settings.detector, kInitial.detector, 0, 1);
}

int WriteSettings(Profile& profile, const ModeSettings& settings) {
  profile.BeginWrites();
  WriteInteger(profile, "Bandwidth", settings.bandwidth);
  WriteInteger(profile, "Interleave", settings.interleave);
  WriteInteger(profile, "IntegLen", settings.integrationLength);
  WriteInteger(profile, kCorrection.key,
               ScaledInteger(settings.correctionFactor, kCorrection.scale));
  WriteInteger(profile, kSnr.key, ScaledInteger(settings.snrThreshold, kSnr.scale));
  WriteInteger(profile, kConfidence.key,
               ScaledInteger(settings.confidenceThreshold, kConfidence.scale));
  WriteInteger(profile, kGain.key, ScaledInteger(settings.inputGain, kGain.scale));
  WriteInteger(profile, "FilterRXInteg", settings.filterAfterTransmit ? 1 : 0);
  return profile.EndWrites();
}

#ifdef _WIN32

void ReadModuleSettings(ModeSettings& settings) {
  Win32Profile profile(kProfileFileName);
  ReadSettings(profile, settings);
}

int WriteModuleSettings(const ModeSettings& settings, std::string* failure) {
  Win32Profile profile(kProfileFileName);
  const int result = WriteSettings(profile, settings);
  if (result != 0 && failure != nullptr) *failure = profile.FailureReason();
  return result;
}

#else

void ReadModuleSettings(ModeSettings& settings) {
  char* path = IniFileProfilePath();
  IniFileProfile profile(path);
  g_free(path);
  ReadSettings(profile, settings);
}

int WriteModuleSettings(const ModeSettings& settings, std::string* failure) {
  char* path = IniFileProfilePath();
  IniFileProfile profile(path);
  g_free(path);
  const int result = WriteSettings(profile, settings);
  if (result != 0 && failure != nullptr) *failure = profile.FailureReason();
  return result;
}

#endif
