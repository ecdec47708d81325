#pragma once

#include "dsp/complex.h"
#include "dsp/complex_fft.h"
#include "dsp/quadrature_splitter.h"
#include "dsp/sample_buffer.h"
#include "mt63/complex_history_buffer.h"
#include "mt63/mt63_decoder.h"
#include "mt63/two_stage_integrate.h"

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
};

// A complex value held in two doubles, for the smoothing states.
struct ComplexDouble {
  double re;
  double im;
};

// Mean and spread returned by RobustMean.
struct RobustEstimate {
  ComplexDouble mean;  // the real form leaves im at 0
  double spread;
};

// Outlier-rejecting means over the synchroniser's rings: each of `passes`
// passes keeps the values within limit x (times the spread) of the mean and
// moves the mean to theirs. A pass that keeps nothing (possible only when all
// values are equal) leaves the mean where it is with spread 0.
RobustEstimate RobustMean(const Complex* values, int n, double limit, int passes);
RobustEstimate RobustMean(const float* values, int n, double limit, int passes);
// The scan peak moved by whole carrier spacings (4 trial offsets) to less
// than two spacings from the previous peak, keeping its place within one.
int LimitPeakJump(int rawPeak, int previousPeak);
// Folds a fine frequency estimate (FFT bins) next to the reference: locked,
// to within 4 bins of it and then by whole 1.28-bin ambiguities towards it;
// unlocked, to within 4 bins of 0 and then by whole 8-bin turns towards it.
double FoldFrequency(double fine, double reference, bool locked);
// First index of the largest squared magnitude of n >= 1 values.
IndexedValue<double> FindPeak(const Complex* values, int n);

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

  // bandwidth 500, 1000 or 2000 Hz (anything else: -1, nothing changes);
  // longInterleave nonzero for depth 64; integrationLength b in symbols, at
  // least 2. 0, or -1 on failure (the receiver is then released).
  int Preset(int bandwidth, int longInterleave, int integrationLength);
  // Processes one block; afterwards `output` holds this call's characters.
  // Always 0.
  int Process(const FloatBuffer& input);
  // Frees every array; `output` keeps its storage until destruction.
  void Release();
  // The decoder's smoothed figure, unlimited.
  float SignalToNoise() const;
  // The synchroniser's magnitude, limited to 1.0 (NaN reads as 1.0).
  float Confidence() const;

  // One synchroniser step on the 512 samples from history.data + window.
  void SyncStep(int window);
  // Fills syncCarrierMean from syncCorrNorm with running sums.
  void CarrierMean();
  // Demodulates one symbol from the windows at history.data + first and
  // + second (second = first + 100); freqOffset in FFT bins; distance in
  // samples from the previous data window.
  void DemodulateSymbol(int first, int second, float offset, int distance);

  // Output and input pipeline.
  CharacterBuffer output;
  QuadratureSplitter splitter;
  ComplexHistoryBuffer history;  // W = 712 + 200 b
  int dataDelay = 0;         // samples from the synchroniser window back to the data window: 200 b
  int stepPosition = 0;      // next synchroniser window, relative to the newest block
  int lastDataPosition = 0;  // last data window, relative to the newest block
  ComplexFft fft;
  int windowLength = 0;  // 512
  int windowMask = 0;    // 511
  const float* symbolWindow = nullptr;
  int filterLength = 0;
  const float* filterI = nullptr;
  const float* filterQ = nullptr;
  int decimation = 0;
  const int* interleavePattern = nullptr;
  int dataCarriers = 0;       // 64
  int firstCarrierBin = 0;    // FFT bin of data carrier 0: 256, 128, 64
  int syncMargin = 0;         // spare carriers each side: 8
  int integrationLength = 0;  // b, symbols
  int syncPhases = 0;         // 4 steps per symbol
  int syncStep = 0;           // 50 samples per step
  int syncFirstBin = 0;
  int syncBinCount = 0;             // 320
  Complex* spectrum = nullptr;      // 512
  Complex* lateSpectrum = nullptr;  // 512

  // Synchroniser state.
  Complex* syncPrevious[4] = {};    // per step phase, 320 squared bins of one symbol ago
  int syncPhase = 0;                // step phase of the current window, 0 .. 3
  int dataPhase = 0;                // step phase at which data is read, 0 .. 3
  Complex* syncRotation = nullptr;  // 320: a centred tone's squared-bin turn per symbol
  ComplexDouble* syncCorrFirst[4] = {};
  ComplexDouble* syncCorrSecond[4] = {};
  double* syncPowerFirst = nullptr;
  double* syncPowerSecond = nullptr;
  Complex* syncCorrNorm[4] = {};
  IntegrationWeights symbolWeights{0.0f, 0.0f, 0.0f};  // 1/b, 2/b, 5/b
  IntegrationWeights stepWeights{0.0f, 0.0f, 0.0f};    // 1/(4b), 2/(4b), 5/(4b)
  Complex* syncCarrierMean[4] = {};                    // per phase, syncScanLength trial offsets
  int syncScanLength = 0;                              // 64 trial offsets
  Complex* syncScan = nullptr;                         // 64
  int syncScanPeak = 0;                                // trial offset of the last peak
  float* syncFreqHistory = nullptr;                    // ring of b frequency values, FFT bins
  Complex* syncTimingHistory = nullptr;                // ring of b timing vectors
  int syncHistoryLength = 0;                           // b
  int syncHistoryIndex = 0;                            // newest ring entry
  double syncMeanFreq = 0.0;                           // FFT bins
  ComplexDouble syncMeanVector{0.0, 0.0};
  float syncLockLevel = 0.0f;
  float syncUnlockLevel = 0.0f;
  int syncLocked = 0;
  float syncLockMagnitude = 0.0f;  // the magnitude at which the lock was taken
  float syncMagnitude = 0.0f;
  float freqOffset = 0.0f;    // FFT bins
  float freqSpread = 0.0f;    // FFT bins
  float symbolTiming = 0.0f;  // samples, 0 .. 200

  // Data demodulator and decoder state.
  int dataMargin = 0;               // 8
  int dataCarrierCount = 0;         // 80 positions
  int dataFirstBin = 0;             // FFT bin of position 0
  Complex* dataPrevious = nullptr;  // 80 FFT values of the previous data symbol
  Complex* dataProducts = nullptr;  // 80
  int dataDelayRows = 0;            // b / 2
  int dataDelayIndex = 0;
  Complex** dataDelayLine = nullptr;  // dataDelayRows rows of 80
  double* dataPowerFirst = nullptr;
  double* dataPowerSecond = nullptr;
  IntegrationWeights dataWeights{0.0f, 0.0f, 0.0f};
  float* softBits = nullptr;  // 80, each -1 .. +1
  Mt63Decoder decoder;
  int interleaveDepth = 0;  // 32 or 64

  // One entry per character of `output`, in the same order.
  CharacterFigures* figures = nullptr;
  int figuresCapacity = 0;
  // The synchroniser's confidence and lock per symbol, so that each character
  // gets the values of its own time rather than those of the newest window.
  float* confidenceRing = nullptr;
  int* lockRing = nullptr;
  int confidenceRingLength = 0;  // D + 2b
  int confidenceRingIndex = 0;
  int confidenceDelay = 0;  // symbols from a character's analysis to its report

 private:
  void FreeDelayLine();
  void RunSteps();
  // Presets the confidence rings; -1 on failure.
  int PresetFigures();
  void ReleaseFigures();
  // Room for `count` entries of `figures`; -1 when it cannot grow.
  int EnsureFigures(int count);
  // Records the figures of the character just appended to `output`.
  void KeepFigures();
  // Retakes the frequency lock when a far stronger signal appears than the
  // one it was taken on: see the synchroniser.
  void RetakeLock(double fine);
};
