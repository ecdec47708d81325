#include "tools/receive_monitor.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "mt63/mt63_receiver.h"
#include "mt63/mt63_text_gate.h"
#include "tools/command_error.h"
#include "tools/mt63_band.h"
#include "tools/rx_command.h"

namespace {

// The estimate covers this much audio: a few symbols of the slowest mode.
constexpr double kSnrSeconds = 3.0;
// A carrier found or lost counts once it has stayed so this long.
constexpr double kSettleSeconds = 1.5;
// Symbols a character can spend inside the receiver: the interleaver, twice
// the integration length and a few for the filters.
constexpr int kHeldSymbolMargin = 8;
constexpr double kSymbolTimingSamples = 200.0;  // low-rate samples per symbol
// Far below what the receiver decodes, well above what noise alone reads.
constexpr double kLeastCarrierSnrDb = -12.0;
// A clock error from less than this much carrier would be mostly timing noise.
constexpr double kLeastClockSeconds = 2.0;

}  // namespace

ReceiveMonitor::~ReceiveMonitor() {
  try {
    Finish();
  } catch (const CommandError&) {
    // Already on the way out through an error of its own.
  }
  if (log_ != nullptr) std::fclose(log_);
}

void ReceiveMonitor::Preset(ModemSession& session, const Settings& settings) {
  session_ = &session;
  settings_ = settings;
  if (settings_.start == 0) settings_.start = std::time(nullptr);
  rate_ = session.hostRate();
  snr_.Preset(rate_, kSnrSeconds);
  if (settings_.waterfall != nullptr && settings_.waterfall->Preset(rate_) != 0) {
    throw CommandError("no waterfall can be drawn at this rate");
  }
  if (!settings_.logPath.empty()) {
    log_ = std::fopen(settings_.logPath.c_str(), "a");
    if (log_ == nullptr)
      throw CommandError("cannot open log '" + settings_.logPath + "': " + std::strerror(errno));
  }
  const ModeSettings& modem = session.settings();
  const int depth = modem.interleave != 0 ? 64 : 32;
  const double held =
      (depth + 2 * modem.integrationLength + kHeldSymbolMargin) * session.SymbolSeconds();
  holdSamples_ = static_cast<long long>(std::ceil(held * rate_));
  // The decoder settles on whole carrier spacings of offset in about the
  // time a character spends inside the receiver, or when its squelch opens.
  foundDelay_ = holdSamples_;
}

double ReceiveMonitor::seconds() const { return rate_ > 0.0 ? samples_ / rate_ : 0.0; }

double ReceiveMonitor::OffsetHz() const {
  const Mt63Receiver* receiver = session_ != nullptr ? session_->receiver() : nullptr;
  return receiver != nullptr ? FrequencyOffsetHz(*receiver) : 0.0;
}

double ReceiveMonitor::SnrDb() const {
  const int bandwidth = session_->settings().bandwidth;
  const double offset = OffsetHz();
  return snr_.Estimate(kMt63BandBottomHz + offset, kMt63BandBottomHz + bandwidth + offset);
}

std::string ReceiveMonitor::ModeName() const {
  const ModeSettings& modem = session_->settings();
  return "MT63-" + std::to_string(modem.bandwidth) + (modem.interleave != 0 ? " long" : " short");
}

