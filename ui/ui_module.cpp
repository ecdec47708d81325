#include "ui/ui_module.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
// The linker's symbol at the start of this image: its address is the
// instance handle of whichever module (DLL or program) this code is linked in.
extern "C" IMAGE_DOS_HEADER __ImageBase;
#endif

namespace {
bool registered = false;
void* resourceHandle = nullptr;

constexpr const char* kRefuseVariable = "KQ_MT63_REFUSE_UI_REGISTRATION";

bool RegistrationRefusedForTest() {
#ifdef _WIN32
  // The process environment itself: the C runtime's copy misses what a host
  // set after it started.
  char value[4] = {0};
  DWORD length = GetEnvironmentVariableA(kRefuseVariable, value, sizeof value);
  return length == 1 && value[0] == '1';
#else
  const char* refuse = std::getenv(kRefuseVariable);
  return refuse != nullptr && std::strcmp(refuse, "1") == 0;
#endif
}
}  // namespace

int UiModuleRegister() {
  if (registered) return 0;
  if (RegistrationRefusedForTest()) return -1;
#ifdef _WIN32
  resourceHandle = reinterpret_cast<void*>(&__ImageBase);
#else
  resourceHandle = nullptr;
#endif
  registered = true;
  return 0;
}

void UiModuleUnregister() {
  registered = false;
  resourceHandle = nullptr;
}

bool UiModuleRegistered() { return registered; }

void* UiModuleResourceHandle() { return resourceHandle; }
