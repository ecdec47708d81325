#include "dsp/complex_fft.h"

#include <cmath>
#include <cstring>

#include "dsp/resize_array.h"
#include "dsp/vector_clones.h"

#if KQ_VECTOR_TARGETS
#include <immintrin.h>
#endif

namespace {
// 2*pi as the double the phase tables are built from.
constexpr double kTwoPi = 6.283185307179586;

bool IsPowerOfTwo(int size) { return size > 0 && (size & (size - 1)) == 0; }

// Compiler vectors: two Complex as floats, and as doubles for the butterfly
// arithmetic.
typedef float Float4 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));

// Two neighbouring butterflies: lower = u - p conj(W), upper = u + p conj(W).
// With wCos = (c, c) and wSin = (s, -s) per butterfly, t = (p.re c + p.im s,
// p.im c - p.re s): each lane two double products and one double sum, exactly
// the scalar formula, then rounded to float.
KQ_INLINE void Butterflies(Complex* upper, Complex* lower, const Double4& wCos,
                           const Double4& wSin) {
  const Double4 p = {lower[0].re, lower[0].im, lower[1].re, lower[1].im};
  const Double4 u = {upper[0].re, upper[0].im, upper[1].re, upper[1].im};
  // swapped * wSin is -swap(p * wSin), product for product (wSin is its own
  // negated swap), so t is formed with one shuffle of doubles instead of a
  // second widening of the floats.
  const Double4 sines = p * wSin;
  const Double4 t = p * wCos - __builtin_shufflevector(sines, sines, 1, 0, 3, 2);
  const Float4 lowerOut = __builtin_convertvector(u - t, Float4);
  const Float4 upperOut = __builtin_convertvector(u + t, Float4);
  std::memcpy(lower, &lowerOut, sizeof lowerOut);
  std::memcpy(upper, &upperOut, sizeof upperOut);
}

// The twiddles of butterflies k and k + 1 (k even) from a pass's table: half-length 2
// holds its pair's cosines then sines, longer passes each four butterflies' cosines then
// their sines, as the four-at-a-time loops load them.
KQ_INLINE void PairTwiddles(const double* w, int half, int k, Double4& wCos, Double4& wSin) {
  const double* entry = w + 4 * (k & ~3) + 2 * (k & 3);
  std::memcpy(&wCos, entry, sizeof wCos);
  std::memcpy(&wSin, entry + (half == 2 ? 4 : 8), sizeof wSin);
}

// Butterflies of one pass are independent, so short groups are run twiddle
// by twiddle over all groups (the twiddles stay in registers and the inner
// loop is long), long groups group by group.
KQ_INLINE void PassesFrom(Complex* data, int points, const double* w, int firstHalf) {
  for (int half = firstHalf; half < points; half *= 2) {
    const int span = 2 * half;
    if (half <= 16) {
      for (int k = 0; k < half; k += 2) {
        Double4 wCos, wSin;
        PairTwiddles(w, half, k, wCos, wSin);
        for (int base = 0; base < points; base += span) {
          Butterflies(data + base + k, data + base + half + k, wCos, wSin);
        }
      }
    } else {
      for (int base = 0; base < points; base += span) {
        for (int k = 0; k < half; k += 2) {
          Double4 wCos, wSin;
          PairTwiddles(w, half, k, wCos, wSin);
          Butterflies(data + base + k, data + base + half + k, wCos, wSin);
        }
      }
    }
    w += 4 * half;
  }
}

