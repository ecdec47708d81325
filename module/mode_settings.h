#pragma once

class Mt63Receiver;
class Mt63Transmitter;

// The one module-wide record: the eight user settings kept in the profile
// and the run-time state shared by the exports. Initial values are those at
// load, before the profile is read.
struct ModeSettings {
  // User settings (profile section "Setup").
  int bandwidth = 1000;              // Hz: 500, 1000 or 2000
  int interleave = 0;                // 0 short (depth 32), 1 long (depth 64)
  int integrationLength = 32;        // receiver integration length, symbols
  double correctionFactor = 1.0075;  // actual sound-card rate / host sample rate
  float snrThreshold = 9.5f;         // squelch: least signal-to-noise ratio
  float confidenceThreshold = 0.2f;  // squelch: least receiver confidence
  float inputGain = 2.0f;            // factor applied to received samples
  bool filterAfterTransmit = true;   // always replaced when the profile is read
  int detector = 1;                  // 0 one-symbol differential, 1 iterative (profile key "Detector")

  // Run-time fields.
  double sampleRate = 8000.0;  // host rate as last stored by InitKQMode
  int receiveConversionOn = 1;
  int transmitConversionOn = 1;
  bool justTransmitted = true;  // set by EncodeKQDataA, consumed by DecodeKQDataA
  bool flushPending = false;
  int flushCounter = 0;   // flush steps left
  bool flushCompleted = false;  // the interleaver holds nothing but the last flush
  bool tailFlag = false;  // squelch was open on the last block
  int tailCounter = 0;    // characters still to pass after the squelch closed
  int tailFlushRun = 0;   // flush characters in a row seen in the current tail
  bool tailPassedText = false;  // a character other than the flush's passed in this tail
  int echoCounter = 0;    // characters still to hold back after a transmission
  Mt63Receiver* receiver = nullptr;
  Mt63Transmitter* transmitter = nullptr;
};
