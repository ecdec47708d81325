#pragma once

#include <cstdint>

#include "dsp/sample_buffer.h"
#include "mt63/mt63_session.h"
#include "mt63/mt63_text_gate.h"

// The receive export (DecodeKQDataA in KQ_MT63.h), a thin adapter over the
// module's session: gain, rate conversion, the MT63 receiver and the text
// gate (Mt63TextGate) with its squelch, tail and echo suppression.

// The signal-to-noise ratio is limited to this before the classic squelch
// compares it with its threshold.
constexpr float kSquelchSnrLimit = Mt63TextGate::kSnrLimit;
// The character of the sender's end-of-text flush (see Mt63TextGate).
constexpr unsigned char kFlushCharacter = Mt63TextGate::kFlushCharacter;
constexpr int kFlushRunEndingTail = Mt63TextGate::kFlushRunEndingTail;
// A null input block pushes this many zeros through the receiver.
constexpr int kReleaseBlockLength = Mt63Session::kReleaseBlockLength;