// The span-1 pass and the half-length-2 pass together, two groups of four
// at a time. Butterfly 0 of a group has the twiddle (1, 0): its products and
// sums are exact in float, and a float sum of two floats is the rounded
// double sum, so it is done in float, with the table's own 1 and 0. Only
// butterfly 1 needs doubles, and for two groups that is one widening and
// one rounding per output vector instead of two.
KQ_INLINE void FirstPasses(Complex* data, int points, const double* w) {
  const Float4 one = {1.0f, 1.0f, 1.0f, 1.0f};
  const float zeroSin = static_cast<float>(w[4]);
  const float zeroSinNegated = static_cast<float>(w[5]);
  const Float4 floatSin = {zeroSin, zeroSinNegated, zeroSin, zeroSinNegated};
  const Double4 wCos = {w[2], w[3], w[2], w[3]};
  const Double4 wSin = {w[6], w[7], w[6], w[7]};
  for (int base = 0; base < points; base += 8) {
    Float4 a0, b0, a1, b1;  // (x0, x1) and (x2, x3) of both groups
    std::memcpy(&a0, data + base, sizeof a0);
    std::memcpy(&b0, data + base + 2, sizeof b0);
    std::memcpy(&a1, data + base + 4, sizeof a1);
    std::memcpy(&b1, data + base + 6, sizeof b1);
    // Span 1: (y0, y2) = (x0, x2) + (x1, x3) and (y1, y3) = (x0, x2) - (x1, x3).
    const Float4 even0 = __builtin_shufflevector(a0, b0, 0, 1, 4, 5);
    const Float4 odd0 = __builtin_shufflevector(a0, b0, 2, 3, 6, 7);
    const Float4 even1 = __builtin_shufflevector(a1, b1, 0, 1, 4, 5);
    const Float4 odd1 = __builtin_shufflevector(a1, b1, 2, 3, 6, 7);
    const Float4 sum0 = even0 + odd0, sum1 = even1 + odd1;
    const Float4 difference0 = even0 - odd0, difference1 = even1 - odd1;
    // Butterfly 0 of both groups: u = y0, p = y2.
    const Float4 u0 = __builtin_shufflevector(sum0, sum1, 0, 1, 4, 5);
    const Float4 p0 = __builtin_shufflevector(sum0, sum1, 2, 3, 6, 7);
    const Float4 sines0 = p0 * floatSin;
    const Float4 t0 = p0 * one - __builtin_shufflevector(sines0, sines0, 1, 0, 3, 2);
    const Float4 upper0 = u0 + t0, lower0 = u0 - t0;
    // Butterfly 1 of both groups: u = y1, p = y3, in double.
    const Float4 u1f = __builtin_shufflevector(difference0, difference1, 0, 1, 4, 5);
    const Float4 p1f = __builtin_shufflevector(difference0, difference1, 2, 3, 6, 7);
    const Double4 u1 = __builtin_convertvector(u1f, Double4);
    const Double4 p1 = __builtin_convertvector(p1f, Double4);
    const Double4 sines1 = p1 * wSin;
    const Double4 t1 = p1 * wCos - __builtin_shufflevector(sines1, sines1, 1, 0, 3, 2);
    const Float4 upper1 = __builtin_convertvector(u1 + t1, Float4);
    const Float4 lower1 = __builtin_convertvector(u1 - t1, Float4);
    // Back in place: x0 = upper0, x1 = upper1, x2 = lower0, x3 = lower1.
    const Float4 outA0 = __builtin_shufflevector(upper0, upper1, 0, 1, 4, 5);
    const Float4 outB0 = __builtin_shufflevector(lower0, lower1, 0, 1, 4, 5);
    const Float4 outA1 = __builtin_shufflevector(upper0, upper1, 2, 3, 6, 7);
    const Float4 outB1 = __builtin_shufflevector(lower0, lower1, 2, 3, 6, 7);
    std::memcpy(data + base, &outA0, sizeof outA0);
    std::memcpy(data + base + 2, &outB0, sizeof outB0);
    std::memcpy(data + base + 4, &outA1, sizeof outA1);
    std::memcpy(data + base + 6, &outB1, sizeof outB1);
  }
}

// The fused first passes need two groups of four and the twiddle (1, 0).
KQ_INLINE bool FusesFirstPasses(int points, const double* passTwiddle) {
  return points >= 8 && passTwiddle[0] == 1.0 && passTwiddle[1] == 1.0 && passTwiddle[4] == 0.0 &&
         passTwiddle[5] == 0.0;
}

// All passes from span 1 on.
KQ_INLINE void AllPasses(Complex* data, int points, const double* passTwiddle) {
  if (FusesFirstPasses(points, passTwiddle)) {
    FirstPasses(data, points, passTwiddle);
    PassesFrom(data, points, passTwiddle + 8, 4);
    return;
  }
  // Span 1 needs no twiddles: plain sums and differences.
  for (int k = 0; k < points; k += 2) {
    const Complex a = data[k];
    const Complex b = data[k + 1];
    data[k] = Complex{a.re + b.re, a.im + b.im};
    data[k + 1] = Complex{a.re - b.re, a.im - b.im};
  }
  PassesFrom(data, points, passTwiddle, 2);
}

// A void result through the variants' return.
KQ_INLINE int TransformPasses(Complex* data, int points, const double* passTwiddle) {
  AllPasses(data, points, passTwiddle);
  return 0;
}

