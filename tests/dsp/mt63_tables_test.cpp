/*
 * Checks constant tables through properties they must have: sampled entries, symmetry, sums and
 * spectra. The symbol shape is examined by its lobes and a 512-point DFT, the interleave patterns
 * by their formulas. Both alias filter tests walk one case table; AliasResponse turns a filter
 * pair into a gain at a chosen frequency, and Decibels expresses gain ratios in the units of the
 * limits. The tables are only read, so the tests can run in any order.
 */
#include "dsp/mt63_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace {
constexpr double kPi = 3.14159265358979323846;

// Response of the analytic filter g = I - jQ at `frequency` Hz, 8000 samples/s.
std::complex<double> AliasResponse(const float* filterI, const float* filterQ, int length,
                                   double frequency) {
  // Summed directly, so `frequency` need not fall on a DFT bin and may be negative. The sign of Q
  // picks the side that passes: I + jQ would swap the positive and negative bands.
  std::complex<double> sum = 0.0;
  for (int k = 0; k < length; ++k) {
    sum += std::complex<double>(filterI[k], -filterQ[k]) *
           std::polar(1.0, -2.0 * kPi * frequency * k / 8000.0);
  }
  return sum;
}

double Decibels(double ratio) { return 20.0 * std::log10(ratio); }

struct AliasCase {
  int bandwidth;
  int ratio;
  int length;
  const float* filterI;
  const float* filterQ;
  double sumOfSquares;
  // Read at 0 and length / 2 of filterI, then at length / 2 - 2 and length / 2 - 1 of filterQ.
  double i0, iCentre, qCentreMinus2, qCentreMinus1;  // telling rows
  double lowHalfAmplitude, highHalfAmplitude;        // Hz
};

const AliasCase kAliasCases[] = {
    {500, 8, kAliasFilter500Length, AliasFilter500I, AliasFilter500Q, 1.278450, 0.00006549,
     0.48897105, 0.42868879, 0.26809296, 410, 1090},
    {1000, 4, kAliasFilter1000Length, AliasFilter1000I, AliasFilter1000Q, 0.658549, 0.00003605,
     0.50345886, 0.40003327, 0.32856208, 260, 1670},
    {2000, 2, kAliasFilter2000Length, AliasFilter2000I, AliasFilter2000Q, 0.286194, 0.00007244,
     0.42372963, 0.15254255, 0.33394426, 295, 2680},
};
}  // namespace

TEST(SymbolShape, TellingRowsAndLobes) {
  // {n, value} pairs from the table's definition.
  const struct {
    int n;
    double value;
  } rows[] = {{0, 0.0},           {1, 0.00000665},   {2, 0.00002657},   {16, 0.00160798},
              {33, 0.00414969},   {64, -0.01817486}, {94, -0.04662769}, {128, 0.05628681},
              {192, 0.43652603},  {200, 0.50521022}, {255, 0.99976176}, {256, 0.99998999},
              {418, -0.04662769}, {479, 0.00414969}};
  for (const auto& row : rows) EXPECT_NEAR(SymbolShape[row.n], row.value, 1e-7) << "n " << row.n;
  // Extremes of the lobes and the peak.
  for (int n = 1; n < 60; ++n) EXPECT_LE(SymbolShape[n], SymbolShape[33]) << n;
  for (int n = 47; n < 118; ++n) EXPECT_GE(SymbolShape[n], SymbolShape[94]) << n;
  for (int n = 0; n < 512; ++n) EXPECT_LE(SymbolShape[n], SymbolShape[256]) << n;
  // Sign changes between 46/47 and 117/118, mirrored at 394/395 and 465/466.
  for (int n = 1; n <= 46; ++n) EXPECT_GT(SymbolShape[n], 0.0f) << n;
  for (int n = 47; n <= 117; ++n) EXPECT_LT(SymbolShape[n], 0.0f) << n;
  for (int n = 118; n <= 394; ++n) EXPECT_GT(SymbolShape[n], 0.0f) << n;
  for (int n = 395; n <= 465; ++n) EXPECT_LT(SymbolShape[n], 0.0f) << n;
  for (int n = 466; n <= 511; ++n) EXPECT_GT(SymbolShape[n], 0.0f) << n;
}

