#pragma once

#include <cstdlib>

#include "module/module_frame.h"

// Loads the module with its default settings: the profile path points where
// no file can be, so a user's profile changes nothing and nothing is left
// behind.
inline bool LoadModuleWithDefaults() {
  if (ModuleLoaded()) return true;
  setenv("KQ_MT63_PROFILE", "/nonexistent/kq_mt63_bench/KQ_MT63", 1);
  return ModuleLoad() == 0;
}