KQ_VECTOR_VARIANTS(int, Passes, (Complex * data, int points, const double* passTwiddle),
                   TransformPasses(data, points, passTwiddle))

#if KQ_VECTOR_TARGETS
// Four butterflies at once in 512-bit vectors: the same products, sums and
// roundings as Butterflies, lane for lane.
typedef float Float8 __attribute__((vector_size(32)));
typedef double Double8 __attribute__((vector_size(64)));

// GCC 12 widens eight floats as two halves of four, with a split and a join
// around them; the conversions are what the passes wait on, so the one
// instruction is asked for by name.
KQ_AVX512_TARGET KQ_INLINE Double8 Widen(const Float8& x) {
  // Zero-masked with every lane kept: the plain form's undefined source upsets GCC's warnings.
  return reinterpret_cast<Double8>(_mm512_maskz_cvtps_pd(0xff, reinterpret_cast<__m256>(x)));
}

KQ_AVX512_TARGET KQ_INLINE void FourButterflies(Complex* upper, Complex* lower, const Double8& wCos,
                                                const Double8& wSin) {
  Float8 lowerIn, upperIn;
  std::memcpy(&lowerIn, lower, sizeof lowerIn);
  std::memcpy(&upperIn, upper, sizeof upperIn);
  const Double8 p = Widen(lowerIn);
  const Double8 u = Widen(upperIn);
  const Double8 sines = p * wSin;
  const Double8 t = p * wCos - __builtin_shufflevector(sines, sines, 1, 0, 3, 2, 5, 4, 7, 6);
  const Float8 lowerOut = __builtin_convertvector(u - t, Float8);
  const Float8 upperOut = __builtin_convertvector(u + t, Float8);
  std::memcpy(lower, &lowerOut, sizeof lowerOut);
  std::memcpy(upper, &upperOut, sizeof upperOut);
}

// The twiddles of butterflies k .. k + 3 (k a multiple of 4, half-length 4 or more).
KQ_AVX512_TARGET KQ_INLINE void FourTwiddles(const double* w, int k, Double8& wCos, Double8& wSin) {
  std::memcpy(&wCos, w + 4 * k, sizeof wCos);
  std::memcpy(&wSin, w + 4 * k + 8, sizeof wSin);
}

// PassesFrom four butterflies at a time, from half-length 4 on.
KQ_AVX512_TARGET KQ_INLINE void WidePassesFrom(Complex* data, int points, const double* w,
                                               int firstHalf) {
  for (int half = firstHalf; half < points; half *= 2) {
    const int span = 2 * half;
    if (half <= 16) {
      for (int k = 0; k < half; k += 4) {
        Double8 wCos, wSin;
        FourTwiddles(w, k, wCos, wSin);
        for (int base = 0; base < points; base += span) {
          FourButterflies(data + base + k, data + base + half + k, wCos, wSin);
        }
      }
    } else {
      for (int base = 0; base < points; base += span) {
        for (int k = 0; k < half; k += 4) {
          Double8 wCos, wSin;
          FourTwiddles(w, k, wCos, wSin);
          FourButterflies(data + base + k, data + base + half + k, wCos, wSin);
        }
      }
    }
    w += 4 * half;
  }
}

typedef float Float16 __attribute__((vector_size(64)));

