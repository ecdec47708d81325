#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

#include "tools/modem_session.h"
#include "tools/snr_estimator.h"
#include "tools/waterfall.h"

// What a person watching the receiver wants to know, beside the text: the
// signal-to-noise ratio in dB in 2500 Hz, "carrier found" and "carrier
// lost" with the mode, the offset and the clock error, the start of each
// received message with its UTC time, and a log of the messages. Fed with
// every block the receiver gets and every piece of text it lets out.
class ReceiveMonitor {
 public:
  struct Settings {
    bool events = false;  // carrier found / lost on standard error
    std::string logPath;  // appended to; empty: no log
    Waterfall* waterfall = nullptr;
    // UTC of the first sample; 0: the time Preset is called.
    std::time_t start = 0;
    // Where the events go, a line at a time; empty: standard error.
    std::function<void(const std::string& line)> showEvent;
  };

  ReceiveMonitor() = default;
  ~ReceiveMonitor();
  ReceiveMonitor(const ReceiveMonitor&) = delete;
  ReceiveMonitor& operator=(const ReceiveMonitor&) = delete;

  // After the session has started; throws CommandError naming the log file.
  void Preset(ModemSession& session, const Settings& settings);
  void Block(const std::int16_t* samples, std::size_t count);
  // Text the receiver has let out: returns the heading of a message that
  // this text begins, else an empty string. The log gets both.
  std::string Text(const char* text, std::size_t length);
  // Ends an open message (the log's entry gets its last newline).
  void Finish();

  // The estimate over the last seconds in the band at the followed offset;
  // NaN until enough audio has been seen.
  double SnrDb() const;
  double OffsetHz() const;
  // "MT63-1000 short".
  std::string ModeName() const;
  // "2026-12-24T18:40:12Z": the wall time of the audio `seconds` after the start.
  std::string UtcAt(double seconds) const;
  double seconds() const;

  // Holding the signal-to-noise ratio, offset and mode at a message's start.
  std::string Heading(double seconds, double snrDb, double offsetHz) const;

 private:
  void FoundEvent();
  void LostEvent();
  void ShowEvent(const char* line);
  void WriteLog(const std::string& bytes);

  ModemSession* session_ = nullptr;
  Settings settings_;
  SnrEstimator snr_;
  std::FILE* log_ = nullptr;
  double rate_ = 0.0;
  long long samples_ = 0;
  // Carrier state, debounced: a change counts once it has lasted kSettleSeconds.
  bool carrier_ = false;
  long long changeSince_ = -1;
  long long carrierStart_ = 0;
  double timingDrift_ = 0.0;  // symbol timing moved while locked, in low-rate samples
  float lastTiming_ = -1.0f;
  long long timingSamples_ = 0;  // host samples over which timingDrift_ was gathered
  double carrierSnr_ = 0.0;      // the last estimate while the carrier was there
  double carrierOffset_ = 0.0;
  bool foundReported_ = true;
  long long foundDelay_ = 0;  // samples of carrier before it is reported found
  // Message state: open from its first text until the receiver has been
  // quiet for its holding time with no carrier.
  bool messageOpen_ = false;
  long long lastText_ = 0;
  long long holdSamples_ = 0;
};
