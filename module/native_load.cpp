// Load and unload of the native shared library, compiled into it only. A
// constructor cannot make the library's loading fail; after a refused
// registration the module stays unloaded and the exports find no state.
#include "module/module_frame.h"

namespace {

__attribute__((constructor)) void LoadWithLibrary() { ModuleLoad(); }

__attribute__((destructor)) void UnloadWithLibrary() { ModuleUnload(); }

}  // namespace
