#include "dsp/sample_conversion.h"

#include <cstring>

#include "dsp/vector_clones.h"

namespace {

// One sample as the loops below convert it: a NaN fails both clipping
// comparisons and is then replaced by 0.
KQ_INLINE std::int16_t ToPcm16Sample(float sample, double scale) {
  double v = scale * static_cast<double>(sample);
  v = v > 32767.0 ? 32767.0 : v;
  v = v < -32767.0 ? -32767.0 : v;
  v = v == v ? v : 0.0;
  // floor(v + 0.5) by truncating a positive number: v + 32768.5 lies in
  // 1 .. 65535.5 and is exact in double, so this rounds halves up like floor.
  return static_cast<std::int16_t>(static_cast<int>(v + 32768.5) - 32768);
}

// Eight samples at once in compiler vectors, lane by lane the same
// operations (the compiler turns the scalar selections into branches and
// leaves that loop scalar); the rest one by one.
typedef float Float8 __attribute__((vector_size(32)));
typedef double Double8 __attribute__((vector_size(64)));
typedef std::int32_t Int8 __attribute__((vector_size(32)));
typedef std::int16_t Short8 __attribute__((vector_size(16)));

KQ_INLINE int ToPcm16(const float* source, std::int16_t* destination, int count, float scale) {
  const double wide = static_cast<double>(scale);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    Float8 samples;
    std::memcpy(&samples, source + i, sizeof samples);
    Double8 v = wide * __builtin_convertvector(samples, Double8);
    const Double8 high = Double8{} + 32767.0;
    const Double8 low = Double8{} - 32767.0;
    v = v > high ? high : v;
    v = v < low ? low : v;
    v = v == v ? v : Double8{};
    const Int8 truncated = __builtin_convertvector(v + 32768.5, Int8);
    const Short8 out = __builtin_convertvector(truncated - 32768, Short8);
    std::memcpy(destination + i, &out, sizeof out);
  }
  for (; i < count; ++i) destination[i] = ToPcm16Sample(source[i], wide);
  return 0;
}

KQ_INLINE int ToFloats(const std::int16_t* source, float* destination, int count, float scale) {
  for (int i = 0; i < count; ++i) destination[i] = static_cast<float>(source[i]) * scale;
  return 0;
}

KQ_WIDE_VECTOR_VARIANTS(int, FloatsToPcm16Loop,
                        (const float* source, std::int16_t* destination, int count, float scale),
                        ToPcm16(source, destination, count, scale))
KQ_WIDE_VECTOR_VARIANTS(int, Pcm16ToFloatsLoop,
                        (const std::int16_t* source, float* destination, int count, float scale),
                        ToFloats(source, destination, count, scale))

}  // namespace

void FloatsToPcm16Samples(const float* source, std::int16_t* destination, int count, float scale) {
  KQ_DISPATCH_WIDE(FloatsToPcm16Loop)(source, destination, count, scale);
}

void Pcm16SamplesToFloats(const std::int16_t* source, float* destination, int count, float scale) {
  KQ_DISPATCH_WIDE(Pcm16ToFloatsLoop)(source, destination, count, scale);
}
