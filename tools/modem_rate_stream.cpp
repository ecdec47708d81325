#include "tools/modem_rate_stream.h"

#include <algorithm>
#include <cmath>

#include "module/modem_setup.h"

namespace {
constexpr double kModemRate = 8000.0;
constexpr double kTwoPi = 6.283185307179586;
// The pass band: the modem's band and the search range, below 4000 Hz.
constexpr double kPassEdgeHz = 3400.0;
}  // namespace

int ModemRateStream::Preset(double rate, double correction) {
  const double actual = rate * correction;
  convert_ = actual != kModemRate;
  if (!convert_) return 0;
  if (!(actual > 0.0)) return -1;
  // As long in time at any rate as the module's kernel is at 8000 Hz.
  const double scale = std::max(1.0, actual / kModemRate);
  const int taps = kConverterTaps * static_cast<int>(std::ceil(scale));
  const auto highEdge = static_cast<float>(kTwoPi * kPassEdgeHz / actual);
  if (converter_.Preset(taps, kConverterPhases) != 0 ||
      converter_.DesignKernels(0.0f, highEdge, HalfCosineWindow) != 0) {
    return -1;
  }
  converter_.SetRatio(static_cast<float>(kModemRate / actual));
  return 0;
}

int ModemRateStream::Process(const float* samples, int count, std::vector<float>& out) {
  out.clear();
  if (count <= 0) return 0;
  if (!convert_) {
    out.assign(samples, samples + count);
    return 0;
  }
  if (block_.EnsureCapacity(count) != 0) return -1;
  std::copy(samples, samples + count, block_.data);
  block_.length = count;
  converter_.ProcessInterpolated(block_);
  out.assign(converter_.output.data, converter_.output.data + converter_.output.length);
  return 0;
}
