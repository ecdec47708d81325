#pragma once

#include "dsp/sample_buffer.h"

// w(x) = cos(x / 2) for x in [-pi, pi]: the window of the converter's kernels.
double HalfCosineWindow(double x);

// Polyphase fractional-delay interpolator that changes the sample rate of a
// float stream by a fixed ratio, block by block. The output does not depend
// on how the input stream is cut into blocks.
class RateConverter {
 public:
  RateConverter() = default;
  ~RateConverter();
  RateConverter(const RateConverter&) = delete;
  RateConverter& operator=(const RateConverter&) = delete;

  // Starts over from silence with `taps`-long kernels at `phases` sub-sample
  // positions. -1 when the history cannot be allocated.
  int Preset(int taps, int phases);
  // Builds the windowed-sinc kernel table for the pass band lowEdge..highEdge
  // (radians per input sample). -1 when the table cannot be allocated.
  int DesignKernels(float lowEdge, float highEdge, double (*window)(double));
  // ratio = output rate / input rate.
  void SetRatio(float ratio);
  // Converts one block into `output`, with the kernel of the nearest lower
  // sub-sample position, or blending the two neighbouring kernels.
  int ProcessNearest(const FloatBuffer& input);
  int ProcessInterpolated(const FloatBuffer& input);
  void Release();

  FloatBuffer output;        // samples of the last processing call
  float step = 1.0f;         // input samples advanced per output sample
  float phase = 0.0f;        // position of the next output past the current input, in input samples
  int taps = 0;
  float* history = nullptr;  // last `taps` inputs, then the current block
  int historyCapacity = 0;
  float** kernels = nullptr; // `phases` arrays of `taps` coefficients
  int phases = 0;
  int kernelsNotOwned = 1;
};
