#include "dsp/quadrature_combiner.h"

#include "dsp/resize_array.h"
#include "dsp/vector_clones.h"

int QuadratureCombiner::Preset(int newFilterLength, const float* newFilterI,
                               const float* newFilterQ, int newRatio) {
  // The emit step reads R ring entries per input, so R may not exceed L.
  if (newFilterLength <= 0 || newRatio <= 0 || newRatio > newFilterLength ||
      newFilterI == nullptr || newFilterQ == nullptr) {
    return -1;
  }
  filterLength = newFilterLength;
  if (ResizeArray(accumulator, filterLength) != 0) return -1;
  filterI = newFilterI;
  filterQ = newFilterQ;
  for (int k = 0; k < filterLength; ++k) accumulator[k] = 0.0;
  position = 0;
  ratio = newRatio;
  return 0;
}

namespace {
// Each ring entry gathers its sums in input order, so the scatter loops are
// independent across entries and vectorise without changing a sum.
KQ_INLINE int Combine(QuadratureCombiner& combiner, const ComplexBuffer& input) {
  const int filterLength = combiner.filterLength;
  const float* filterI = combiner.filterI;
  const float* filterQ = combiner.filterQ;
  double* accumulator = combiner.accumulator;
  const int ratio = combiner.ratio;
  int position = combiner.position;
  float* out = combiner.output.data;
  for (int j = 0; j < input.length; ++j) {
    const double a = input.data[j].re;
    const double b = input.data[j].im;
    // Scatter in two runs, up to the end of the ring and from its start.
    const int firstRun = filterLength - position;
    double* ring = accumulator + position;
    for (int k = 0; k < firstRun; ++k) ring[k] += a * filterI[k] + b * filterQ[k];
    for (int k = firstRun; k < filterLength; ++k)
      accumulator[k - firstRun] += a * filterI[k] + b * filterQ[k];
    for (int r = 0; r < ratio; ++r) {
      *out++ = static_cast<float>(accumulator[position]);
      accumulator[position] = 0.0;
      if (++position == filterLength) position = 0;
    }
  }
  combiner.position = position;
  return 0;
}

KQ_WIDE_VECTOR_VARIANTS(int, CombineLoop,
                        (QuadratureCombiner & combiner, const ComplexBuffer& input),
                        Combine(combiner, input))
}  // namespace

int QuadratureCombiner::Process(const ComplexBuffer& input) {
  if (accumulator == nullptr) {
    output.length = 0;
    return -1;
  }
  const int count = ratio * input.length;
  if (output.EnsureCapacity(count) != 0) return -1;
  output.length = count;
  return KQ_DISPATCH_WIDE(CombineLoop)(*this, input);
}

void QuadratureCombiner::Release() {
  FreeArray(accumulator);
  output.Release();
  filterLength = 0;
  position = 0;
  filterI = nullptr;
  filterQ = nullptr;
  ratio = 0;
}
