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

// Where the AVX2 code itself runs faster built for AVX-512 (32 vector
// registers instead of 16, so that its working set stays in them):
// KQ_AVX512_VARIANT defines `name##Avx512` with the same body, and
// KQ_DISPATCH_WIDE(name) picks it at that level, KQ_DISPATCH's choice below.
#if KQ_VECTOR_TARGETS
#define KQ_AVX512_VARIANT(result, name, parameters, call) \
  KQ_AVX512_TARGET result name##Avx512 parameters { return call; }
#define KQ_DISPATCH_WIDE(name) \
  (ActiveVectorLevel() >= VectorLevel::kAvx512 ? name##Avx512 : KQ_DISPATCH(name))
#else
#define KQ_AVX512_VARIANT(result, name, parameters, call)
#define KQ_DISPATCH_WIDE(name) KQ_DISPATCH(name)
#endif

// Plain, AVX2 and AVX-512 variants of one body, for KQ_DISPATCH_WIDE.
#define KQ_WIDE_VECTOR_VARIANTS(result, name, parameters, call) \
  KQ_VECTOR_VARIANTS(result, name, parameters, call)            \
  KQ_AVX512_VARIANT(result, name, parameters, call)

// Helpers of a dispatched loop must be inlined into it to be built for each target.
#if defined(__GNUC__)
#define KQ_INLINE inline __attribute__((always_inline))
#else
#define KQ_INLINE inline
#endif
