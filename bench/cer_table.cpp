// Character error rate against signal-to-noise ratio: a paragraph of text
// sent by a modem session at the host rate (8000 samples per second unless
// --rate says otherwise, correction 1.0), through the channel simulator
// (white noise up to the host's Nyquist frequency, or the moderate,
// disturbed or flutter fading preset with noise), followed by noise alone
// for longer than the receiver holds a character (a receiver that keeps
// listening), and decoded by more sessions in 20 ms blocks, one per chip
// detector run and text gate (classic, clean, off), then released with
// null-input calls as a host does at the end of a recording. Tables per
// channel and detector, rows SNR in dB (noise measured in 2500 Hz), columns
// the modes; each cell sums several receptions, each with its own noise and
// fading. Every detector and gate reads the same receptions.
//
//   cer_table [--seed N] [--snr-from X] [--snr-to Y] [--trials N] [--quick]
//             [--jobs N] [--channel white|moderate|disturbed|flutter] [--mode M]
//             [--detector classic|iterative|both] [--rate HZ] [--check]
//
// Each reception runs on sessions of its own, so the receptions are shared
// out between threads. The transmitter's interleaver fill and idle symbols
// come from the C library's rand(), which is seeded from the reception's
// seed under a lock while that reception is sent (receiving sessions, which
// draw from it when set up, are set up under the same lock); every
// reception's noise comes from the seed, the cell and the trial alone, so a
// cell has the same value whatever subset, order or thread count computed
// it.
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
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mt63/mt63_session.h"
#include "mt63/mt63_text_gate.h"
#include "tools/channel_simulator.h"

