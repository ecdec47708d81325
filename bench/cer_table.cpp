// Character error rate against signal-to-noise ratio: a paragraph of text
// sent through the transmit exports at 8000 samples per second (correction
// 1.0), through the channel simulator (white noise, or the moderate or
// disturbed fading preset with noise) and decoded through DecodeKQDataA in
// 20 ms blocks, then released with null-input calls as a host does at the
// end of a message. One markdown table per channel and squelch setting, rows
// SNR in dB (noise measured in 2500 Hz), columns the six modes; each cell
// sums the errors of several receptions, each with its own noise and fading.
//
//   cer_table [--seed N] [--snr-from X] [--snr-to Y] [--trials N] [--quick]
//             [--jobs N] [--check] [--rate HZ] [--white]
//
// The module keeps one global state per process, so the runs are shared out
// between forked worker processes; each result goes into shared memory.
// Every reception's noise comes from the seed, the cell and the trial alone,
// so a cell has the same value whatever subset, order or worker count
// computed it.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "KQ_MT63.h"
#include "module/module_frame.h"
#include "module/module_state.h"
#include "mt63/mt63_receiver.h"
#include "tests/module/loopback_support.h"
#include "tools/channel_simulator.h"

namespace {

constexpr double kDefaultHostRate = 8000.0;
constexpr double kHostBlockSeconds = 0.02;  // 20 ms, the block `mt63 rx` reads
constexpr int kTextCapacity = 1024;  // far more than one block can decode
constexpr float kPeakLevel = 0.9f;   // noisy audio scaled below full scale, not clipped
constexpr std::uint64_t kDefaultSeed = 63;
constexpr int kDefaultSnrFrom = -10;
constexpr int kDefaultSnrTo = 4;
constexpr int kSnrLimit = 60;  // dB either way: beyond that the table says nothing new
// A station comes up out of the noise: the receiver hears noise alone first.
constexpr double kLeadSeconds = 1.0;
// One fading realisation of the paragraph (20 s in the 2000 Hz mode) holds
// only a few independent fades; ten make a cell's figure steadier.
constexpr int kDefaultTrials = 10;
constexpr int kQuickTrials = 1;
constexpr int kMaxTrials = 1000;

// The smoke check: at +4 dB white noise every mode decodes the paragraph
// whole with either squelch. At -10 dB with every character passing the
// 2000 Hz mode must show errors: it carries 7 bits in 50 ms (140 bit/s), so
// Eb/N0 = 0.1 x 2500 / 140, about 2.5 dB, far too little for differentially
// detected 128-ary code words to be decided reliably (the 500 Hz mode has
// 8.5 dB there and copies).
constexpr int kCleanSnr = 4;
constexpr int kNoisySnr = -10;
constexpr double kNoisyLeastErrorRate = 0.05;

const char kParagraph[] =
    "Notes from the evening net: the band stayed open to the south until about 2130 UTC, "
    "with slow deep fades on the long path. Copy held up where the ear heard only hiss. "
    "Please send your log, power and antenna (e.g. 50 W into a dipole at 10 m) to the net "
    "manager before Sunday. Next session on 7.0405 MHz at the same time; check-ins start "
    "with call signs ending in K, then all others. 73 and thanks to all who relayed!";

struct Mode {
  const char* label;
  int bandwidth;
  int interleave;  // 0 short, 1 long
};
const Mode kModes[] = {{"500S", 500, 0},   {"500L", 500, 1},   {"1000S", 1000, 0},
                       {"1000L", 1000, 1}, {"2000S", 2000, 0}, {"2000L", 2000, 1}};
constexpr int kModeCount = sizeof kModes / sizeof kModes[0];

struct Channel {
  const char* label;
  const char* fadingPreset;  // null for white noise alone
};
const Channel kChannels[] = {{"white noise", nullptr},
                             {"moderate fading (1 ms, 0.5 Hz) and white noise", "moderate"},
                             {"disturbed fading (2 ms, 1 Hz) and white noise", "disturbed"}};
constexpr int kChannelCount = sizeof kChannels / sizeof kChannels[0];

// Both squelch settings read the same reception: the default squelch is what
// DecodeKQDataA returns, every character is the receiver's raw output.
enum Squelch { kDefaultSquelch = 0, kEveryCharacter = 1, kSquelchCount = 2 };

struct Job {
  int channel;
  int mode;
  int snrDb;
  int trial;
};

struct Result {
  int status;  // 0 not run, 1 done, -1 failed
  int sentLength;
  int edits[kSquelchCount];
};

// Shared between the parent and the workers (anonymous shared mapping).
struct SharedState {
  std::atomic<int> nextJob;
  std::atomic<int> finishedJobs;
};
static_assert(std::atomic<int>::is_always_lock_free, "atomics shared between processes");

struct Options {
  std::uint64_t seed = kDefaultSeed;
  int snrFrom = kDefaultSnrFrom;
  int snrTo = kDefaultSnrTo;
  bool quick = false;
  bool check = false;
  int trials = 0;   // 0: kDefaultTrials, or kQuickTrials with --quick
  int workers = 0;  // 0: one per online processor
  double rate = kDefaultHostRate;  // host sample rate, Hz
  bool whiteOnly = false;
};

// The host rate of the run, set once from the options before the workers start.
double hostRate = kDefaultHostRate;
int HostBlock() { return static_cast<int>(hostRate * kHostBlockSeconds); }

std::uint64_t SplitMix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// The channel seed of one reception, from the run's seed, the cell and the
// trial alone.
std::uint64_t ReceptionSeed(std::uint64_t seed, const Job& job) {
  const std::uint64_t cell = (static_cast<std::uint64_t>(job.trial) << 48) |
                             (static_cast<std::uint64_t>(job.channel) << 40) |
                             (static_cast<std::uint64_t>(job.mode) << 32) |
                             static_cast<std::uint32_t>(job.snrDb + 1000);
  return SplitMix64(SplitMix64(seed) ^ cell);
}

// What a host shows: control characters other than newline, carriage return
// and tab (the flush's code 0 among them) are dropped, as `mt63 rx` does.
void AppendShown(const unsigned char* characters, int count, std::string& text) {
  for (int i = 0; i < count; ++i) {
    const unsigned char c = characters[i];
    if (c >= 32 || c == '\n' || c == '\r' || c == '\t') text.push_back(static_cast<char>(c));
  }
}

// One reception: send, pass through the channel, receive with the module's
// default receive settings (filter after transmit off: the signal is another
// station's). 0, or -1 when the module or the channel refuses a setting.
int RunJob(const Job& job, std::uint64_t seed, Result* result) {
  const ModeSettings defaults;
  ModeSettings& s = Settings();
  s.integrationLength = defaults.integrationLength;
  s.snrThreshold = defaults.snrThreshold;
  s.confidenceThreshold = defaults.confidenceThreshold;
  s.inputGain = defaults.inputGain;
  s.filterAfterTransmit = false;
  const Mode& mode = kModes[job.mode];
  const std::uint64_t receptionSeed = ReceptionSeed(seed, job);
  // The encoder fills its interleaver with bits from the C library's rand()
  // at set-up: seeded here, so that a reception does not depend on what the
  // worker ran before it.
  std::srand(static_cast<unsigned>(receptionSeed >> 32));
  if (!InitMode(mode.bandwidth, mode.interleave, defaults.integrationLength, hostRate, 1.0)) {
    return -1;
  }
  const std::string sent = kParagraph;
  const std::vector<float> signal = ToFloats(SendThroughExports(sent));
  std::vector<float> clean(static_cast<std::size_t>(kLeadSeconds * hostRate), 0.0f);
  clean.insert(clean.end(), signal.begin(), signal.end());

  ChannelSettings channel;
  channel.sampleRate = hostRate;  // noise up to the host's Nyquist frequency
  channel.addNoise = true;
  channel.snrDb = job.snrDb;
  channel.signalPower = MeanSquare(signal);  // of the signal, not of the lead's silence
  channel.seed = receptionSeed;
  const char* preset = kChannels[job.channel].fadingPreset;
  if (preset != nullptr) {
    channel.fading = true;
    if (!FindFadingPreset(preset, &channel.fadingProfile)) return -1;
  }
  std::vector<float> received;
  if (ApplyChannel(clean, channel, &received) != 0) return -1;
  float peak = 0.0f;
  for (float v : received) peak = std::max(peak, std::fabs(v));
  if (peak > kPeakLevel) {
    for (float& v : received) v *= kPeakLevel / peak;
  }
  const std::vector<std::int16_t> audio = ToPcm16(received);

  // A fresh receiver for the reception.
  if (!InitMode(mode.bandwidth, mode.interleave, defaults.integrationLength, hostRate, 1.0)) {
    return -1;
  }
  std::string text[kSquelchCount];
  std::vector<char> out(kTextCapacity);
  const auto collect = [&](int got) {
    AppendShown(reinterpret_cast<const unsigned char*>(out.data()), got, text[kDefaultSquelch]);
    const CharacterBuffer& raw = s.receiver->output;
    AppendShown(raw.data, raw.length, text[kEveryCharacter]);
  };
  const std::size_t block = static_cast<std::size_t>(HostBlock());
  for (std::size_t start = 0; start < audio.size(); start += block) {
    const int n = static_cast<int>(std::min(block, audio.size() - start));
    collect(DecodeKQDataA(audio.data() + start, n, out.data(), kTextCapacity));
  }
  const int releaseCalls = ReleaseCallCount();
  for (int i = 0; i < releaseCalls; ++i) {
    collect(DecodeKQDataA(nullptr, 0, out.data(), kTextCapacity));
  }

  result->sentLength = static_cast<int>(sent.size());
  for (int q = 0; q < kSquelchCount; ++q) result->edits[q] = MessageEdits(sent, text[q]);
  return 0;
}

[[noreturn]] void RunWorker(const std::vector<Job>& jobs, std::uint64_t seed, SharedState* shared,
                            Result* results) {
  int code = 0;
  if (ModuleLoad() != 0) {
    std::fprintf(stderr, "cer_table: the modem module could not be loaded\n");
    code = 1;
  }
  for (;;) {
    const int j = shared->nextJob.fetch_add(1);
    if (j >= static_cast<int>(jobs.size())) break;
    results[j].status = code == 0 && RunJob(jobs[j], seed, &results[j]) == 0 ? 1 : -1;
    shared->finishedJobs.fetch_add(1);
  }
  ModuleUnload();
  std::fflush(stderr);
  _exit(code);
}

bool ParseInteger(const char* text, long long low, long long high, long long* value) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

bool ParseUnsigned(const char* text, std::uint64_t* value) {
  char* end = nullptr;
  errno = 0;
  if (text[0] == '-') return false;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return false;
  *value = v;
  return true;
}

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: cer_table [--seed N] [--snr-from X] [--snr-to Y] [--trials N] [--quick] "
               "[--jobs N] [--check] [--rate HZ] [--white]\n"
               "  --seed N      channel seed (default %llu)\n"
               "  --snr-from X  lowest SNR in dB in 2500 Hz (default %d)\n"
               "  --snr-to Y    highest SNR in dB (default %d)\n"
               "  --trials N    receptions per cell, each with its own noise (default %d)\n"
               "  --quick       white noise only, only the two ends of the SNR range, and\n"
               "                %d reception per cell unless --trials is given\n"
               "  --jobs N      worker processes (default: one per processor)\n"
               "  --check       exit 1 unless white noise at %+d dB decodes whole in every mode\n"
               "                run and the 2000 Hz modes show at least %.0f %% errors at %+d dB\n"
               "                with every character passing\n"
               "  --rate HZ     host sample rate, 6000 to 384000 (default %.0f); the noise\n"
               "                reaches the host's Nyquist frequency\n"
               "  --white       white noise only, over the whole SNR range\n",
               static_cast<unsigned long long>(kDefaultSeed), kDefaultSnrFrom, kDefaultSnrTo,
               kDefaultTrials, kQuickTrials, kCleanSnr, 100.0 * kNoisyLeastErrorRate, kNoisySnr,
               kDefaultHostRate);
}

