#include "dsp/complex_fft.h"

#include <cmath>
#include <cstring>

#include "dsp/resize_array.h"
#include "dsp/vector_clones.h"

namespace {
// 2*pi as the double the phase tables are built from.
constexpr double kTwoPi = 6.283185307179586;

bool IsPowerOfTwo(int size) { return size > 0 && (size & (size - 1)) == 0; }

// Compiler vectors, no platform header: two Complex as floats, and as doubles
// for the butterfly arithmetic.
typedef float Float4 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));

// Two neighbouring butterflies: lower = u - p conj(W), upper = u + p conj(W).
// With wCos = (c, c) and wSin = (s, -s) per butterfly, t = (p.re c + p.im s,
// p.im c - p.re s): each lane two double products and one double sum, exactly
// the scalar formula, then rounded to float.
KQ_VECTOR_CLONES
void Passes(Complex* data, int points, const double* passTwiddle) {
  const double* w = passTwiddle;
  for (int half = 2; half < points; half *= 2) {
    const int span = 2 * half;
    for (int base = 0; base < points; base += span) {
      Complex* upper = data + base;
      Complex* lower = upper + half;
      for (int k = 0; k < half; k += 2) {
        Double4 wCos, wSin;
        std::memcpy(&wCos, w + 4 * k, sizeof wCos);
        std::memcpy(&wSin, w + 4 * k + 4, sizeof wSin);
        const Double4 p = {lower[k].re, lower[k].im, lower[k + 1].re, lower[k + 1].im};
        const Double4 u = {upper[k].re, upper[k].im, upper[k + 1].re, upper[k + 1].im};
        const Double4 swapped = __builtin_shufflevector(p, p, 1, 0, 3, 2);
        const Double4 t = p * wCos + swapped * wSin;
        const Float4 lowerOut = __builtin_convertvector(u - t, Float4);
        const Float4 upperOut = __builtin_convertvector(u + t, Float4);
        std::memcpy(lower + k, &lowerOut, sizeof lowerOut);
        std::memcpy(upper + k, &upperOut, sizeof upperOut);
      }
    }
    w += 4 * half;
  }
}
}  // namespace

int ComplexFft::Preset(int newSize) {
  if (!IsPowerOfTwo(newSize)) {
    Release();
    return -1;
  }
  size = newSize;
  // Passes of half-length 2 .. size/2 use size - 2 twiddles, 4 doubles each.
  const int passEntries = size > 2 ? 4 * (size - 2) : 1;
  if (ResizeArray(bitReverse, size) != 0 || ResizeArray(twiddle, size) != 0 ||
      ResizeArray(passTwiddle, passEntries) != 0) {
    Release();
    return -1;
  }
  for (int k = 0; k < size; ++k) {
    // Multiply first, divide second, so entry k is the same double everywhere.
    const double angle = k * kTwoPi / size;
    twiddle[k].cos = std::cos(angle);
    twiddle[k].sin = std::sin(angle);
  }
  for (int i = 0; i < size; ++i) {
    int reversed = 0;
    for (int m = size / 2, b = 1; m != 0; m /= 2, b *= 2) {
      if ((i & m) != 0) reversed |= b;
    }
    bitReverse[i] = reversed;
  }
  // A pass of half-length h has size / (2h) groups and uses twiddle[k * groups].
  double* w = passTwiddle;
  for (int half = 2; half < size; half *= 2) {
    const int groups = size / (2 * half);
    for (int k = 0; k < half; k += 2) {
      const Twiddle& a = twiddle[k * groups];
      const Twiddle& b = twiddle[(k + 1) * groups];
      const double entries[8] = {a.cos, a.cos, b.cos, b.cos, a.sin, -a.sin, b.sin, -b.sin};
      std::memcpy(w + 4 * k, entries, sizeof entries);
    }
    w += 4 * half;
  }
  return 0;
}

void ComplexFft::Transform(Complex* data) const {
  if (twiddle == nullptr || size < 2) return;
  // Span 1 needs no twiddles: plain sums and differences.
  for (int k = 0; k < size; k += 2) {
    const Complex a = data[k];
    const Complex b = data[k + 1];
    data[k] = Complex{a.re + b.re, a.im + b.im};
    data[k + 1] = Complex{a.re - b.re, a.im - b.im};
  }
  Passes(data, size, passTwiddle);
}

void ComplexFft::Release() {
  FreeArray(bitReverse);
  FreeArray(twiddle);
  FreeArray(passTwiddle);
  size = 0;
}
