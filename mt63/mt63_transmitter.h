#pragma once

#include "dsp/complex_fft.h"
#include "dsp/overlap_window.h"
#include "dsp/quadrature_combiner.h"
#include "dsp/sample_buffer.h"
#include "mt63/mt63_encoder.h"

// Generates the MT63 signal, one symbol per step: 64 differentially keyed
// carriers synthesised by inverse FFT at the low rate, overlap-added with the
// symbol shape and combined into real audio at 8000 samples per second.
class Mt63Transmitter {
 public:
  Mt63Transmitter() = default;
  ~Mt63Transmitter() { Release(); }
  Mt63Transmitter(const Mt63Transmitter&) = delete;
  Mt63Transmitter& operator=(const Mt63Transmitter&) = delete;

  // bandwidth 500, 1000 or 2000 Hz; longInterleave nonzero for depth 64.
  // -1 for another bandwidth (nothing changes) or when memory runs out (the
  // transmitter is then unconfigured).
  int Preset(int bandwidth, int longInterleave);
  // One symbol carrying the character `code` (0 .. 255). Result 0.
  int SendChar(int code);
  // One idle symbol: every carrier turns a quarter turn either way. Result 0.
  int SendIdle();
  // Starts the interleaver again from random fill, as Preset does.
  void RestartInterleaver() { encoder.RefillPipe(); }
  void Release();

  // After each step: 200 x R samples of audio at 8000 per second, 1.0 = full
  // scale. Empty on an unconfigured transmitter.
  const FloatBuffer& output() const { return combiner.output; }

  int carriers = 0;                     // 64
  int firstCarrierBin = 0;              // FFT bin of carrier 0: 256, 128 or 64
  int windowLength = 0;                 // FFT size and frame length, 512
  const float* symbolWindow = nullptr;  // borrowed SymbolShape
  int filterLength = 0;                 // alias filter taps: 128, 64 or 64
  const float* filterI = nullptr;       // borrowed alias filter pair
  const float* filterQ = nullptr;
  int ratio = 0;                           // R = 8000 / low rate: 8, 4 or 2
  const int* interleavePattern = nullptr;  // borrowed short or long pattern
  float amplitude = 0.0f;                  // each carrier's amplitude in the FFT
  Mt63Encoder encoder;
  int* phase = nullptr;      // 64 carrier phases in units of 2 pi / 512
  int* phaseStep = nullptr;  // per-carrier advance over one symbol, same units
  ComplexBuffer frames;      // even-carrier frame, then odd-carrier frame
  ComplexFft fft;
  OverlapWindow overlapWindow;
  int depth = 0;  // interleave depth, 32 or 64
  QuadratureCombiner combiner;

 private:
  void SynthesiseSymbol();
};
