#pragma once

#include "dsp/complex.h"
#include "mt63/mt63_decoder.h"
#include "mt63/two_stage_integrate.h"

// Chip likelihoods from a window of symbols, refined by the decoder's
// feedback.
//
// Each position's samples arrive once per symbol with the steady-tone
// rotation removed, so that z[t] conj(z[t - 1]) is the differential value of
// the chip between them. A chip is judged from k samples on each side of it:
// for every sign pattern of the other 2 (k - 1) chips of the window, the
// left and right samples, weighted by the channel's lag correlation and
// turned by the pattern's signs, add up to L and R, and with an unknown
// complex channel gain (Rayleigh prior) the pattern scores its prior plus
// beta (|L|^2 + |R|^2 +- 2 Re(R conj(L))). The chip's LLR is the log-sum of
// the scores with the chip +1 less that with -1 (its own prior left out).
//
// The first pass has no priors; its values go to the decoder as soft bits
// (its figures and its choice of carrier offset stay the decoder's). Each
// character the decoder completes is then turned into extrinsic chip LLRs,
// damped, which become the priors of the next pass over the characters
// next to it on every carrier; the last pass decides the character the
// decoder reports. All passes run inside the delay the decoder already has
// before it reports a character, so they add none.
class Mt63Detector {
 public:
  // Samples on each side of a chip. Four serve white noise and slow fading
  // (1000 Hz short, moderate fading at -7 dB: 2.5 % of the characters lost
  // against 3.3 % with two); under fast fading (1 Hz spread at 10 symbols
  // per second) four leave an error floor (1.1 % at -4 dB, against 0.1 %
  // with two).
  static constexpr int kWideWindow = 4;
  static constexpr int kNarrowWindow = 2;
  // The channel's correlation over three symbols, from the running Doppler
  // estimate, at which the window narrows and widens again.
  static constexpr float kNarrowBelow = 0.75f;
  static constexpr float kWidenAbove = 0.85f;
  // Faster still (1 Hz spread at 5 symbols per second, flutter) even two
  // samples a side lose against one symbol difference, and the receiver
  // keeps to that: below this correlation over three symbols, or this
  // coherence from one symbol to the next, and back above the second pair.
  // Flutter (0.5 ms, 10 Hz) at 2000 Hz reads 0.3 to 0.6 and the slowest
  // channel the window serves (2 ms, 1 Hz at 1000 Hz) 0.6 to 0.7; at 0.4 /
  // 0.5 the detector lost 2.5 to 6 % more characters than the differences
  // under that flutter, at 0.55 / 0.62 1 to 4 %.
  static constexpr float kDifferencesBelow = 0.55f;
  static constexpr float kDifferencesCoherence = 0.12f;
  static constexpr float kWindowAbove = 0.62f;
  static constexpr float kWindowCoherence = 0.2f;
  // Decoder feedback is halved before it becomes a prior: taken whole, one
  // wrongly decided character pulls its neighbours after it (1000 Hz short:
  // 30 to 40 % more characters lost near the 1 % points; a quarter did no
  // better than a half).
  static constexpr float kFeedbackDamping = 0.5f;
  // No prior goes beyond this: a character that fits no code word (the
  // random fill ahead of a message) still yields one sure-looking word, and
  // its feedback must not outvote a clean signal.
  static constexpr float kPriorLimit = 4.0f;
  // Detector passes: the first without priors, then two with the decoder's
  // feedback. Against two passes the third cut the characters lost near the
  // 1 % points by a further 10 to 20 % in white noise and fading; each pass
  // needs k - 1 symbols of the decoder's decision delay (b / 2 - 1), which
  // holds three for every integration length the settings allow.
  static constexpr int kPasses = 3;
  // LLR that the decoder sees as a full soft bit (+-1): a chip at odds of
  // e^2 (7 to 1) already counts as certain. The decoder's figures for this
  // pass drive the clean gate and the offset choice; with the metric at its
  // overlapped share, a full scale of 8 left them so soft that the gate
  // opened 1 to 2 dB later than the decoder could copy (1000L -6 and 2000L
  // -3 dB against -8 and -5). At 2 the gate follows the decoder again; at 1
  // it also let the last, half-flushed characters of a message through now
  // and then (5 in 2400 messages of a stream), at 2 and 3 none in 3000.
  static constexpr float kLlrFullScale = 2.0f;
  // Every chip LLR is limited to this: beyond it the odds are out of reach
  // of any real channel, and an unlimited value from a window the model
  // does not fit (a clean signal whose frequency estimate slips) would
  // outvote all other chips of its character.
  static constexpr float kLlrLimit = 12.0f;

