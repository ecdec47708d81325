#pragma once

#include <cstdint>

#include "dsp/sample_buffer.h"

// The receive export (DecodeKQDataA in KQ_MT63.h): gain, rate conversion,
// the MT63 receiver and the squelch with its tail and echo counters.

// The signal-to-noise ratio is limited to this before the squelch compares
// it with its threshold.
constexpr float kSquelchSnrLimit = 99.9f;
// The character of the sender's end-of-text flush. In the squelch tail it is
// never passed, and this many in a row end the tail: the flush sends 48 or
// 96, while four in a row from noise come once in 128^4 characters.
constexpr unsigned char kFlushCharacter = 0;
constexpr int kFlushRunEndingTail = 4;
// A null input block pushes this many zeros through the receiver.
constexpr int kReleaseBlockLength = 8000;

// destination[i] = source[i] x scale as floats, length = count. -1 (the
// buffer left empty) when it cannot grow.
int Pcm16ToFloats(const std::int16_t* source, FloatBuffer& destination, int count, float scale);

// Characters that may still pass after the squelch closes: everything the
// receiver holds between its synchroniser window and its output, for
// interleave depth D and integration length b. The tail ends early at the
// sender's flush.
int SquelchTailLength(int depth, int integrationLength);
