#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

// The ranges the profile accepts for the settings at load, in one place for
// the load, the setup form and `mt63 config set`: a value the user may save
// is one the next load keeps.

// The integration length the profile accepts, in symbols.
constexpr int kLeastStoredIntegration = 32;
constexpr int kMostStoredIntegration = 64;

// A fractional setting, stored as value × scale truncated toward zero. The
// bounds are compared as the stored integers, which makes them exact (9000
// accepts 0.9, 11000 accepts 1.1).
struct ScaledSetting {
  const char* key;
  double scale;   // stored = value × scale
  double factor;  // value = stored × factor
  std::uint32_t low, high;
};

constexpr ScaledSetting kCorrectionSetting{"Correction", 10000.0, 0.0001, 9000, 11000};
constexpr ScaledSetting kSnrSetting{"SNR", 100.0, 0.01, 200, 2400};
constexpr ScaledSetting kConfidenceSetting{"Conf", 100.0, 0.01, 10, 50};
constexpr ScaledSetting kGainSetting{"Amp", 1000.0, 0.001, 200, 20000};

// value × scale formed in double precision and truncated toward zero. Values
// beyond the int range saturate, where a plain cast would be undefined.
inline int ScaledInteger(double value, double scale) {
  const double product = std::trunc(value * scale);
  if (std::isnan(product)) return 0;
  if (product >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (product <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(product);
}

// Whether `value` is stored as an integer the next load accepts.
inline bool StoredWithinRange(double value, const ScaledSetting& setting) {
  const int stored = ScaledInteger(value, setting.scale);
  return stored >= static_cast<int>(setting.low) && stored <= static_cast<int>(setting.high);
}

// The setting's bounds in its own units.
inline double LeastValue(const ScaledSetting& setting) { return setting.low * setting.factor; }
inline double MostValue(const ScaledSetting& setting) { return setting.high * setting.factor; }
