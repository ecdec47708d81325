#include "tools/rx_command.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "KQ_MT63.h"
#include "mt63/mt63_receiver.h"
#include "mt63/mt63_session.h"
#include "mt63/mt63_text_gate.h"
#include "tools/audio_shifter.h"
#include "tools/command_error.h"
#include "tools/device_source.h"
#include "tools/mode_detector.h"
#include "tools/modem_rate_stream.h"
#include "tools/mt63_band.h"
#include "tools/side_by_side_receiver.h"
#include "tools/stop_signal.h"
#include "tools/tx_command.h"
#include "tools/waterfall.h"

namespace {

constexpr double kBlockSeconds = 0.02;
constexpr int kTextCapacity = 1024;  // far more than a 20 ms block can decode
// Null-input calls push this many zero samples at the host rate.
constexpr double kNullInputSamples = 8000.0;
// Symbols a character can still be inside the receiver after it was sent:
// the interleaver D, the synchroniser's and the demodulator's b each, and a
// few for the analysis window and the filters.
constexpr int kHeldSymbolMargin = 8;
constexpr int kProgressWidth = 40;
constexpr double kModemRate = 8000.0;
// --search: the lowest carrier anywhere from 200 Hz to 3000 Hz less the band.
constexpr double kLowestSearchEdge = 200.0;
constexpr double kHighestSearchFrequency = 3000.0;

// --search and --auto: blocks of a second from a file (fewer hand-overs to
// the threads), of 0.1 s from a stream (text soon after it was sent).
constexpr double kFileSearchBlockSeconds = 1.0;
constexpr double kStreamSearchBlockSeconds = 0.1;
constexpr int kBandwidths[] = {500, 1000, 2000};

bool Printable(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 32 || c == '\n' || c == '\r' || c == '\t';
}

std::string DescribeFound(const SearchResult& found) {
  char text[96];
  std::snprintf(text, sizeof text, "%d Hz %s, lowest carrier at %.1f Hz", found.bandwidth,
                found.interleave != 0 ? "long" : "short", found.lowerEdge);
  return text;
}

}  // namespace

// The frequency offset the receiver is following, in Hz.
double FrequencyOffsetHz(const Mt63Receiver& receiver) { return receiver.FrequencyOffsetHz(); }

namespace {

// Progress bar and status lines on standard error, kept off the line the
// decoded text is being written to when both go to one terminal.
class Console {
 public:
  Console(bool progress, bool status, long long total)
      : progress_(progress && total > 0),
        status_(status),
        total_(total),
        sharedTerminal_(isatty(STDOUT_FILENO) && isatty(STDERR_FILENO)) {}

  void BeforeText() { Erase(); }
  void AfterText(const char* text, std::size_t length) {
    if (length > 0) lineOpen_ = text[length - 1] != '\n';
  }
  void Progress(long long done) {
    if (!progress_) return;
    const int percent = static_cast<int>(std::min<long long>(100, done * 100 / total_));
    if (percent == shownPercent_ && shown_) return;
    shownPercent_ = percent;
    if (sharedTerminal_ && lineOpen_) return;
    const int filled = percent * kProgressWidth / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                 kProgressWidth - filled, "", percent);
    std::fflush(stderr);
    shown_ = true;
  }
  void Status(double seconds, double snrDb, float confidence, double offsetHz, bool open,
              bool clockKnown, double clockPpm) {
    if (!status_) return;
    Erase();
    if (sharedTerminal_ && lineOpen_)
      std::fputc('\n', stdout), std::fflush(stdout), lineOpen_ = false;
    char clock[32] = "      ?";
    if (clockKnown) std::snprintf(clock, sizeof clock, "%+7.0f", clockPpm);
    std::fprintf(
        stderr,
        "%8.1f s  snr %+5.1f dB  confidence %5.3f  offset %+7.2f Hz  clock %s ppm  squelch %s\n",
        seconds, snrDb, confidence, offsetHz, clock, open ? "open" : "closed");
    std::fflush(stderr);
  }
  void Finish() { Erase(); }