// 0 parsed, 1 help shown, -1 error (named on standard error).
int ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      Usage(stdout);
      return 1;
    }
    if (name == "--quick") {
      options->quick = true;
      continue;
    }
    if (name == "--check") {
      options->check = true;
      continue;
    }
    if (name == "--white") {
      options->whiteOnly = true;
      continue;
    }
    if (name != "--seed" && name != "--snr-from" && name != "--snr-to" && name != "--jobs" &&
        name != "--trials" && name != "--rate") {
      std::fprintf(stderr, "cer_table: unknown option '%s'\n", argv[i]);
      Usage(stderr);
      return -1;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "cer_table: %s needs a value\n", argv[i]);
      return -1;
    }
    const char* value = argv[++i];
    long long v = 0;
    bool good = true;
    if (name == "--seed") {
      good = ParseUnsigned(value, &options->seed);
    } else if (name == "--jobs") {
      good = ParseInteger(value, 1, 1024, &v);
      options->workers = static_cast<int>(v);
    } else if (name == "--rate") {
      good = ParseInteger(value, 6000, 384000, &v);
      options->rate = static_cast<double>(v);
    } else if (name == "--trials") {
      good = ParseInteger(value, 1, kMaxTrials, &v);
      options->trials = static_cast<int>(v);
    } else {
      good = ParseInteger(value, -kSnrLimit, kSnrLimit, &v);
      (name == "--snr-from" ? options->snrFrom : options->snrTo) = static_cast<int>(v);
    }
    if (!good) {
      std::fprintf(stderr, "cer_table: bad value '%s' for %s\n", value, name.c_str());
      return -1;
    }
  }
  if (options->snrFrom > options->snrTo) {
    std::fprintf(stderr, "cer_table: --snr-from %d is above --snr-to %d\n", options->snrFrom,
                 options->snrTo);
    return -1;
  }
  if (options->trials == 0) options->trials = options->quick ? kQuickTrials : kDefaultTrials;
  return 0;
}

