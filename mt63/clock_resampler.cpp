#include "mt63/clock_resampler.h"

#include <cmath>
#include <cstring>

#include "dsp/resize_array.h"

namespace {
constexpr double kPi = 3.141592653589793;
constexpr int kTurn = 512;                              // the modem's phase unit: 1 / 512 turn
constexpr int kBefore = ClockResampler::kTaps / 2 - 1;  // taps before the output's time
constexpr double kKaiserBeta = 7.0;                     // about -70 dB side lobes over 32 taps
// What Produce may leave unread between blocks: a caller's output count plus
// the kernel's reach, with room to spare.
constexpr int kSlack = 256;

double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}
}  // namespace

void ClockResampler::Release() {
  FreeArray(kernel_);
  FreeArray(input_);
  capacity_ = 0;
  held_ = 0;
}

bool ClockResampler::HoldsStorage() const { return kernel_ != nullptr || input_ != nullptr; }

int ClockResampler::Preset(int centreBin) {
  const auto fail = [this]() {
    Release();
    return -1;
  };
  const int centre = centreBin & (kTurn - 1);
  if (ResizeArray(kernel_, (kPhases + 1) * kTaps)) return fail();
  // Tap t (0 .. kTaps - 1) weighs input sample whole + t - kBefore at
  // distance x = t - kBefore - p / kPhases from the output's time. The
  // interpolator is a low-pass around the band's centre: the windowed sinc
  // turned by e^(-j 2 pi centre x / 512), which brings the band down to 0
  // and back up again at the output's time.
  const double half = kTaps / 2.0;
  const double norm = BesselI0(kKaiserBeta);
  for (int p = 0; p <= kPhases; ++p) {
    for (int t = 0; t < kTaps; ++t) {
      const double x = t - kBefore - static_cast<double>(p) / kPhases;
      const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
      const double r = x / half;
      const double window =
          r * r < 1.0 ? BesselI0(kKaiserBeta * std::sqrt(1.0 - r * r)) / norm : 0.0;
      const double turn = -2.0 * kPi * centre * x / kTurn;
      kernel_[p * kTaps + t] = Complex{static_cast<float>(sinc * window * std::cos(turn)),
                                       static_cast<float>(sinc * window * std::sin(turn))};
    }
  }
  // Zeros stand before the first sample, as far as the kernel reaches.
  capacity_ = 0;
  held_ = kBefore;
  origin_ = -kBefore;
  pushed_ = 0;
  whole_ = 0;
  fraction_ = 0.0;
  if (ResizeArray(input_, 4 * kTaps)) return fail();
  capacity_ = 4 * kTaps;
  std::memset(static_cast<void*>(input_), 0, sizeof(Complex) * static_cast<std::size_t>(capacity_));
  return 0;
}

int ClockResampler::Push(const Complex* samples, int count) {
  if (input_ == nullptr || count <= 0) return input_ == nullptr ? -1 : 0;
  // Drop what no output can reach any more.
  const long long keepFrom = whole_ - kBefore;
  const int drop = static_cast<int>(keepFrom - origin_);
  if (drop > 0 && drop <= held_) {
    std::memmove(input_, input_ + drop, sizeof(Complex) * static_cast<std::size_t>(held_ - drop));
    held_ -= drop;
    origin_ += drop;
  }
  if (held_ + count > capacity_) {
    // Room for what a block of this size can leave behind next time too. A
    // failed growth drops this block and keeps what is held.
    const int room = held_ + count + kSlack;
    Complex* grown = nullptr;
    if (ResizeArray(grown, room)) return -1;
    std::memcpy(grown, input_, sizeof(Complex) * static_cast<std::size_t>(held_));
    FreeArray(input_);
    input_ = grown;
    capacity_ = room;
  }
  std::memcpy(input_ + held_, samples, sizeof(Complex) * static_cast<std::size_t>(count));
  held_ += count;
  pushed_ += count;
  return 0;
}

int ClockResampler::Produce(Complex* out, int count, double step) {
  if (input_ == nullptr) return -1;
  if (step == 1.0 && fraction_ == 0.0) {
    // On the input's own samples: they pass as they are.
    if (whole_ + count > pushed_) return -1;
    std::memcpy(out, input_ + (whole_ - origin_),
                sizeof(Complex) * static_cast<std::size_t>(count));
    whole_ += count;
    return 0;
  }
  // The last output's time, and the last input sample its kernel reaches.
  const double last = static_cast<double>(whole_) + fraction_ + step * (count - 1);
  if (static_cast<long long>(std::floor(last)) + (kTaps - kBefore) > pushed_) return -1;
  for (int n = 0; n < count; ++n) {
    const int phase = static_cast<int>(std::lround(fraction_ * kPhases));
    const Complex* x = input_ + (whole_ - kBefore - origin_);
    const Complex* h = kernel_ + phase * kTaps;
    float re = 0.0f;
    float im = 0.0f;
    for (int t = 0; t < kTaps; ++t) {
      re += x[t].re * h[t].re - x[t].im * h[t].im;
      im += x[t].re * h[t].im + x[t].im * h[t].re;
    }
    out[n] = Complex{re, im};
    fraction_ += step;
    const double carry = std::floor(fraction_);
    whole_ += static_cast<long long>(carry);
    fraction_ -= carry;
  }
  return 0;
}
