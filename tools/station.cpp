#include "tools/station.h"

#include <unistd.h>

#include <cmath>
#include <limits>

#include "KQ_MT63.h"
#include "tools/command_error.h"
#include "tools/stop_signal.h"
#include "tools/tx_command.h"

namespace {

constexpr double kBlockSeconds = 0.02;
constexpr int kTextCapacity = 1024;  // far more than a 20 ms block can decode
constexpr int kPollMs = 10;
// Symbols a character can spend inside the receiver (the interleaver, twice
// the integration length and a few for the filters), and after it the
// squelch's tail of as many again.
constexpr int kHeldSymbolMargin = 8;

bool Shown(char c) {
  const auto u = static_cast<unsigned char>(c);
  // A carriage return would move the terminal's cursor under the typed line.
  return u >= 32 || c == '\n' || c == '\t';
}

}  // namespace

Station::Station(ModemSession& session, PttControl& ptt) : session_(session), ptt_(ptt) {}

bool Station::Echo(long long position) const {
  if (echoFrom_ < 0) return false;
  const long long last = echoTo_ < 0 ? std::numeric_limits<long long>::max() : echoTo_ + echoTrail_;
  return position >= echoFrom_ + echoLead_ && position <= last;
}

void Station::Run(const Settings& settings) {
  settings_ = settings;
  text_.assign(kTextCapacity, 0);
  const ModeSettings& modem = session_.settings();
  const int depth = modem.interleave != 0 ? 64 : 32;
  const double symbolSamples = session_.SymbolSeconds() * settings.rate;
  echoLead_ = static_cast<long long>(depth * symbolSamples);
  echoTrail_ = static_cast<long long>(
      2 * (depth + 2 * modem.integrationLength + kHeldSymbolMargin) * symbolSamples);

  ReceiveMonitor::Settings watch;
  watch.events = true;
  watch.logPath = settings.log;
  // On the terminal the station is typed on, the events go above the typed
  // line like the text, not through it.
  if (isatty(STDERR_FILENO) && isatty(STDOUT_FILENO)) {
    watch.showEvent = [this](const std::string& line) { console_.ShowLine(line); };
  }
  monitor_.Preset(session_, watch);
  {
    // A playback device that is not there is reported now, not at the first line.
    AudioDevice probe;
    probe.Open(settings.playback, AudioDevice::Direction::kPlayback, settings.rate);
  }
  capture_.Start(settings.capture, settings.rate);
  console_.Start([this](const std::string& line) { lines_.push_back(line); });

  while (!StopSignal::Requested()) {
    console_.Poll(kPollMs);
    Decode();
    if (job_.active() && job_.Finished()) {
      echoTo_ = capture_.captured();
      const std::string trouble = job_.TroubleReport();
      if (!trouble.empty()) std::fprintf(stderr, "mt63 station: %s\n", trouble.c_str());
    }
    if (!job_.active() && !lines_.empty()) StartTransmission();
    if (console_.ended() && !job_.active() && lines_.empty()) break;
  }
  job_.Abort();
  capture_.Stop();
  console_.Stop();
  monitor_.Finish();
  const std::string trouble = capture_.TroubleReport();
  if (!trouble.empty()) std::fprintf(stderr, "mt63 station: %s\n", trouble.c_str());
}

void Station::Decode() {
  capture_.Take(taken_);
  pending_.insert(pending_.end(), taken_.begin(), taken_.end());
  const auto block = static_cast<std::size_t>(std::lround(settings_.rate * kBlockSeconds));
  std::size_t at = 0;
  for (; pending_.size() - at >= block; at += block) {
    const int got =
        DecodeKQDataA(pending_.data() + at, static_cast<int>(block), text_.data(), kTextCapacity);
    monitor_.Block(pending_.data() + at, block);
    decoded_ += static_cast<long long>(block);
    if (got <= 0 || Echo(decoded_)) continue;
    std::string shown;
    for (int i = 0; i < got; ++i) {
      if (Shown(text_[static_cast<std::size_t>(i)]))
        shown.push_back(text_[static_cast<std::size_t>(i)]);
    }
    if (shown.empty()) continue;
    const std::string heading = monitor_.Text(shown.data(), shown.size());
    if (!heading.empty()) console_.ShowLine(heading);
    console_.ShowText(shown);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(at));
}

void Station::StartTransmission() {
  const std::string line = lines_.front() + "\n";
  lines_.pop_front();
  std::vector<std::int16_t> samples;
  const std::size_t capacity = session_.LargestTransmitBlock();
  std::vector<std::int16_t> idle(capacity);
  for (int i = 0; i < settings_.leadInSymbols; ++i) {
    const int n = GetKQTwiddle(idle.data(), static_cast<int>(capacity));
    if (n > 0) samples.insert(samples.end(), idle.begin(), idle.begin() + n);
  }
  bool given = false;
  TransmitText(
      session_,
      [&](std::string& piece) {
        if (given) return false;
        piece = line;
        given = true;
        return true;
      },
      0,
      [&](const std::int16_t* block, std::size_t count) {
        samples.insert(samples.end(), block, block + count);
      });
  echoFrom_ = capture_.captured();
  echoTo_ = -1;
  job_.Start(settings_.playback, settings_.rate, ptt_, std::move(samples), settings_.keyDelayMs);
}
