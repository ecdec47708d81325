/*
 * Passes a host's block of received samples to the module's session, under the module lock.
 */
#include "module/receive_path.h"

#include "KQ_MT63.h"
#include "module/module_frame.h"
#include "module/module_lock.h"
#include "module/module_state.h"

extern "C" {

KQ_EXPORT int KQ_CALL DecodeKQDataA(const std::int16_t* in, int count, char* out, int capacity) {
  ModuleLock guard;
  // Module() dereferences a null pointer while nothing is loaded, so this test must come first.
  if (!ModuleLoaded()) return 0;
  ModuleState& state = Module();
  return state.session.Decode(in, count, out, capacity, state.settings);
}

}  // extern "C"