TEST(SymbolShape, SymmetricWithTheStatedSumAndNoEnergyBeyondBin11) {
  double sum = 0.0;
  for (int n = 0; n < 512; ++n) sum += SymbolShape[n];
  EXPECT_NEAR(sum, 127.3768, 5e-5);
  // Starts at 1 because entry 0 would pair with 512, one past the end; 256 pairs with itself.
  // Equality is exact, so both halves must hold identical floats.
  for (int n = 1; n < 512; ++n) EXPECT_EQ(SymbolShape[n], SymbolShape[512 - n]) << n;
  // Each entry is the float nearest to a number of 8 decimal places.
  for (int n = 0; n < 512; ++n) {
    EXPECT_EQ(SymbolShape[n], float(std::round(double(SymbolShape[n]) * 1e8) / 1e8)) << n;
  }
  for (int bin = 0; bin < 512; ++bin) {
    std::complex<double> x = 0.0;
    for (int n = 0; n < 512; ++n)
      x += double(SymbolShape[n]) * std::polar(1.0, -2.0 * kPi * bin * n / 512.0);
    // Bins above 256 stand for negative frequencies, so the distance from 0 wraps: bin 501 is 11
    // away and must hold energy, bin 500 is 12 away and must be empty.
    const int distance = std::min(bin, 512 - bin);
    if (distance > 11) {
      // Only the rounding of the entries is left (512 entries of at most 5e-9 each).
      EXPECT_LT(std::abs(x), 3e-6) << "bin " << bin;
    } else {
      EXPECT_GT(std::abs(x), 0.02) << "bin " << bin;
    }
  }
}

TEST(InterleavePatterns, FollowTheirRules) {
  for (int i = 0; i < kInterleavePatternLength; ++i) {
    EXPECT_EQ(ShortInterleavePattern[i], 4 + i % 4) << i;
    EXPECT_EQ(LongInterleavePattern[i], i == 63 ? 0 : i + 1) << i;
  }
}

TEST(AliasFilters, TellingRowsSymmetryAndSumsOfSquares) {
  for (const AliasCase& c : kAliasCases) {
    SCOPED_TRACE(c.bandwidth);
    const int half = c.length / 2;
    EXPECT_NEAR(c.filterI[0], c.i0, 1e-7);
    EXPECT_NEAR(c.filterI[half], c.iCentre, 1e-7);
    EXPECT_NEAR(c.filterQ[half - 2], c.qCentreMinus2, 1e-7);
    EXPECT_NEAR(c.filterQ[half - 1], c.qCentreMinus1, 1e-7);
    // Entry 0 has no partner in the mirror loop below, and the centre is its own partner, where Q
    // = -Q leaves zero as the sole value.
    EXPECT_EQ(c.filterQ[0], 0.0f);
    EXPECT_EQ(c.filterQ[half], 0.0f);
    for (int k = 1; k < c.length; ++k) {
      EXPECT_EQ(c.filterI[k], c.filterI[c.length - k]) << k;
      EXPECT_EQ(c.filterQ[k], -c.filterQ[c.length - k]) << k;
    }
    double sumI = 0.0, sumQ = 0.0;
    for (int k = 0; k < c.length; ++k) {
      sumI += double(c.filterI[k]) * c.filterI[k];
      sumQ += double(c.filterQ[k]) * c.filterQ[k];
    }
    EXPECT_NEAR(sumI, c.sumOfSquares, 1e-6);
    EXPECT_NEAR(sumQ, c.sumOfSquares, 1e-6);
  }
}

TEST(AliasFilters, FlatPassBandSuppressedNegativeBandHalfAmplitudeEdges) {
  for (const AliasCase& c : kAliasCases) {
    SCOPED_TRACE(c.bandwidth);
    // Reference gain for both bands: 8 / sqrt(2) = 5.657 for the 500 Hz pair, 2.828 and 1.414 for
    // the others.
    const double nominal = c.ratio / std::sqrt(2.0);
    double worstRipple = 0.0;
    double weakestSuppression = 1e9;
    for (double f = 500.0; f <= 500.0 + c.bandwidth; f += 1.0) {
      const double pass = std::abs(AliasResponse(c.filterI, c.filterQ, c.length, f));
      // The same frequency negated, where the mirror image would lie. With 85 dB demanded, the 500
      // Hz pair may pass at most about 5.657 / 17800 = 0.00032 there.
      const double stop = std::abs(AliasResponse(c.filterI, c.filterQ, c.length, -f));
      worstRipple = std::max(worstRipple, std::abs(Decibels(pass / nominal)));
      weakestSuppression = std::min(weakestSuppression, Decibels(nominal / stop));
    }
    EXPECT_LE(worstRipple, 0.15);
    EXPECT_GT(weakestSuppression, 85.0);
    const double centre =
        std::abs(AliasResponse(c.filterI, c.filterQ, c.length, 500.0 + c.bandwidth / 2.0));
    EXPECT_NEAR(centre, nominal, nominal * 0.0175);  // 0.15 dB
    // Half amplitude is reached within 15 Hz of the stated edges.
    for (double edge : {c.lowHalfAmplitude, c.highHalfAmplitude}) {
      const double below =
          std::abs(AliasResponse(c.filterI, c.filterQ, c.length, edge - 15.0)) / nominal;
      const double above =
          std::abs(AliasResponse(c.filterI, c.filterQ, c.length, edge + 15.0)) / nominal;
      // A negative product means the gain crosses 0.5 between the two probes, in either direction,
      // so one test serves the rising lower edge and the falling upper one. For edge 410 the
      // probes sit at 395 and 425 Hz.
      EXPECT_TRUE((below - 0.5) * (above - 0.5) < 0.0)
          << "edge " << edge << ": " << below << " " << above;
    }
  }
}
