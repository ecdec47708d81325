#include "dsp/vector_dispatch.h"

#include <atomic>

#include "dsp/vector_clones.h"

#if KQ_VECTOR_TARGETS
#include <cpuid.h>
#endif

namespace {

VectorLevel Detect() {
#if KQ_VECTOR_TARGETS
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return VectorLevel::kPlain;
  // AVX needs the system to save the YMM registers on a task switch.
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return VectorLevel::kPlain;
  unsigned low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  constexpr unsigned kXmmAndYmmState = 0x6;
  if ((low & kXmmAndYmmState) != kXmmAndYmmState) return VectorLevel::kPlain;
  if (__get_cpuid_max(0, nullptr) < 7) return VectorLevel::kPlain;
  __cpuid_count(7, 0, a, b, c, d);
  if ((b & bit_AVX2) == 0) return VectorLevel::kPlain;
  // AVX-512 needs the system to save the mask and ZMM registers as well.
  constexpr unsigned kZmmState = 0xe0;
  constexpr unsigned kAvx512Features = bit_AVX512F | bit_AVX512DQ | bit_AVX512VL;
  if ((b & kAvx512Features) == kAvx512Features && (low & kZmmState) == kZmmState)
    return VectorLevel::kAvx512;
  return VectorLevel::kAvx2;
#else
  return VectorLevel::kPlain;
#endif
}

// -1 until the first use; a load-time initialiser below makes that the load.
std::atomic<int> active{-1};

int Supported() {
  static const int supported = static_cast<int>(Detect());
  return supported;
}

// CPUID once, as the module is loaded.
[[maybe_unused]] const int loadTimeLevel = static_cast<int>(ActiveVectorLevel());

}  // namespace

VectorLevel SupportedVectorLevel() { return static_cast<VectorLevel>(Supported()); }

VectorLevel ActiveVectorLevel() {
  int level = active.load(std::memory_order_relaxed);
  if (level < 0) {
    level = Supported();
    active.store(level, std::memory_order_relaxed);
  }
  return static_cast<VectorLevel>(level);
}

VectorLevel SelectVectorLevel(VectorLevel wanted) {
  const int level = static_cast<int>(wanted) < Supported() ? static_cast<int>(wanted) : Supported();
  active.store(level < 0 ? 0 : level, std::memory_order_relaxed);
  return static_cast<VectorLevel>(level < 0 ? 0 : level);
}
