#pragma once

#include "dsp/complex.h"
#include "dsp/quadrature_splitter.h"
#include "dsp/sample_buffer.h"
#include "mt63/clock_resampler.h"
#include "mt63/complex_history_buffer.h"
#include "mt63/mt63_decoder.h"
#include "mt63/mt63_demodulator.h"
#include "mt63/mt63_detector.h"
#include "mt63/mt63_synchroniser.h"

// Characters decoded during one receiver Process call.
struct CharacterBuffer {
  int capacity = 0;
  int length = 0;
  unsigned char* data = nullptr;
};

// What the receiver knew of one character when it reported it, for a text
// gate that judges each character by its own figures.
struct CharacterFigures {
  float margin;         // the decoder's unsmoothed figure for this very decision
  float signalToNoise;  // the decoder's smoothed figure as it reported the character
  float confidence;     // the synchroniser's confidence when the character's symbols were analysed
  int locked;           // the synchroniser's lock, likewise
  // The decoder's choice of whole carrier positions as it reported the
  // character: steady through a message, settling as one begins.
  int offset = 0;
  // The characters decided after this one that the decoder and the
  // synchroniser already hold, under the same offset: `ahead` of them
  // (0 .. kAhead; fewer when the integration is short), so that a gate can
  // look at what follows without holding this one back.
  static constexpr int kAhead = 4;
  int ahead = 0;
  unsigned char aheadCode[kAhead] = {};
  float aheadMargin[kAhead] = {};
  float aheadConfidence[kAhead] = {};
  int aheadLocked[kAhead] = {};
};

// Turns received audio at 8000 samples per second into text: quadrature
// splitter, history, synchroniser every 50 low-rate samples and data
// demodulation once per symbol, then the Walsh-Hadamard decoder.
//
// Time base after the splitter: 1000, 2000 or 4000 complex samples per
// second; a symbol is 200 samples, 4 synchroniser steps of 50; data carrier c
// sits in FFT bin firstCarrierBin + 4c of a 512-point window; the odd
// carriers run 100 samples behind the even ones.
//
// Streaming: the characters do not depend on how the input is cut into
// blocks, whatever the block size (blocks larger than the history holds are
// taken in pieces that fit).
class Mt63Receiver {
 public:
  Mt63Receiver() = default;
  ~Mt63Receiver();
  Mt63Receiver(const Mt63Receiver&) = delete;
  Mt63Receiver& operator=(const Mt63Receiver&) = delete;

  // How chips are decided: from one symbol difference each, or by the
  // windowed detector with the decoder's feedback. Any other value reads
  // as iterative.
  static constexpr int kClassicDetector = 0;
  static constexpr int kIterativeDetector = 1;

  // bandwidth 500, 1000 or 2000 Hz (anything else: -1, nothing changes);
  // longInterleave nonzero for depth 64; integrationLength b in symbols, at
  // least 2. 0, or -1 on failure (the receiver is then released).
  int Preset(int bandwidth, int longInterleave, int integrationLength,
             int detector = kIterativeDetector);
  // Processes one block; afterwards `output` holds this call's characters.
  // Always 0.
  int Process(const FloatBuffer& input);
  // Frees every array; `output` keeps its storage until destruction.
  void Release();
  // The decoder's smoothed figure, unlimited.
  float SignalToNoise() const;
  // The synchroniser's magnitude, limited to 1.0 (NaN reads as 1.0).
  float Confidence() const;

  // Clock tracking: on (after construction), the synchroniser's clock
  // estimate is followed by reading the input at its rate, 50 samples (one
  // synchroniser step) at a time; off, the input goes straight into the
  // history as the step loop has it (the error is still measured, not
  // followed). Takes effect at the next Preset.
  void SetClockTracking(bool on) { clockTracking_ = on; }
  bool clockTracking() const { return clockTracking_; }
  // The clock error measured, in ppm, against the 8000 samples per second
  // the receiver expects (measured with tracking off too, then not followed).
  double ClockErrorPpm() const { return synchroniser_.ClockErrorPpm(); }
  bool ClockMeasured() const { return synchroniser_.clockMeasured(); }

