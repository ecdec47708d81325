#pragma once

#include "dsp/sample_buffer.h"

// w(x) = cos(x / 2) for x in [-pi, pi]: the window of the converter's kernels.
double HalfCosineWindow(double x);
// w(x) = (1 + cos x) / 2 for x in [-pi, pi]: the window of the kernels that
// lower the rate, whose stop band must reach far down.
double HannWindow(double x);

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

  FloatBuffer output;  // samples of the last processing call
  float step = 1.0f;   // input samples advanced per output sample
  float phase = 0.0f;  // position of the next output past the current input, in input samples
  int taps = 0;
  float* history = nullptr;  // last `taps` inputs, then the current block
  int historyCapacity = 0;
  float** kernels = nullptr;  // `phases` arrays of `taps` coefficients
  int phases = 0;
  int kernelsNotOwned = 1;
};

// Kernel length with which a converter lowering the rate by `step` input
// samples per output keeps the band up to 5/8 of the output's Nyquist
// frequency flat (within 0.06 dB) and stops the band from 11/8 of it up,
// which would fold onto that, at least `leastTaps`, in whole multiples of 16
// (a step of 6 takes 64).
int LoweringTaps(double step, int leastTaps);

// Sets up a converter for output rate / input rate = `ratio` with `phases`
// sub-sample positions. Raising the rate (ratio 1 or more), it has
// `leastTaps` taps and passes the band up to the input's Nyquist frequency.
// Lowering it, the kernels end at the output's Nyquist frequency instead and
// are as long as LoweringTaps gives, so that what lies above it is filtered
// out before it can fold into the output's band. -1 when an allocation fails.
int PresetForRatio(RateConverter& converter, int leastTaps, int phases, float ratio);
