#pragma once

// The widths of vector code the inner loops are built for. Each loop is
// compiled once per level from the same source, and every level does the
// same operations in the same order, so all give the same bits; only the
// speed differs.
enum class VectorLevel : int {
  kPlain = 0,   // the build's baseline (SSE2 on x86)
  kAvx2 = 1,    // 256-bit vectors
  kAvx512 = 2,  // 512-bit vectors (AVX-512 F, DQ and VL), where a loop has them; AVX2 elsewhere
};

// The widest level this processor and its operating system support, found
// once with CPUID when the module is loaded.
VectorLevel SupportedVectorLevel();
// The level the loops run at: the supported one, unless a test or benchmark
// has chosen a lower one.
VectorLevel ActiveVectorLevel();
// Runs the loops at `wanted`, or at the supported level if that is lower.
// Returns the level now in effect. For tests and benchmarks, which compare
// the levels; call it while no other thread runs the loops.
VectorLevel SelectVectorLevel(VectorLevel wanted);
