#pragma once

#include "module/module_state.h"

// The module's life cycle. On Windows DllMain calls these at process attach
// and detach; the native shared library calls them from its constructor and
// destructor; tests call them directly.

// Load: builds the module-wide objects, registers with the UI layer, reads
// the settings from the profile and creates the modem objects. 0 on success;
// -1 when the UI registration is refused, and then nothing is left created.
// Also 0 (and nothing done) when the module is already loaded.
int ModuleLoad();

// Unload: destroys the modem objects, ends the UI registration and destroys
// the module-wide objects. Does nothing when the module is not loaded.
void ModuleUnload();

// True between a successful ModuleLoad and the next ModuleUnload.
bool ModuleLoaded();

// Module() (declared in module_state.h) is valid only while ModuleLoaded().
