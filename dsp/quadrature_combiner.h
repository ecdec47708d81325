#pragma once

#include "dsp/sample_buffer.h"

// Interpolating complex FIR: turns the low-rate complex baseband into real
// audio at 8000 samples per second, R output samples per input sample,
// computed in scatter form into a ring of pending output sums.
class QuadratureCombiner {
 public:
  QuadratureCombiner() = default;
  ~QuadratureCombiner() { Release(); }
  QuadratureCombiner(const QuadratureCombiner&) = delete;
  QuadratureCombiner& operator=(const QuadratureCombiner&) = delete;

  // The filter tables are borrowed, never freed. -1 when the ring cannot be
  // allocated.
  int Preset(int filterLength, const float* filterI, const float* filterQ, int ratio);
  // Replaces `output` with ratio x input.length samples.
  int Process(const ComplexBuffer& input);
  void Release();

  FloatBuffer output;
  int filterLength = 0;
  double* accumulator = nullptr;  // ring of filterLength pending output sums
  int position = 0;               // ring index of the next output sample
  const float* filterI = nullptr;
  const float* filterQ = nullptr;
  int ratio = 0;
};
