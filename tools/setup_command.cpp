/*
 * Loads the module's settings, changes them through a terminal form or by one named key, and
 * writes the whole set back. Each command asks ProfilePath before it reads anything, so having no
 * place for the profile ends it early. Both changing commands finish through Save, which turns a
 * failed write into a CommandError. The kKeys table supplies the listing, the lookup and the error
 * texts, while Shown and Apply choose the field by the table's name, so a new setting needs an
 * entry and a branch in each.
 */
#include "tools/setup_command.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "module/ini_file_profile.h"
#include "module/mode_settings.h"
#include "module/setting_ranges.h"
#include "module/settings_store.h"
#include "module/setup_invocation.h"
#include "tools/command_error.h"
#include "ui/field_text.h"
#include "ui/terminal_setup_form.h"

namespace {

// The form relates the sound-card rate to this host rate, the tool's own
// default, as InvokeKQSetup does to the rate of the last InitKQMode.
constexpr double kFormSampleRate = 8000.0;

// The profile's path; an error when there is none to save to.
std::string ProfilePath() {
  char* path = IniFileProfilePath();
  if (path == nullptr) {
    throw CommandError("no profile file: set KQ_MT63_PROFILE, XDG_CONFIG_HOME or HOME");
  }
  // The path is a GLib allocation owned here, so it is copied before it is freed.
  std::string text = path;
  g_free(path);
  return text;
}

void Save(const ModeSettings& settings) {
  std::string failure;
  if (WriteModuleSettings(settings, &failure) != 0) {
    throw CommandError("settings not saved: " + failure + " (the old profile is kept)");
  }
}

// The ASCII conversion ignores the locale, so a key typed in capitals matches under every language
// setting; bytes above 127 stay as they are.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(g_ascii_tolower(c));
  return text;
}

// One setting as `mt63 config` names, shows and changes it. `profileKey` is
// the key in the file, also accepted as the name.
struct ConfigKey {
  // Must be lower case: FindKey lowers the user's text but not this, and Shown and Apply compare
  // with it exactly.
  const char* name;
  const char* profileKey;
  const char* accepts;  // what `set` takes, in words
};

// The ranges in these texts are only words for the user. Apply tests against its own limits, so a
// change to one has to be made in the other.
const ConfigKey kKeys[] = {
    {"bandwidth", "Bandwidth", "500, 1000 or 2000 (Hz)"},
    {"interleave", "Interleave", "short or long (32 or 64 symbols)"},
    {"integration", "IntegLen", "32 to 64 (symbols)"},
    {"correction", "Correction", "0.9 to 1.1 (sound card's actual rate / nominal rate)"},
    {"snr", "SNR", "2 to 24 (squelch: least signal-to-noise ratio)"},
    {"confidence", "Conf", "0.1 to 0.5 (squelch: least confidence)"},
    {"gain", "Amp", "0.2 to 20 (input gain factor)"},
    {"filter", "FilterRXInteg", "on or off (filter after transmit)"},
};

std::string Shown(const ConfigKey& key, const ModeSettings& s) {
  const std::string name = key.name;
  if (name == "bandwidth") return std::to_string(s.bandwidth);
  if (name == "interleave") return s.interleave != 0 ? "long" : "short";
  if (name == "integration") return std::to_string(s.integrationLength);
  if (name == "correction") return FormatFieldDouble(s.correctionFactor);
  if (name == "snr") return FormatFieldFloat(s.snrThreshold);
  if (name == "confidence") return FormatFieldFloat(s.confidenceThreshold);
  if (name == "gain") return FormatFieldFloat(s.inputGain);
  return s.filterAfterTransmit ? "on" : "off";
}

// Either name finds the entry: "integration" and "INTEGLEN" both give the third one. The result
// points into the static table, so it stays valid; an unknown name gives null.
const ConfigKey* FindKey(const std::string& wanted) {
  const std::string lower = Lower(wanted);
  for (const ConfigKey& key : kKeys) {
    if (lower == key.name || lower == Lower(key.profileKey)) return &key;
  }
  return nullptr;
}

// A fractional setting from its text, within what the next load keeps.
bool TakeScaled(const std::string& text, const ScaledSetting& range, double& value) {
  // The value may already be overwritten when the range test fails, so callers copy it into the
  // settings only after true.
  return ParseFieldDouble(text, value) && StoredWithinRange(value, range);
}