  Mt63Detector() = default;
  ~Mt63Detector() { Release(); }
  Mt63Detector(const Mt63Detector&) = delete;
  Mt63Detector& operator=(const Mt63Detector&) = delete;

  // The metric's weight for the receiver's samples, a share of what the
  // model gives. The model takes the noise of successive samples as
  // independent, but the demodulator's windows (512 samples every 200)
  // overlap, so that neighbouring samples share noise, a window's sums hold
  // less evidence than the model counts and its LLRs come out overconfident.
  // Measured (30 receptions a cell, characters lost in the receptions whose
  // lock held), 1000 Hz short at -8.5 / -8 dB: 2.8 / 0.74 % with the whole
  // weight, 2.0 / 0.44 % at 0.7, 1.8 / 0.27 % at 0.6, 2.0 / 0.22 % at 0.45;
  // 500 Hz short at -11 dB 0.60 -> 0.27 %, 2000 Hz short at -5.5 dB
  // 2.3 -> 1.3 %.
  static constexpr float kOverlappedMetricShare = 0.6f;

  // positions per symbol; lag: symbols between a sample's arrival and the
  // first-pass value of the chip ending at it (at least kWideWindow - 1);
  // depth: interleave depth; decisionAge: how many symbols the decoder holds
  // a decision before reporting it; integrationLength b sets the power
  // smoothing; metricShare (0 .. 1) scales the metric's weight, 1 for
  // samples with independent noise. 0, or -1 (and no arrays).
  int Preset(int positionCount, int lag, int interleaveDepth, int decisionAge,
             int integrationLength, float metricShare = 1.0f);
  void Release();

  // The receiver also keeps to one symbol differences while the chips the
  // detector decides fit their code words worse than the differences' chips
  // do (each averaged over the power's integration length): below this
  // share of their fit, and back at the second. The Doppler estimate alone
  // reads flutter at 2000 Hz as slower than it is part of the time; there
  // the detector's chips fit 0.98 of the differences', under 1 Hz fading at
  // 1000 Hz 1.07 and in white noise near the 1 % points 1.4.
  static constexpr float kFitBelow = 0.985f;
  static constexpr float kFitAbove = 1.0f;

  // One symbol of rotation-free samples, one per position, and the one
  // symbol differences of the same chips (null: none). Afterwards softBits
  // holds the first-pass values of the chips `lag` symbols back.
  void Process(const Complex* samples, const float* differences = nullptr);
  // After the decoder has taken softBits, or the differences while
  // `differential`: feeds the character it completed back as priors, runs
  // the later passes, and returns the decision for the character it reports
  // now (`decoder.character` when there is no room for a later pass). It
  // also weighs that decision's chips against the differences' ones.
  int Decide(const Mt63Decoder& decoder);

  // Whether the character the decoder reports now lies wholly after the
  // first samples with any power since Preset (the receiver's history starts
  // as zeros). Before that its decisions would rest on samples it never had,
  // and the receiver keeps to one-symbol differences.
  bool Ready() const;

  // The first-pass chip LLRs behind softBits, neither scaled nor clipped to
  // the decoder's range (positions values); null before the first.
  const float* NewestLlrs() const;

