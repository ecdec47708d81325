#pragma once

// The module's registration with its UI layer: the dialogs find their
// templates and strings through the handle remembered here. On Windows that
// is the module's own instance handle; elsewhere there are no resources and
// registration only records that it happened.

// Registers the module. 0 on success, -1 when registration is refused;
// nothing is registered then. Registering twice keeps the first registration.
//
// Test seam: registration is refused while the environment variable
// KQ_MT63_REFUSE_UI_REGISTRATION is "1", so that tests can exercise the
// failed load natively, in a statically linked program and through the DLL.
int UiModuleRegister();

// Ends the registration; nothing happens when the module is not registered.
void UiModuleUnregister();

bool UiModuleRegistered();

// Where the dialog templates live: the module's HINSTANCE on Windows while
// registered, null otherwise (and always null on other platforms).
void* UiModuleResourceHandle();
