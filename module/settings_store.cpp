#include "module/settings_store.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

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

// value × scale formed in double precision and truncated toward zero. Values
// beyond the int range saturate, where a plain cast would be undefined.
int ScaledInteger(double value, double scale) {
  double product = std::trunc(value * scale);
  if (std::isnan(product)) return 0;
  if (product >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (product <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(product);
}

// One integer setting: the signed value must lie in the accepted set.
int ReadChoice(Profile& profile, const char* key, int current, int fallback, int low, int high) {
  int value = profile.ReadInteger(kSection, key, current);
  return (value >= low && value <= high) ? value : fallback;
}

// One scaled setting: the 32 bits read as unsigned, so that a negative
// number in the file never passes. The bounds are compared as the stored
// integers, which makes them exact (9000 accepts 0.9, 11000 accepts 1.1).
struct ScaledKey {
  const char* key;
  double scale;   // stored = value × scale
  double factor;  // value = stored × factor
  std::uint32_t low, high;
};

constexpr ScaledKey kCorrection{"Correction", 10000.0, 0.0001, 9000, 11000};
constexpr ScaledKey kSnr{"SNR", 100.0, 0.01, 200, 2400};
constexpr ScaledKey kConfidence{"Conf", 100.0, 0.01, 10, 50};
constexpr ScaledKey kGain{"Amp", 1000.0, 0.001, 200, 20000};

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
  settings.integrationLength = ReadChoice(profile, "IntegLen", settings.integrationLength,
                                          kInitial.integrationLength, 32, 64);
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
  settings.detector = ReadChoice(profile, "Detector", settings.detector, kInitial.detector, 0, 1);
}

void WriteSettings(Profile& profile, const ModeSettings& settings) {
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
  WriteInteger(profile, "Detector", settings.detector);
  profile.EndWrites();
}

#ifdef _WIN32

void ReadModuleSettings(ModeSettings& settings) {
  Win32Profile profile(kProfileFileName);
  ReadSettings(profile, settings);
}

void WriteModuleSettings(const ModeSettings& settings) {
  Win32Profile profile(kProfileFileName);
  WriteSettings(profile, settings);
}

#else

void ReadModuleSettings(ModeSettings& settings) {
  char* path = IniFileProfilePath();
  IniFileProfile profile(path);
  g_free(path);
  ReadSettings(profile, settings);
}

void WriteModuleSettings(const ModeSettings& settings) {
  char* path = IniFileProfilePath();
  IniFileProfile profile(path);
  g_free(path);
  WriteSettings(profile, settings);
}

#endif
