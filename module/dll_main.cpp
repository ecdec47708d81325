// The Windows module's entry point, compiled into KQ_MT63.dll only.
#include <windows.h>

#include "module/module_frame.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      return ModuleLoad() == 0 ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      // Also reached after a refused attach; unload then finds nothing to do.
      ModuleUnload();
      return TRUE;
    default:
      return TRUE;  // thread notifications
  }
}