namespace {

constexpr double kDefaultHostRate = 8000.0;
constexpr double kHostBlockSeconds = 0.02;  // 20 ms, the block `mt63 rx` reads
// The noise-only, stream and cross-mode runs work at 8000 in 20 ms blocks.
constexpr int kDefaultHostBlock = 160;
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
// The option names, in the order of kChannels.
const char* const kChannelNames[] = {"white", "moderate", "disturbed", "flutter"};
const Channel kChannels[] = {{"white noise", nullptr},
                             {"moderate fading (1 ms, 0.5 Hz) and white noise", "moderate"},
                             {"disturbed fading (2 ms, 1 Hz) and white noise", "disturbed"},
                             {"flutter (0.5 ms, 10 Hz) and white noise", "flutter"}};
constexpr int kChannelCount = sizeof kChannels / sizeof kChannels[0];
// The channels of a run without --channel; flutter only when asked for.
constexpr int kDefaultChannelMask = 7;

// The receiver's chip detectors, numbered as the settings number them.
const char* const kDetectorNames[] = {"classic", "iterative"};
constexpr int kDetectorCount = 2;

// The three gates read the same reception; "decoder" is the gate that lets
// every character pass, scored without what it prints before and after the
// message: the decoder's own error rate.
enum Gate { kClassic = 0, kClean = 1, kOff = 2, kGateCount = 3 };
const char* const kGateNames[kGateCount] = {"classic", "clean", "off"};
const int kGateModes[kGateCount] = {Mt63TextGate::kClassic, Mt63TextGate::kClean,
                                    Mt63TextGate::kOff};

struct Job {
  int channel;
  int mode;
  int snrDb;
  int trial;
};

// What a gate gave for one reception, against the paragraph.
struct Reading {
  int edits = 0;         // the whole text received against the paragraph: junk counted
  int trimmedEdits = 0;  // against the best-matching stretch of it: junk not counted
  int lostAtStart = 0;   // characters of the paragraph's start missing
  int junkBefore = 0;    // characters received before the message
  int junkAfter = 0;     // characters received after it
};

struct Result {
  int status = 0;  // 0 not run, 1 done, -1 failed
  int sentLength = 0;
  Reading reading[kDetectorCount][kGateCount];
};

struct Options {
  std::uint64_t seed = kDefaultSeed;
  int snrFrom = kDefaultSnrFrom;
  int snrTo = kDefaultSnrTo;
  bool quick = false;
  bool check = false;
  int trials = 0;                  // 0: kDefaultTrials, or kQuickTrials with --quick
  int workers = 0;                 // 0: one per online processor
  int channelMask = 0;             // bit c: kChannels[c]; 0: kDefaultChannelMask
  int modeMask = 0;                // bit m: kModes[m]; 0: every mode
  int detectorMask = 0;            // bit d: detector d; 0: the settings' default detector alone
  double rate = kDefaultHostRate;  // host sample rate, Hz
  bool rateGiven = false;
  double correction = 1.0;   // the correction factor of both stations
  double idleSeconds = 0.0;  // the sender's idle symbols before the text
  // The detector of the noise-only, stream and cross-mode runs, which take one.
  int SingleDetector() const {
    return detectorMask == 1 ? 0 : detectorMask == 2 ? 1 : Mt63Settings().detector;
  }
  double noiseHours = 0.0;  // > 0: pure noise instead of the tables
  int streamMessages = 0;   // > 0: a stream of short messages instead of the tables
  std::string dumpLost;     // non-empty: the stream's lost messages written to this folder
  bool crossModes = false;  // another mode's signal on the air instead of the tables
};

// The host rate of the run, set once from the options before any thread starts.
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
void AppendShown(const char* characters, int count, std::string& text) {
  for (int i = 0; i < count; ++i) {
    const auto c = static_cast<unsigned char>(characters[i]);
    if (c >= 32 || c == '\n' || c == '\r' || c == '\t') text.push_back(static_cast<char>(c));
  }
}

// Aligns the paragraph with a stretch of the text received (free text before
// and after it) and reads off the edits, the start lost and the junk.
Reading Score(const std::string& sent, const std::string& received) {
  const std::size_t n = sent.size();
  const std::size_t m = received.size();
  // cost[i][j]: least edits turning sent[0, i) into a stretch ending at j;
  // from[i][j]: where that stretch begins.
  std::vector<int> cost((n + 1) * (m + 1));
  std::vector<int> from((n + 1) * (m + 1));
  const auto at = [m](std::size_t i, std::size_t j) { return i * (m + 1) + j; };
  for (std::size_t j = 0; j <= m; ++j) {
    cost[at(0, j)] = 0;
    from[at(0, j)] = static_cast<int>(j);
  }
  for (std::size_t i = 1; i <= n; ++i) {
    cost[at(i, 0)] = static_cast<int>(i);
    from[at(i, 0)] = 0;
    for (std::size_t j = 1; j <= m; ++j) {
      int best = cost[at(i - 1, j - 1)] + (sent[i - 1] == received[j - 1] ? 0 : 1);
      int start = from[at(i - 1, j - 1)];
      if (cost[at(i - 1, j)] + 1 < best) {
        best = cost[at(i - 1, j)] + 1;
        start = from[at(i - 1, j)];
      }
      if (cost[at(i, j - 1)] + 1 < best) {
        best = cost[at(i, j - 1)] + 1;
        start = from[at(i, j - 1)];
      }
      cost[at(i, j)] = best;
      from[at(i, j)] = start;
    }
  }
  std::size_t end = 0;
  for (std::size_t j = 1; j <= m; ++j) {
    if (cost[at(n, j)] < cost[at(n, end)]) end = j;
  }
  Reading r;
  r.trimmedEdits = cost[at(n, end)];
  r.junkBefore = from[at(n, end)];
  r.junkAfter = static_cast<int>(m - end);
  r.edits = r.trimmedEdits + r.junkBefore + r.junkAfter;
  // The start lost: the paragraph's first k characters, k the least for
  // which the next four come out within k + 2 characters of the stretch's
  // start (the k lost may have come out as up to k wrong ones).
  const std::size_t begin = static_cast<std::size_t>(r.junkBefore);
  std::size_t lost = 0;
  for (; lost + 4 <= n; ++lost) {
    const std::size_t found = received.find(sent.substr(lost, 4), begin);
    if (found != std::string::npos && found <= begin + lost + 2) break;
  }
  r.lostAtStart = static_cast<int>(lost + 4 <= n ? lost : n);
  return r;
}

std::mutex transmitLock;

// A receiving session set up under the transmit lock: Init fills its own
// (unused) transmitter's interleaver from rand() as well, which must not
// draw from the sequence a sender on another thread is reading.
int CreateReceiver(Mt63Session& session, double rate, const Mt63Settings& settings) {
  std::lock_guard<std::mutex> lock(transmitLock);
  return session.Create() != 0 || session.Init(rate, settings) != 0 ? -1 : 0;
}

// One reception: send, pass through the channel, receive through each
// detector in `detectorMask` and each gate with the module's default receive
// settings (filter after transmit off: the signal is another station's). 0,
// or -1 when a session or the channel refuses a setting.
int RunJob(const Job& job, std::uint64_t seed, int detectorMask, double correction,
           double idleSeconds, Result* result) {
  const Mode& mode = kModes[job.mode];
  const std::uint64_t receptionSeed = ReceptionSeed(seed, job);
  Mt63Settings settings;
  settings.bandwidth = mode.bandwidth;
  settings.interleave = mode.interleave;
  settings.correctionFactor = correction;
  settings.filterAfterTransmit = false;

  const std::string sent = kParagraph;
  std::vector<float> signal;
  {
    std::lock_guard<std::mutex> lock(transmitLock);
    std::srand(static_cast<unsigned>(receptionSeed >> 32));
    Mt63Session sender;
    if (sender.Create() != 0 || sender.Init(hostRate, settings) != 0) return -1;
    const double samplesPerCharacter = 1700.0 * hostRate / kDefaultHostRate;
    std::vector<std::int16_t> idle;
    std::vector<std::int16_t> step(static_cast<std::size_t>(4000 * hostRate / kDefaultHostRate));
    while (static_cast<double>(idle.size()) < idleSeconds * hostRate) {
      const int got = sender.Twiddle(step.data(), static_cast<int>(step.size()));
      if (got <= 0) break;
      idle.insert(idle.end(), step.begin(), step.begin() + got);
    }
    std::vector<std::int16_t> audio(
        static_cast<std::size_t>((sent.size() + 1) * samplesPerCharacter));
    const int written = sender.Encode(audio.data(), static_cast<int>(audio.size()), sent.data(),
                                      static_cast<int>(sent.size()));
    audio.resize(static_cast<std::size_t>(written));
    audio.insert(audio.begin(), idle.begin(), idle.end());
    // Room for two of the longest step blocks (0.2 s) at the host rate: a
    // flush step that does not fit the call is not sent.
    std::vector<std::int16_t> block(static_cast<std::size_t>(4000 * hostRate / kDefaultHostRate));
    while (sender.FlushPending()) {
      const int got = sender.Twiddle(block.data(), static_cast<int>(block.size()));
      audio.insert(audio.end(), block.begin(), block.begin() + got);
    }
    for (std::int16_t v : audio) signal.push_back(v / 32768.0f);
  }
  // Noise alone before (a station comes up out of the noise) and after, for
  // longer than the receiver holds a character.
  const int depth = mode.interleave != 0 ? 64 : 32;
  const double symbolSeconds = 200.0 / mode.bandwidth;
  const double heldSeconds = (depth + 2 * settings.integrationLength + 8) * symbolSeconds;
  std::vector<float> clean(static_cast<std::size_t>(kLeadSeconds * hostRate), 0.0f);
  clean.insert(clean.end(), signal.begin(), signal.end());
  clean.resize(clean.size() + static_cast<std::size_t>((heldSeconds + 2.0) * hostRate), 0.0f);

  ChannelSettings channel;
  channel.sampleRate = hostRate;  // noise up to the host's Nyquist frequency
  channel.addNoise = true;
  channel.snrDb = job.snrDb;
  channel.signalPower = MeanSquare(signal);  // of the signal, not of the silence around it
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
  const float scale = peak > kPeakLevel ? kPeakLevel / peak : 1.0f;
  std::vector<std::int16_t> audio(received.size());
  for (std::size_t i = 0; i < received.size(); ++i) {
    const double v = std::floor(received[i] * scale * 32768.0 + 0.5);
    audio[i] = static_cast<std::int16_t>(std::max(-32767.0, std::min(32767.0, v)));
  }

  // Null-input calls past what the receiver and the gate hold: one second
  // of receiver time each, but 8000 host samples each through the classic
  // gate, so more of those above 8000 Hz.
  const int releaseCalls = static_cast<int>(std::ceil(heldSeconds)) + 1;
  const int classicReleaseCalls =
      static_cast<int>(
          std::ceil(heldSeconds * std::max(1.0, hostRate / Mt63Session::kReleaseBlockLength))) +
      1;
  const std::size_t block = static_cast<std::size_t>(HostBlock());
  std::vector<char> out(kTextCapacity);
  for (int d = 0; d < kDetectorCount; ++d) {
    if ((detectorMask >> d & 1) == 0) continue;
    settings.detector = d;
    for (int g = 0; g < kGateCount; ++g) {
      Mt63Session session;
      settings.squelch = kGateModes[g];
      if (CreateReceiver(session, hostRate, settings) != 0) return -1;
      std::string text;
      for (std::size_t start = 0; start < audio.size(); start += block) {
        const int n = static_cast<int>(std::min(block, audio.size() - start));
        AppendShown(out.data(),
                    session.Decode(audio.data() + start, n, out.data(), kTextCapacity, settings),
                    text);
      }
      const int calls = g == kClassic ? classicReleaseCalls : releaseCalls;
      for (int i = 0; i < calls; ++i) {
        AppendShown(out.data(), session.Decode(nullptr, 0, out.data(), kTextCapacity, settings),
                    text);
      }
      result->reading[d][g] = Score(sent, text);
    }
  }
  result->sentLength = static_cast<int>(sent.size());
  return 0;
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
               "usage: cer_table [--seed N] [--snr-from X] [--snr-to Y] [--trials N] [--quick]\n"
               "                 [--jobs N] [--channel C] [--mode M] [--detector D] [--rate HZ]\n"
               "                 [--check] [--noise-hours H | --stream N | --cross-modes]\n"
               "  --seed N      channel seed (default %llu)\n"
               "  --snr-from X  lowest SNR in dB in 2500 Hz (default %d)\n"
               "  --snr-to Y    highest SNR in dB (default %d)\n"
               "  --trials N    receptions per cell, each with its own noise (default %d)\n"
               "  --quick       white noise only, only the two ends of the SNR range, and\n"
               "                %d reception per cell unless --trials is given\n"
               "  --jobs N      threads (default: one per processor)\n"
               "  --channel C   only this channel: white, moderate, disturbed or flutter\n"
               "                (0.5 ms, 10 Hz); may be given more than once (default: the\n"
               "                first three)\n"
               "  --mode M      only this mode: 500S, 500L, 1000S, 1000L, 2000S or 2000L; may\n"
               "                be given more than once (default: all six); the tables and\n"
               "                --noise-hours\n"
               "  --detector D  the receiver's chip detector: classic, iterative or both, both\n"
               "                reading the same receptions (default iterative, the\n"
               "                settings' default); the runs below take one\n"
               "  --rate HZ     host sample rate, %.0f to %.0f (default %.0f): the paragraph\n"
               "                sent and received at it in 20 ms blocks, the noise up to its\n"
               "                Nyquist frequency; not with the runs below\n"
               "  --correction F  both stations' correction factor, 0.9 to 1.1 (default 1.0)\n"
               "  --idle-first S  the sender's idle symbols for S seconds before the text\n"
               "                (default 0: noise alone before it)\n"
               "  --check       exit 1 unless white noise at %+d dB gives the paragraph exactly\n"
               "                through the clean gate and whole through every gate in every\n"
               "                mode and detector run, and the 2000 Hz modes show at least\n"
               "                %.0f %% decoder errors at %+d dB\n"
               "  --noise-hours H  instead: H hours of noise alone per mode through the classic\n"
               "                and clean gates, then null-input calls; characters printed\n"
               "  --cross-modes instead: the paragraph at +10 dB in each mode, received in each\n"
               "                other mode; characters printed\n"
               "  --stream N    instead: N short messages 2 to 15 s apart in noise 10 dB\n"
               "                below them (over 0-4000 Hz), 1000 Hz short; messages whole\n"
               "                and characters printed between them\n"
               "  --dump-lost DIR  with --stream: each message not whole written to DIR as\n"
               "                raw 16-bit audio at 8000 (the message before it, the gap and\n"
               "                it), and what was printed for it to standard error\n",
               static_cast<unsigned long long>(kDefaultSeed), kDefaultSnrFrom, kDefaultSnrTo,
               kDefaultTrials, kQuickTrials, Mt63Session::kLowestHostRate,
               Mt63Session::kHighestHostRate, kDefaultHostRate, kCleanSnr,
               100.0 * kNoisyLeastErrorRate, kNoisySnr);
}

