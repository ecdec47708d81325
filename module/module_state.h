#pragma once

#include "dsp/rate_converter.h"
#include "dsp/sample_buffer.h"
#include "module/mode_settings.h"

// Everything the module holds between calls. It exists from load to unload;
// the exports reach it through Module().
struct ModuleState {
  ModeSettings settings;
  RateConverter receiveConverter;   // host rate to 8000
  RateConverter transmitConverter;  // 8000 to host rate
  FloatBuffer input;                // host samples as floats
};

// The module-wide state; valid between load and unload.
ModuleState& Module();

// Load step 4 and the first step of unload: the receiver and the transmitter.
void CreateModemObjects(ModuleState& state);
void DestroyModemObjects(ModuleState& state);
