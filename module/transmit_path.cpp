/*
 * Passes the host's transmit calls on to the module's session, each under the module lock and each
 * answering 0 when the module is not loaded.
 */
#include "module/transmit_path.h"

#include "KQ_MT63.h"
#include "module/module_frame.h"
#include "module/module_lock.h"
#include "module/module_state.h"

extern "C" {

KQ_EXPORT int KQ_CALL EncodeKQDataA(int16_t* out, int capacity, const char* text, int length) {
  ModuleLock guard;
  if (!ModuleLoaded()) return 0;
  return Module().session.Encode(out, capacity, text, length);
}

KQ_EXPORT int KQ_CALL GetKQTwiddle(int16_t* out, int capacity) {
  ModuleLock guard;
  if (!ModuleLoaded()) {
    // Zeros replace whatever the host's buffer held, although the count returned is 0.
    if (out != nullptr) {
      for (int i = 0; i < capacity; ++i) out[i] = 0;
    }
    return 0;
  }
  return Module().session.Twiddle(out, capacity);
}

KQ_EXPORT int KQ_CALL HasKQData(void) {
  ModuleLock guard;
  if (!ModuleLoaded()) return 0;
  return Module().session.FlushPending() ? 1 : 0;
}

}  // extern "C"
