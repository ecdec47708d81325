#include "dsp/sample_conversion.h"

#include "dsp/vector_clones.h"

namespace {

// Branch-free, so that it vectorises: a NaN fails both clipping comparisons
// and is then replaced by 0.
KQ_INLINE int ToPcm16(const float* source, std::int16_t* destination, int count, float scale) {
  const double wide = static_cast<double>(scale);
  for (int i = 0; i < count; ++i) {
    double v = wide * static_cast<double>(source[i]);
    v = v > 32767.0 ? 32767.0 : v;
    v = v < -32767.0 ? -32767.0 : v;
    v = v == v ? v : 0.0;
    // floor(v + 0.5) by truncating a positive number: v + 32768.5 lies in
    // 1 .. 65535.5 and is exact in double, so this rounds halves up like floor.
    destination[i] = static_cast<std::int16_t>(static_cast<int>(v + 32768.5) - 32768);
  }
  return 0;
}

KQ_INLINE int ToFloats(const std::int16_t* source, float* destination, int count, float scale) {
  for (int i = 0; i < count; ++i) destination[i] = static_cast<float>(source[i]) * scale;
  return 0;
}

KQ_VECTOR_VARIANTS(int, FloatsToPcm16Loop,
                   (const float* source, std::int16_t* destination, int count, float scale),
                   ToPcm16(source, destination, count, scale))
KQ_VECTOR_VARIANTS(int, Pcm16ToFloatsLoop,
                   (const std::int16_t* source, float* destination, int count, float scale),
                   ToFloats(source, destination, count, scale))
KQ_AVX512_VARIANT(int, FloatsToPcm16Loop,
                  (const float* source, std::int16_t* destination, int count, float scale),
                  ToPcm16(source, destination, count, scale))
KQ_AVX512_VARIANT(int, Pcm16ToFloatsLoop,
                  (const std::int16_t* source, float* destination, int count, float scale),
                  ToFloats(source, destination, count, scale))

}  // namespace

void FloatsToPcm16Samples(const float* source, std::int16_t* destination, int count, float scale) {
  KQ_DISPATCH_WIDE(FloatsToPcm16Loop)(source, destination, count, scale);
}

void Pcm16SamplesToFloats(const std::int16_t* source, float* destination, int count, float scale) {
  KQ_DISPATCH_WIDE(Pcm16ToFloatsLoop)(source, destination, count, scale);
}
