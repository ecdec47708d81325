#pragma once

#include <string>

#include "module/mode_settings.h"
#include "module/profile.h"

// The eight user settings in section "Setup" of the profile file "KQ_MT63",
// and the choice of text gate under the key "Squelch" (read only: it is set
// by editing the profile). Fractional settings are stored as scaled integers.

// Reads every setting from `profile`, keeping the field's value as default
// for a missing key, and replaces any value outside its accepted range by
// its fallback. Every settings field of `settings` ends valid.
void ReadSettings(Profile& profile, ModeSettings& settings);

// Writes all eight settings to `profile`, each as a "%d" decimal integer, the
// fractional ones scaled and truncated toward zero. 0 when they reached the
// file, -1 when not (profile.FailureReason() says why).
int WriteSettings(Profile& profile, const ModeSettings& settings);

// The same on the module's own profile file: through the Windows profile
// functions on Windows, elsewhere the INI file that IniFileProfilePath()
// names (nothing is read or written when there is none). The write gives 0
// or -1 as WriteSettings does and, on failure, the reason in `failure` when
// it is not null.
void ReadModuleSettings(ModeSettings& settings);
int WriteModuleSettings(const ModeSettings& settings, std::string* failure = nullptr);
