#pragma once

#include "module/module_state.h"

// The modem objects of the module and their set-up for the host's sample
// rate. CreateModemObjects and DestroyModemObjects (module_state.h) run at
// load and unload; the export InitKQMode (KQ_MT63.h) presets everything.

// The modem works at this rate; host rates are converted to and from it.
constexpr double kModemSampleRate = 8000.0;
// Host rates below this are taken as kModemSampleRate.
constexpr double kLowestHostRate = 6000.0;
// The highest host rate InitKQMode accepts: the fastest that sound cards
// offer. The converters' work and memory per call grow with the rate, so a
// host's absurd rate must not reach them.
constexpr double kHighestHostRate = 384000.0;
// Both converters work at host rate × correction. They are set up only
// between these rates: the lowest and highest host rate at the correction
// range a profile keeps (0.9 to 1.1).
constexpr double kLeastConvertedRate = kLowestHostRate * 0.9;
constexpr double kMostConvertedRate = kHighestHostRate * 1.1;

// The host rate InitKQMode sets the modem up for, given the host's
// `sampleRate` and the correction factor: rates below kLowestHostRate (and
// NaN) are taken as kModemSampleRate. 0 when InitKQMode must refuse, before
// it changes anything: above kHighestHostRate, or a converted rate (rate ×
// correction) that is no number or outside kLeastConvertedRate ..
// kMostConvertedRate.
double UsableHostRate(double sampleRate, double correction);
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
