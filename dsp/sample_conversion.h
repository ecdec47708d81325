#pragma once

#include <cstdint>

// The conversions between the host's 16-bit samples and the modem's floats,
// built for each vector level (see vector_dispatch.h), with the same bits on
// every level.

// destination[i] = floor(scale x source[i] + 0.5) with the product in
// double, after clipping to -32767 .. 32767 (never -32768); halves round
// towards plus infinity. A NaN sample gives 0.
void FloatsToPcm16Samples(const float* source, std::int16_t* destination, int count, float scale);

// destination[i] = source[i] x scale, the product in float.
void Pcm16SamplesToFloats(const std::int16_t* source, float* destination, int count, float scale);