std::vector<int> SnrValues(const Options& options) {
  std::vector<int> snrs;
  if (options.quick) {
    snrs.push_back(options.snrFrom);
    if (options.snrTo != options.snrFrom) snrs.push_back(options.snrTo);
    return snrs;
  }
  for (int snr = options.snrFrom; snr <= options.snrTo; ++snr) snrs.push_back(snr);
  return snrs;
}

// Longest runs first (the 500 Hz modes take four times the audio of the
// 2000 Hz ones) so that the workers finish together.
std::vector<Job> MakeJobs(const std::vector<int>& snrs, int channels, int trials) {
  std::vector<Job> jobs;
  const int modeOrder[] = {1, 0, 3, 2, 5, 4};
  for (int mode : modeOrder) {
    for (int channel = 0; channel < channels; ++channel) {
      for (int snr : snrs) {
        for (int trial = 0; trial < trials; ++trial) jobs.push_back({channel, mode, snr, trial});
      }
    }
  }
  return jobs;
}

// The receptions of one cell added up.
struct Cell {
  bool complete = false;  // every trial ran
  long long sent = 0;
  long long edits[kSquelchCount] = {0, 0};
  double ErrorRate(int squelch) const {
    return sent > 0 ? static_cast<double>(edits[squelch]) / static_cast<double>(sent) : 1.0;
  }
};

