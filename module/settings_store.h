#pragma once

#include "module/mode_settings.h"
#include "module/profile.h"

// The eight user settings in section "Setup" of the profile file "KQ_MT63".
// Fractional settings are stored as scaled integers.

// Reads every setting from `profile`, keeping the field's value as default
// for a missing key, and replaces any value outside its accepted range by
// its fallback. Every settings field of `settings` ends valid.
void ReadSettings(Profile& profile, ModeSettings& settings);

// Writes all eight settings and the receiver's detector choice ("Detector",
// 0 or 1; a missing or other value reads as 1) to `profile`, each as a "%d"
// decimal integer, the fractional ones scaled and truncated toward zero.
void WriteSettings(Profile& profile, const ModeSettings& settings);

// The same on the module's own profile file: through the Windows profile
// functions on Windows, elsewhere the INI file that IniFileProfilePath()
// names (nothing is read or written when there is none).
void ReadModuleSettings(ModeSettings& settings);
void WriteModuleSettings(const ModeSettings& settings);
