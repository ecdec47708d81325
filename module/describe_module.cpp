// Loads the native module as a host would and prints what it reports:
// describe_module LIBRARY. Part of the demo until the modem demo replaces it.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "KQ_MT63.h"

namespace {

using GetKQSetupFunction = int (*)(ModeDescriptor*);
using GetKQInternalFrequencyFunction = double (*)();

// The descriptor's UTF-16 name as ASCII (the module writes only ASCII).
void PrintName(const ModeDescriptor& d) {
  std::putchar('"');
  for (int i = 0; i < 258 && d.name[i] != 0; ++i) {
    std::putchar(d.name[i] < 128 ? static_cast<char>(d.name[i]) : '?');
  }
  std::putchar('"');
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s: %s\n", argv[1], dlerror());
    return 1;
  }
  auto getSetup = reinterpret_cast<GetKQSetupFunction>(dlsym(library, "GetKQSetup"));
  auto getFrequency =
      reinterpret_cast<GetKQInternalFrequencyFunction>(dlsym(library, "GetKQInternalFrequency"));
  if (getSetup == nullptr || getFrequency == nullptr) {
    std::fprintf(stderr, "%s: GetKQSetup or GetKQInternalFrequency missing\n", argv[1]);
    return 1;
  }

  ModeDescriptor descriptor;
  std::memset(&descriptor, 0, sizeof descriptor);
  descriptor.size = KQ_MODE_DESCRIPTOR_SIZE;
  int filled = getSetup(&descriptor);
  std::printf("GetKQSetup(size 544) = %d: mode name ", filled);
  PrintName(descriptor);
  std::printf(", values %u, %u, %u\n", descriptor.value520, descriptor.value524,
              descriptor.value528);
  descriptor.size = 543;
  std::printf("GetKQSetup(size 543) = %d (refused)\n", getSetup(&descriptor));
  std::printf("GetKQInternalFrequency() = %g Hz (the bandwidth setting)\n", getFrequency());
  dlclose(library);
  return filled == 1 ? 0 : 1;
}