  // Receives the band `hz` higher in audio (lowest carrier at 500 + hz Hz):
  // the splitter's filter is moved there and its output turned back, one
  // complex product per low-rate sample, so that receivers at many offsets
  // share one input without moving it. Takes effect at the next Preset.
  void SetBandShift(double hz) { bandShift_ = hz; }
  double bandShift() const { return bandShift_; }

  // The offset the receiver is following, in Hz: the synchroniser's fine
  // offset plus the decoder's choice of whole carrier spacings.
  double FrequencyOffsetHz() const;
  // Whether any stage still holds storage (`output` aside).
  bool HoldsStorage() const;

  int decimation() const { return decimation_; }
  int firstCarrierBin() const { return firstCarrierBin_; }
  int integrationLength() const { return integrationLength_; }
  int interleaveDepth() const { return interleaveDepth_; }
  int historyLength() const { return history_.historyLength; }
  int stepPosition() const { return stepPosition_; }          // next synchroniser window
  int lastDataPosition() const { return lastDataPosition_; }  // last data window
  const Mt63Synchroniser& synchroniser() const { return synchroniser_; }
  Mt63Synchroniser& synchroniser() { return synchroniser_; }
  const Mt63Demodulator& demodulator() const { return demodulator_; }
  const Mt63Detector& detector() const { return detector_; }
  int detectorMode() const { return detectorMode_; }

  // Characters of the last Process call.
  CharacterBuffer output;
  Mt63Decoder decoder;
  // One entry per character of `output`, in the same order.
  CharacterFigures* figures = nullptr;

 private:
  void RunSteps();
  void TrackedSteps();
  void Emit();
  // Presets the confidence rings; -1 on failure.
  int PresetFigures();
  void ReleaseFigures();
  // Room for `count` entries of `figures`; -1 when it cannot grow.
  int EnsureFigures(int count);
  // The splitter's filter moved by bandShift_; -1 when it cannot be allocated.
  int PresetShiftedFilter(int length, const float* filterI, const float* filterQ);
  // Turns the splitter's output back down by bandShift_.
  void UnshiftSplitterOutput();
  // Records the figures of the character just appended to `output`.
  void KeepFigures();

  QuadratureSplitter splitter_;
  ComplexHistoryBuffer history_;  // W = 712 + 200 b
  Mt63Synchroniser synchroniser_;
  Mt63Demodulator demodulator_;
  ClockResampler resampler_;
  bool clockTracking_ = true;
  Complex unit_[50];  // one synchroniser step of resampled input
  Mt63Detector detector_;
  int detectorMode_ = kIterativeDetector;
  int unitLength_ = 50;       // samples in the next unit
  int dataDelay_ = 0;         // samples from the synchroniser window back to the data window: 200 b
  int stepPosition_ = 0;      // next synchroniser window, relative to the newest block
  int lastDataPosition_ = 0;  // last data window, relative to the newest block
  int decimation_ = 0;
  int firstCarrierBin_ = 0;    // FFT bin of data carrier 0: 256, 128, 64
  int integrationLength_ = 0;  // b, symbols
  int interleaveDepth_ = 0;    // 32 or 64

  double bandShift_ = 0.0;  // Hz
  float* shiftedFilterI_ = nullptr;
  float* shiftedFilterQ_ = nullptr;
  double unshiftPerSample_ = 0.0;  // radians per low-rate sample
  long long unshiftIndex_ = 0;     // low-rate samples since the Preset
  double unshiftRe_ = 1.0;         // the turn of the last sample
  double unshiftIm_ = 0.0;

  int figuresCapacity_ = 0;
  // The synchroniser's confidence and lock per symbol, so that each character
  // gets the values of its own time rather than those of the newest window.
  float* confidenceRing_ = nullptr;
  int* lockRing_ = nullptr;
  int confidenceRingLength_ = 0;  // D + 2b
  int confidenceRingIndex_ = 0;
  int confidenceDelay_ = 0;  // symbols from a character's analysis to its report
};