  // The LLR of the chip between samples v - 1 and v at one position, with
  // the priors of the other chips from `priorRing` (null: none).
  float ChipLlr(int position, long long v, const float* priorRing) const;

  float* softBits = nullptr;         // positions, each -1 .. +1
  int window = kWideWindow;          // k, samples on each side
  float correlation3 = 1.0f;         // the channel's estimated correlation over three symbols
  float coherence1 = 1.0f;           // the squares' lag-1 correlation over a Rayleigh channel's
  bool differential = false;         // the channel is too fast for a window: one symbol differences
  bool dopplerDifferential = false;  // the Doppler estimate's verdict
  bool fitDifferential = false;      // the code words' verdict
  double fit[2] = {};                // averaged: the detector's chips', the differences' chips' fit
  double noisePower = 0.0;           // pooled noise power per sample
  double* beta = nullptr;            // per position: the metric's weight

 private:
  int Row(long long v) const { return static_cast<int>(v % rows); }
  // The window of the chip between samples v - 1 and v at one position,
  // gathered into `cell` (one Window of the source file).
  void GatherWindow(int position, long long v, const float* priorRing, void* cell) const;
  // The same for every position at once, without priors, into `cells`
  // (positions Windows), where the window lies within the samples received.
  void GatherRow(long long v, void* cells) const;
  // The limited LLRs of the first `count` windows gathered in windowStore.
  void WindowValues(int count, float* out) const;
  int ResizeWindows(int count);
  // Stores one symbol and updates the power, noise and Doppler estimates.
  void Store(const Complex* samples);
  void UpdateWindow(double signalSquares);
  // Gathers the chip LLRs of one character at trial offset `offset`,
  // completed `age` symbols before the newest first-pass chip.
  void Gather(const Mt63Decoder& decoder, int offset, int age, float* const* ring,
              float* out) const;
  void Scatter(const Mt63Decoder& decoder, int offset, int age, const float* values,
               float* const* ring) const;

  int positions = 0;
  float metricWeight = 1.0f;  // metricShare
  int lag = 0;
  int depth = 0;
  int decisionAge = 0;
  int passes = 0;  // those that fit in the decision age
  int rows = 0;
  long long received = 0;           // samples received per position
  long long liveSince = -1;         // the first sample with any power, -1 before
  Complex* samples = nullptr;       // rows x positions
  float* llr = nullptr;             // rows x positions, first-pass chip LLRs
  float* priorStore = nullptr;      // (kPasses - 1) rings of rows x positions
  float* differenceRing = nullptr;  // rows x positions, the one symbol differences
  double fitFirst[2] = {};
  float* priorRings[kPasses] = {};    // ring q: priors for pass q + 1
  Complex* previousSquare = nullptr;  // positions x 3: z^2 one to three symbols back
  double* powerFirst = nullptr;
  double* powerSecond = nullptr;
  double* quadratureFirst = nullptr;  // Im of the differential value, squared
  double* quadratureSecond = nullptr;
  double lagFirst[2][2] = {};  // lag 1 and 3 correlation of z^2, re and im
  double lagSecond[2][2] = {};
  double squaresFirst = 0.0;  // sum over the positions of S^2, smoothed
  double squaresSecond = 0.0;
  IntegrationWeights powerWeights{0.0f, 0.0f, 0.0f};
  IntegrationWeights dopplerWeights{0.0f, 0.0f, 0.0f};
  float weights[kWideWindow] = {1.0f, 1.0f, 1.0f, 1.0f};  // lag correlation per sample
  float* word = nullptr;                                  // carriers
  float* wordWork = nullptr;
  float* plainWord = nullptr;   // carriers
  void* windowStore = nullptr;  // positions windows, gathered for one pass
  float* extrinsic = nullptr;
  float* probabilities = nullptr;  // 2 x carriers, the code words' odds
  int carriers = 0;
};
