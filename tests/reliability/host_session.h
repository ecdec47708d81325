#pragma once

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "KQ_MT63.h"
#include "module/module_frame.h"
#include "module/module_state.h"
#include "tests/support/message_edits.h"

// A host's view of the module for the reliability tests: the module loaded
// against a profile path of its own where no file exists (so the settings
// are the defaults), and text sent and received only through the exports.

// A private, empty folder for profile files, removed with its contents.
class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/kq_mt63_reliability.XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
  }
  ~ScratchFolder() {
    if (!path_.empty())
      std::system(("chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'").c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Loads the module for its lifetime; the profile it reads does not exist.
class LoadedModule {
 public:
  LoadedModule() {
    setenv("KQ_MT63_PROFILE", folder_.File("KQ_MT63").c_str(), 1);
    unsetenv("KQ_MT63_REFUSE_UI_REGISTRATION");
    loaded_ = ModuleLoad() == 0;
  }
  ~LoadedModule() { ModuleUnload(); }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool loaded() const { return loaded_; }

 private:
  ScratchFolder folder_;
  bool loaded_ = false;
};

inline ModeSettings& Settings() { return Module().settings; }

struct ModeChoice {
  int bandwidth;
  int interleave;
  double hostRate;
};

// Settings in memory, as the tool and the setup dialog change them, then
// InitKQMode. True when the module reports ready.
inline bool StartMode(const ModeChoice& mode) {
  Settings().bandwidth = mode.bandwidth;
  Settings().interleave = mode.interleave;
  return InitKQMode(mode.hostRate) == 1;
}

// Host samples of one transmit step, with room for the converter's rounding.
inline int StepBlockRoom() {
  const ModeSettings& s = Settings();
  const double modemSamples = 200.0 * 4000.0 / s.bandwidth;
  return static_cast<int>(std::ceil(modemSamples * Module().session.sampleRate() *
                                    s.correctionFactor / 8000.0)) +
         4;
}

// The text and its whole end-of-text flush as host audio, as a host sends
// it: EncodeKQDataA with room for every byte, then GetKQTwiddle until
// HasKQData is 0 (bounded, so a flush that never ends fails instead of
// hanging).
inline std::vector<std::int16_t> Transmit(const std::string& text) {
  std::vector<std::int16_t> audio(static_cast<std::size_t>(StepBlockRoom()) * (text.size() + 1));
  const int written = EncodeKQDataA(audio.data(), static_cast<int>(audio.size()), text.data(),
                                    static_cast<int>(text.size()));
  audio.resize(static_cast<std::size_t>(std::max(written, 0)));
  std::vector<std::int16_t> block(4096);
  for (int calls = 0; HasKQData() != 0 && calls < 100000; ++calls) {
    const int n = GetKQTwiddle(block.data(), static_cast<int>(block.size()));
    audio.insert(audio.end(), block.begin(), block.begin() + std::max(n, 0));
  }
  return audio;
}

// `symbols` idle symbols, as a host sends while it has no text (GetKQTwiddle
// with the flush over), then Transmit(text).
inline std::vector<std::int16_t> TransmitAfterIdle(int symbols, const std::string& text) {
  std::vector<std::int16_t> audio;
  std::vector<std::int16_t> block(static_cast<std::size_t>(StepBlockRoom()));
  for (int i = 0; i < symbols; ++i) {
    const int n = GetKQTwiddle(block.data(), static_cast<int>(block.size()));
    audio.insert(audio.end(), block.begin(), block.begin() + std::max(n, 0));
  }
  const std::vector<std::int16_t> message = Transmit(text);
  audio.insert(audio.end(), message.begin(), message.end());
  return audio;
}

// Every character the module passes for `audio` cut in blocks of `block`
// samples, followed by enough null-input calls to release what the receiver
// still holds: its pipeline is the interleave depth plus twice the
// integration length in symbols, a few more for good measure.
inline std::string Receive(const std::vector<std::int16_t>& audio, int block) {
  std::string text;
  std::vector<char> out(4096);
  for (std::size_t start = 0; start < audio.size(); start += static_cast<std::size_t>(block)) {
    const int n = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(block), audio.size() - start));
    const int got =
        DecodeKQDataA(audio.data() + start, n, out.data(), static_cast<int>(out.size()));
    text.append(out.data(), static_cast<std::size_t>(std::max(got, 0)));
  }
  const ModeSettings& s = Settings();
  const int depth = s.interleave != 0 ? 64 : 32;
  const double symbolSeconds = 200.0 / s.bandwidth;
  const double releaseSeconds = (depth + 2 * std::max(s.integrationLength, 2) + 8) * symbolSeconds;
  const int releaseCalls =
      static_cast<int>(
          std::ceil(releaseSeconds * Module().session.sampleRate() * s.correctionFactor / 8000.0)) +
      1;
  for (int i = 0; i < releaseCalls; ++i) {
    const int got = DecodeKQDataA(nullptr, 0, out.data(), static_cast<int>(out.size()));
    text.append(out.data(), static_cast<std::size_t>(std::max(got, 0)));
  }
  return text;
}

// Adds white Gaussian noise of standard deviation `deviation` (in 16-bit
// units) to `audio`, clipping to the 16-bit range.
inline void AddNoise(std::vector<std::int16_t>& audio, double deviation, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0.0, deviation);
  for (std::int16_t& sample : audio) {
    const double v = std::floor(sample + normal(random) + 0.5);
    sample = static_cast<std::int16_t>(std::max(-32768.0, std::min(32767.0, v)));
  }
}

inline std::string Printable(const std::string& text) {
  std::string shown;
  for (char c : text) shown += (c >= 32 && c < 127) ? c : '.';
  return shown;
}
