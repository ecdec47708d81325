#pragma once

#include "dsp/complex.h"
#include "dsp/complex_fft.h"
#include "mt63/mt63_decoder.h"
#include "mt63/two_stage_integrate.h"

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
// The synchroniser's magnitude as a confidence: limited to 1.0, a NaN reads
// as 1.0.
float LimitedConfidence(float magnitude);

// Symbol timing, frequency offset and lock from the squared FFT bins of
// 512-sample windows taken every 50 low-rate samples (4 steps per 200-sample
// symbol), correlated from symbol to symbol and smoothed over b symbols.
class Mt63Synchroniser {
 public:
  Mt63Synchroniser() = default;
  ~Mt63Synchroniser() { Release(); }
  Mt63Synchroniser(const Mt63Synchroniser&) = delete;
  Mt63Synchroniser& operator=(const Mt63Synchroniser&) = delete;

  // firstCarrierBin: FFT bin of data carrier 0 (256, 128 or 64);
  // integrationLength b >= 2 symbols; lowRate: complex samples per second
  // (for the figures in Hz). 0, or -1 (and nothing held) on failure.
  int Preset(int firstCarrierBin, int integrationLength, double lowRate);
  // One step on the 512 samples from `window` on; once per symbol, half a
  // symbol away from the data phase, the estimates are renewed.
  void Process(const Complex* window);
  void Release();
  // Whether any array is still held.
  bool HoldsStorage() const;

  int phase() const { return syncPhase_; }             // step phase of the last window, 0 .. 3
  int dataPhase() const { return dataPhase_; }         // step phase at which data is read
  float timing() const { return symbolTiming_; }       // samples, 0 .. 200
  float frequencyBins() const { return freqOffset_; }  // fine offset, FFT bins
  double FrequencyOffsetHz() const;                    // the fine offset in Hz
  double binHz() const { return binHz_; }
  float magnitude() const { return syncMagnitude_; }
  bool locked() const { return syncLocked_ != 0; }
  float lockLevel() const { return syncLockLevel_; }
  float unlockLevel() const { return syncUnlockLevel_; }
  int firstBin() const { return syncFirstBin_; }
  // Whether the clock estimate is followed (the receiver then reads its
  // input at clockStep()); off, the step stays 1. On after Preset.
  void SetClockFollowing(bool on) { following_ = on; }
  // Input samples per output sample that undo the estimated clock error.
  double clockStep() const { return clockStep_; }
  // The input's clock error against its nominal rate, in ppm (positive: the
  // input has more samples per second than it should).
  // The mean of the readings of the signal so far (of the last some 16
  // integration lengths once there are more), also with following off.
  double ClockErrorPpm() const { return (clockEstimate_ - 1.0) * 1e6; }
  // Whether any reading has counted since Preset.
  bool clockMeasured() const { return clockMeasured_; }
  // The clock error the last evaluation still saw, as a fraction, and how
  // consistent it was across the carriers (0 .. 1).
  double residualClockError() const { return residualClock_; }
  double clockCoherence() const { return clockCoherence_; }
  // Bins the smoothed correlation is spread over: some hundred for MT63.
  double occupiedBins() const { return occupiedBins_; }
  // Sets the magnitude until the next evaluation replaces it: lets tests
  // drive what reads the confidence.
  void OverrideMagnitude(float magnitude) { syncMagnitude_ = magnitude; }

 private:
  void CarrierMean();
  void Evaluate();
  // Retakes the frequency track when a far stronger signal appears than the
  // one it stands on (`fine`: this evaluation's unfolded estimate, FFT bins).
  void RetakeLock(double fine);
  // Starts the rings again from the newest estimates when they show a new
  // signal, steady and away from the track.
  void FollowNewSignal();
  void MeasureClock();
  // The carriers' place within a carrier spacing (0 .. 4 bins, in the scan's
  // offsets) from the bins' smoothed power over the signal from `peak` on.
  double PowerPlace(int peak) const;
  // Moves a new lock that the place shows a fine ambiguity off (`place` < 0:
  // no place this evaluation).
  void FollowPowerPlace(double place);
  // The robust mean of the newest estimates in the frequency ring.
  double RecentFrequency();
  // Turns between the correlations of bins `near` and `far` > `near` apart
  // (turns[0], turns[1]), and their consistency (0 .. 1), in one pass.
  void PairTurns(int near, int far, double turns[2], double coherence[2]) const;

