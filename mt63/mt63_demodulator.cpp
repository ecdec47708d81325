// The receiver's data demodulator: one symbol of soft bits from two windows.
#include "mt63/mt63_demodulator.h"

#include <cmath>
#include <cstring>

#include "dsp/mt63_tables.h"
#include "dsp/resize_array.h"

namespace {
constexpr int kWindowLength = 512;
// Masking gives the residue mod 512 because the length is a power of two, also for negative bins:
// -3 & 511 is 509.
constexpr int kWindowMask = kWindowLength - 1;
constexpr int kCarrierSpacing = 4;  // FFT bins between neighbouring carriers

// Returns -1 when the resize fails, leaving the clearing undone. All-zero bytes read as 0.0, so
// histories and integrators start from silence.
template <typename T>
int ResizeCleared(T*& array, int count) {
  if (ResizeArray(array, count)) return -1;
  std::memset(static_cast<void*>(array), 0, sizeof(T) * static_cast<std::size_t>(count));
  return 0;
}
}  // namespace

// The rows go before the table that points to them, and dataDelayRows_ must still be the count
// that table was built with.
void Mt63Demodulator::FreeDelayLine() {
  if (dataDelayLine_ != nullptr) {
    for (int row = 0; row < dataDelayRows_; ++row) FreeArray(dataDelayLine_[row]);
    FreeArray(dataDelayLine_);
  }
  dataDelayRows_ = 0;
}

void Mt63Demodulator::Release() {
  fft_.Release();
  FreeArray(spectrum_);
  FreeArray(lateSpectrum_);
  FreeArray(dataPrevious_);
  FreeArray(dataProducts_);
  FreeDelayLine();
  FreeArray(dataPowerFirst_);
  FreeArray(dataPowerSecond_);
  FreeArray(softBits_);
  FreeArray(rotation_);
  FreeArray(rotationFree_);
}

bool Mt63Demodulator::HoldsStorage() const {
  return fft_.twiddle != nullptr || spectrum_ != nullptr || lateSpectrum_ != nullptr ||
         dataPrevious_ != nullptr || dataProducts_ != nullptr || dataDelayLine_ != nullptr ||
         dataPowerFirst_ != nullptr || dataPowerSecond_ != nullptr || softBits_ != nullptr ||
         rotation_ != nullptr || rotationFree_ != nullptr;
}

// dataDelayIndex_ names the row written next, so the newest is the one before it, wrapping at 0.
// Needs a successful Preset, since with no rows there is nothing to index.
Complex Mt63Demodulator::NewestProduct(int position) const {
  const int newest = dataDelayIndex_ == 0 ? dataDelayRows_ - 1 : dataDelayIndex_ - 1;
  return dataDelayLine_[newest][position];
}

int Mt63Demodulator::Preset(int firstCarrierBin, int carriers, int margin, int integrationLength) {
  // The delay line needs b / 2 >= 1.
  if (integrationLength < 2 || carriers < 1 || margin < 0) return -1;
  // Each failure after this point releases everything, including arrays that earlier steps had
  // already obtained.
  const auto fail = [this]() {
    Release();
    return -1;
  };
  const int b = integrationLength;
  if (fft_.Preset(kWindowLength) != 0) return fail();
  if (ResizeArray(spectrum_, kWindowLength) || ResizeArray(lateSpectrum_, kWindowLength)) {
    return fail();
  }
  // With 64 carriers and a margin of 8 this gives 80 positions, the first 32 bins below carrier 0.
  // The first bin may turn negative; Process masks it.
  dataCarrierCount_ = carriers + 2 * margin;
  dataFirstBin_ = firstCarrierBin - kCarrierSpacing * margin;
  if (ResizeCleared(dataPrevious_, dataCarrierCount_)) return fail();

  // Must run before dataDelayRows_ changes, as the old rows are freed by the old count.
  FreeDelayLine();
  dataWeights_ = MakeIntegrationWeights(b);
  const int rows = b / 2;
  if (ResizeArray(dataDelayLine_, rows)) return fail();
  // Every row pointer is null before the count is set, so a failure in the loop below leaves no
  // stray pointer for FreeDelayLine.
  for (int row = 0; row < rows; ++row) dataDelayLine_[row] = nullptr;
  dataDelayRows_ = rows;
  for (int row = 0; row < rows; ++row) {
    if (ResizeCleared(dataDelayLine_[row], dataCarrierCount_)) return fail();
  }
  dataDelayIndex_ = 0;

  if (ResizeCleared(dataPowerFirst_, dataCarrierCount_) ||
      ResizeCleared(dataPowerSecond_, dataCarrierCount_) ||
      ResizeArray(dataProducts_, dataCarrierCount_) || ResizeArray(softBits_, dataCarrierCount_) ||
      ResizeArray(rotation_, 2 * dataCarrierCount_) ||
      ResizeCleared(rotationFree_, dataCarrierCount_)) {
    return fail();
  }
  // The phasors start at 1 + 0j. Process only multiplies and rescales them, so a zero start would
  // lead to a division by zero.
  for (int k = 0; k < dataCarrierCount_; ++k) {
    rotation_[2 * k] = 1.0;
    rotation_[2 * k + 1] = 0.0;
  }
  return 0;
}

