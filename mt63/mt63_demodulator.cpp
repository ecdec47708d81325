// The receiver's data demodulator: one symbol of soft bits from two windows.
#include <cmath>

#include "dsp/resize_array.h"
#include "mt63/mt63_receiver.h"

void Mt63Receiver::DemodulateSymbol(int first, int second, float offset, int distance) {
  // Remove the offset within the window; the phase it gains between symbols
  // is removed after the products.
  const double delta = static_cast<double>(offset) * (-6.283185307179586) / windowLength;
  const double stepCos = std::cos(delta);
  const double stepSin = std::sin(delta);
  double c = 1.0;
  double s = 0.0;
  const Complex* early = history.data + first;
  const Complex* late = history.data + second;
  for (int i = 0; i < windowLength; ++i) {
    const double w = symbolWindow[i];
    const int m = fft.bitReverse[i];
    const Complex p = early[i];
    const Complex q = late[i];
    spectrum[m] = Complex{static_cast<float>((p.re * c - p.im * s) * w),
                          static_cast<float>((p.re * s + p.im * c) * w)};
    lateSpectrum[m] = Complex{static_cast<float>((q.re * c - q.im * s) * w),
                              static_cast<float>((q.re * s + q.im * c) * w)};
    const double nextC = c * stepCos - s * stepSin;
    s = c * stepSin + s * stepCos;
    c = nextC;
  }
  fft.Transform(spectrum);
  fft.Transform(lateSpectrum);

  // g = (f x distance) mod 512, kept as a non-negative residue by masking.
  int g = (dataFirstBin * distance) & windowMask;
  const int gStep = (4 * distance) & windowMask;
  for (int k = 0; k < dataCarrierCount; ++k) {
    const int f = (dataFirstBin + 4 * k) & windowMask;
    const Complex x = (k & 1) == 0 ? spectrum[f] : lateSpectrum[f];
    const Twiddle& t = fft.twiddle[g];
    const Complex& old = dataPrevious[k];
    const double zRe = old.re * t.cos - old.im * t.sin;
    const double zIm = old.re * t.sin + old.im * t.cos;
    dataProducts[k] = Complex{static_cast<float>(x.re * zRe + x.im * zIm),
                              static_cast<float>(x.im * zRe - x.re * zIm)};
    const double power = static_cast<double>(x.re) * x.re + static_cast<double>(x.im) * x.im;
    TwoStageIntegrate(power, dataPowerFirst[k], dataPowerSecond[k], dataWeights);
    dataPrevious[k] = x;
    g = (g + gStep) & windowMask;
  }

  // Inter-symbol phase of the offset, then the b / 2 symbol delay.
  const double phi = (-2.0 * distance) * offset * 3.141592653589793 / windowLength;
  const double phiCos = std::cos(phi);
  const double phiSin = std::sin(phi);
  Complex* row = dataDelayLine[dataDelayIndex];
  for (int k = 0; k < dataCarrierCount; ++k) {
    const Complex product = dataProducts[k];
    const Complex corrected{static_cast<float>(product.re * phiCos - product.im * phiSin),
                            static_cast<float>(product.re * phiSin + product.im * phiCos)};
    dataProducts[k] = row[k];
    row[k] = corrected;
  }
  ++dataDelayIndex;
  if (dataDelayIndex == dataDelayRows) dataDelayIndex = 0;

  for (int k = 0; k < dataCarrierCount; ++k) {
    double v = 0.0;
    if (dataPowerSecond[k] > 0.0) {
      v = dataProducts[k].re / dataPowerSecond[k];
      if (v > 1.0) v = 1.0;
      if (v < -1.0) v = -1.0;
    }
    softBits[k] = static_cast<float>(v);
  }

  decoder.Process(softBits);

  if (output.length + 1 > output.capacity) {
    if (ResizeArray(output.data, output.length + 1)) {
      output.capacity = 0;
      output.length = 0;
      return;
    }
    output.capacity = output.length + 1;
  }
  output.data[output.length] = decoder.character;
  ++output.length;
  KeepFigures();
}
