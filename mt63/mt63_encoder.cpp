#include "mt63/mt63_encoder.h"

#include <cstdlib>

#include "dsp/resize_array.h"

int Mt63Encoder::Preset(int carrierCount, int interleaveDepth, const int* pattern,
                        bool randomFill) {
  if (carrierCount <= 0 || (carrierCount & (carrierCount - 1)) != 0 ||
      (interleaveDepth != 0 && pattern == nullptr) || interleaveDepth < 0) {
    Release();
    return -1;
  }
  carriers = carrierCount;
  depth = interleaveDepth;
  pipeLength = carriers * depth;

  if (depth != 0) {
    if (ResizeArray(pipe, pipeLength) != 0) {
      Release();
      return -1;
    }
    if (randomFill) {
      RefillPipe();
    } else {
      for (int i = 0; i < pipeLength; ++i) pipe[i] = 0;
    }
    if (ResizeArray(rowOffset, carriers) != 0) {
      Release();
      return -1;
    }
    pipePosition = 0;
  } else {
    FreeArray(pipe);
    FreeArray(rowOffset);
    pipePosition = 0;
  }

  if (ResizeArray(work, carriers) != 0 || ResizeArray(output, carriers) != 0) {
    Release();
    return -1;
  }
  codeMask = static_cast<std::uint8_t>(2 * carriers - 1);

  if (depth != 0) {
    // Running sum of the pattern modulo depth; one subtraction suffices since
    // every entry is below depth. The last entry is never used.
    int offset = 0;
    for (int j = 0; j < carriers; ++j) {
      rowOffset[j] = offset * carriers;
      offset += pattern[j];
      if (offset >= depth) offset -= depth;
    }
  }
  return 0;
}

void Mt63Encoder::RefillPipe() {
  if (pipe == nullptr) return;
  // The unseeded C generator: every fill draws the next values of the same
  // sequence, as the receiver side expects no particular fill.
  for (int i = 0; i < pipeLength; ++i) pipe[i] = static_cast<unsigned char>(std::rand() & 1);
  pipePosition = 0;
}

int Mt63Encoder::Encode(int code) {
  if (work == nullptr || output == nullptr) return 0;
  const int index = static_cast<std::uint8_t>(code & codeMask);

  for (int j = 0; j < carriers; ++j) work[j] = 0.0f;
  if (index < carriers) {
    work[index] = 1.0f;
  } else {
    work[index - carriers] = -1.0f;
  }
  // In-place Walsh-Hadamard butterflies, widest span first.
  for (int span = carriers / 2; span >= 1; span /= 2) {
    for (int block = 0; block < carriers; block += 2 * span) {
      for (int i = block; i < block + span; ++i) {
        const float r = work[i];
        const float q = work[i + span];
        work[i] = r - q;
        work[i + span] = r + q;
      }
    }
  }

  if (depth == 0) {
    for (int j = 0; j < carriers; ++j) output[j] = work[j] < 0.0f ? 1 : 0;
    return 0;
  }
  for (int j = 0; j < carriers; ++j) pipe[pipePosition + j] = work[j] < 0.0f ? 1 : 0;
  // The row rowOffset[j] ahead of the current one was written
  // depth - offset symbols ago, so carrier j lags by that many symbols.
  for (int j = 0; j < carriers; ++j) {
    int p = rowOffset[j] + pipePosition;
    if (p >= pipeLength) p -= pipeLength;
    output[j] = pipe[p + j];
  }
  pipePosition += carriers;
  if (pipePosition >= pipeLength) pipePosition -= pipeLength;
  return 0;
}

void Mt63Encoder::Release() {
  FreeArray(output);
  FreeArray(rowOffset);
  FreeArray(pipe);
  FreeArray(work);
}
