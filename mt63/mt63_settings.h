#pragma once

// The user's settings of the modem: the eight kept in the profile section
// "Setup", the choice of text gate and the choice of chip detector. Initial values are those at
// load, before the profile is read.
struct Mt63Settings {
  int bandwidth = 1000;              // Hz: 500, 1000 or 2000
  int interleave = 0;                // 0 short (depth 32), 1 long (depth 64)
  int integrationLength = 32;        // receiver integration length, symbols
  double correctionFactor = 1.0075;  // actual sound-card rate / host sample rate
  // The receiver's sensitivity: the least signal-to-noise figure and the
  // least confidence. The classic gate compares the receiver's figures with
  // them; the clean gate takes the defaults as its designed operating point,
  // higher values asking for a stronger signal and lower ones accepting a
  // weaker one (and more junk).
  float snrThreshold = 9.5f;
  float confidenceThreshold = 0.2f;
  float inputGain = 2.0f;           // factor applied to received samples
  bool filterAfterTransmit = true;  // always replaced when the profile is read
  int squelch = 1;                  // text gate: 0 classic, 1 clean, 2 off (Mt63TextGate::Mode)
  int detector = 1;                 // chip detector: 0 one-symbol differences, 1 iterative
};
