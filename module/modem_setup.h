#pragma once

#include "module/module_state.h"

// The modem objects of the module and their set-up for the host's sample
// rate, all held by the module's session. CreateModemObjects and
// DestroyModemObjects (module_state.h) run at load and unload; the export
// InitKQMode (KQ_MT63.h) presets everything.

constexpr double kModemSampleRate = Mt63Session::kModemSampleRate;
constexpr double kLowestHostRate = Mt63Session::kLowestHostRate;
constexpr int kConverterTaps = Mt63Session::kConverterTaps;
constexpr int kConverterPhases = Mt63Session::kConverterPhases;
constexpr int kLeastIntegrationLength = Mt63Session::kLeastIntegrationLength;
constexpr int kMostIntegrationLength = Mt63Session::kMostIntegrationLength;
constexpr double kHighestHostRate = Mt63Session::kHighestHostRate;