// Index of `value` among `count` names, or -1.
int FindName(const char* value, const char* const* names, int count) {
  for (int k = 0; k < count; ++k) {
    if (std::strcmp(names[k], value) == 0) return k;
  }
  return -1;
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
    if (name == "--cross-modes") {
      options->crossModes = true;
      continue;
    }
    if (name != "--seed" && name != "--snr-from" && name != "--snr-to" && name != "--jobs" &&
        name != "--trials" && name != "--channel" && name != "--noise-hours" &&
        name != "--stream" && name != "--dump-lost" && name != "--correction" &&
        name != "--idle-first" && name != "--mode" && name != "--detector" && name != "--rate") {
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
    } else if (name == "--trials") {
      good = ParseInteger(value, 1, kMaxTrials, &v);
      options->trials = static_cast<int>(v);
    } else if (name == "--noise-hours") {
      good = ParseInteger(value, 1, 1000, &v);
      options->noiseHours = static_cast<double>(v);
    } else if (name == "--stream") {
      good = ParseInteger(value, 1, 10000000, &v);
      options->streamMessages = static_cast<int>(v);
    } else if (name == "--correction") {
      char* end = nullptr;
      options->correction = std::strtod(value, &end);
      good =
          end != value && *end == '\0' && options->correction >= 0.9 && options->correction <= 1.1;
    } else if (name == "--idle-first") {
      good = ParseInteger(value, 0, 60, &v);
      options->idleSeconds = static_cast<double>(v);
    } else if (name == "--dump-lost") {
      options->dumpLost = value;
    } else if (name == "--channel") {
      const int c = FindName(value, kChannelNames, kChannelCount);
      good = c >= 0;
      if (good) options->channelMask |= 1 << c;
    } else if (name == "--mode") {
      int m = -1;
      for (int k = 0; k < kModeCount; ++k) {
        if (std::strcmp(kModes[k].label, value) == 0) m = k;
      }
      good = m >= 0;
      if (good) options->modeMask |= 1 << m;
    } else if (name == "--detector") {
      const int d = std::strcmp(value, "both") == 0
                        ? kDetectorCount
                        : FindName(value, kDetectorNames, kDetectorCount);
      good = d >= 0;
      if (good) options->detectorMask = d == kDetectorCount ? (1 << kDetectorCount) - 1 : 1 << d;
    } else if (name == "--rate") {
      good = ParseInteger(value, static_cast<long long>(Mt63Session::kLowestHostRate),
                          static_cast<long long>(Mt63Session::kHighestHostRate), &v);
      options->rate = static_cast<double>(v);
      options->rateGiven = true;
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
  const bool otherRun =
      options->noiseHours > 0.0 || options->streamMessages > 0 || options->crossModes;
  if (otherRun && options->rateGiven) {
    std::fprintf(stderr,
                 "cer_table: --rate applies to the tables, not to --noise-hours, --stream or "
                 "--cross-modes\n");
    return -1;
  }
  if (otherRun && options->detectorMask == (1 << kDetectorCount) - 1) {
    std::fprintf(stderr,
                 "cer_table: --detector both applies to the tables; --noise-hours, --stream and "
                 "--cross-modes take classic or iterative\n");
    return -1;
  }
  if (options->trials == 0) options->trials = options->quick ? kQuickTrials : kDefaultTrials;
  if (options->channelMask == 0) options->channelMask = options->quick ? 1 : kDefaultChannelMask;
  if (options->modeMask == 0) options->modeMask = (1 << kModeCount) - 1;
  if (options->detectorMask == 0) options->detectorMask = 1 << Mt63Settings().detector;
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
// 2000 Hz ones) so that the threads finish together.
std::vector<Job> MakeJobs(const std::vector<int>& snrs, const std::vector<int>& channels,
                          const std::vector<int>& modes, int trials) {
  std::vector<Job> jobs;
  const int modeOrder[] = {1, 0, 3, 2, 5, 4};
  for (int mode : modeOrder) {
    if (std::find(modes.begin(), modes.end(), mode) == modes.end()) continue;
    for (int channel : channels) {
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
  int receptions = 0;
  long long sent = 0;
  Reading sum[kGateCount];  // of the one detector summed
  // Untrimmed through `gate`, or the decoder's own (off, trimmed).
  double ErrorRate(int gate, bool trimmed) const {
    if (sent <= 0) return 1.0;
    return static_cast<double>(trimmed ? sum[gate].trimmedEdits : sum[gate].edits) /
           static_cast<double>(sent);
  }
};

Cell SumCell(const std::vector<Job>& jobs, const std::vector<Result>& results, int detector,
             int channel, int mode, int snr) {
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
    ++cell.receptions;
    cell.sent += results[j].sentLength;
    for (int g = 0; g < kGateCount; ++g) {
      const Reading& r = results[j].reading[detector][g];
      Reading& t = cell.sum[g];
      t.edits += r.edits;
      t.trimmedEdits += r.trimmedEdits;
      t.lostAtStart += r.lostAtStart;
      t.junkBefore += r.junkBefore;
      t.junkAfter += r.junkAfter;
    }
  }
  cell.complete = runs > 0 && failures == 0;
  return cell;
}

// What one column of a table shows for a cell.
struct Column {
  const char* title;
  int gate;
  bool trimmed;
};
const Column kColumns[] = {
    {"classic gate, junk counted", kClassic, false},
    {"clean gate, junk counted", kClean, false},
    {"every character passing, junk not counted (the decoder itself)", kOff, true}};

void PrintHeader(const std::vector<int>& modes) {
  std::printf("| SNR dB |");
  for (int m : modes) std::printf(" %s |", kModes[m].label);
  std::printf("\n|---:|");
  for (std::size_t k = 0; k < modes.size(); ++k) std::printf("---:|");
  std::printf("\n");
}

// The tables of one channel and detector.
void PrintChannelTables(const std::vector<Job>& jobs, const std::vector<Result>& results,
                        const std::vector<int>& snrs, int channel, const std::vector<int>& modes,
                        int detector, bool nameDetector) {
  if (nameDetector) {
    std::printf("\n# %s, %s detector\n", kChannels[channel].label, kDetectorNames[detector]);
  } else {
    std::printf("\n# %s\n", kChannels[channel].label);
  }
  // The 1 %% point: the lowest SNR from which every SNR run up to the
  // top of the range is at or below 1 %%.
  std::printf("\n## 1 %% error points, dB (\"-\": not reached in the range)\n\n| gate |");
  for (int m : modes) std::printf(" %s |", kModes[m].label);
  std::printf("\n|---|");
  for (std::size_t k = 0; k < modes.size(); ++k) std::printf("---:|");
  std::printf("\n");
  for (const Column& column : kColumns) {
    std::printf("| %s |", column.title);
    for (int m : modes) {
      int point = 1000;
      for (auto it = snrs.rbegin(); it != snrs.rend(); ++it) {
        const Cell cell = SumCell(jobs, results, detector, channel, m, *it);
        if (!cell.complete || cell.ErrorRate(column.gate, column.trimmed) > 0.01) break;
        point = *it;
      }
      if (point == 1000) {
        std::printf(" - |");
      } else {
        std::printf(" %+d |", point);
      }
    }
    std::printf("\n");
  }
  for (const Column& column : kColumns) {
    std::printf("\n## error rate, %s\n\n", column.title);
    PrintHeader(modes);
    for (int snr : snrs) {
      std::printf("| %+d |", snr);
      for (int m : modes) {
        const Cell cell = SumCell(jobs, results, detector, channel, m, snr);
        if (!cell.complete) {
          std::printf(" failed |");
        } else {
          std::printf(" %.3f |", cell.ErrorRate(column.gate, column.trimmed));
        }
      }
      std::printf("\n");
    }
  }
  for (int g : {kClassic, kClean}) {
    std::printf(
        "\n## %s gate: characters lost at the start / junk before / junk after, per reception\n\n",
        kGateNames[g]);
    PrintHeader(modes);
    for (int snr : snrs) {
      std::printf("| %+d |", snr);
      for (int m : modes) {
        const Cell cell = SumCell(jobs, results, detector, channel, m, snr);
        if (!cell.complete || cell.receptions == 0) {
          std::printf(" failed |");
          continue;
        }
        const double n = cell.receptions;
        std::printf(" %.1f / %.1f / %.1f |", cell.sum[g].lostAtStart / n,
                    cell.sum[g].junkBefore / n, cell.sum[g].junkAfter / n);
      }
      std::printf("\n");
    }
  }
}

// One set of tables per channel and detector run; the detector is named in
// the heading only when the run is not the default detector alone.
void PrintTables(const std::vector<Job>& jobs, const std::vector<Result>& results,
                 const std::vector<int>& snrs, const std::vector<int>& channels,
                 const std::vector<int>& modes, const std::vector<int>& detectors) {
  const bool nameDetector = detectors.size() != 1 || detectors.front() != Mt63Settings().detector;
  for (int channel : channels) {
    for (int detector : detectors)
      PrintChannelTables(jobs, results, snrs, channel, modes, detector, nameDetector);
  }
}

// The smoke check over the modes and detectors run; each failure is named
// on standard error.
bool CheckResults(const std::vector<Job>& jobs, const std::vector<Result>& results,
                  const std::vector<int>& snrs, const std::vector<int>& channels,
                  const std::vector<int>& modes, const std::vector<int>& detectors) {
  const auto has = [&](int snr) { return std::find(snrs.begin(), snrs.end(), snr) != snrs.end(); };
  if (!has(kCleanSnr) || !has(kNoisySnr) ||
      std::find(channels.begin(), channels.end(), 0) == channels.end()) {
    std::fprintf(stderr, "check: needs white noise at %+d and %+d dB in the run\n", kCleanSnr,
                 kNoisySnr);
    return false;
  }
  bool good = true;
  for (int d : detectors) {
    for (int m : modes) {
      const Mode& mode = kModes[m];
      const Cell clean = SumCell(jobs, results, d, 0, m, kCleanSnr);
      const Cell noisy = SumCell(jobs, results, d, 0, m, kNoisySnr);
      if (!clean.complete || !noisy.complete) {
        std::fprintf(stderr, "check: %s did not run\n", mode.label);
        good = false;
        continue;
      }
      if (clean.sum[kClean].edits != 0) {
        std::fprintf(stderr,
                     "check: %s, %s detector, white noise at %+d dB, clean gate: %d edits with "
                     "junk counted, "
                     "expected none\n",
                     mode.label, kDetectorNames[d], kCleanSnr, clean.sum[kClean].edits);
        good = false;
      }
      for (int g = 0; g < kGateCount; ++g) {
        if (clean.sum[g].trimmedEdits != 0) {
          std::fprintf(
              stderr,
              "check: %s, %s detector, white noise at %+d dB, %s gate: %d edits, expected none\n",
              mode.label, kDetectorNames[d], kCleanSnr, kGateNames[g], clean.sum[g].trimmedEdits);
          good = false;
        }
      }
      if (mode.bandwidth == 2000 && noisy.ErrorRate(kOff, true) < kNoisyLeastErrorRate) {
        std::fprintf(
            stderr,
            "check: %s, %s detector, white noise at %+d dB, every character: error rate %.3f, "
            "expected at least %.3f\n",
            mode.label, kDetectorNames[d], kNoisySnr, noisy.ErrorRate(kOff, true),
            kNoisyLeastErrorRate);
        good = false;
      }
    }
  }
  return good;
}

// Runs `work(index)` for index 0 .. count - 1 on `workers` threads.
template <typename Work>
void RunOnThreads(int count, int workers, const Work& work) {
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < std::min(workers, count); ++w) {
    threads.emplace_back([&]() {
      for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
    });
  }
  for (std::thread& t : threads) t.join();
}

// Gaussian noise of standard deviation `deviation` in 16-bit units.
void FillNoise(std::vector<std::int16_t>& block, std::mt19937_64& random, double deviation) {
  std::normal_distribution<double> normal(0.0, deviation);
  for (std::int16_t& v : block) {
    v = static_cast<std::int16_t>(
        std::max(-32767.0, std::min(32767.0, std::floor(normal(random) + 0.5))));
  }
}

// Hours of noise alone in every mode run through the classic and clean gates,
// then the null-input calls of a host ending the recording.
int RunNoise(const Options& options, int workers) {
  const long long blocks =
      static_cast<long long>(options.noiseHours * 3600.0 * kDefaultHostRate / kDefaultHostBlock);
  long long printed[kModeCount][2] = {};
  long long released[kModeCount][2] = {};
  RunOnThreads(kModeCount * 2, workers, [&](int index) {
    const int m = index / 2;
    if ((options.modeMask >> m & 1) == 0) return;
    const int g = index % 2 == 0 ? kClassic : kClean;
    Mt63Settings settings;
    settings.bandwidth = kModes[m].bandwidth;
    settings.interleave = kModes[m].interleave;
    settings.correctionFactor = 1.0;
    settings.filterAfterTransmit = false;
    settings.squelch = kGateModes[g];
    settings.detector = options.SingleDetector();
    Mt63Session session;
    if (session.Create() != 0 || session.Init(kDefaultHostRate, settings) != 0) return;
    std::mt19937_64 random(SplitMix64(options.seed ^ static_cast<std::uint64_t>(m)));
    std::vector<std::int16_t> block(kDefaultHostBlock);
    std::vector<char> out(kTextCapacity);
    long long count = 0;
    for (long long b = 0; b < blocks; ++b) {
      FillNoise(block, random, 3000.0);
      count += session.Decode(block.data(), kDefaultHostBlock, out.data(), kTextCapacity, settings);
    }
    long long afterwards = 0;
    for (int i = 0; i < 60; ++i)
      afterwards += session.Decode(nullptr, 0, out.data(), kTextCapacity, settings);
    printed[m][index % 2] = count;
    released[m][index % 2] = afterwards;
  });
  std::printf(
      "# Noise alone: %.0f hour%s per mode at %.0f Hz in %d-sample blocks, then 60 null-input "
      "calls; %s detector\n\n",
      options.noiseHours, options.noiseHours == 1.0 ? "" : "s", kDefaultHostRate, kDefaultHostBlock,
      kDetectorNames[options.SingleDetector()]);
  std::printf(
      "| mode | classic gate: printed / by the null calls | clean gate: printed / by the null "
      "calls |\n|---|---:|---:|\n");
  for (int m = 0; m < kModeCount; ++m) {
    if ((options.modeMask >> m & 1) == 0) continue;
    std::printf("| %s | %lld / %lld | %lld / %lld |\n", kModes[m].label, printed[m][0],
                released[m][0], printed[m][1], released[m][1]);
  }
  return 0;
}

// A stream of short messages 2 to 15 s apart in noise 10 dB below their
// mean power over the whole band, the live case: the receiver keeps
// listening, and each message must come out whole with nothing between.
int RunStream(const Options& options, int workers) {
  const int streams = std::max(1, std::min(workers, options.streamMessages));
  struct Tally {
    long long whole = 0, sent = 0, printed = 0, expected = 0;
  };
  std::vector<Tally> tallies(static_cast<std::size_t>(streams));
  RunOnThreads(streams, workers, [&](int stream) {
    const int messages =
        options.streamMessages / streams + (stream < options.streamMessages % streams ? 1 : 0);
    Mt63Settings settings;
    settings.correctionFactor = 1.0;
    settings.filterAfterTransmit = false;
    settings.detector = options.SingleDetector();
    Mt63Session sender;
    Mt63Session clean;
    if (sender.Create() != 0 || sender.Init(kDefaultHostRate, settings) != 0) return;
    settings.squelch = Mt63TextGate::kClean;
    if (clean.Create() != 0 || clean.Init(kDefaultHostRate, settings) != 0) return;
    std::mt19937_64 random(
        SplitMix64(options.seed ^ (0x5eedull + static_cast<std::uint64_t>(stream))));
    std::uniform_real_distribution<double> gap(2.0, 15.0);
    std::string text;
    std::string expected;
    std::vector<char> out(kTextCapacity);
    const auto receive = [&](std::vector<std::int16_t>& audio) {
      for (std::size_t start = 0; start < audio.size(); start += kDefaultHostBlock) {
        const int n =
            static_cast<int>(std::min<std::size_t>(kDefaultHostBlock, audio.size() - start));
        AppendShown(out.data(),
                    clean.Decode(audio.data() + start, n, out.data(), kTextCapacity, settings),
                    text);
      }
    };
    // The messages' mean power, for the noise level: one message measured.
    double deviation = 0.0;
    Tally& tally = tallies[static_cast<std::size_t>(stream)];
    // The audio of the last two messages (each with the gap before it) and
    // where the text stood before each, for --dump-lost.
    std::vector<std::int16_t> previous;
    std::vector<std::int16_t> older;
    std::size_t starts[2] = {0, 0};
    std::vector<std::int16_t> whole;
    const auto dumpIfLost = [&](int k, const std::vector<std::int16_t>& after) {
      char message[96];
      std::snprintf(message, sizeof message,
                    "MSG %03d THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG %03d", k % 1000,
                    k % 1000);
      if (options.dumpLost.empty()) return;
      // Lost, or something printed between it and the end of the one before.
      const std::size_t found = text.find(message, starts[0]);
      char end[8];
      std::snprintf(end, sizeof end, "%03d", (k + 999) % 1000);
      if (found != std::string::npos &&
          (k == 0 || (found >= 3 && text.compare(found - 3, 3, end) == 0))) {
        return;
      }
      char name[256];
      std::snprintf(name, sizeof name, "%s/lost-%d-%d.raw", options.dumpLost.c_str(), stream, k);
      if (std::FILE* f = std::fopen(name, "wb")) {
        std::fwrite(whole.data(), sizeof(std::int16_t), whole.size(), f);
        std::fclose(f);
      }
      std::fprintf(stderr, "%s (%zu + %zu + %zu samples): %s\n", name, older.size(),
                   previous.size(), after.size(), text.substr(starts[1]).c_str());
    };
    for (int k = 0; k < messages; ++k) {
      char message[96];
      std::snprintf(message, sizeof message,
                    "MSG %03d THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG %03d", k % 1000,
                    k % 1000);
      std::vector<std::int16_t> signal(std::strlen(message) * 900 + 900);
      std::vector<std::int16_t> audio;
      {
        std::lock_guard<std::mutex> lock(transmitLock);
        const int written = sender.Encode(signal.data(), static_cast<int>(signal.size()), message,
                                          static_cast<int>(std::strlen(message)));
        signal.resize(static_cast<std::size_t>(written));
        std::vector<std::int16_t> block(2000);
        while (sender.FlushPending()) {
          const int got = sender.Twiddle(block.data(), static_cast<int>(block.size()));
          signal.insert(signal.end(), block.begin(), block.begin() + got);
        }
      }
      if (deviation == 0.0) {
        double power = 0.0;
        for (std::int16_t v : signal) power += static_cast<double>(v) * v;
        deviation = std::sqrt(power / static_cast<double>(signal.size()) / 10.0);
      }
      audio.resize(static_cast<std::size_t>(gap(random) * kDefaultHostRate));
      FillNoise(audio, random, deviation);
      std::vector<std::int16_t> noise(signal.size());
      FillNoise(noise, random, deviation);
      for (std::size_t i = 0; i < signal.size(); ++i) {
        const int v = signal[i] + noise[i];
        audio.push_back(static_cast<std::int16_t>(std::max(-32767, std::min(32767, v))));
      }
      const std::size_t before = text.size();
      if (!options.dumpLost.empty() && whole.size() < 8000u * 7200u) {
        whole.insert(whole.end(), audio.begin(), audio.end());
      }
      receive(audio);
      // A message comes out some 10 s after it was sent: the one before this
      // is complete now.
      if (k > 0) dumpIfLost(k - 1, audio);
      starts[0] = starts[1];
      starts[1] = before;
      older.swap(previous);
      previous.swap(audio);
      expected += message;
      ++tally.sent;
    }
    std::vector<std::int16_t> tail(static_cast<std::size_t>(20 * kDefaultHostRate));
    FillNoise(tail, random, deviation);
    receive(tail);
    if (messages > 0) dumpIfLost(messages - 1, tail);
    // Whole messages in order; everything else printed is junk.
    std::size_t at = 0;
    for (int k = 0; k < messages; ++k) {
      char message[96];
      std::snprintf(message, sizeof message,
                    "MSG %03d THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG %03d", k % 1000,
                    k % 1000);
      const std::size_t found = text.find(message, at);
      if (found != std::string::npos && found < at + 400) {
        if (!options.dumpLost.empty() && found > at) {
          std::fprintf(stderr, "stream %d: printed before message %d: '%s'\n", stream, k,
                       text.substr(at, found - at).c_str());
        }
        ++tally.whole;
        at = found + std::strlen(message);
      }
    }
    tally.printed = static_cast<long long>(text.size());
    tally.expected = static_cast<long long>(expected.size());
  });
  Tally total;
  for (const Tally& t : tallies) {
    total.whole += t.whole;
    total.sent += t.sent;
    total.printed += t.printed;
    total.expected += t.expected;
  }
  std::printf(
      "# A stream of %lld messages 2 to 15 s apart, 1000 Hz short, noise 10 dB below the messages "
      "over 0-4000 Hz, clean gate, %s detector\n\n",
      total.sent, kDetectorNames[options.SingleDetector()]);
  std::printf("messages whole: %lld of %lld; characters printed beyond the messages' own: %lld\n",
              total.whole, total.sent, total.printed - total.expected);
  return total.whole == total.sent ? 0 : 1;
}

// Another mode's signal on the air: the paragraph sent in one mode at +10 dB
// in white noise, received in each of the other five; what each gate prints.
int RunCrossModes(const Options& options, int workers) {
  long long printed[kModeCount][kModeCount][2] = {};
  RunOnThreads(kModeCount * kModeCount, workers, [&](int index) {
    const int sentMode = index / kModeCount;
    const int heardMode = index % kModeCount;
    if (sentMode == heardMode) return;
    Mt63Settings settings;
    settings.bandwidth = kModes[sentMode].bandwidth;
    settings.interleave = kModes[sentMode].interleave;
    settings.correctionFactor = 1.0;
    settings.filterAfterTransmit = false;
    std::vector<float> signal;
    {
      std::lock_guard<std::mutex> lock(transmitLock);
      std::srand(
          static_cast<unsigned>(SplitMix64(options.seed ^ static_cast<std::uint64_t>(index))));
      Mt63Session sender;
      if (sender.Create() != 0 || sender.Init(kDefaultHostRate, settings) != 0) return;
      const std::string sent = kParagraph;
      std::vector<std::int16_t> audio(sent.size() * 1700 + 1700);
      audio.resize(
          static_cast<std::size_t>(sender.Encode(audio.data(), static_cast<int>(audio.size()),
                                                 sent.data(), static_cast<int>(sent.size()))));
      std::vector<std::int16_t> block(4000);
      while (sender.FlushPending()) {
        const int got = sender.Twiddle(block.data(), static_cast<int>(block.size()));
        audio.insert(audio.end(), block.begin(), block.begin() + got);
      }
      for (std::int16_t v : audio) signal.push_back(v / 32768.0f);
    }
    std::vector<float> clean(static_cast<std::size_t>(kLeadSeconds * kDefaultHostRate), 0.0f);
    clean.insert(clean.end(), signal.begin(), signal.end());
    clean.resize(clean.size() + static_cast<std::size_t>(30.0 * kDefaultHostRate), 0.0f);
    ChannelSettings channel;
    channel.sampleRate = kDefaultHostRate;
    channel.addNoise = true;
    channel.snrDb = 10.0;
    channel.signalPower = MeanSquare(signal);
    channel.seed = SplitMix64(options.seed + static_cast<std::uint64_t>(index));
    std::vector<float> received;
    if (ApplyChannel(clean, channel, &received) != 0) return;
    std::vector<std::int16_t> audio(received.size());
    for (std::size_t i = 0; i < received.size(); ++i) {
      const double v = std::floor(received[i] * 0.5 * 32768.0 + 0.5);
      audio[i] = static_cast<std::int16_t>(std::max(-32767.0, std::min(32767.0, v)));
    }
    settings.bandwidth = kModes[heardMode].bandwidth;
    settings.interleave = kModes[heardMode].interleave;
    settings.detector = options.SingleDetector();
    std::vector<char> out(kTextCapacity);
    for (int g = 0; g < 2; ++g) {
      settings.squelch = kGateModes[g == 0 ? kClassic : kClean];
      Mt63Session session;
      if (CreateReceiver(session, kDefaultHostRate, settings) != 0) return;
      std::string text;
      for (std::size_t start = 0; start < audio.size(); start += kDefaultHostBlock) {
        const int n =
            static_cast<int>(std::min<std::size_t>(kDefaultHostBlock, audio.size() - start));
        AppendShown(out.data(),
                    session.Decode(audio.data() + start, n, out.data(), kTextCapacity, settings),
                    text);
      }
      for (int i = 0; i < 40; ++i)
        AppendShown(out.data(), session.Decode(nullptr, 0, out.data(), kTextCapacity, settings),
                    text);
      printed[sentMode][heardMode][g] = static_cast<long long>(text.size());
    }
  });
  std::printf(
      "# Another mode on the air: the paragraph sent in one mode at +10 dB, characters printed by "
      "a receiver in another (classic / clean), %s detector\n\n| sent \\\\ heard |",
      kDetectorNames[options.SingleDetector()]);
  for (const Mode& m : kModes) std::printf(" %s |", m.label);
  std::printf("\n|---|");
  for (int m = 0; m < kModeCount; ++m) std::printf("---:|");
  std::printf("\n");
  for (int a = 0; a < kModeCount; ++a) {
    std::printf("| %s |", kModes[a].label);
    for (int b = 0; b < kModeCount; ++b) {
      if (a == b) {
        std::printf(" - |");
      } else {
        std::printf(" %lld / %lld |", printed[a][b][0], printed[a][b][1]);
      }
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int parsed = ParseOptions(argc, argv, &options);
  if (parsed != 0) return parsed > 0 ? 0 : 2;

  int threadCount = options.workers > 0
                        ? options.workers
                        : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (options.noiseHours > 0.0) return RunNoise(options, threadCount);
  if (options.streamMessages > 0) return RunStream(options, threadCount);
  if (options.crossModes) return RunCrossModes(options, threadCount);

  const std::vector<int> snrs = SnrValues(options);
  const auto selected = [](int mask, int count) {
    std::vector<int> chosen;
    for (int k = 0; k < count; ++k) {
      if ((mask >> k & 1) != 0) chosen.push_back(k);
    }
    return chosen;
  };
  const std::vector<int> channels = selected(options.channelMask, kChannelCount);
  const std::vector<int> modes = selected(options.modeMask, kModeCount);
  const std::vector<int> detectors = selected(options.detectorMask, kDetectorCount);
  hostRate = options.rate;
  const std::vector<Job> jobs = MakeJobs(snrs, channels, modes, options.trials);
  int workers = options.workers;
  if (workers <= 0) workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  workers = std::min<int>(workers, static_cast<int>(jobs.size()));

  std::printf("# Character error rate against SNR\n\n");
  std::printf("seed %llu\n\ncommand:", static_cast<unsigned long long>(options.seed));
  for (int i = 0; i < argc; ++i) std::printf(" %s", argv[i]);
  std::printf("\n\n");
  const Mt63Settings defaults;
  std::printf(
      "A paragraph of %zu characters sent at %.0f Hz (correction %g, integration length %d), "
      "after %.0f s of idle symbols and %.0f s of noise alone and followed by noise alone for "
      "longer than the receiver holds "
      "a character, through the channel; received through each text gate with the default "
      "thresholds (SNR %.1f, confidence %.2f) in %d-sample blocks, then released with null-input "
      "calls. SNR in dB with the noise measured in 2500 Hz. %d reception%s per cell, each with "
      "its own noise and fading. Error rate: the least insertions, deletions and substitutions "
      "that turn the paragraph into the text received, summed over the receptions and divided by "
      "the characters sent: \"junk counted\" is against the whole text (what the user reads), "
      "\"junk not counted\" against its best-matching stretch. The three gates read the same "
      "receptions.",
      sizeof kParagraph - 1, hostRate, options.correction, defaults.integrationLength,
      options.idleSeconds, kLeadSeconds, defaults.snrThreshold, defaults.confidenceThreshold,
      HostBlock(), options.trials, options.trials == 1 ? "" : "s");
  if (hostRate != kDefaultHostRate)
    std::printf(" The noise reaches the host's Nyquist frequency, %.0f Hz.", hostRate / 2);
  if (detectors.size() > 1) {
    std::printf(" Both chip detectors read the same receptions.");
  } else {
    std::printf(" Chip detector: %s%s.", kDetectorNames[detectors.front()],
                detectors.front() == defaults.detector ? " (the default)" : "");
  }
  std::printf("\n");
  std::fflush(stdout);

  std::vector<Result> results(jobs.size());
  std::atomic<int> nextJob{0};
  std::atomic<int> finishedJobs{0};
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&]() {
      for (;;) {
        const int j = nextJob.fetch_add(1);
        if (j >= static_cast<int>(jobs.size())) break;
        results[j].status = RunJob(jobs[j], options.seed, options.detectorMask, options.correction,
                                   options.idleSeconds, &results[j]) == 0
                                ? 1
                                : -1;
        finishedJobs.fetch_add(1);
      }
    });
  }
  const bool showProgress = isatty(STDERR_FILENO) != 0;
  while (finishedJobs.load() < static_cast<int>(jobs.size())) {
    if (showProgress) std::fprintf(stderr, "\r%d of %zu runs", finishedJobs.load(), jobs.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (std::thread& t : threads) t.join();
  if (showProgress) std::fprintf(stderr, "\r%*s\r", 40, "");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  PrintTables(jobs, results, snrs, channels, modes, detectors);
  std::printf("\n%zu receptions on %d threads in %.1f s\n", jobs.size(), workers, seconds);
  std::fflush(stdout);

  bool failed = false;
  for (const Result& r : results) failed = failed || r.status != 1;
  if (failed) std::fprintf(stderr, "cer_table: some receptions failed\n");
  if (options.check && !CheckResults(jobs, results, snrs, channels, modes, detectors))
    failed = true;
  return failed ? 1 : 0;
}