Cell SumCell(const std::vector<Job>& jobs, const Result* results, int channel, int mode, int snr) {
  Cell cell;
  int runs = 0;
  int failures = 0;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const Job& job = jobs[j];
    if (job.channel != channel || job.mode != mode || job.snrDb != snr) continue;
    ++runs;
    if (results[j].status != 1) {
      ++failures;
      continue;
    }
    cell.sent += results[j].sentLength;
    for (int q = 0; q < kSquelchCount; ++q) cell.edits[q] += results[j].edits[q];
  }
  cell.complete = runs > 0 && failures == 0;
  return cell;
}

// The SNR at which the error rate first falls to 1 %, going up from the
// lowest: linear in the error rate between that SNR and the one below. (A
// rare lost reception higher up would move a "for good" point by whole dB.)
constexpr double kOnePercent = 0.01;

// The error rate of the median reception of a cell (the mean of the middle
// two for an even count): one lost reception among many does not move it.
double MedianErrorRate(const std::vector<Job>& jobs, const Result* results, int channel, int mode,
                       int snr, int squelch) {
  std::vector<double> rates;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const Job& job = jobs[j];
    if (job.channel != channel || job.mode != mode || job.snrDb != snr) continue;
    if (results[j].status != 1 || results[j].sentLength <= 0) continue;
    rates.push_back(static_cast<double>(results[j].edits[squelch]) / results[j].sentLength);
  }
  if (rates.empty()) return 1.0;
  std::sort(rates.begin(), rates.end());
  const std::size_t n = rates.size();
  return n % 2 == 1 ? rates[n / 2] : 0.5 * (rates[n / 2 - 1] + rates[n / 2]);
}

