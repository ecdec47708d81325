// The Windows module's entry point, compiled into KQ_MT63.dll only.
#include <windows.h>

#include "module/module_frame.h"

// The C++ runtime linked into the module keeps a pool for exceptions thrown
// when memory runs out, allocated when the module loads and never freed by
// itself: about 5 kB lost per load in a host that loads and frees the module
// again and again. This frees it.
namespace __gnu_cxx {
void __freeres() noexcept;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      return ModuleLoad() == 0 ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      // Also reached after a refused attach; unload then finds nothing to do.
      ModuleUnload();
      // Only on FreeLibrary (no `reserved`): at process exit the system
      // takes everything back anyway.
      if (reserved == nullptr) __gnu_cxx::__freeres();
      return TRUE;
    default:
      return TRUE;  // thread notifications
  }
}
