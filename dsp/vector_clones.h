#pragma once

#include "dsp/vector_dispatch.h"

// On x86 with GCC or Clang, the inner loops are also built for AVX2 and the
// variant is chosen at run time by ActiveVectorLevel (CPUID once at load),
// in the native module as in the 32-bit Windows DLL. Elsewhere there is one
// plain build. Every variant does the same operations in the same order.
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#define KQ_VECTOR_TARGETS 1
#define KQ_AVX2_TARGET __attribute__((target("avx2")))
#define KQ_AVX512_TARGET __attribute__((target("avx512f,avx512dq,avx512vl")))
#else
#define KQ_VECTOR_TARGETS 0
#define KQ_AVX2_TARGET
#define KQ_AVX512_TARGET
#endif

// Defines `name##Plain` and `name##Avx2` with the same body: a call of an
// always-inline function, so that everything it calls is built for the
// variant's target. KQ_DISPATCH(name) is the variant to call now.
#define KQ_VECTOR_VARIANTS(result, name, parameters, call) \
  result name##Plain parameters { return call; }           \
  KQ_AVX2_TARGET result name##Avx2 parameters { return call; }

#if KQ_VECTOR_TARGETS
#define KQ_DISPATCH(name) (ActiveVectorLevel() >= VectorLevel::kAvx2 ? name##Avx2 : name##Plain)
#else
#define KQ_DISPATCH(name) (static_cast<void>(name##Avx2), name##Plain)
#endif

// Helpers of a dispatched loop must be inlined into it to be built for each target.
#if defined(__GNUC__)
#define KQ_INLINE inline __attribute__((always_inline))
#else
#define KQ_INLINE inline
#endif
