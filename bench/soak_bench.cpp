// Soak run of the receive path: hours of host audio (white noise, with an
// MT63 message now and then) through DecodeKQDataA as fast as it goes, the
// three bandwidths in turn with an InitKQMode between them. Reports whether
// memory stays flat (peak resident size after the first minute against the
// end), how many allocations the module makes once every mode has run,
// outside InitKQMode and the first block after it (the allocation hook
// counts them), and, per bandwidth, the character error rate of the
// messages in its first and in its last stretch.
//
//   bench_soak [--soak_hours=H] [benchmark flags]    (H defaults to 24)
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KQ_MT63.h"
#include "bench/bench_module.h"
#include "dsp/allocation.h"
#include "module/module_frame.h"
#include "module/module_state.h"
#include "tests/support/message_edits.h"

namespace {

double soakHours = 24.0;

constexpr double kHostRate = 8000.0;
constexpr int kBlock = 1024;  // host samples per DecodeKQDataA call
constexpr int kBandwidths[] = {500, 1000, 2000};
constexpr double kWarmUpSeconds = 60.0;        // 20 s of each bandwidth first
constexpr double kSegmentSeconds = 15 * 60.0;  // then a quarter of an hour each
constexpr double kMessagePeriod = 60.0;        // a message starts every minute
// Signal to noise in a 2500 Hz band, per bandwidth: near each mode's limit,
// so that errors occur and a change in quality would show (the narrower
// modes put more energy into each carrier and need less).
constexpr double kSnrDb[] = {-5.0, -2.0, 1.0};

const char* const kMessages[] = {
    "the quick brown fox jumps over the lazy dog 0123456789",
    "CQ CQ CQ de soak test, all three bandwidths in turn",
    "pack my box with five dozen liquor jugs, then repeat",
    "sphinx of black quartz, judge my vow; 24 hours of audio",
};
constexpr int kMessageCount = sizeof kMessages / sizeof kMessages[0];

long allocations = 0;
bool CountAllocation(std::size_t) {
  ++allocations;
  return true;
}

long PeakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Fast Gaussian noise: the sum of four uniforms from xorshift64, scaled to
// unit variance (close enough to Gaussian for a noise floor).
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : state_(seed | 1u) {}
  double Next() {
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      sum += static_cast<double>(state_ >> 11) * (1.0 / 9007199254740992.0);
    }
    return (sum - 2.0) * 1.7320508075688772;  // variance of the sum is 4/12
  }

 private:
  std::uint64_t state_;
};

bool StartMode(int bandwidth) {
  ModeSettings& s = Module().settings;
  s.bandwidth = bandwidth;
  s.interleave = 0;
  return InitKQMode(kHostRate) == 1;
}

// The message and its flush as the module sends it, as floats (1.0 = full scale).
std::vector<float> SendMessage(const char* text) {
  const int length = static_cast<int>(std::strlen(text));
  std::vector<std::int16_t> audio(static_cast<std::size_t>(length + 1) * 1700);
  const int written = EncodeKQDataA(audio.data(), static_cast<int>(audio.size()), text, length);
  audio.resize(static_cast<std::size_t>(written));
  std::vector<std::int16_t> block(4096);
  while (HasKQData() != 0) {
    const int n = GetKQTwiddle(block.data(), static_cast<int>(block.size()));
    audio.insert(audio.end(), block.begin(), block.begin() + n);
  }
  std::vector<float> floats(audio.size());
  for (std::size_t i = 0; i < audio.size(); ++i) floats[i] = audio[i] / 32768.0f;
  return floats;
}

struct ErrorTally {
  long edits = 0;
  long characters = 0;
  double Rate() const { return characters > 0 ? static_cast<double>(edits) / characters : 0.0; }
};