std::string ReceiveMonitor::UtcAt(double seconds) const {
  const std::time_t when = settings_.start + static_cast<std::time_t>(std::floor(seconds));
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string ReceiveMonitor::Heading(double seconds, double snrDb, double offsetHz) const {
  char figures[96];
  if (std::isnan(snrDb)) {
    std::snprintf(figures, sizeof figures, "SNR unknown, offset %+.1f Hz", offsetHz);
  } else {
    std::snprintf(figures, sizeof figures, "SNR %+.1f dB, offset %+.1f Hz", snrDb, offsetHz);
  }
  return "[" + UtcAt(seconds) + " " + ModeName() + ", " + figures + "]";
}

void ReceiveMonitor::FoundEvent() {
  foundReported_ = true;
  // The timing moves while the synchroniser settles: the clock error counts from here.
  timingDrift_ = 0.0;
  timingSamples_ = 0;
  if (!settings_.events) return;
  char line[256];
  std::snprintf(line, sizeof line, "%s carrier found: %s, offset %+.1f Hz, SNR %+.1f dB",
                UtcAt(carrierStart_ / rate_).c_str(), ModeName().c_str(), carrierOffset_,
                carrierSnr_);
  ShowEvent(line);
}

void ReceiveMonitor::LostEvent() {
  if (!settings_.events) return;
  // The clock error over the carrier's time: how far the symbol timing moved.
  const double drift = timingDrift_ / kSymbolTimingSamples * session_->SymbolSeconds();
  const double elapsed = timingSamples_ / rate_;
  char clock[48] = "clock error unknown";
  const Mt63Receiver* receiver = session_->receiver();
  if (receiver != nullptr && receiver->clockTracking()) {
    // The receiver follows the clock itself, so the timing no longer drifts:
    // its own estimate is the figure.
    std::snprintf(clock, sizeof clock, "clock error %+.0f ppm", receiver->ClockErrorPpm());
  } else if (elapsed > kLeastClockSeconds) {
    std::snprintf(clock, sizeof clock, "clock error %+.0f ppm", drift / elapsed * 1e6);
  }
  char line[256];
  std::snprintf(line, sizeof line, "%s carrier lost: %s, offset %+.1f Hz, %s, after %.1f s",
                UtcAt(seconds()).c_str(), ModeName().c_str(), carrierOffset_, clock,
                (samples_ - carrierStart_) / rate_);
  ShowEvent(line);
}

void ReceiveMonitor::ShowEvent(const char* line) {
  if (settings_.showEvent) {
    settings_.showEvent(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
}

void ReceiveMonitor::Block(const std::int16_t* samples, std::size_t count) {
  if (session_ == nullptr || samples == nullptr || count == 0) return;
  snr_.Process(samples, count);
  if (settings_.waterfall != nullptr) settings_.waterfall->Process(samples, count);
  samples_ += static_cast<long long>(count);

  const Mt63Receiver* receiver = session_->receiver();
  // The synchroniser can hold its lock on noise for a while after a carrier
  // has gone; the band's own power says it has.
  const bool locked =
      receiver != nullptr && receiver->synchroniser().locked() && !(SnrDb() < kLeastCarrierSnrDb);
  // The timing is followed while the receiver is decoding (its squelch open).
  if (locked && receiver != nullptr && session_->gate().open()) {
    const float timing = receiver->synchroniser().timing();
    if (lastTiming_ >= 0.0f) {
      double step = timing - lastTiming_;
      // The timing wraps at a symbol's length: take the nearer way round.
      if (step > kSymbolTimingSamples / 2) step -= kSymbolTimingSamples;
      if (step < -kSymbolTimingSamples / 2) step += kSymbolTimingSamples;
      timingDrift_ += step;
      timingSamples_ += static_cast<long long>(count);
    }
    lastTiming_ = timing;
  } else {
    lastTiming_ = -1.0f;
  }
  if (locked != carrier_) {
    if (changeSince_ < 0) changeSince_ = samples_ - static_cast<long long>(count);
    if (samples_ - changeSince_ >= kSettleSeconds * rate_) {
      carrier_ = locked;
      if (carrier_) {
        carrierStart_ = changeSince_;
        timingDrift_ = 0.0;
        timingSamples_ = 0;
        foundReported_ = false;
      } else {
        if (!foundReported_) FoundEvent();
        LostEvent();
      }
      changeSince_ = -1;
    }
  } else {
    changeSince_ = -1;
  }
  if (carrier_) {
    const double snr = SnrDb();
    if (!std::isnan(snr)) carrierSnr_ = snr;
    carrierOffset_ = OffsetHz();
    if (!foundReported_ && (samples_ - carrierStart_ >= foundDelay_ || session_->gate().open()))
      FoundEvent();
  }
  if (messageOpen_ && !carrier_ && samples_ - lastText_ > holdSamples_) Finish();
}

std::string ReceiveMonitor::Text(const char* text, std::size_t length) {
  if (length == 0) return "";
  std::string heading;
  if (!messageOpen_) {
    messageOpen_ = true;
    // The message began on the air with its carrier, which the receiver
    // found some time before the first character came out of it.
    const bool sameCarrier = carrier_ || samples_ - carrierStart_ < 2 * holdSamples_;
    const double start =
        sameCarrier ? carrierStart_ / rate_ : std::max(0.0, seconds() - holdSamples_ / rate_);
    heading =
        Heading(start, carrier_ ? SnrDb() : carrierSnr_, carrier_ ? OffsetHz() : carrierOffset_);
    WriteLog(heading + "\n");
  }
  lastText_ = samples_;
  WriteLog(std::string(text, length));
  return heading;
}

void ReceiveMonitor::Finish() {
  if (!messageOpen_) return;
  messageOpen_ = false;
  WriteLog("\n");
}

void ReceiveMonitor::WriteLog(const std::string& bytes) {
  if (log_ == nullptr) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), log_) != bytes.size() || std::fflush(log_) != 0) {
    throw CommandError("cannot write log '" + settings_.logPath + "': " + std::strerror(errno));
  }
}
