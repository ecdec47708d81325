/*
 * Computes the modem's constant tables from short lists of coefficients during static
 * initialisation and exposes them through read-only pointers. One namespace-scope object runs the
 * builders in its constructor, and they write the file-local arrays behind those pointers.
 * FindBandwidthGeometry then pairs a supported bandwidth with its filter taps, first carrier bin
 * and rate ratio, handing out borrowed pointers rather than copies.
 */
#include "dsp/mt63_tables.h"

#include <cmath>

namespace {
constexpr double kPi = 3.141592653589793;

// Coefficients of the 12-term cosine series of the symbol shape.
constexpr double kSymbolShapeTerms[12] = {
    0.2487827486, 0.4164343883,  0.2107989794,  0.0459663119,  0.0344826591, 0.0436773665,
    0.0109545823, -0.0045811498, -0.0051245038, -0.0010946946, 0.0001005342, -0.0004072225,
};

// An alias filter given by frequency samples: bins with weight 1, and the
// transition weights just below and just above them.
struct AliasFilterDesign {
  // Both the tap count and the number of frequency bins; it must match the output arrays and not
  // exceed the 128 weights in BuildAliasFilter.
  int length;
  int ratio;
  // Must be at least 3, or the lower transition would index below bin 0.
  int firstFullBin;
  int lastFullBin;
  double lowerTransition[3];  // bins firstFullBin - 3 .. firstFullBin - 1
  double upperTransition[3];  // bins lastFullBin + 1 .. lastFullBin + 3
};

// At 8000 samples per second 128 bins lie 62.5 Hz apart, so full bins 8 to 16 span 500 to 1000 Hz.
constexpr AliasFilterDesign kAliasFilter500 = {
    128, 8, 8, 16, {0.029777, 0.267834, 0.737592}, {0.734754, 0.264983, 0.029212}};
constexpr AliasFilterDesign kAliasFilter1000 = {
    64, 4, 4, 12, {0.097087, 0.465053, 0.876915}, {0.698617, 0.231342, 0.022961}};
constexpr AliasFilterDesign kAliasFilter2000 = {
    64, 2, 4, 20, {0.055383, 0.340399, 0.785681}, {0.719343, 0.249147, 0.025862}};

// The tables hold their values rounded to 8 decimal places.
float RoundTo8Places(double value) { return static_cast<float>(std::round(value * 1e8) / 1e8); }

float symbolShape[kSymbolShapeLength];
int shortInterleavePattern[kInterleavePatternLength];
int longInterleavePattern[kInterleavePatternLength];
float aliasFilter500I[kAliasFilter500Length];
float aliasFilter500Q[kAliasFilter500Length];
float aliasFilter1000I[kAliasFilter1000Length];
float aliasFilter1000Q[kAliasFilter1000Length];
float aliasFilter2000I[kAliasFilter2000Length];
float aliasFilter2000Q[kAliasFilter2000Length];

void BuildSymbolShape() {
  for (int n = 0; n < kSymbolShapeLength; ++n) {
    double sum = 0.0;
    for (int m = 0; m < 12; ++m) {
      // Every cosine is 1 at n = 256, so the window is centred there, with a value of about
      // 0.99999, and entries n and 512 - n match.
      sum += kSymbolShapeTerms[m] * std::cos(2.0 * kPi * m * (n - 256) / 512.0);
    }
    symbolShape[n] = RoundTo8Places(sum);
  }
}

void BuildInterleavePatterns() {
  for (int i = 0; i < kInterleavePatternLength; ++i) {
    shortInterleavePattern[i] = 4 + i % 4;
    // Gives 1, 2, ... 63, then wraps to 0 in the last entry.
    longInterleavePattern[i] = (i + 1) % kInterleavePatternLength;
  }
}

// g[k] = (R / sqrt 2) / L * sum of W_m e^{+j 2 pi m (k - L/2) / L}; I = Re g, Q = -Im g.
void BuildAliasFilter(const AliasFilterDesign& design, float* filterI, float* filterQ) {
  const int length = design.length;
  double weights[128] = {};
  for (int m = design.firstFullBin; m <= design.lastFullBin; ++m) weights[m] = 1.0;
  for (int t = 0; t < 3; ++t) {
    // For the 500 Hz design this fills bins 5 to 7, and the next line bins 17 to 19.
    weights[design.firstFullBin - 3 + t] = design.lowerTransition[t];
    weights[design.lastFullBin + 1 + t] = design.upperTransition[t];
  }
  const double gain = design.ratio / std::sqrt(2.0) / length;
  for (int k = 0; k < length; ++k) {
    double re = 0.0;
    double im = 0.0;
    for (int m = 0; m < length; ++m) {
      if (weights[m] == 0.0) continue;
      // Measuring k from the middle tap puts zero phase at k = length / 2, where the Q tap
      // vanishes. The designs weight only bins below length / 2, which makes the response
      // one-sided.
      const double angle = 2.0 * kPi * m * (k - length / 2) / length;
      re += weights[m] * std::cos(angle);
      im += weights[m] * std::sin(angle);
    }
    filterI[k] = RoundTo8Places(gain * re);
    filterQ[k] = RoundTo8Places(-gain * im);
  }
}

// Fills every table before main() and before any stage can borrow one.
struct TableBuilder {
  TableBuilder() {
    BuildSymbolShape();
    BuildInterleavePatterns();
    BuildAliasFilter(kAliasFilter500, aliasFilter500I, aliasFilter500Q);
    BuildAliasFilter(kAliasFilter1000, aliasFilter1000I, aliasFilter1000Q);
    BuildAliasFilter(kAliasFilter2000, aliasFilter2000I, aliasFilter2000Q);
  }
};
// Exists only for its constructor's side effects; removing it would leave the tables all zero.
const TableBuilder tableBuilder;
}  // namespace

// The extern declarations in the header give these const pointers external linkage; without them
// they would be local to this file.
const float* const SymbolShape = symbolShape;
const int* const ShortInterleavePattern = shortInterleavePattern;
const int* const LongInterleavePattern = longInterleavePattern;
const float* const AliasFilter500I = aliasFilter500I;
const float* const AliasFilter500Q = aliasFilter500Q;
const float* const AliasFilter1000I = aliasFilter1000I;
const float* const AliasFilter1000Q = aliasFilter1000Q;
const float* const AliasFilter2000I = aliasFilter2000I;
const float* const AliasFilter2000Q = aliasFilter2000Q;

// The geometry pointer must be valid for a supported bandwidth, since it is written unchecked.
int FindBandwidthGeometry(int bandwidth, BandwidthGeometry* geometry) {
  switch (bandwidth) {
    case 500:
      *geometry = {256, AliasFilter500I, AliasFilter500Q, kAliasFilter500Length, 8};
      return 0;
    case 1000:
      *geometry = {128, AliasFilter1000I, AliasFilter1000Q, kAliasFilter1000Length, 4};
      return 0;
    case 2000:
      *geometry = {64, AliasFilter2000I, AliasFilter2000Q, kAliasFilter2000Length, 2};
      return 0;
    default:
      return -1;
  }
}
