#pragma once

#include "dsp/sample_buffer.h"

// Characters decoded during one receiver Process call.
struct CharacterBuffer {
  int capacity = 0;
  int length = 0;
  unsigned char* data = nullptr;
};

// Turns received audio at 8000 samples per second into text: quadrature
// splitter, history, synchroniser every 50 low-rate samples and data
// demodulation once per symbol, then the Walsh-Hadamard decoder.
// (Members are completed with the receiver itself.)
class Mt63Receiver {
 public:
  // bandwidth 500, 1000 or 2000 Hz; longInterleave nonzero for depth 64;
  // integrationLength b in symbols. 0, or -1 on failure.
  int Preset(int bandwidth, int longInterleave, int integrationLength);
  // Processes one block; afterwards `output` holds this call's characters.
  int Process(const FloatBuffer& input);
  void Release();
  float SignalToNoise() const;
  float Confidence() const;

  CharacterBuffer output;
  int interleaveDepth = 0;  // 32 or 64
};
