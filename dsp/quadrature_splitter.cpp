#include "dsp/quadrature_splitter.h"

#include <cstring>

int QuadratureSplitter::Preset(int newFilterLength, const float* newFilterI, const float* newFilterQ, int newRatio) {
  if (newFilterLength <= 0 || newRatio <= 0 || newFilterI == nullptr || newFilterQ == nullptr) return -1;
  filterLength = newFilterLength;
  filterI = newFilterI;
  filterQ = newFilterQ;
  if (pending.EnsureCapacity(filterLength) != 0) return -1;
  pending.length = filterLength;
  for (int i = 0; i < filterLength; ++i) pending.data[i] = 0.0f;
  ratio = newRatio;
  return 0;
}

int QuadratureSplitter::Process(const FloatBuffer& input) {
  output.length = 0;
  if (filterI == nullptr) return -1;
  const int n = input.length;
  if (pending.EnsureCapacity(pending.length + n) != 0) return -1;
  if (n > 0) std::memcpy(pending.data + pending.length, input.data, sizeof(float) * n);
  pending.length += n;

  // One window starts every R samples and must end before the newest sample.
  // (n div R) + 2 covers them after every successful call; after a call whose
  // output could not grow, `pending` holds more and its window count rules.
  const int windows = pending.length > filterLength ? (pending.length - filterLength + ratio - 1) / ratio : 0;
  const int bound = n / ratio + 2;
  if (output.EnsureCapacity(windows > bound ? windows : bound) != 0) return -1;

  const float* p = pending.data;
  int k = 0;
  int pos = 0;
  for (; pos < pending.length - filterLength; pos += ratio, ++k) {
    double sumI = 0.0;
    double sumQ = 0.0;
    for (int j = 0; j < filterLength; ++j) {
      sumI += static_cast<double>(filterI[j]) * p[pos + j];
      sumQ += static_cast<double>(filterQ[j]) * p[pos + j];
    }
    output.data[k] = Complex{static_cast<float>(sumI), static_cast<float>(sumQ)};
  }
  pending.length -= pos;
  if (pending.length > 0) std::memmove(pending.data, pending.data + pos, sizeof(float) * pending.length);
  output.length = k;
  return 0;
}

void QuadratureSplitter::Release() {
  pending.Release();
  output.Release();
  filterLength = 0;
  filterI = nullptr;
  filterQ = nullptr;
  ratio = 0;
}
