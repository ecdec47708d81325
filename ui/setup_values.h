#pragma once

// The values the setup dialog shows and hands back, in the dialog's terms,
// and the conversions between the input gain and the gain slider. Shared by
// the Win32 dialog and the terminal form.

// The gain slider runs from 0 (top) to 8 (bottom); 4 is unity gain.
constexpr int kGainSliderFirst = 0;
constexpr int kGainSliderLast = 8;
constexpr int kGainSliderUnity = 4;

struct SetupValues {
  double soundCardRate = 0.0;          // Hz: correction factor × sample rate
  int interleaveChoice = 0;            // 0 short (32), 1 long (64)
  unsigned int integrationLength = 0;  // symbols
  int bandwidthChoice = 0;             // 0 500 Hz, 1 1000 Hz, 2 2000 Hz
  float snrThreshold = 0.0f;
  float confidenceThreshold = 0.0f;
  float gain = 0.0f;  // input gain factor
  bool filterAfterTransmit = false;
};

// The slider position shown for a gain: 4 + trunc(g / 6) above 1, 4 for
// exactly 1, 4 + trunc(6g) below, limited to the slider's ends as the slider
// itself limits it. A NaN gain shows at 4.
int GainSliderPosition(float gain);

// The gain a slider position gives: 6 per step below the centre, 1 at the
// centre, and a sixth per step above it, negative.
float GainFromSliderPosition(int position);