// Sets the key's field from `text`; false when the text is not one it takes.
bool Apply(const ConfigKey& key, const std::string& text, ModeSettings& s) {
  // The float settings are stored before their last range test, so false can leave s changed. The
  // caller must then drop s, as RunConfigSet does by throwing before Save.
  const std::string name = key.name;
  const std::string lower = Lower(text);
  double value = 0.0;
  unsigned int whole = 0;
  if (name == "bandwidth") {
    if (!ParseFieldUnsigned(text, whole) || (whole != 500 && whole != 1000 && whole != 2000))
      return false;
    s.bandwidth = static_cast<int>(whole);
  } else if (name == "interleave") {
    // The word, the symbol count and the stored number are all taken: "LONG", "64" and "1" each
    // store 1.
    if (lower == "short" || lower == "32" || lower == "0") {
      s.interleave = 0;
    } else if (lower == "long" || lower == "64" || lower == "1") {
      s.interleave = 1;
    } else {
      return false;
    }
  } else if (name == "integration") {
    if (!ParseFieldUnsigned(text, whole) || whole < kLeastStoredIntegration ||
        whole > kMostStoredIntegration)
      return false;
    s.integrationLength = static_cast<int>(whole);
  } else if (name == "correction") {
    if (!TakeScaled(text, kCorrectionSetting, value)) return false;
    s.correctionFactor = value;
  } else if (name == "snr") {
    if (!TakeScaled(text, kSnrSetting, value)) return false;
    s.snrThreshold = static_cast<float>(value);
  } else if (name == "confidence") {
    if (!TakeScaled(text, kConfidenceSetting, value)) return false;
    s.confidenceThreshold = static_cast<float>(value);
  } else if (name == "gain") {
    if (!TakeScaled(text, kGainSetting, value)) return false;
    s.inputGain = static_cast<float>(value);
  } else if (lower == "on" || lower == "1") {
    // Filter is the one key without a name test, so a key added to the table without its own
    // branch would end up here too.
    s.filterAfterTransmit = true;
  } else if (lower == "off" || lower == "0") {
    s.filterAfterTransmit = false;
  } else {
    return false;
  }
  // A float setting must also survive its own rounding to single precision.
  if (name == "snr") return StoredWithinRange(s.snrThreshold, kSnrSetting);
  if (name == "confidence") return StoredWithinRange(s.confidenceThreshold, kConfidenceSetting);
  if (name == "gain") return StoredWithinRange(s.inputGain, kGainSetting);
  // Correction is kept as a double, so its first test was enough; the other keys were checked in
  // full above.
  return true;
}

}  // namespace

int RunSetup() {
  // Opening the controlling terminal itself works even when standard input and output are
  // redirected. The descriptor only proves that there is one and is closed at once.
  const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) throw CommandError("setup needs a terminal to show its form on");
  close(terminal);
  const std::string path = ProfilePath();
  std::fprintf(stderr, "mt63 setup: the settings live in %s\n", path.c_str());
  ModeSettings settings;
  ReadModuleSettings(settings);
  SetupValues values = SetupValuesFromSettings(settings, kFormSampleRate);
  // Any result but 1 leaves the profile untouched and still counts as success.
  if (RunTerminalSetup(values) != 1) {
    std::fprintf(stderr, "mt63 setup: nothing changed\n");
    return 0;
  }
  // This has to use the rate the form was filled with, or an unchanged sound-card rate would come
  // back as a different correction.
  ApplySetupValues(values, settings, kFormSampleRate);
  Save(settings);
  std::fprintf(stderr, "mt63 setup: settings saved in %s\n", path.c_str());
  return 0;
}

int RunConfigShow() {
  const std::string path = ProfilePath();
  ModeSettings settings;
  ReadModuleSettings(settings);
  // Tests only that the file exists, and the answer changes nothing but the heading.
  const bool present = access(path.c_str(), F_OK) == 0;
  std::printf("# settings in %s%s\n", path.c_str(),
              present ? "" : " (not there yet: these are the defaults)");
  for (const ConfigKey& key : kKeys) {
    std::printf("%-12s %-8s # %s\n", key.name, Shown(key, settings).c_str(), key.accepts);
  }
  return 0;
}

int RunConfigSet(const std::string& keyName, const std::string& value) {
  const ConfigKey* key = FindKey(keyName);
  if (key == nullptr) {
    throw CommandError("unknown setting '" + keyName +
                           "' (bandwidth, interleave, integration, correction, snr, confidence, "
                           "gain or filter)",
                       kExitUsage);
  }
  const std::string path = ProfilePath();
  ModeSettings settings;
  // Save writes the complete set, so the other seven settings must be loaded first to go back as
  // they were.
  ReadModuleSettings(settings);
  if (!Apply(*key, value, settings)) {
    throw CommandError(std::string(key->name) + " takes " + key->accepts + ", not '" + value + "'",
                       kExitUsage);
  }
  Save(settings);
  // The value is shown in its stored form, not as typed: "64" for interleave is reported as
  // "long".
  std::fprintf(stderr, "mt63 config: %s set to %s in %s\n", key->name,
               Shown(*key, settings).c_str(), path.c_str());
  return 0;
}
