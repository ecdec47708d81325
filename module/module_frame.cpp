#include "module/module_frame.h"

#include <new>

#include "KQ_MT63.h"
#include "module/module_lock.h"
#include "module/settings_store.h"
#include "ui/ui_module.h"

namespace {

// The module-wide state lives in static storage and is constructed at load
// and destroyed at unload, so that its life is exactly the load's and needs
// no allocation that could fail.
alignas(ModuleState) unsigned char moduleStorage[sizeof(ModuleState)];
ModuleState* moduleState = nullptr;

constexpr char16_t kModeName[] = u"MT63";
constexpr uint32_t kDescriptorValue520 = 2;

}  // namespace

ModuleState& Module() { return *moduleState; }

bool ModuleLoaded() { return moduleState != nullptr; }

int ModuleLoad() {
  if (moduleState != nullptr) return 0;
  moduleState = new (moduleStorage) ModuleState();
  if (UiModuleRegister() != 0) {
    moduleState->~ModuleState();
    moduleState = nullptr;
    return -1;
  }
  ReadModuleSettings(moduleState->settings);
  // A modem object that cannot be created leaves the load standing:
  // InitKQMode then reports the failure to the host.
  CreateModemObjects(*moduleState);
  return 0;
}

void ModuleUnload() {
  if (moduleState == nullptr) return;
  DestroyModemObjects(*moduleState);
  UiModuleUnregister();
  moduleState->~ModuleState();
  moduleState = nullptr;
}

extern "C" {

KQ_EXPORT int KQ_CALL GetKQSetup(ModeDescriptor* descriptor) {
  ModuleLock guard;
  if (descriptor == nullptr || descriptor->size != KQ_MODE_DESCRIPTOR_SIZE) return 0;
  // The name with its terminator; the rest of the field stays as the host had it.
  for (unsigned i = 0; i < sizeof kModeName / sizeof kModeName[0]; ++i) {
    descriptor->name[i] = static_cast<uint16_t>(kModeName[i]);
  }
  descriptor->value520 = kDescriptorValue520;
  descriptor->value524 = 0;
  descriptor->value528 = 0;
  return 1;
}

KQ_EXPORT double KQ_CALL GetKQInternalFrequency(void) {
  ModuleLock guard;
  // Only a refused load leaves no settings; the host never sees that on
  // Windows, where the load itself fails.
  if (moduleState == nullptr) return 0.0;
  return static_cast<double>(moduleState->settings.bandwidth);
}

}  // extern "C"
