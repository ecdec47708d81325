// Latency from sending to display through the session, as a host calls it:
// for each character of a clean message, the time from the start of the
// symbol the transmitter sends it in to the end of the host block whose
// Decode call returns it. Every mode, the classic and clean gates; 20 ms
// host blocks at 8000 samples per second.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mt63/mt63_session.h"
#include "mt63/mt63_settings.h"

namespace {
constexpr double kRate = 8000.0;
constexpr int kBlock = 160;
constexpr int kLeadSamples = 8000;
const char kText[] = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789 de station test k";

struct Mode {
  const char* name;
  int bandwidth;
  int interleave;
};
const Mode kModes[] = {{"500S", 500, 0},   {"500L", 500, 1},   {"1000S", 1000, 0},
                       {"1000L", 1000, 1}, {"2000S", 2000, 0}, {"2000L", 2000, 1}};

// Mean, least and most latency in seconds; -1 when the text did not come
// out whole.
struct Figures {
  double mean = -1.0;
  double least = -1.0;
  double most = -1.0;
};

Figures Measure(const Mode& mode, int squelch) {
  Mt63Settings settings;
  settings.bandwidth = mode.bandwidth;
  settings.interleave = mode.interleave;
  settings.filterAfterTransmit = false;
  settings.squelch = squelch;
  const std::string text = kText;
  std::srand(1);
  Mt63Session sender;
  if (sender.Create() != 0 || sender.Init(kRate, settings) != 0) return {};
  std::vector<std::int16_t> audio(kLeadSamples, 0);
  std::vector<std::int16_t> message(text.size() * 8000);
  const int written = sender.Encode(message.data(), static_cast<int>(message.size()), text.data(),
                                    static_cast<int>(text.size()));
  // One symbol per character sent.
  const double symbol = static_cast<double>(written) / static_cast<double>(text.size());
  audio.insert(audio.end(), message.begin(), message.begin() + written);
  std::vector<std::int16_t> step(4000);
  while (sender.FlushPending()) {
    const int got = sender.Twiddle(step.data(), static_cast<int>(step.size()));
    audio.insert(audio.end(), step.begin(), step.begin() + got);
  }
  audio.resize(audio.size() + 30 * 8000, 0);

  Mt63Session receiver;
  if (receiver.Create() != 0 || receiver.Init(kRate, settings) != 0) return {};
  std::string shown;
  std::vector<double> latency;
  std::vector<char> out(4096);
  for (std::size_t start = 0; start < audio.size(); start += kBlock) {
    const int n = static_cast<int>(std::min<std::size_t>(kBlock, audio.size() - start));
    const int got = receiver.Decode(audio.data() + start, n, out.data(), 4096, settings);
    for (int i = 0; i < got; ++i) {
      const std::size_t index = shown.size();
      shown.push_back(out[static_cast<std::size_t>(i)]);
      const double sent = kLeadSamples + symbol * static_cast<double>(index);
      latency.push_back((static_cast<double>(start + static_cast<std::size_t>(n)) - sent) / kRate);
    }
  }
  // The classic gate lets some fill through before the message: the text is
  // measured where it is.
  const std::size_t at = shown.find(text);
  if (at == std::string::npos) return {};
  Figures f;
  double sum = 0.0;
  f.least = 1e9;
  f.most = 0.0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const double l = latency[at + i] + symbol * static_cast<double>(at) / kRate;
    sum += l;
    f.least = std::min(f.least, l);
    f.most = std::max(f.most, l);
  }
  f.mean = sum / static_cast<double>(text.size());
  return f;
}
}  // namespace

int main() {
  std::printf("latency from sending to display, s (mean / least / most)\n");
  std::printf("%-6s %-24s %-24s\n", "mode", "classic", "clean");
  for (const Mode& mode : kModes) {
    std::printf("%-6s", mode.name);
    for (int squelch : {0, 1}) {
      const Figures f = Measure(mode, squelch);
      if (f.mean < 0.0) {
        std::printf(" %-24s", "text not whole");
      } else {
        char cell[64];
        std::snprintf(cell, sizeof cell, "%.2f / %.2f / %.2f", f.mean, f.least, f.most);
        std::printf(" %-24s", cell);
      }
    }
    std::printf("\n");
  }
  return 0;
}
