#include "dsp/resize_array.h"

#include <cstdint>

#include "dsp/allocation.h"

int ResizeArray(void** array, int count, std::size_t elementSize) {
  if (count <= 0) {
    FreeMemory(*array);
    *array = nullptr;
    return 0;
  }
  // A product that does not fit in size_t (possible on 32-bit hosts) fails
  // like any other allocation instead of wrapping to a small block.
  if (elementSize != 0 && static_cast<std::size_t>(count) > SIZE_MAX / elementSize) {
    FreeMemory(*array);
    *array = nullptr;
    return 1;
  }
  void* grown = ReallocateMemory(*array, static_cast<std::size_t>(count) * elementSize);
  if (grown == nullptr) {
    FreeMemory(*array);
    *array = nullptr;
    return 1;
  }
  *array = grown;
  return 0;
}