void BM_ReceiverSoak(benchmark::State& state) {
  if (!LoadModuleWithDefaults()) {
    state.SkipWithError("the module did not load");
    return;
  }
  // Every message in every bandwidth, made before the clock starts.
  std::vector<float> messages[3][kMessageCount];
  double signalPower = 0.0;
  long signalSamples = 0;
  for (int b = 0; b < 3; ++b) {
    if (!StartMode(kBandwidths[b])) {
      state.SkipWithError("InitKQMode failed");
      return;
    }
    for (int m = 0; m < kMessageCount; ++m) {
      messages[b][m] = SendMessage(kMessages[m]);
      for (float x : messages[b][m]) signalPower += static_cast<double>(x) * x;
      signalSamples += static_cast<long>(messages[b][m].size());
    }
  }
  signalPower /= static_cast<double>(signalSamples);
  // White noise over 0 .. 4000 Hz has 4000/2500 times its power in the band.
  double noiseDeviation[3];
  for (int b = 0; b < 3; ++b) {
    noiseDeviation[b] =
        std::sqrt(signalPower / std::pow(10.0, kSnrDb[b] / 10.0) * (kHostRate / 2.0) / 2500.0);
  }

  const long totalSamples = static_cast<long>(soakHours * 3600.0 * kHostRate);
  const long warmUpSamples = static_cast<long>(kWarmUpSeconds * kHostRate);
  const long periodSamples = static_cast<long>(kMessagePeriod * kHostRate);

  Noise noise(0x5eed2024u);
  std::printf(
      "soak: %.2f hours, SNR %.1f, %.1f, %.1f dB in 2500 Hz for 500, 1000, 2000 Hz, noise seed "
      "0x5eed2024\n",
      soakHours, kSnrDb[0], kSnrDb[1], kSnrDb[2]);
  std::vector<std::int16_t> block(kBlock);
  std::vector<char> text(512);
  // Per bandwidth: its first segment, and the segment being received (which
  // at the end is its last).
  ErrorTally first[3];
  ErrorTally current[3];
  ErrorTally last[3];
  int segmentsDone[3] = {0, 0, 0};
  long steadyAllocations = 0;
  long firstBlockAllocations = 0;
  bool firstBlock = false;
  long peakAfterWarmUp = 0;
  long messagesSent = 0;
  double decodeSeconds = 0.0;

  for (auto _ : state) {
    allocations = 0;
    SetAllocationHook(CountAllocation);
    long position = 0;
    int mode = -1;
    long segmentEnd = 0;
    // The message being received: its text, where it started, what came out since.
    const char* sent = nullptr;
    const std::vector<float>* audio = nullptr;
    long messageStart = 0;
    std::string received;
    const auto closeMessage = [&] {
      if (sent == nullptr) return;
      current[mode].edits += MessageEdits(sent, received);
      current[mode].characters += static_cast<long>(std::strlen(sent));
      sent = nullptr;
      received.clear();
    };

    while (position < totalSamples) {
      if (position >= segmentEnd) {
        closeMessage();
        if (mode >= 0 && current[mode].characters > 0) {
          if (segmentsDone[mode]++ == 0) first[mode] = current[mode];
          last[mode] = current[mode];
          current[mode] = ErrorTally{};
        }
        mode = (mode + 1) % 3;
        segmentEnd = position + static_cast<long>((position < warmUpSamples ? kWarmUpSeconds / 3.0
                                                                            : kSegmentSeconds) *
                                                  kHostRate);
        const long before = allocations;
        const auto start = std::chrono::steady_clock::now();
        if (!StartMode(kBandwidths[mode])) {
          state.SkipWithError("InitKQMode failed during the soak");
          break;
        }
        decodeSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        allocations = before;  // InitKQMode presets, and so allocates, by design
        firstBlock = true;
      }
      // A message at the start of every period that fits before the segment ends.
      if ((position % periodSamples) < kBlock && position + periodSamples <= segmentEnd) {
        closeMessage();
        const int m = static_cast<int>(messagesSent++ % kMessageCount);
        sent = kMessages[m];
        audio = &messages[mode][m];
        messageStart = position;
      }
      for (int i = 0; i < kBlock; ++i) {
        double x = noise.Next() * noiseDeviation[mode];
        const long offset = position + i - messageStart;
        if (sent != nullptr && offset >= 0 && offset < static_cast<long>(audio->size()))
          x += (*audio)[static_cast<std::size_t>(offset)];
        const double v = std::floor(x * 32768.0 + 0.5);
        block[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(std::max(-32768.0, std::min(32767.0, v)));
      }
      const long before = allocations;
      const auto start = std::chrono::steady_clock::now();
      const int got =
          DecodeKQDataA(block.data(), kBlock, text.data(), static_cast<int>(text.size()));
      decodeSeconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // The first block after a preset grows the buffers it needs (the
      // converter's history among them); every later one must not allocate.
      if (firstBlock) {
        firstBlockAllocations += allocations - before;
      } else if (position >= warmUpSamples) {
        steadyAllocations += allocations - before;
      }
      firstBlock = false;
      if (sent != nullptr && got > 0) received.append(text.data(), static_cast<std::size_t>(got));
      position += kBlock;
      if (position >= warmUpSamples && peakAfterWarmUp == 0) peakAfterWarmUp = PeakResidentKb();
    }
    closeMessage();
    if (mode >= 0 && current[mode].characters > 0) {
      if (segmentsDone[mode]++ == 0) first[mode] = current[mode];
      last[mode] = current[mode];
    }
    SetAllocationHook(nullptr);
    state.SetIterationTime(decodeSeconds);
  }
  const long peakAtEnd = PeakResidentKb();
  ModuleUnload();

  state.counters["hours"] = soakHours;
  state.counters["realtime_factor"] = soakHours * 3600.0 / decodeSeconds;
  state.counters["peak_rss_kb_first_minute"] = static_cast<double>(peakAfterWarmUp);
  state.counters["peak_rss_kb_end"] = static_cast<double>(peakAtEnd);
  state.counters["steady_allocations"] = static_cast<double>(steadyAllocations);
  state.counters["first_block_allocations"] = static_cast<double>(firstBlockAllocations);
  for (int b = 0; b < 3; ++b) {
    const std::string name = std::to_string(kBandwidths[b]);
    state.counters["cer_" + name + "_first"] = first[b].Rate();
    state.counters["cer_" + name + "_last"] = last[b].Rate();
  }
  state.counters["messages"] = static_cast<double>(messagesSent);
  std::string verdict = peakAtEnd == peakAfterWarmUp ? "memory flat" : "MEMORY GREW";
  verdict +=
      steadyAllocations == 0 ? ", no steady-state allocation" : ", ALLOCATES IN STEADY STATE";
  state.SetLabel(verdict);
}

BENCHMARK(BM_ReceiverSoak)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // --soak_hours=H is ours; the rest goes to the benchmark library.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--soak_hours=", 13) == 0) {
      soakHours = std::atof(argv[i] + 13);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (!(soakHours > 0.0)) {
    std::fprintf(stderr, "--soak_hours must be a positive number of hours\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
