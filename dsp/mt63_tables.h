#pragma once

// The constant tables of the MT63 mode, shared by transmitter and receiver.
// They are built once, before anything can use them, and never written
// afterwards; stages borrow them and never free them.

constexpr int kSymbolShapeLength = 512;
constexpr int kInterleavePatternLength = 64;
constexpr int kAliasFilter500Length = 128;
constexpr int kAliasFilter1000Length = 64;
constexpr int kAliasFilter2000Length = 64;

// 512-sample symbol window at the modem's low rate.
extern const float* const SymbolShape;
// Row-offset increments of the interleaver at depth 32 and 64.
extern const int* const ShortInterleavePattern;
extern const int* const LongInterleavePattern;
// In-phase and quadrature taps of the analytic band-pass alias filters at
// 8000 samples per second, one pair per bandwidth.
extern const float* const AliasFilter500I;
extern const float* const AliasFilter500Q;
extern const float* const AliasFilter1000I;
extern const float* const AliasFilter1000Q;
extern const float* const AliasFilter2000I;
extern const float* const AliasFilter2000Q;

// What a bandwidth selects for both transmitter and receiver: the FFT bin of
// carrier 0 at the low rate, the alias filter pair, and R, the ratio between
// 8000 samples per second and the low rate.
struct BandwidthGeometry {
  int firstCarrierBin;
  const float* filterI;
  const float* filterQ;
  int filterLength;
  int ratio;
};

// 0 with the geometry of 500, 1000 or 2000 Hz; -1 (nothing written) for any
// other bandwidth.
int FindBandwidthGeometry(int bandwidth, BandwidthGeometry* geometry);
