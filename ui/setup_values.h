#pragma once

// The values the setup dialog shows and hands back, in the dialog's terms,
// and the conversions between the input gain and the gain slider. Shared by
// the Win32 dialog and the terminal form.

// The gain slider runs from 0 (top, most gain) to 8 (bottom, least); the
// default gain stands at 4.
constexpr int kGainSliderFirst = 0;
constexpr int kGainSliderLast = 8;
constexpr int kGainSliderCentre = 4;

struct SetupValues {
  double soundCardRate = 0.0;          // Hz: correction factor × sample rate
  int interleaveChoice = 0;            // 0 short (32), 1 long (64)
  unsigned int integrationLength = 0;  // symbols
  int bandwidthChoice = 0;             // 0 500 Hz, 1 1000 Hz, 2 2000 Hz
  float snrThreshold = 0.0f;
  float confidenceThreshold = 0.0f;
  float gain = 0.0f;  // input gain factor
  bool filterAfterTransmit = false;
  // Not shown: the host rate the sound-card rate is relative to, so that a
  // form can check the correction it gives (0: not known, not checked).
  double sampleRate = 0.0;
};

// The gain each slider position gives: 5 dB a step around the default 2.0
// at the centre, so that the nine positions span exactly the gains a load
// accepts (20 at the top, 0.2 at the bottom).
float GainAtSliderPosition(int position);

// The position shown for a gain: the nearest on the 5 dB scale, limited to
// the slider's ends; a gain that is no number or not positive shows at the
// centre.
int GainSliderPosition(float gain);

// The gain OK takes from the slider standing at `position` when the dialog
// was opened with `shownGain`: that gain itself while the slider stands
// where it was shown (and the gain is one a load keeps), so that OK without
// touching the slider changes nothing; else the position's gain.
float GainFromSlider(int position, float shownGain);
