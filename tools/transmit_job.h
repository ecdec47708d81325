#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tools/audio_device.h"
#include "tools/ptt_control.h"

// One transmission of ready-made samples on a thread of its own: keys,
// plays them, waits until the device has played the last one, releases.
// The station's receiver goes on meanwhile.
class TransmitJob {
 public:
  TransmitJob() = default;
  ~TransmitJob();
  TransmitJob(const TransmitJob&) = delete;
  TransmitJob& operator=(const TransmitJob&) = delete;

  // Opens the device here, so that a missing one is reported at once
  // (throws CommandError naming it); keying and playing go on the thread.
  void Start(const std::string& device, int rate, PttControl& ptt,
             std::vector<std::int16_t> samples, int keyDelayMs);
  bool active() const { return thread_.joinable(); }
  // True once the transmission has ended (the transmitter released); joins
  // it and throws its failure, if it had one.
  bool Finished();
  // Stops playing at once and releases the transmitter.
  void Abort();
  std::string TroubleReport() const { return device_.TroubleReport(); }

 private:
  void Run();

  AudioDevice device_;
  PttControl* ptt_ = nullptr;
  std::vector<std::int16_t> samples_;
  int keyDelayMs_ = 0;
  std::thread thread_;
  std::atomic<bool> abort_{false};
  std::atomic<bool> done_{false};
  std::string failure_;
};
