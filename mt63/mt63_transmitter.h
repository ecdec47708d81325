#pragma once

#include "dsp/sample_buffer.h"

// Generates the MT63 signal, one symbol per step: 64 differentially keyed
// carriers synthesised by inverse FFT at the low rate, overlap-added with the
// symbol shape and combined into real audio at 8000 samples per second.
// (Members are completed with the transmitter itself.)
class Mt63Transmitter {
 public:
  // bandwidth 500, 1000 or 2000 Hz; longInterleave nonzero for depth 64.
  // -1 for another bandwidth (nothing changes) or when memory runs out.
  int Preset(int bandwidth, int longInterleave);
  // One symbol carrying the character `code` (0 .. 255). Result 0.
  int SendChar(int code);
  // One idle symbol: every carrier turns a quarter turn either way. Result 0.
  int SendIdle();
  void Release();

  // After each step: 200 x R samples of audio at 8000 per second, 1.0 = full scale.
  const FloatBuffer& output() const;
  int depth = 0;  // interleave depth, 32 or 64
};
