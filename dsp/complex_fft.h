#pragma once

#include "dsp/complex.h"

// One entry of the FFT's twiddle table: cos and sin of 2*pi*k/N. The modem
// holds every carrier phase as an integer index into this table.
struct Twiddle {
  double cos;
  double sin;
};

// Radix-2, in-place, table-driven forward complex FFT of a fixed power-of-two
// size. Callers scatter their input through `bitReverse`; the output is in
// natural order and unscaled.
class ComplexFft {
 public:
  ComplexFft() = default;
  ~ComplexFft() { Release(); }
  ComplexFft(const ComplexFft&) = delete;
  ComplexFft& operator=(const ComplexFft&) = delete;

  // Builds the tables for `size` points. -1 (and no tables) when the size is
  // not a positive power of two or an allocation fails.
  int Preset(int size);
  // Transforms `size` samples in place; the input is in bit-reversed order.
  void Transform(Complex* data) const;
  void Release();

  int size = 0;
  int* bitReverse = nullptr;   // entry i: i with its log2(size) low bits reversed
  Twiddle* twiddle = nullptr;  // entry k: phase 2*pi*k/size
  // The twiddles of each pass in the order the butterflies use them, as
  // (cos, cos, cos', cos') and (sin, -sin, sin', -sin') for two neighbours;
  // from half-length 4 on, the cosines of four neighbours, then their sines.
  double* passTwiddle = nullptr;
};
