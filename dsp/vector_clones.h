#pragma once

// Where the linker can pick a routine by the processor at load time, inner
// loops marked with this are also built for AVX2; elsewhere they run as plain
// code. Every clone does the same operations in the same order.
// KQ_NO_VECTOR_CLONES turns it off (ThreadSanitizer's instrumentation of the
// resolvers runs before the sanitizer is set up).
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(KQ_NO_VECTOR_CLONES)
#define KQ_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KQ_VECTOR_CLONES
#endif

// Helpers of a cloned loop must be inlined into it to be built for each target.
#if defined(__GNUC__)
#define KQ_INLINE inline __attribute__((always_inline))
#else
#define KQ_INLINE inline
#endif