// FirstPasses on four groups of four at a time, in whole 512-bit registers:
// the same operations lane for lane, with a quarter of the shuffles, and
// butterfly 1's conversions eight floats at a time.
KQ_AVX512_TARGET KQ_INLINE void WideFirstPasses(Complex* data, int points, const double* w) {
  const float zeroSin = static_cast<float>(w[4]);
  const float zeroSinNegated = static_cast<float>(w[5]);
  const Float8 floatSin = {zeroSin, zeroSinNegated, zeroSin, zeroSinNegated,
                           zeroSin, zeroSinNegated, zeroSin, zeroSinNegated};
  const Double8 wCos = {w[2], w[3], w[2], w[3], w[2], w[3], w[2], w[3]};
  const Double8 wSin = {w[6], w[7], w[6], w[7], w[6], w[7], w[6], w[7]};
  for (int base = 0; base < points; base += 16) {
    Float16 a, b;  // groups 0 and 1, groups 2 and 3
    std::memcpy(&a, data + base, sizeof a);
    std::memcpy(&b, data + base + 8, sizeof b);
    // Span 1 on (x0 of the four groups, x2 of the four) and (x1 ..., x3 ...):
    // sums (y0 ..., y2 ...) and differences (y1 ..., y3 ...).
    const Float16 even =
        __builtin_shufflevector(a, b, 0, 1, 8, 9, 16, 17, 24, 25, 4, 5, 12, 13, 20, 21, 28, 29);
    const Float16 odd =
        __builtin_shufflevector(a, b, 2, 3, 10, 11, 18, 19, 26, 27, 6, 7, 14, 15, 22, 23, 30, 31);
    const Float16 sum = even + odd, difference = even - odd;
    // Butterfly 0: u = y0, p = y2, in float; p * 1 is p, so that product is left out.
    const Float8 u0 = __builtin_shufflevector(sum, sum, 0, 1, 2, 3, 4, 5, 6, 7);
    const Float8 p0 = __builtin_shufflevector(sum, sum, 8, 9, 10, 11, 12, 13, 14, 15);
    const Float8 sines0 = p0 * floatSin;
    const Float8 t0 = p0 - __builtin_shufflevector(sines0, sines0, 1, 0, 3, 2, 5, 4, 7, 6);
    const Float8 upper0 = u0 + t0, lower0 = u0 - t0;
    // Butterfly 1: u = y1, p = y3, in double.
    const Double8 u1 =
        Widen(__builtin_shufflevector(difference, difference, 0, 1, 2, 3, 4, 5, 6, 7));
    const Double8 p1 =
        Widen(__builtin_shufflevector(difference, difference, 8, 9, 10, 11, 12, 13, 14, 15));
    const Double8 sines1 = p1 * wSin;
    const Double8 t1 = p1 * wCos - __builtin_shufflevector(sines1, sines1, 1, 0, 3, 2, 5, 4, 7, 6);
    const Float8 upper1 = __builtin_convertvector(u1 + t1, Float8);
    const Float8 lower1 = __builtin_convertvector(u1 - t1, Float8);
    // Back in place, group by group: x0 = upper0, x1 = upper1, x2 = lower0, x3 = lower1.
    const Float16 zeroTwo = __builtin_shufflevector(upper0, lower0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                                    10, 11, 12, 13, 14, 15);
    const Float16 oneThree = __builtin_shufflevector(upper1, lower1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                                     10, 11, 12, 13, 14, 15);
    const Float16 outA = __builtin_shufflevector(zeroTwo, oneThree, 0, 1, 16, 17, 8, 9, 24, 25, 2,
                                                 3, 18, 19, 10, 11, 26, 27);
    const Float16 outB = __builtin_shufflevector(zeroTwo, oneThree, 4, 5, 20, 21, 12, 13, 28, 29, 6,
                                                 7, 22, 23, 14, 15, 30, 31);
    std::memcpy(data + base, &outA, sizeof outA);
    std::memcpy(data + base + 8, &outB, sizeof outB);
  }
}

KQ_AVX512_TARGET void PassesAvx512(Complex* data, int points, const double* passTwiddle) {
  if (points >= 16 && FusesFirstPasses(points, passTwiddle)) {
    WideFirstPasses(data, points, passTwiddle);
    WidePassesFrom(data, points, passTwiddle + 8, 4);
  } else if (FusesFirstPasses(points, passTwiddle)) {
    FirstPasses(data, points, passTwiddle);
    WidePassesFrom(data, points, passTwiddle + 8, 4);
  } else {
    AllPasses(data, points, passTwiddle);
  }
}
#endif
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
    const int block = half == 2 ? 2 : 4;  // butterflies whose cosines, then sines, lie together
    for (int k = 0; k < half; k += block) {
      for (int j = 0; j < block; ++j) {
        const Twiddle& a = twiddle[(k + j) * groups];
        w[4 * k + 2 * j] = a.cos;
        w[4 * k + 2 * j + 1] = a.cos;
        w[4 * k + 2 * block + 2 * j] = a.sin;
        w[4 * k + 2 * block + 2 * j + 1] = -a.sin;
      }
    }
    w += 4 * half;
  }
  return 0;
}

void ComplexFft::Transform(Complex* data) const {
  if (twiddle == nullptr || size < 2) return;
#if KQ_VECTOR_TARGETS
  if (ActiveVectorLevel() >= VectorLevel::kAvx512) {
    PassesAvx512(data, size, passTwiddle);
    return;
  }
#endif
  KQ_DISPATCH(Passes)(data, size, passTwiddle);
}

void ComplexFft::Release() {
  FreeArray(bitReverse);
  FreeArray(twiddle);
  FreeArray(passTwiddle);
  size = 0;
}
