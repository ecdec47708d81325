#pragma once

#include <cstddef>
#include <string>

#include "module/mode_settings.h"

class Mt63Receiver;
class Mt63TextGate;

// The module as the tool uses it: loaded for the session's lifetime (which
// reads the profile), its settings changed in memory only, then driven
// through the exports exactly as a host drives them. Nothing here writes
// the profile.
class ModemSession {
 public:
  ModemSession();  // throws CommandError when the module cannot load
  ~ModemSession();
  ModemSession(const ModemSession&) = delete;
  ModemSession& operator=(const ModemSession&) = delete;

  ModeSettings& settings();
  // With no Correction key in the profile (or no profile), the correction
  // becomes 1.0 instead of the module's fallback: tx and rx take an
  // unknown sound card as accurate. The settings the setup form stores stay
  // the module's.
  void UseToolCorrectionFallback();
  // InitKQMode with the host rate; throws CommandError when it fails.
  void Start(double hostRate);

  // Samples of one modem step at 8000 per second: 1600, 800 or 400.
  int SymbolSamples() const;
  // Seconds per symbol: 0.2, 0.1 or 0.05.
  double SymbolSeconds() const;
  // The most samples one transmit step can give at the host rate, with room
  // for the converter's rounding.
  std::size_t LargestTransmitBlock() const;
  Mt63Receiver* receiver() const;
  const Mt63TextGate& gate() const;
  double hostRate() const { return hostRate_; }

 private:
  double hostRate_ = 0.0;
};

// Settings given on the command line; each applies only when `given`.
template <typename T>
struct OptionalSetting {
  bool given = false;
  T value{};
};

struct ModemOptions {
  OptionalSetting<int> bandwidth;
  OptionalSetting<int> interleave;  // 0 short, 1 long
  OptionalSetting<int> integrationLength;
  OptionalSetting<double> correction;
  OptionalSetting<float> snrThreshold;
  OptionalSetting<float> confidenceThreshold;
  OptionalSetting<float> inputGain;
  OptionalSetting<int> squelch;   // Mt63TextGate::Mode
  OptionalSetting<int> detector;  // 0 classic, 1 iterative
};

// Copies the given options into the module's settings (memory only).
void ApplyModemOptions(const ModemOptions& options, ModeSettings& settings);
