#pragma once

#include <cstdint>

// The transmit exports (EncodeKQDataA, GetKQTwiddle, HasKQData in KQ_MT63.h)
// and the conversion of modem audio to the host's 16-bit samples.

// Full scale of the host's samples: modem audio of 1.0 maps to 32768.
constexpr float kPcm16Scale = 32768.0f;

// destination[i] = floor(scale x source[i] + 0.5) after clipping to
// -32767 .. 32767 (never -32768); halves round towards plus infinity. A NaN
// sample gives 0.
void FloatsToPcm16(const float* source, std::int16_t* destination, int count, float scale);
