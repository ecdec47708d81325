#pragma once

#include "dsp/sample_buffer.h"

// Decimating complex FIR: turns real audio at 8000 samples per second into
// the analytic signal of the band 500 .. 500 + B Hz at 8000 / R samples per
// second. Inputs that later outputs still need are held over in `pending`.
class QuadratureSplitter {
 public:
  QuadratureSplitter() = default;
  ~QuadratureSplitter() { Release(); }
  QuadratureSplitter(const QuadratureSplitter&) = delete;
  QuadratureSplitter& operator=(const QuadratureSplitter&) = delete;

  // The filter tables are borrowed. Fills `pending` with filterLength zeros.
  int Preset(int filterLength, const float* filterI, const float* filterQ, int ratio);
  // Consumes the input and replaces `output` with the outputs now complete.
  int Process(const FloatBuffer& input);
  void Release();

  ComplexBuffer output;
  int filterLength = 0;
  FloatBuffer pending;  // input samples not yet consumed, oldest first
  const float* filterI = nullptr;
  const float* filterQ = nullptr;
  int ratio = 0;
};
