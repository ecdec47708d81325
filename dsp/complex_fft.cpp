#include "dsp/complex_fft.h"

#include <cmath>

#include "dsp/resize_array.h"

namespace {
// 2*pi as the double the phase tables are built from.
constexpr double kTwoPi = 6.283185307179586;

bool IsPowerOfTwo(int size) { return size > 0 && (size & (size - 1)) == 0; }
}  // namespace

int ComplexFft::Preset(int newSize) {
  if (!IsPowerOfTwo(newSize)) {
    Release();
    return -1;
  }
  size = newSize;
  if (ResizeArray(bitReverse, size) != 0 || ResizeArray(twiddle, size) != 0) {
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
  // Every butterfly is computed in double from the double twiddles and stored
  // back as float; the loop order below does not change any result.
  for (int groups = size / 4, half = 2; groups >= 1; groups /= 2, half *= 2) {
    const int span = 2 * half;
    for (int k = 0; k < half; ++k) {
      const double wCos = twiddle[k * groups].cos;
      const double wSin = twiddle[k * groups].sin;
      for (int start = k; start < size; start += span) {
        Complex& upper = data[start];
        Complex& lower = data[start + half];
        const double pRe = lower.re;
        const double pIm = lower.im;
        const double tRe = pRe * wCos + pIm * wSin;
        const double tIm = pIm * wCos - pRe * wSin;
        const double uRe = upper.re;
        const double uIm = upper.im;
        lower.re = static_cast<float>(uRe - tRe);
        lower.im = static_cast<float>(uIm - tIm);
        upper.re = static_cast<float>(uRe + tRe);
        upper.im = static_cast<float>(uIm + tIm);
      }
    }
  }
}

void ComplexFft::Release() {
  FreeArray(bitReverse);
  FreeArray(twiddle);
  size = 0;
}