 private:
  void Erase() {
    if (!shown_) return;
    std::fprintf(stderr, "\r%*s\r", kProgressWidth + 8, "");
    std::fflush(stderr);
    shown_ = false;
  }

  bool progress_;
  bool status_;
  long long total_;
  bool sharedTerminal_;
  bool shown_ = false;
  bool lineOpen_ = false;
  int shownPercent_ = -1;
};

}  // namespace

double CardClockRatio(const Mt63Receiver& receiver, const ModeSettings& settings) {
  return settings.correctionFactor * (1.0 + receiver.ClockErrorPpm() * 1e-6);
}

void ReceiveSamples(ModemSession& session, SampleSource& source, const DecodeBehaviour& behaviour,
                    const TextSink& sink) {
  const int rate = source.rate();
  const auto block = static_cast<std::size_t>(std::max(1L, std::lround(rate * kBlockSeconds)));
  std::vector<std::int16_t> samples(block);
  std::vector<char> text(kTextCapacity);
  std::string shown;
  Console console(behaviour.progress, behaviour.status, source.length());
  const ModeSettings& settings = session.settings();
  const Mt63TextGate& gate = session.gate();
  const bool classic = gate.mode() == Mt63TextGate::kClassic;

  const auto emit = [&](int got) {
    const std::size_t count = got > 0 ? static_cast<std::size_t>(got) : 0;
    shown.clear();
    for (std::size_t i = 0; i < count; ++i) {
      if (behaviour.keepControl || Printable(text[i])) shown.push_back(text[i]);
    }
    if (shown.empty()) return;
    console.BeforeText();
    if (behaviour.monitor != nullptr) behaviour.monitor->Text(shown.data(), shown.size());
    sink(shown.data(), shown.size());
    console.AfterText(shown.data(), shown.size());
  };

  // Symbols a character can spend inside the receiver and the gate.
  const int depth = settings.interleave != 0 ? 64 : 32;
  const int held =
      depth + 2 * settings.integrationLength + kHeldSymbolMargin + Mt63TextGate::kLookahead;
  const double heldSeconds = held * session.SymbolSeconds();
  const auto heldSamples =
      static_cast<long long>(std::ceil(heldSeconds * rate * settings.correctionFactor));

  long long done = 0;
  long long lastSignal = -heldSamples - 1;  // end of the last block that showed a signal
  long long nextStatus = rate;
  for (;;) {
    const std::size_t n = source.Read(samples.data(), block);
    if (n == 0) break;
    emit(DecodeKQDataA(samples.data(), static_cast<int>(n), text.data(), kTextCapacity));
    if (behaviour.monitor != nullptr) behaviour.monitor->Block(samples.data(), n);
    done += static_cast<long long>(n);
    const Mt63Receiver* receiver = session.receiver();
    if (gate.open() ||
        (receiver != nullptr && receiver->Confidence() >= settings.confidenceThreshold)) {
      lastSignal = done;
      if (behaviour.signalOffsetHz != nullptr && receiver != nullptr) {
        *behaviour.signalOffsetHz = receiver->FrequencyOffsetHz();
      }
    }
    console.Progress(done);
    if (done >= nextStatus) {
      nextStatus += rate;
      if (receiver != nullptr) {
        const double snrDb =
            behaviour.monitor != nullptr ? behaviour.monitor->SnrDb() : std::nan("");
        console.Status(static_cast<double>(done) / rate, snrDb, receiver->Confidence(),
                       receiver->FrequencyOffsetHz(), gate.open(), receiver->ClockMeasured(),
                       (CardClockRatio(*receiver, settings) - 1.0) * 1e6);
      }
    }
  }

  // Release what the receiver still holds. Through the classic gate each
  // null-input call pushes 8000 zero samples at the host rate, 8000 /
  // (rate x correction) seconds of modem time, and lets the tail's worth of
  // noise characters out after a stretch without a signal: it is done only
  // when a signal was there within the holding time before the end (the
  // synchroniser's confidence reached its threshold, or the squelch was open
  // or in its tail), for only then can a message still be inside the
  // receiver. Through the other gates each call is one second of modem time
  // and lets nothing out after noise.
  if (classic && done - lastSignal > heldSamples) {
    console.Finish();
    return;
  }
  const double secondsPerCall =
      classic ? kNullInputSamples / (rate * settings.correctionFactor) : 1.0;
  const int calls = static_cast<int>(std::ceil(heldSeconds / secondsPerCall)) + 1;
  for (int i = 0; i < calls; ++i) emit(DecodeKQDataA(nullptr, 0, text.data(), kTextCapacity));
  console.Finish();
}

