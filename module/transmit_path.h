#pragma once

#include <cstdint>

#include "mt63/mt63_session.h"

// The transmit exports (EncodeKQDataA, GetKQTwiddle, HasKQData in KQ_MT63.h),
// thin adapters over the module's session. FloatsToPcm16, the conversion of
// modem audio to the host's 16-bit samples, is the session's.

// Full scale of the host's samples: modem audio of 1.0 maps to 32768.
constexpr float kPcm16Scale = Mt63Session::kPcm16Scale;
