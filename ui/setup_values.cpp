#include "ui/setup_values.h"

#include <cmath>

namespace {
// The dialog forms its products with this constant in double precision.
constexpr double kOneSixth = 0.16666666666666666;
}  // namespace

int GainSliderPosition(float gain) {
  const double g = gain;
  double k;
  if (g > 1.0)
    k = std::trunc(g * kOneSixth);
  else if (g == 1.0)
    k = 0.0;
  else
    k = std::trunc(g * 6.0);
  // Limit in double first: a huge gain must not overflow the integer.
  const double position = kGainSliderUnity + k;
  if (std::isnan(position)) return kGainSliderUnity;
  if (position < kGainSliderFirst) return kGainSliderFirst;
  if (position > kGainSliderLast) return kGainSliderLast;
  return static_cast<int>(position);
}

float GainFromSliderPosition(int position) {
  const int x = position - kGainSliderUnity;
  if (x > 0) return static_cast<float>(6 * x);
  if (x == 0) return 1.0f;
  return static_cast<float>(x * kOneSixth);
}