void PrintOnePercentPoints(const std::vector<Job>& jobs, const Result* results,
                           const std::vector<int>& snrs, int channel, int squelch, bool median) {
  if (snrs.size() < 2) return;
  std::printf(median ? "| 1 %% point, median reception |" : "| 1 %% point |");
  const auto rateAt = [&](int m, int snr) {
    return median ? MedianErrorRate(jobs, results, channel, m, snr, squelch)
                  : SumCell(jobs, results, channel, m, snr).ErrorRate(squelch);
  };
  for (int m = 0; m < kModeCount; ++m) {
    bool complete = true;
    for (int snr : snrs) complete = complete && SumCell(jobs, results, channel, m, snr).complete;
    int below = -1;  // index of the lowest SNR at 1 % or less
    for (std::size_t k = 0; k < snrs.size() && below < 0; ++k) {
      if (rateAt(m, snrs[k]) <= kOnePercent) below = static_cast<int>(k);
    }
    if (!complete) {
      std::printf(" failed |");
    } else if (below == 0) {
      std::printf(" < %+d |", snrs.front());
    } else if (below < 0) {
      std::printf(" > %+d |", snrs.back());
    } else {
      const double ra = rateAt(m, snrs[below - 1]);
      const double rb = rateAt(m, snrs[below]);
      const double x =
          snrs[below - 1] + (ra - kOnePercent) / (ra - rb) * (snrs[below] - snrs[below - 1]);
      std::printf(" %+.2f |", x);
    }
  }
  std::printf("\n");
}

void PrintTables(const std::vector<Job>& jobs, const Result* results, const std::vector<int>& snrs,
                 int channels) {
  const ModeSettings defaults;
  for (int channel = 0; channel < channels; ++channel) {
    for (int q = 0; q < kSquelchCount; ++q) {
      if (q == kDefaultSquelch) {
        std::printf("\n## %s, default squelch (SNR %.1f, confidence %.2f)\n\n",
                    kChannels[channel].label, defaults.snrThreshold, defaults.confidenceThreshold);
      } else {
        std::printf("\n## %s, every character passing\n\n", kChannels[channel].label);
      }
      std::printf("| SNR dB |");
      for (const Mode& m : kModes) std::printf(" %s |", m.label);
      std::printf("\n|---:|");
      for (int m = 0; m < kModeCount; ++m) std::printf("---:|");
      std::printf("\n");
      for (int snr : snrs) {
        std::printf("| %+d |", snr);
        for (int m = 0; m < kModeCount; ++m) {
          const Cell cell = SumCell(jobs, results, channel, m, snr);
          if (!cell.complete) {
            std::printf(" failed |");
          } else {
            std::printf(" %.3f |", cell.ErrorRate(q));
          }
        }
        std::printf("\n");
      }
      PrintOnePercentPoints(jobs, results, snrs, channel, q, false);
      PrintOnePercentPoints(jobs, results, snrs, channel, q, true);
    }
  }
}