  ComplexFft fft_;
  Complex* spectrum_ = nullptr;  // 512
  double binHz_ = 0.0;
  int integrationLength_ = 0;  // b, symbols
  int syncFirstBin_ = 0;
  int syncBinCount_ = 0;             // 320
  Complex* syncPrevious_[4] = {};    // per step phase, 320 squared bins of one symbol ago
  int syncPhase_ = 0;                // step phase of the current window, 0 .. 3
  int dataPhase_ = 0;                // step phase at which data is read, 0 .. 3
  Complex* syncRotation_ = nullptr;  // 320: a centred tone's squared-bin turn per symbol
  ComplexDouble* syncCorrFirst_[4] = {};
  ComplexDouble* syncCorrSecond_[4] = {};
  double* syncPowerFirst_ = nullptr;
  double* syncPowerSecond_ = nullptr;
  Complex* syncCorrNorm_[4] = {};
  IntegrationWeights symbolWeights_{0.0f, 0.0f, 0.0f};  // 1/b, 2/b, 5/b
  IntegrationWeights stepWeights_{0.0f, 0.0f, 0.0f};    // 1/(4b), 2/(4b), 5/(4b)
  Complex* syncCarrierMean_[4] = {};                    // per phase, syncScanLength trial offsets
  int syncScanLength_ = 0;                              // 64 trial offsets
  Complex* syncScan_ = nullptr;                         // 64
  int syncScanPeak_ = 0;                                // trial offset of the last peak
  float* syncFreqHistory_ = nullptr;                    // ring of b frequency values, FFT bins
  float* syncRecentFreq_ = nullptr;                     // the newest of them, newest first
  int syncRecentLength_ = 0;                            // b / 4, at least 2
  Complex* syncTimingHistory_ = nullptr;                // ring of b timing vectors
  int syncHistoryLength_ = 0;                           // b
  int syncHistoryIndex_ = 0;                            // newest ring entry
  double syncMeanFreq_ = 0.0;                           // FFT bins
  ComplexDouble syncMeanVector_{0.0, 0.0};
  float syncLockLevel_ = 0.0f;
  float syncUnlockLevel_ = 0.0f;
  int syncLocked_ = 0;
  float syncLockMagnitude_ = 0.0f;  // the magnitude at which the lock was taken
  float syncMagnitude_ = 0.0f;
  float freqOffset_ = 0.0f;    // FFT bins
  float freqSpread_ = 0.0f;    // FFT bins
  float symbolTiming_ = 0.0f;  // samples, 0 .. 200
  bool following_ = true;
  double clockStep_ = 1.0;      // input samples per output sample
  double residualClock_ = 0.0;  // fraction, from the last evaluation
  double clockCoherence_ = 0.0;
  double windowPower_ = 0.0;  // of the bins in the last window
  int settledReadings_ = 0;   // consecutive readings that held
  double occupiedBins_ = 0.0;
  // The step as the correlations saw it: smoothed as they are.
  double stepFirst_ = 1.0;
  double stepSecond_ = 1.0;
  double clockEstimate_ = 1.0;  // input samples per output sample, measured
  int estimateCount_ = 0;       // readings in its mean
  double clockSpread_ = 0.0;    // mean square deviation of the readings
  int outlierRun_ = 0;          // readings passed over in a row
  bool clockMeasured_ = false;
  bool catchingUp_ = false;    // the step is moving towards the estimate
  bool relocking_ = false;     // and has far to go
  int placeRun_ = 0;           // evaluations in a row the place disagreed
  int placeRunTurns_ = 0;      // by this many ambiguities
  int lockedEvaluations_ = 0;  // since the lock was taken
};
