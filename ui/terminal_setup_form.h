#pragma once

#include "ui/setup_values.h"

// The setup dialog where there is no window system: the same fields, choices,
// gain positions and buttons as a line-oriented form on a terminal. A line
// names a control by its letter, optionally followed by the new value.

// Runs the form, reading lines from `inputFd` and writing to `outputFd`.
// Returns 1 (OK) with `values` taken from the form, or 2 (Cancel, also at the
// end of the input) with `values` untouched.
int RunSetupForm(int inputFd, int outputFd, SetupValues& values);

// Runs the form on the controlling terminal; 2 when there is none.
int RunTerminalSetup(SetupValues& values);

// The About box as text, one line each: caption, version, the two notices and
// the two web addresses.
const char* AboutText();
