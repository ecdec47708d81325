#pragma once

#include "mt63/mt63_settings.h"

// The module's settings are the modem's: the eight kept in the profile and
// the choice of text gate (profile key "Squelch").
using ModeSettings = Mt63Settings;
