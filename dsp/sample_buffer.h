#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/allocation.h"
#include "dsp/complex.h"

// A growable sample buffer: `capacity` elements allocated, `length` in use,
// `data` owned. Each stage owns its output buffer and the next stage reads
// `length` and `data` in place. Buffers never shrink and are never copied.
template <typename T>
class SampleBuffer {
 public:
  SampleBuffer() = default;
  ~SampleBuffer() { Release(); }
  SampleBuffer(const SampleBuffer&) = delete;
  SampleBuffer& operator=(const SampleBuffer&) = delete;

  // Makes room for `count` elements: grows to exactly that many, keeping the
  // existing elements and `length`. 0 on success; -1 when the allocation
  // fails, leaving the buffer empty.
  int EnsureCapacity(int count) {
    if (count <= capacity) return 0;
    void* grown = nullptr;
    if (static_cast<std::size_t>(count) <= SIZE_MAX / sizeof(T)) {
      grown = ReallocateMemory(data, static_cast<std::size_t>(count) * sizeof(T));
    }
    if (grown == nullptr) {
      Release();
      return -1;
    }
    data = static_cast<T*>(grown);
    capacity = count;
    return 0;
  }

  // Frees the array; the buffer is empty again.
  void Release() {
    FreeMemory(data);
    data = nullptr;
    capacity = 0;
    length = 0;
  }

  int capacity = 0;
  int length = 0;
  T* data = nullptr;
};

using FloatBuffer = SampleBuffer<float>;
using ComplexBuffer = SampleBuffer<Complex>;
