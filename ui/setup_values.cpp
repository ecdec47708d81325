#include "ui/setup_values.h"

#include <cmath>

#include "module/setting_ranges.h"

namespace {

constexpr double kCentreGain = 2.0;       // the gain a missing profile gives
constexpr double kDecibelsPerStep = 5.0;  // 4 steps of 5 dB: a factor 10 each way

// Each position's gain as the profile stores it (× 1000): 2 × 10^((4 - p) / 4)
// × 1000, moved to the nearest integer that a load and another save give
// back unchanged (a save truncates the float a load made, so 355 would come
// back as 354, and one position would creep down with every save).
constexpr int kStoredGains[] = {20000, 11246, 6326, 3558, 2000, 1125, 632, 356, 200};

}  // namespace

float GainAtSliderPosition(int position) {
  if (position < kGainSliderFirst) position = kGainSliderFirst;
  if (position > kGainSliderLast) position = kGainSliderLast;
  // As a load forms it from the stored integer.
  return static_cast<float>(kStoredGains[position] * kGainSetting.factor);
}

int GainSliderPosition(float gain) {
  if (!(gain > 0.0f) || std::isinf(gain)) return gain > 0.0f ? kGainSliderFirst : kGainSliderCentre;
  const double steps = 20.0 * std::log10(gain / kCentreGain) / kDecibelsPerStep;
  // Limit in double first: a huge gain must not overflow the integer.
  const double position = std::round(kGainSliderCentre - steps);
  if (position < kGainSliderFirst) return kGainSliderFirst;
  if (position > kGainSliderLast) return kGainSliderLast;
  return static_cast<int>(position);
}

float GainFromSlider(int position, float shownGain) {
  if (position == GainSliderPosition(shownGain) && StoredWithinRange(shownGain, kGainSetting))
    return shownGain;
  return GainAtSliderPosition(position);
}
