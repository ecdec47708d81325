#include "module/modem_setup.h"

#include "KQ_MT63.h"
#include "module/module_frame.h"
#include "module/module_lock.h"

void CreateModemObjects(ModuleState& state) { state.session.Create(); }

void DestroyModemObjects(ModuleState& state) { state.session.Destroy(); }

extern "C" {

KQ_EXPORT int KQ_CALL InitKQMode(double sampleRate) {
  ModuleLock guard;
  if (!ModuleLoaded()) return 0;
  ModuleState& state = Module();
  return state.session.Init(sampleRate, state.settings) == 0 ? 1 : 0;
}

}  // extern "C"
