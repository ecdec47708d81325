#pragma once

#include <vector>

#include "dsp/rate_converter.h"
#include "dsp/sample_buffer.h"

// Audio at any rate brought to the modem's 8000 samples per second block by
// block, through a low-pass at the modem's band (so that nothing above 4 kHz
// folds into it), for receivers that share one converted input.
class ModemRateStream {
 public:
  // `rate` x `correction` is the rate the samples really have. -1 when the
  // converter cannot be set up.
  int Preset(double rate, double correction);
  // Converts one block; `out` is replaced by the samples now complete.
  int Process(const float* samples, int count, std::vector<float>& out);

 private:
  bool convert_ = false;
  RateConverter converter_;
  FloatBuffer block_;
};
