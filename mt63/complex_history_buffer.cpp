/*
 * Keeps complex samples in one flat array, so that the newest block and the history before it stay
 * contiguous. Append fills the array towards its end, then moves the history back to the front.
 */
#include "mt63/complex_history_buffer.h"

#include <cstring>

#include "dsp/resize_array.h"

int ComplexHistoryBuffer::Preset(int history, int minimumCapacity) {
  if (history < 0) return -1;
  int wanted = minimumCapacity;
  if (wanted < 2 * history) wanted = 2 * history;
  historyLength = history;
  writePosition = history;
  if (wanted <= 0 || ResizeArray(data, wanted)) {
    FreeArray(data);
    capacity = 0;
    newestStart = 0;
    newestLength = 0;
    return -1;
  }
  capacity = wanted;
  std::memset(data, 0, sizeof(Complex) * static_cast<std::size_t>(capacity));
  newestStart = history;
  newestLength = 0;
  return 0;
}

int ComplexHistoryBuffer::Append(const Complex* samples, int count) {
  if (data == nullptr || count < 0) return -1;
  if (writePosition + count > capacity) {
    // With history 4 and capacity 10, blocks of 3 land at 4 and 7; for the third, samples 6 to 9
    // move to 0 to 3. The ranges can overlap, hence memmove.
    std::memmove(data, data + (writePosition - historyLength),
                 sizeof(Complex) * static_cast<std::size_t>(historyLength));
    writePosition = historyLength;
  }
  if (writePosition + count > capacity) return -1;
  if (count > 0) {
    std::memcpy(data + writePosition, samples, sizeof(Complex) * static_cast<std::size_t>(count));
  }
  newestStart = writePosition;
  newestLength = count;
  writePosition += count;
  return 0;
}

void ComplexHistoryBuffer::Release() {
  FreeArray(data);
  historyLength = 0;
  capacity = 0;
  writePosition = 0;
  newestStart = 0;
  newestLength = 0;
}
