#pragma once

#include "dsp/sample_buffer.h"

// Overlap-add synthesis: windows each frame of `frameLength` samples, adds it
// to the tails of the frames before it and emits `hop` finished samples per
// frame.
class OverlapWindow {
 public:
  OverlapWindow() = default;
  ~OverlapWindow();
  OverlapWindow(const OverlapWindow&) = delete;
  OverlapWindow& operator=(const OverlapWindow&) = delete;

  // window: borrowed, frameLength floats, or null for none. -1 when hop >
  // frameLength or the running sum cannot be allocated.
  int Preset(int frameLength, int hop, const float* window);
  // input.length is a multiple of frameLength; replaces `output` with hop
  // samples per frame.
  int Process(const ComplexBuffer& input);
  // Frees the running sum; `output` keeps its storage until destruction.
  void Release();

  ComplexBuffer output;
  int frameLength = 0;
  Complex* overlap = nullptr;  // running sum of frame tails; first L - H entries carry data
  int hop = 0;
  const float* window = nullptr;
};
