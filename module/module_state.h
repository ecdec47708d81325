#pragma once

#include "module/mode_settings.h"
#include "mt63/mt63_session.h"

// Everything the module holds between calls: the user's settings and the one
// modem session the exports drive. It exists from load to unload; the
// exports reach it through Module().
struct ModuleState {
  ModeSettings settings;
  Mt63Session session;
};

// The module-wide state; valid between load and unload.
ModuleState& Module();

// Load step 4 and the first step of unload: the receiver and the transmitter.
void CreateModemObjects(ModuleState& state);
void DestroyModemObjects(ModuleState& state);
