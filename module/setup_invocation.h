#pragma once

#include "module/mode_settings.h"
#include "ui/setup_values.h"

// InvokeKQSetup's work between the settings and the setup dialog.

// The eight values the dialog is handed: the sound-card rate is the
// correction factor times the host's sample rate (as InitKQMode stored it),
// the choices are 0/1 and 0/1/2.
SetupValues SetupValuesFromSettings(const ModeSettings& settings, double sampleRate = 8000.0);

// Applies accepted values in this order: correction factor (rate / sample
// rate), filter, integration length, interleave, bandwidth, SNR threshold,
// confidence threshold, input gain. No range checks: the values come as the
// user entered them and reach the modem through the re-initialisation.
void ApplySetupValues(const SetupValues& values, ModeSettings& settings,
                      double sampleRate = 8000.0);

// Runs a dialog on `values`; returns 1 (OK) with the values taken, anything
// else for Cancel.
using SetupDialogRunner = int (*)(void* parentWindow, SetupValues& values);

// The whole invocation with a given dialog: fill, run, and on OK apply,
// write the profile, stop the echo suppression when the filter is off and
// re-initialise the modem at the stored sample rate. 1 on OK; 2 on Cancel or
// when the module is not loaded, and then nothing has changed.
int InvokeSetup(void* parentWindow, SetupDialogRunner runDialog);