namespace {

// --search (the mode given) and --auto (every mode): receivers at offsets
// all over the passband side by side from the first sample, the winner's
// text out as soon as it has won, its held text first.
int RunSideBySide(const RxOptions& options, SampleSource& source, const ModeSettings& settings,
                  bool live, const std::string& name) {
  std::vector<ReceiverCandidate> candidates;
  for (const int bandwidth : kBandwidths) {
    if (!options.autoDetect && bandwidth != settings.bandwidth) continue;
    for (int interleave = 0; interleave < 2; ++interleave) {
      if (!options.autoDetect && interleave != settings.interleave) continue;
      for (const double edge : SideBySideReceiver::EdgeGrid(bandwidth, kLowestSearchEdge,
                                                            kHighestSearchFrequency - bandwidth)) {
        candidates.push_back(ReceiverCandidate{bandwidth, interleave, edge});
      }
    }
  }
  // A file on every core; a live stream within one.
  const int threads =
      live ? 0 : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  SideBySideReceiver receivers;
  ModemRateStream converter;
  if (receivers.Preset(candidates, settings, threads) != 0 ||
      converter.Preset(source.rate(), settings.correctionFactor) != 0) {
    throw CommandError("cannot set up the receivers for " + name);
  }
  const auto block = static_cast<std::size_t>(std::max(
      1L,
      std::lround(source.rate() * (live ? kStreamSearchBlockSeconds : kFileSearchBlockSeconds))));
  std::vector<float> samples(block);
  std::vector<float> modemRate;
  std::vector<std::int16_t> pcm;
  std::string shown;
  const auto sink = [&](const char* text, std::size_t length) {
    shown.clear();
    for (std::size_t i = 0; i < length; ++i) {
      if (options.raw || Printable(text[i])) shown.push_back(text[i]);
    }
    if (shown.empty()) return;
    if (std::fwrite(shown.data(), 1, shown.size(), stdout) != shown.size() ||
        std::fflush(stdout) != 0) {
      throw CommandError("cannot write standard output");
    }
  };
  const auto found = [&](const SearchResult& result) {
    if (options.status) std::fprintf(stderr, "found %s\n", DescribeFound(result).c_str());
  };
  for (;;) {
    const std::size_t n = source.ReadFloat(samples.data(), block);
    if (n == 0) break;
    if (converter.Process(samples.data(), static_cast<int>(n), modemRate) != 0)
      throw CommandError("cannot convert the rate of " + name);
    pcm.resize(modemRate.size());
    FloatsToPcm16(modemRate.data(), pcm.data(), static_cast<int>(modemRate.size()),
                  Mt63Session::kPcm16Scale);
    receivers.Process(pcm.data(), static_cast<int>(pcm.size()), sink, found);
  }
  receivers.Finish(sink, found);
  if (source.mixLossDb() >= kMixCancelsDb) {
    std::fprintf(
        stderr,
        "mt63 rx: warning: the channels of %s cancel in the mix (%.0f dB weaker than they are); "
        "try --channel left or --channel right\n",
        name.c_str(), std::min(source.mixLossDb(), 99.0));
  }
  const SearchResult& result = receivers.result();
  if (result.found) {
    std::fprintf(stderr, "lowest carrier at %.1f Hz (%+.1f Hz from %g Hz)\n", result.lowerEdge,
                 result.lowerEdge - kModemLowerEdge, kModemLowerEdge);
  } else if (options.status) {
    std::fprintf(stderr, "no MT63 signal found in %s\n", name.c_str());
  }
  if (source.truncated()) {
    throw CommandError(name + " is truncated: it holds fewer samples than its header says");
  }
  return 0;
}

}  // namespace

