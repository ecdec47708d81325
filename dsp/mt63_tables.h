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
