// KQ_MT63.dll loaded, used and freed again and again, as a host that opens
// and closes the mode does: the process's private bytes must stay flat (the
// module leaves nothing behind at unload).
//   reload_host [CYCLES [STEPS [WARM-UP]]]: STEPS "l" load only, "i" with
//   InitKQMode, "a" (the default) with InitKQMode, a character out and a
//   block in; WARM-UP cycles (default 100) before the measurement.
#include <windows.h>
// psapi.h after windows.h, whose types it needs.
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/wine/wine_check.h"
#include "tests/wine/wine_profile.h"

namespace {

using InitFunction = int(__stdcall*)(double);
using EncodeFunction = int(__stdcall*)(std::int16_t*, int, const char*, int);
using DecodeFunction = int(__stdcall*)(const std::int16_t*, int, char*, int);

template <typename Function>
Function Resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

SIZE_T PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                       sizeof counters);
  // Wine leaves PrivateUsage at 0 and counts the same in PagefileUsage (the
  // commit charge, which is the private bytes on Windows).
  return counters.PrivateUsage > counters.PagefileUsage ? counters.PrivateUsage
                                                        : counters.PagefileUsage;
}

// One load, use and unload; false when the module did not load.
bool Cycle(char steps) {
  HMODULE module = LoadLibraryA("KQ_MT63.dll");
  if (module == nullptr) return false;
  if (steps != 'l') {
    auto init = Resolve<InitFunction>(module, "InitKQMode");
    if (init == nullptr || init(44100.0) != 1) {
      FreeLibrary(module);
      return false;
    }
  }
  if (steps == 'a') {
    static std::vector<std::int16_t> audio(20000);
    static char text[64];
    auto encode = Resolve<EncodeFunction>(module, "EncodeKQDataA");
    auto decode = Resolve<DecodeFunction>(module, "DecodeKQDataA");
    const int n = encode(audio.data(), static_cast<int>(audio.size()), "e", 1);
    decode(audio.data(), n, text, sizeof text);
  }
  FreeLibrary(module);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 200;
  const char steps = argc > 2 ? argv[2][0] : 'a';
  RemoveProfile();
  const int warmUp = argc > 3 ? std::atoi(argv[3]) : 100;
  // The first cycles settle what the process itself keeps: wine's heap
  // grows its committed arena in steps of about a megabyte over the first
  // few dozen cycles and then stays (a leak would go on growing). The bound
  // is on what follows.
  for (int i = 0; i < warmUp; ++i) CHECK(Cycle(steps));
  const SIZE_T before = PrivateBytes();
  int loaded = 0;
  for (int i = 0; i < cycles; ++i) loaded += Cycle(steps) ? 1 : 0;
  const SIZE_T after = PrivateBytes();
  CHECK_EQ_INT(loaded, cycles);
  const long long grown = static_cast<long long>(after) - static_cast<long long>(before);
  std::printf("%d cycles (%c): private bytes %lu -> %lu, %lld bytes grown, %.1f per cycle\n",
              cycles, steps, static_cast<unsigned long>(before), static_cast<unsigned long>(after),
              grown, static_cast<double>(grown) / cycles);
  // 200 cycles within 100 kB: under 512 bytes a cycle, where a leak of one
  // converter's kernels alone would be 2 kB.
  CHECK(grown < 100 * 1024);
  return wine_check::Finish("reload_host");
}
