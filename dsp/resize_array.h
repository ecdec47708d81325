#pragma once

#include <cstddef>

// Resizes a plain owned array to exactly `count` elements of `elementSize`
// bytes, keeping the common prefix. Nonzero when the allocation failed; the
// array is then freed and null. A count of 0 or less frees the array.
int ResizeArray(void** array, int count, std::size_t elementSize);

template <typename T>
int ResizeArray(T*& array, int count) {
  void* block = array;
  const int failed = ResizeArray(&block, count, sizeof(T));
  array = static_cast<T*>(block);
  return failed;
}

// Frees an array allocated by ResizeArray and sets it to null.
template <typename T>
void FreeArray(T*& array) {
  ResizeArray(array, 0);
}
