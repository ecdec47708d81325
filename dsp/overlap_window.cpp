/*
 * Builds a continuous complex stream from overlapping frames. Preset sets the geometry and clears
 * the running sum; Process adds each frame to it, appends the finished samples to `output` and
 * shifts the rest down. The sum persists between calls, so a stream can be split at frame
 * boundaries.
 */
#include "dsp/overlap_window.h"

#include <algorithm>

#include "dsp/resize_array.h"

OverlapWindow::~OverlapWindow() {
  Release();
  output.Release();
}

int OverlapWindow::Preset(int newFrameLength, int newHop, const float* newWindow) {
  // A hop of 0 would never finish a sample, and one longer than the frame
  // would leave gaps between frames.
  if (newHop <= 0 || newHop > newFrameLength) return -1;
  frameLength = newFrameLength;
  hop = newHop;
  if (ResizeArray(overlap, frameLength) != 0) return -1;
  // Process never writes entries from L - H on, so these zeros still serve when hop exceeds half
  // the frame.
  for (int i = 0; i < frameLength; ++i) overlap[i] = Complex{0.0f, 0.0f};
  window = newWindow;
  return 0;
}

int OverlapWindow::Process(const ComplexBuffer& input) {
  output.length = 0;
  if (overlap == nullptr) return -1;
  // With L = 8 and H = 6 this is 6, not 2, so i - hop stays non-negative.
  const int tailStart = std::max(hop, frameLength - hop);
  // Only whole frames are taken; a trailing partial frame would read past the input.
  for (int start = 0; start + frameLength <= input.length; start += frameLength) {
    if (output.EnsureCapacity(output.length + hop) != 0) return -1;
    const Complex* frame = input.data + start;
    Complex* y = output.data + output.length;
    for (int i = 0; i < hop; ++i) {
      const double w = window != nullptr ? window[i] : 1.0;
      y[i].re = static_cast<float>(frame[i].re * w + overlap[i].re);
      y[i].im = static_cast<float>(frame[i].im * w + overlap[i].im);
    }
    // Ascending order shifts in place: entry i is read before being overwritten.
    for (int i = hop; i < frameLength - hop; ++i) {
      const double w = window != nullptr ? window[i] : 1.0;
      overlap[i - hop].re = static_cast<float>(frame[i].re * w + overlap[i].re);
      overlap[i - hop].im = static_cast<float>(frame[i].im * w + overlap[i].im);
    }
    for (int i = tailStart; i < frameLength; ++i) {
      const double w = window != nullptr ? window[i] : 1.0;
      // Assigned, not added: no earlier tail reaches here.
      overlap[i - hop].re = static_cast<float>(frame[i].re * w);
      overlap[i - hop].im = static_cast<float>(frame[i].im * w);
    }
    output.length += hop;
  }
  return 0;
}

void OverlapWindow::Release() {
  FreeArray(overlap);
  window = nullptr;
}