void Mt63Demodulator::Process(const Complex* first, const Complex* second, float offset,
                              int distance) {
  // Remove the offset within the window; the phase it gains between symbols
  // is removed after the products.
  const double delta = static_cast<double>(offset) * (-6.283185307179586) / kWindowLength;
  const double stepCos = std::cos(delta);
  const double stepSin = std::sin(delta);
  double c = 1.0;
  double s = 0.0;
  const Complex* early = first;
  const Complex* late = second;
  // Both windows are turned from phase 0 at their own first sample. The constant phase this leaves
  // in the late one cancels, since a position is compared only with its own earlier value from the
  // same window.
  for (int i = 0; i < kWindowLength; ++i) {
    const double w = SymbolShape[i];
    // Samples go to their bit-reversed places, so that the results can be read by plain bin number
    // below.
    const int m = fft_.bitReverse[i];
    const Complex p = early[i];
    const Complex q = late[i];
    spectrum_[m] = Complex{static_cast<float>((p.re * c - p.im * s) * w),
                           static_cast<float>((p.re * s + p.im * c) * w)};
    lateSpectrum_[m] = Complex{static_cast<float>((q.re * c - q.im * s) * w),
                               static_cast<float>((q.re * s + q.im * c) * w)};
    // The phasor advances by one complex multiplication per sample; nextC keeps the old c alive
    // for the update of s.
    const double nextC = c * stepCos - s * stepSin;
    s = c * stepSin + s * stepCos;
    c = nextC;
  }
  fft_.Transform(spectrum_);
  fft_.Transform(lateSpectrum_);

  // g = (f x distance) mod 512, kept as a non-negative residue by masking.
  int g = (dataFirstBin_ * distance) & kWindowMask;
  // Neighbouring positions lie 4 bins apart, so g can be stepped instead of multiplied anew. For
  // bin 100 and distance 200, g is 20000 mod 512 = 32 and gStep 288; bin 104 gets 320.
  const int gStep = (4 * distance) & kWindowMask;
  for (int k = 0; k < dataCarrierCount_; ++k) {
    const int f = (dataFirstBin_ + 4 * k) & kWindowMask;
    const Complex x = (k & 1) == 0 ? spectrum_[f] : lateSpectrum_[f];
    const Twiddle& t = fft_.twiddle[g];
    const Complex& old = dataPrevious_[k];
    // z is the previous value turned by the twiddle, and the product is x conj(z). Its real part
    // is positive when the remaining phase change is under a quarter turn and negative when it is
    // nearer a reversal.
    const double zRe = old.re * t.cos - old.im * t.sin;
    const double zIm = old.re * t.sin + old.im * t.cos;
    dataProducts_[k] = Complex{static_cast<float>(x.re * zRe + x.im * zIm),
                               static_cast<float>(x.im * zRe - x.re * zIm)};
    const double power = static_cast<double>(x.re) * x.re + static_cast<double>(x.im) * x.im;
    TwoStageIntegrate(power, dataPowerFirst_[k], dataPowerSecond_[k], dataWeights_);
    // Replaced only after the product has used the old value; the rotation loop below relies on
    // finding this symbol's value here.
    dataPrevious_[k] = x;
    g = (g + gStep) & kWindowMask;
  }

  // Inter-symbol phase of the offset, then the b / 2 symbol delay.
  const double phi = (-2.0 * distance) * offset * 3.141592653589793 / kWindowLength;
  const double phiCos = std::cos(phi);
  const double phiSin = std::sin(phi);

  // The same corrections accumulated per position, so that the samples
  // themselves come out free of the steady-tone rotation: the rotation
  // advances by conj(twiddle[g]) e^(j phi) per symbol.
  g = (dataFirstBin_ * distance) & kWindowMask;
  for (int k = 0; k < dataCarrierCount_; ++k) {
    const Twiddle& t = fft_.twiddle[g];
    const double stepRe = t.cos * phiCos + t.sin * phiSin;
    const double stepIm = t.cos * phiSin - t.sin * phiCos;
    double re = rotation_[2 * k] * stepRe - rotation_[2 * k + 1] * stepIm;
    double im = rotation_[2 * k] * stepIm + rotation_[2 * k + 1] * stepRe;
    // Rescaling to unit length each symbol keeps rounding errors from slowly growing or shrinking
    // the phasor.
    const double size = std::sqrt(re * re + im * im);
    re /= size;
    im /= size;
    rotation_[2 * k] = re;
    rotation_[2 * k + 1] = im;
    const Complex& x = dataPrevious_[k];
    rotationFree_[k] = Complex{static_cast<float>(x.re * re - x.im * im),
                               static_cast<float>(x.re * im + x.im * re)};
    g = (g + gStep) & kWindowMask;
  }
  Complex* row = dataDelayLine_[dataDelayIndex_];
  for (int k = 0; k < dataCarrierCount_; ++k) {
    const Complex product = dataProducts_[k];
    const Complex corrected{static_cast<float>(product.re * phiCos - product.im * phiSin),
                            static_cast<float>(product.re * phiSin + product.im * phiCos)};
    // The old entry is taken out before the new one overwrites it, so a product returns b / 2
    // calls later. The power is not delayed, so each product is divided by an average that already
    // includes later symbols.
    dataProducts_[k] = row[k];
    row[k] = corrected;
  }
  ++dataDelayIndex_;
  if (dataDelayIndex_ == dataDelayRows_) dataDelayIndex_ = 0;

  for (int k = 0; k < dataCarrierCount_; ++k) {
    double v = 0.0;
    // Zero power, as in silence, gives a neutral soft bit of 0 instead of a division by zero.
    if (dataPowerSecond_[k] > 0.0) {
      v = dataProducts_[k].re / dataPowerSecond_[k];
      // One strong symbol can exceed the smoothed power: a product of 3 over a power of 2 gives
      // 1.5, which is limited to 1.
      if (v > 1.0) v = 1.0;
      if (v < -1.0) v = -1.0;
    }
    softBits_[k] = static_cast<float>(v);
  }
}
