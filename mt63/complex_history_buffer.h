#pragma once

#include "dsp/complex.h"

// The receiver's input store: the newest block of complex samples with the
// `historyLength` samples that arrived just before it kept in front of it, so
// that a reader may address the newest block with indexes from
// -historyLength up to newestLength - 1. Zeros stand before the first block.
class ComplexHistoryBuffer {
 public:
  ComplexHistoryBuffer() = default;
  ~ComplexHistoryBuffer() { Release(); }
  ComplexHistoryBuffer(const ComplexHistoryBuffer&) = delete;
  ComplexHistoryBuffer& operator=(const ComplexHistoryBuffer&) = delete;

  // Capacity is the larger of minimumCapacity and 2 x history, so that the
  // shift of the kept history happens at most once per history length.
  // 0, or -1 when the allocation fails.
  int Preset(int history, int minimumCapacity);
  // Stores `count` samples as the newest block. -1 (nothing stored, the
  // previous block still described) when they cannot fit behind the history.
  int Append(const Complex* samples, int count);
  void Release();

  // The largest block Append accepts.
  int MaximumBlock() const { return capacity - historyLength; }

  Complex* data = nullptr;
  int historyLength = 0;  // W: samples always kept in front of the newest block
  int capacity = 0;       // samples allocated, at least 2W
  int writePosition = 0;  // one past the last stored sample; >= W once preset
  int newestStart = 0;    // index in data of the newest block's first sample
  int newestLength = 0;
};
