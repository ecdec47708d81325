#pragma once

#include "dsp/complex.h"
#include "dsp/complex_fft.h"
#include "mt63/two_stage_integrate.h"

// One symbol of soft bits from the two 512-sample windows the synchroniser
// points at (the odd carriers read from the second, 100 samples later):
// per-position phase differences against the previous symbol, the frequency
// offset removed, delayed by b / 2 symbols and normalised by each position's
// smoothed power to -1 .. +1.
class Mt63Demodulator {
 public:
  Mt63Demodulator() = default;
  ~Mt63Demodulator() { Release(); }
  Mt63Demodulator(const Mt63Demodulator&) = delete;
  Mt63Demodulator& operator=(const Mt63Demodulator&) = delete;

  // firstCarrierBin: FFT bin of data carrier 0; carriers data carriers with
  // `margin` spare positions on each side; integrationLength b >= 2.
  // 0, or -1 (and nothing held) on failure.
  int Preset(int firstCarrierBin, int carriers, int margin, int integrationLength);
  // first and second: 512 samples each (second = first + 100); offset in
  // FFT bins; distance in samples from the previous data window to `first`.
  void Process(const Complex* first, const Complex* second, float offset, int distance);
  void Release();
  bool HoldsStorage() const;

  // The soft bits of the last call, positions() of them, each -1 .. +1.
  const float* softBits() const { return softBits_; }
  int positions() const { return dataCarrierCount_; }
  int firstBin() const { return dataFirstBin_; }  // FFT bin of position 0
  int delayRows() const { return dataDelayRows_; }
  // The corrected product the last call put into the delay line.
  Complex NewestProduct(int position) const;
  // The last call's FFT values with each position's accumulated steady-tone
  // rotation and offset phase removed, undelayed: z[t] conj(z[t - 1]) is the
  // product that call put into the delay line.
  const Complex* rotationFreeSamples() const { return rotationFree_; }

 private:
  void FreeDelayLine();

  ComplexFft fft_;
  Complex* spectrum_ = nullptr;      // 512
  Complex* lateSpectrum_ = nullptr;  // 512
  int dataCarrierCount_ = 0;         // 80 positions
  int dataFirstBin_ = 0;             // FFT bin of position 0
  Complex* dataPrevious_ = nullptr;  // 80 FFT values of the previous data symbol
  Complex* dataProducts_ = nullptr;  // 80
  int dataDelayRows_ = 0;            // b / 2
  int dataDelayIndex_ = 0;
  Complex** dataDelayLine_ = nullptr;  // dataDelayRows rows of 80
  double* dataPowerFirst_ = nullptr;
  double* dataPowerSecond_ = nullptr;
  IntegrationWeights dataWeights_{0.0f, 0.0f, 0.0f};
  float* softBits_ = nullptr;        // 80, each -1 .. +1
  double* rotation_ = nullptr;       // 80 unit phasors (re, im): the rotation removed so far
  Complex* rotationFree_ = nullptr;  // 80
};
