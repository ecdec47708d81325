#pragma once

#include "dsp/complex.h"

// Follows a sound-card clock error on the receiver's complex samples: reads
// the input at `step` input samples per output sample with a windowed-sinc
// interpolator. The modem band sits around `centreBin` / 512 turns per sample
// (between the splitter's band edges, not at 0): the kernel is a low-pass
// turned to that centre. At step 1 on whole samples the input passes as it is.
//
// Streaming: Push takes blocks of any size; Produce gives a fixed count when
// enough input is held, so that a caller changing the step between fixed
// output counts gets the same samples however the input was cut.
class ClockResampler {
 public:
  static constexpr int kTaps = 32;     // input samples under the kernel
  static constexpr int kPhases = 256;  // kernel phases per input sample

  ClockResampler() = default;
  ~ClockResampler() { Release(); }
  ClockResampler(const ClockResampler&) = delete;
  ClockResampler& operator=(const ClockResampler&) = delete;

  // centreBin 0 .. 511. 0, or -1 (nothing held) when an allocation fails.
  int Preset(int centreBin);
  // Keeps `count` more input samples. -1 when storage cannot grow (the
  // samples are then dropped).
  int Push(const Complex* samples, int count);
  // `count` samples into `out` at `step` input samples per output, 0; or
  // -1 (nothing consumed) while fewer input samples are held than they need.
  int Produce(Complex* out, int count, double step);
  void Release();
  bool HoldsStorage() const;

 private:
  Complex* kernel_ = nullptr;  // (kPhases + 1) x kTaps, turned to the band centre
  Complex* input_ = nullptr;   // input; index 0 is absolute sample origin_
  int capacity_ = 0;
  int held_ = 0;          // samples in input_
  long long origin_ = 0;  // absolute index of input_[0]
  long long pushed_ = 0;  // absolute index of the next input sample
  long long whole_ = 0;   // the next output's time: whole_ + fraction_ input samples
  double fraction_ = 0.0;
};
