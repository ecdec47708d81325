#pragma once

#include "mt63/two_stage_integrate.h"

// Index and value of the chosen element of an array.
template <typename T>
struct IndexedValue {
  int index;
  T value;
};

// In-place Walsh-Hadamard transform of n (a power of two) floats, unscaled,
// butterflies (a + b, b - a). Applied to the encoder's code vector it gives n
// times the encoder's input vector.
void WalshTransform(float* values, int n);
// First smallest / largest of n >= 1 elements: a later element replaces the
// choice only when strictly smaller / larger, so ties go to the lowest index
// and a NaN never wins.
IndexedValue<float> FindMinimum(const float* values, int n);
IndexedValue<float> FindMaximum(const float* values, int n);
IndexedValue<double> FindMaximum(const double* values, int n);
// Sum of squares accumulated in extended precision.
long double SumOfSquares(const float* values, int n);
// The transpose of WalshTransform, butterflies (a - b, a + b): it spreads a
// vector over the code words back onto the chips.
void WalshTransformTransposed(float* values, int n);
void WalshTransformTransposed(double* values, int n);

// Soft output of one character. Chip j's log-likelihood ratio is positive
// where the soft bit +1 is the likelier (natural log). Code word x (0 ..
// 2n - 1, the character code for n = 64) then has the log-likelihood half
// its correlation with the chips, which one WalshTransform gives for all
// 2n words at once.
//
// Fills probabilities[0 .. 2n - 1] (summing to 1) from the n chip LLRs;
// work holds n floats. Returns the most probable word, decided exactly as
// Mt63Decoder::Process decides (ties to the word below n).
int CodeWordProbabilities(const float* llr, int n, float* work, double* probabilities);
// Extrinsic LLR of every chip: the word probabilities' verdict on chip j
// with chip j's own llr taken out, limited to +-kExtrinsicLimit; work holds
// n doubles.
constexpr float kExtrinsicLimit = 30.0f;
void ChipExtrinsics(const float* llr, const double* probabilities, int n, double* work,
                    float* extrinsic);

// Undoes the diagonal interleaver and the Walsh-Hadamard code. Once per
// symbol it takes 80 soft bits (64 carriers and 8 spare positions each side),
// tries 17 carrier offsets, keeps a smoothed signal-to-noise figure per
// offset, and reports the decision the now best offset made b/2 - 1 symbols
// earlier.
class Mt63Decoder {
 public:
  // The figure given to a word whose other coefficients are all exactly zero:
  // the cleanest signal must read as strong, not as no signal.
  static constexpr float kNoiselessFigure = 1000.0f;

  Mt63Decoder() = default;
  ~Mt63Decoder() { Release(); }
  Mt63Decoder(const Mt63Decoder&) = delete;
  Mt63Decoder& operator=(const Mt63Decoder&) = delete;

  // carriers a positive power of two; pattern of `carriers` entries within
  // 0 .. depth - 1; integrationLength >= 2. 0, or -1 (and no arrays).
  int Preset(int carrierCount, int interleaveDepth, const int* pattern, int margin,
             int integrationLength);
  // One symbol's scanLength soft bits. Always 0.
  int Process(const float* soft);
  // Frees the arrays.
  void Release();
  // How many vectors before the newest one Process reads carrier j under
  // trial offset i (0: the newest itself).
  int ChipAge(int carrier, int offset) const {
    return rowOffset[carrier] / scanLength + 1 - (offset & carrier & 1);
  }
  // How many Process calls ago `character` was decided: b / 2 - 1.
  int DecisionAge() const { return decisionRows > 1 ? decisionRows - 1 : 0; }
  // The decisions made after `character`'s, still in the rings: as many as
  // its age. Newer decision k (1 .. DecisionAge()) under trial offset
  // `offset`, and the figure that offset gave it.
  unsigned char NewerDecision(int k, int offset) const { return decisions[NewerSlot(k, offset)]; }
  float NewerMargin(int k, int offset) const { return margins[NewerSlot(k, offset)]; }

  unsigned char character = 0;  // code decided for the last symbol, 0 .. 127
  float signalToNoise = 0.0f;   // best smoothed figure over the offsets
  int bestOffset = 0;           // trial offset that `signalToNoise` belongs to
  int carriers = 0;
  float* pipe = nullptr;  // ring of depth + 1 soft-bit vectors
  int depth = 0;
  int pipeLength = 0;        // (depth + 1) x scanLength
  int pipePosition = 0;      // where the next vector goes
  int* rowOffset = nullptr;  // carrier j's row offset x scanLength
  float* work = nullptr;     // the words under test, one per trial offset
  int offsetCount = 0;       // 2 x margin + 1 trial carrier offsets
  int scanLength = 0;        // carriers + 2 x margin soft bits per symbol
  double* snrFirst = nullptr;
  double* snrSecond = nullptr;
  IntegrationWeights snrWeights{0.0f, 0.0f, 0.0f};
  unsigned char* decisions = nullptr;  // ring of decisionRows rows of offsetCount codes
  int decisionRows = 0;                // b / 2
  int decisionsLength = 0;
  int decisionPosition = 0;  // start of the row written next

  // The figure that goes with `character`: the unsmoothed signal-to-noise
  // figure its own offset gave that very decision, kept beside the
  // decisions so that a text gate can judge each character by itself.
  float characterMargin = 0.0f;
  float* margins = nullptr;  // decisionsLength figures, beside `decisions`

 private:
  int NewerSlot(int k, int offset) const {
    int slot = decisionPosition + k * offsetCount;
    if (slot >= decisionsLength) slot -= decisionsLength;
    return slot + offset;
  }
  // Keeps this symbol's figure of `offset` beside its decision.
  void KeepMargin(int offset, double figure);
  // After the rings have advanced: the figure of the reported decision.
  void ReportMargin(int best);
};