// The smoke check; each failure is named on standard error.
bool CheckResults(const std::vector<Job>& jobs, const Result* results,
                  const std::vector<int>& snrs) {
  const auto has = [&](int snr) { return std::find(snrs.begin(), snrs.end(), snr) != snrs.end(); };
  if (!has(kCleanSnr) || !has(kNoisySnr)) {
    std::fprintf(stderr, "check: needs white noise at %+d and %+d dB in the run\n", kCleanSnr,
                 kNoisySnr);
    return false;
  }
  bool good = true;
  for (int m = 0; m < kModeCount; ++m) {
    const Mode& mode = kModes[m];
    const Cell clean = SumCell(jobs, results, 0, m, kCleanSnr);
    const Cell noisy = SumCell(jobs, results, 0, m, kNoisySnr);
    if (!clean.complete || !noisy.complete) {
      std::fprintf(stderr, "check: %s did not run\n", mode.label);
      good = false;
      continue;
    }
    for (int q = 0; q < kSquelchCount; ++q) {
      if (clean.edits[q] != 0) {
        std::fprintf(stderr, "check: %s, white noise at %+d dB, %s: %lld edits, expected none\n",
                     mode.label, kCleanSnr,
                     q == kDefaultSquelch ? "default squelch" : "every character", clean.edits[q]);
        good = false;
      }
    }
    if (mode.bandwidth == 2000 && noisy.ErrorRate(kEveryCharacter) < kNoisyLeastErrorRate) {
      std::fprintf(stderr,
                   "check: %s, white noise at %+d dB, every character: error rate %.3f, "
                   "expected at least %.3f\n",
                   mode.label, kNoisySnr, noisy.ErrorRate(kEveryCharacter), kNoisyLeastErrorRate);
      good = false;
    }
  }
  return good;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int parsed = ParseOptions(argc, argv, &options);
  if (parsed != 0) return parsed > 0 ? 0 : 2;

  const std::vector<int> snrs = SnrValues(options);
  const int channels = options.quick || options.whiteOnly ? 1 : kChannelCount;
  hostRate = options.rate;
  const std::vector<Job> jobs = MakeJobs(snrs, channels, options.trials);
  int workers = options.workers;
  if (workers <= 0) workers = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  workers = std::min<int>(workers, static_cast<int>(jobs.size()));

  std::printf("# Character error rate against SNR\n\n");
  std::printf("seed %llu\n\ncommand:", static_cast<unsigned long long>(options.seed));
  for (int i = 0; i < argc; ++i) std::printf(" %s", argv[i]);
  std::printf("\n\n");
  const ModeSettings defaults;
  std::printf(
      "A paragraph of %zu characters sent through the exports at %.0f Hz (correction 1.0, "
      "integration length %d), after %.0f s of noise alone, through the channel; received in "
      "%d-sample blocks and released with null-input calls right after the sender's flush. SNR "
      "in dB with the noise measured in 2500 Hz. %d reception%s per cell, each with its own "
      "noise and fading. Error rate: the least insertions, deletions and substitutions that "
      "turn the paragraph into some stretch of the text received, summed over the receptions "
      "and divided by the characters sent (what the receiver prints before and after the "
      "message is not counted). Both squelch settings read the same receptions. With the "
      "squelch closed throughout, the release still lets out what the receiver holds at the "
      "end, so a closed squelch scores a little under 1.\n",
      sizeof kParagraph - 1, hostRate, defaults.integrationLength, kLeadSeconds, HostBlock(),
      options.trials, options.trials == 1 ? "" : "s");
  std::fflush(stdout);

  const std::size_t bytes = sizeof(SharedState) + jobs.size() * sizeof(Result);
  void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    std::fprintf(stderr, "cer_table: cannot map %zu bytes of shared memory\n", bytes);
    return 1;
  }
  auto* shared = new (mapping) SharedState{};
  auto* results = reinterpret_cast<Result*>(static_cast<char*>(mapping) + sizeof(SharedState));
  for (std::size_t j = 0; j < jobs.size(); ++j) new (&results[j]) Result{};

  const auto started = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  for (int w = 0; w < workers; ++w) {
    const pid_t pid = fork();
    if (pid == 0) RunWorker(jobs, options.seed, shared, results);
    if (pid < 0) {
      std::fprintf(stderr, "cer_table: cannot start worker %d\n", w + 1);
      break;
    }
    children.push_back(pid);
  }
  const bool showProgress = isatty(STDERR_FILENO) != 0;
  bool workersFailed = children.empty();
  std::size_t running = children.size();
  while (running > 0) {
    int status = 0;
    const pid_t done = waitpid(-1, &status, WNOHANG);
    if (done > 0 && std::find(children.begin(), children.end(), done) != children.end()) {
      --running;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) workersFailed = true;
      continue;
    }
    if (done < 0) break;
    if (showProgress) {
      std::fprintf(stderr, "\r%d of %zu runs", shared->finishedJobs.load(), jobs.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (showProgress) std::fprintf(stderr, "\r%*s\r", 40, "");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  PrintTables(jobs, results, snrs, channels);
  std::printf("\n%zu receptions on %zu worker processes in %.1f s\n", jobs.size(), children.size(),
              seconds);
  std::fflush(stdout);

  bool failed = workersFailed;
  for (std::size_t j = 0; j < jobs.size(); ++j) failed = failed || results[j].status != 1;
  if (failed) std::fprintf(stderr, "cer_table: some receptions failed\n");
  if (options.check && !CheckResults(jobs, results, snrs)) failed = true;
  munmap(mapping, bytes);
  return failed ? 1 : 0;
}
