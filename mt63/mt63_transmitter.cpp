#include "mt63/mt63_transmitter.h"

#include <cstdlib>

#include "dsp/mt63_tables.h"
#include "dsp/resize_array.h"

namespace {
constexpr int kCarriers = 64;
constexpr int kWindowLength = 512;
constexpr int kSymbolHop = 100;      // half of the 200-sample symbol: odd carriers lag by this
constexpr int kSymbolSamples = 200;  // low-rate samples between symbols
constexpr float kCarrierAmplitude = 0.0625f;
constexpr int kHalfTurn = 256;  // phase units of 2 pi / 512
constexpr int kQuarterTurn = 128;
constexpr int kThreeQuarterTurn = 384;
}  // namespace

int Mt63Transmitter::Preset(int bandwidth, int longInterleave) {
  BandwidthGeometry geometry;
  // An unknown bandwidth changes nothing: the old set-up keeps working.
  if (FindBandwidthGeometry(bandwidth, &geometry) != 0) return -1;
  firstCarrierBin = geometry.firstCarrierBin;
  filterI = geometry.filterI;
  filterQ = geometry.filterQ;
  filterLength = geometry.filterLength;
  ratio = geometry.ratio;
  carriers = kCarriers;
  windowLength = kWindowLength;
  symbolWindow = SymbolShape;
  amplitude = kCarrierAmplitude;
  if (longInterleave != 0) {
    depth = 64;
    interleavePattern = LongInterleavePattern;
  } else {
    depth = 32;
    interleavePattern = ShortInterleavePattern;
  }

  if (ResizeArray(phase, kCarriers) != 0 || ResizeArray(phaseStep, carriers) != 0 ||
      frames.EnsureCapacity(2 * windowLength) != 0) {
    Release();
    return -1;
  }
  frames.length = 2 * windowLength;
  if (encoder.Preset(carriers, depth, interleavePattern, true) != 0 ||
      fft.Preset(windowLength) != 0 ||
      overlapWindow.Preset(windowLength, kSymbolHop, symbolWindow) != 0 ||
      combiner.Preset(filterLength, filterI, filterQ, ratio) != 0) {
    Release();
    return -1;
  }

  const int mask = fft.size - 1;
  // phase[i] = i(i + 1)/2: spread starting phases keep the crest factor down.
  int p = 0;
  for (int i = 0; i < carriers; ++i) {
    phase[i] = p;
    p = (p + i + 1) & mask;
  }
  // A steady tone in bin b gains 200 b turns / 512 between symbols; bins are
  // 4 apart, so consecutive carriers differ by 800 units.
  int step = (firstCarrierBin * kSymbolSamples) & mask;
  const int stepIncrement = (4 * kSymbolSamples) & mask;
  for (int i = 0; i < carriers; ++i) {
    phaseStep[i] = step;
    step = (step + stepIncrement) & mask;
  }
  return 0;
}

int Mt63Transmitter::SendChar(int code) {
  if (phase == nullptr) {
    combiner.output.length = 0;
    return 0;
  }
  encoder.Encode(code);
  const unsigned char* bits = encoder.output;
  for (int i = 0; i < carriers; ++i) {
    phase[i] = (phase[i] + phaseStep[i] + (bits[i] == 0 ? kHalfTurn : 0)) & (windowLength - 1);
  }
  SynthesiseSymbol();
  return 0;
}

int Mt63Transmitter::SendIdle() {
  if (phase == nullptr) {
    combiner.output.length = 0;
    return 0;
  }
  for (int i = 0; i < carriers; ++i) {
    const int r = std::rand();
    phase[i] = (phase[i] + phaseStep[i] + ((r & 256) != 0 ? kQuarterTurn : kThreeQuarterTurn)) &
               (windowLength - 1);
  }
  SynthesiseSymbol();
  return 0;
}

void Mt63Transmitter::SynthesiseSymbol() {
  const int mask = windowLength - 1;
  const Twiddle* twiddle = fft.twiddle;
  const int* bitReverse = fft.bitReverse;
  Complex* even = frames.data;
  Complex* odd = frames.data + windowLength;
  for (int n = 0; n < 2 * windowLength; ++n) frames.data[n] = Complex{0.0f, 0.0f};

  // Entering conjugate carrier values and conjugating the forward transform's
  // result gives the inverse transform.
  for (int i = 0, bin = firstCarrierBin; i < carriers; i += 2, bin = (bin + 8) & mask) {
    const Twiddle& t = twiddle[phase[i]];
    even[bitReverse[bin]] =
        Complex{static_cast<float>(amplitude * t.cos), static_cast<float>(-amplitude * t.sin)};
  }
  for (int i = 1, bin = (firstCarrierBin + 4) & mask; i < carriers;
       i += 2, bin = (bin + 8) & mask) {
    const Twiddle& t = twiddle[phase[i]];
    odd[bitReverse[bin]] =
        Complex{static_cast<float>(amplitude * t.cos), static_cast<float>(-amplitude * t.sin)};
  }
  fft.Transform(even);
  fft.Transform(odd);
  for (int n = 0; n < 2 * windowLength; ++n) frames.data[n].im *= -1.0f;

  // Failures here leave `output` empty for this symbol; the step still counts.
  if (overlapWindow.Process(frames) != 0) {
    combiner.output.length = 0;
    return;
  }
  combiner.Process(overlapWindow.output);
}

void Mt63Transmitter::Release() {
  FreeArray(phase);
  FreeArray(phaseStep);
  frames.Release();
  encoder.Release();
  fft.Release();
  overlapWindow.Release();
  overlapWindow.output.Release();
  combiner.Release();
}
