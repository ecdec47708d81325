#include "dsp/quadrature_splitter.h"

#include <cstring>

#include "dsp/vector_clones.h"

int QuadratureSplitter::Preset(int newFilterLength, const float* newFilterI,
                               const float* newFilterQ, int newRatio) {
  if (newFilterLength <= 0 || newRatio <= 0 || newFilterI == nullptr || newFilterQ == nullptr)
    return -1;
  filterLength = newFilterLength;
  filterI = newFilterI;
  filterQ = newFilterQ;
  if (pending.EnsureCapacity(filterLength) != 0) return -1;
  pending.length = filterLength;
  for (int i = 0; i < filterLength; ++i) pending.data[i] = 0.0f;
  ratio = newRatio;
  return 0;
}

namespace {
// Outputs at once: two vectors of four (AVX2) or four of two per filter,
// running sums few enough for the eight vector registers of 32-bit x86.
constexpr int kLanes = 8;
// Outputs per chunk, whose samples are first widened to double and split
// into the R phases of the decimation, so that the samples the lanes need at
// one tap lie side by side: output m at tap j reads phase j mod R, element
// m + j div R. On the stack: at most kStackSamples doubles.
constexpr int kChunkOutputs = 32;
constexpr int kStackSamples = 1024;

// One output as the plain formula has it: each sum from 0 in tap order.
KQ_INLINE Complex Window(const QuadratureSplitter& splitter, const float* p) {
  double sumI = 0.0;
  double sumQ = 0.0;
  for (int j = 0; j < splitter.filterLength; ++j) {
    sumI += static_cast<double>(splitter.filterI[j]) * p[j];
    sumQ += static_cast<double>(splitter.filterQ[j]) * p[j];
  }
  return Complex{static_cast<float>(sumI), static_cast<float>(sumQ)};
}

// The first `windows` outputs of `pending` into `output`, lane by lane with
// each lane's sums in the same order as Window's, kOutputs at once in
// vectors of kWidth doubles (the widest the level has registers for).
// Returns the count made.
template <int kWidth, int kOutputs = kLanes>
KQ_INLINE int Split(QuadratureSplitter& splitter, int windows) {
  typedef double Vector __attribute__((vector_size(8 * kWidth)));
  constexpr int kVectors = kOutputs / kWidth;
  const int length = splitter.filterLength;
  const int ratio = splitter.ratio;
  const float* p = splitter.pending.data;
  Complex* out = splitter.output.data;
  // Elements per phase: the chunk's outputs, the taps' reach and a spare
  // vector, so that the lanes past the last output read zeros.
  const int perPhase = kChunkOutputs + (length - 1) / ratio + kOutputs;
  const bool lanes = static_cast<long long>(perPhase) * ratio <= kStackSamples;
  int k = 0;
  if (lanes) {
    double phases[kStackSamples];
    while (k < windows) {
      const int chunk = windows - k < kChunkOutputs ? windows - k : kChunkOutputs;
      const int first = k * ratio;
      // Samples first .. last - 1 are the chunk's; zeros past them.
      const int last = first + (chunk - 1) * ratio + length;
      for (int r = 0; r < ratio; ++r) {
        double* phase = phases + r * perPhase;
        for (int e = 0; e < perPhase; ++e) {
          const int at = first + e * ratio + r;
          phase[e] = at < last ? static_cast<double>(p[at]) : 0.0;
        }
      }
      for (int m = 0; m < chunk; m += kOutputs) {
        Vector sumI[kVectors] = {};
        Vector sumQ[kVectors] = {};
        // Taps in order: j = e R + r.
        for (int e = 0, j = 0; j < length; ++e) {
          for (int r = 0; r < ratio && j < length; ++r, ++j) {
            const double* x = phases + r * perPhase + m + e;
            const double cI = splitter.filterI[j];
            const double cQ = splitter.filterQ[j];
            for (int v = 0; v < kVectors; ++v) {
              Vector samples;
              std::memcpy(&samples, x + v * kWidth, sizeof samples);
              sumI[v] += cI * samples;
              sumQ[v] += cQ * samples;
            }
          }
        }
        const int count = chunk - m < kOutputs ? chunk - m : kOutputs;
        for (int lane = 0; lane < count; ++lane) {
          out[k + m + lane] = Complex{static_cast<float>(sumI[lane / kWidth][lane % kWidth]),
                                      static_cast<float>(sumQ[lane / kWidth][lane % kWidth])};
        }
      }
      k += chunk;
    }
    return k;
  }
  for (; k < windows; ++k) out[k] = Window(splitter, p + k * ratio);
  return k;
}

int SplitLoopPlain(QuadratureSplitter& splitter, int windows) {
  return Split<2>(splitter, windows);
}
KQ_AVX2_TARGET int SplitLoopAvx2(QuadratureSplitter& splitter, int windows) {
  return Split<4>(splitter, windows);
}
// With AVX-512, sixteen outputs at once in two vectors of eight: twice the
// sums per tap for the same chains of additions.
KQ_AVX512_VARIANT(int, SplitLoop, (QuadratureSplitter & splitter, int windows),
                  (Split<8, 16>(splitter, windows)))
}  // namespace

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
  const int windows =
      pending.length > filterLength ? (pending.length - filterLength + ratio - 1) / ratio : 0;
  const int bound = n / ratio + 2;
  if (output.EnsureCapacity(windows > bound ? windows : bound) != 0) return -1;

  const int k = KQ_DISPATCH_WIDE(SplitLoop)(*this, windows);
  const int pos = k * ratio;
  pending.length -= pos;
  if (pending.length > 0)
    std::memmove(pending.data, pending.data + pos, sizeof(float) * pending.length);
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