int RunRx(const RxOptions& options) {
  const bool device = !options.device.empty();
  const bool stream = options.input == "-" && !device;
  if (device && options.input != "-")
    throw CommandError("give either --device or an input file, not both", kExitUsage);
  if (!stream && !device && options.rateGiven) {
    throw CommandError(
        "--rate applies to raw samples on standard input; a sound file carries its own rate",
        kExitUsage);
  }
  if (stream) CheckToolRate(options.rate, "--rate");
  if (stream && isatty(STDIN_FILENO)) {
    throw CommandError("standard input is a terminal: give a sound file, or pipe samples in",
                       kExitUsage);
  }
  std::unique_ptr<SampleSource> source;
  if (device) {
    StopSignal::Install();
    source = std::make_unique<DeviceSource>(
        options.device, options.rateGiven ? options.rate : kDeviceRate, options.seconds);
  } else {
    source = OpenSoundInput(options.input, options.rate, options.channel);
  }
  if (stream && options.rateGiven && !source->raw()) {
    throw CommandError(
        "--rate applies to raw samples; standard input holds a sound file with its own rate",
        kExitUsage);
  }
  // --log, --waterfall and --calibrate see the module's own session: with
  // those, the search looks through the file first and decodes it after.
  const bool sideBySide = (options.search || options.autoDetect) && !options.calibrate &&
                          options.log.empty() && options.waterfall.empty();
  if ((stream || device) && options.search && !sideBySide) {
    throw CommandError("--search with --log, --waterfall or --calibrate needs a sound file",
                       kExitUsage);
  }
  if ((stream || device) && options.autoDetect && !sideBySide) {
    throw CommandError("--auto with --log, --waterfall or --calibrate needs a sound file",
                       kExitUsage);
  }

  ModemSession session;
  session.UseToolCorrectionFallback();
  ApplyModemOptions(options.modem, session.settings());
  if (sideBySide) {
    // A sound file's rate is exact; a raw stream comes from a sound card,
    // whose clock error the profile's correction describes.
    if (!device && !source->raw() && !options.modem.correction.given)
      session.settings().correctionFactor = 1.0;
    const std::string name = device   ? "'" + options.device + "'"
                             : stream ? "standard input"
                                      : "'" + options.input + "'";
    return RunSideBySide(options, *source, session.settings(), stream || device, name);
  }
  // The mode and the offset from the signal itself: receivers of every mode
  // side by side over the file, then the winner's from the start.
  std::unique_ptr<SoundData> sound;  // the whole file, read once when needed
  const auto wholeFile = [&]() -> const SoundData& {
    if (!sound) sound = std::make_unique<SoundData>(ReadSoundFile(options.input));
    return *sound;
  };
  double autoEdge = -1.0;
  if (options.autoDetect) {
    ModeSettings& settings = session.settings();
    const DetectedMode mode = DetectMode(wholeFile(), settings.integrationLength,
                                         settings.snrThreshold, settings.confidenceThreshold);
    if (!mode.found) {
      if (options.status)
        std::fprintf(stderr, "no MT63 signal found in '%s'\n", options.input.c_str());
      return 0;
    }
    if (options.status) std::fprintf(stderr, "found %s\n", DescribeMode(mode).c_str());
    settings.bandwidth = mode.bandwidth;
    settings.interleave = mode.interleave;
    autoEdge = mode.lowerEdge;
  }
  // Another audio offset: the band moved down to the modem's 500 Hz, from
  // the edge given or the one found in the file.
  const int bandwidth = session.settings().bandwidth;
  double edge = kModemLowerEdge;
  if (options.lowerEdge.given) {
    CheckLowerEdge(options.lowerEdge.value, bandwidth);
    edge = options.lowerEdge.value;
  }
  if (options.search) {
    edge = FindLowerEdge(wholeFile().samples, wholeFile().rate, bandwidth, kLowestSearchEdge,
                         kHighestSearchFrequency - bandwidth);
    if (edge < 0.0) {
      if (options.status)
        std::fprintf(stderr, "no %d Hz MT63 signal found in '%s'\n", bandwidth,
                     options.input.c_str());
      return 0;
    }
  }
  if (autoEdge >= 0.0) edge = autoEdge;
  const bool moved = options.search || options.autoDetect || options.lowerEdge.given;
  const bool exactFile =
      !stream && (!options.modem.correction.given || options.modem.correction.value == 1.0);
  if (moved && exactFile) {
    // The file once more at the modem's own rate with the band moved there:
    // cheaper than moving it at a high host rate, and with a low-pass at the
    // band on the way down.
    std::vector<float> audio = ToModemRate(wholeFile());
    if (edge != kModemLowerEdge) {
      ChannelSettings shift;
      shift.sampleRate = kModemRate;
      shift.frequencyShiftHz = kModemLowerEdge - edge;
      std::vector<float> shifted;
      if (ApplyChannel(audio, shift, &shifted) != 0)
        throw CommandError("cannot move the band of '" + options.input + "'");
      audio.swap(shifted);
    }
    source = std::make_unique<MemorySource>(ToSamples(audio), static_cast<int>(kModemRate));
  } else if (edge != kModemLowerEdge) {
    source = std::make_unique<ShiftedSource>(std::move(source), kModemLowerEdge - edge);
  }
  // A sound file's rate is exact; a raw stream comes from a sound card,
  // whose clock error the profile's correction describes.
  if (!device && !source->raw() && !options.modem.correction.given)
    session.settings().correctionFactor = 1.0;
  session.Start(source->rate());

  Waterfall waterfall;
  ReceiveMonitor monitor;
  ReceiveMonitor::Settings watch;
  watch.events = device || options.status;
  watch.logPath = options.log;
  watch.waterfall = options.waterfall.empty() ? nullptr : &waterfall;
  monitor.Preset(session, watch);

  DecodeBehaviour behaviour;
  behaviour.keepControl = options.raw;
  behaviour.status = options.status;
  behaviour.progress = !stream && !device && isatty(STDERR_FILENO);
  behaviour.monitor = &monitor;
  double signalOffset = 0.0;
  behaviour.signalOffsetHz = &signalOffset;
  if (options.calibrate) {
    ReceiveSamples(session, *source, behaviour, [](const char*, std::size_t) {});
    if (source->truncated()) {
      throw CommandError("'" + options.input +
                         "' is truncated: it holds fewer samples than its header says");
    }
    const Mt63Receiver* receiver = session.receiver();
    if (receiver == nullptr || !receiver->ClockMeasured()) {
      throw CommandError("'" + options.input +
                         "' holds no MT63 signal steady enough to measure the clock");
    }
    const double ratio = CardClockRatio(*receiver, session.settings());
    std::printf("%.6f\n", ratio);
    std::fprintf(stderr, "the sound card's clock runs %+.0f ppm against the station's\n",
                 (ratio - 1.0) * 1e6);
    return 0;
  }
  ReceiveSamples(session, *source, behaviour, [](const char* text, std::size_t length) {
    if (std::fwrite(text, 1, length, stdout) != length || std::fflush(stdout) != 0) {
      throw CommandError("cannot write standard output");
    }
  });
  monitor.Finish();
  if (!options.waterfall.empty()) {
    const int bandwidth = session.settings().bandwidth;
    waterfall.Render(options.waterfall, kMt63BandBottomHz, kMt63BandBottomHz + bandwidth,
                     monitor.ModeName());
  }
  const std::string name = device   ? "'" + options.device + "'"
                           : stream ? "standard input"
                                    : "'" + options.input + "'";
  if (source->mixLossDb() >= kMixCancelsDb) {
    std::fprintf(
        stderr,
        "mt63 rx: warning: the channels of %s cancel in the mix (%.0f dB weaker than they are); "
        "try --channel left or --channel right\n",
        name.c_str(), std::min(source->mixLossDb(), 99.0));
  }
  if (options.search || options.autoDetect) {
    const double found = edge + signalOffset;
    std::fprintf(stderr, "lowest carrier at %.1f Hz (%+.1f Hz from %g Hz)\n", found,
                 found - kModemLowerEdge, kModemLowerEdge);
  }
  if (source->truncated()) {
    throw CommandError(name + " is truncated: it holds fewer samples than its header says");
  }
  return 0;
}
