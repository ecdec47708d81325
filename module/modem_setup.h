#pragma once

#include "module/module_state.h"

// The modem objects of the module and their set-up for the host's sample
// rate. CreateModemObjects and DestroyModemObjects (module_state.h) run at
// load and unload; the export InitKQMode (KQ_MT63.h) presets everything.

// The modem works at this rate; host rates are converted to and from it.
constexpr double kModemSampleRate = 8000.0;
// Host rates below this are taken as kModemSampleRate.
constexpr double kLowestHostRate = 6000.0;
// Both converters: 32-tap kernels at 16 sub-sample positions.
constexpr int kConverterTaps = 32;
constexpr int kConverterPhases = 16;
// The receiver needs at least two symbols of integration; the setup dialog
// can offer values outside the range the profile accepts.
constexpr int kLeastIntegrationLength = 2;
constexpr int kMostIntegrationLength = 64;

// Presets `converter` as a full-band interpolator for output rate / input
// rate = ratio. -1 when its history or kernels cannot be allocated.
int PresetRateConverter(RateConverter& converter, float ratio);
