#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/audio_device.h"

// Captures a device on a thread of its own into a queue, so that nothing is
// lost while the station's other work (sending, the keyboard, a slow
// terminal) keeps its main loop busy.
class CaptureThread {
 public:
  CaptureThread() = default;
  ~CaptureThread();
  CaptureThread(const CaptureThread&) = delete;
  CaptureThread& operator=(const CaptureThread&) = delete;

  // Opens the device (throws CommandError naming it) and starts capturing.
  void Start(const std::string& name, int rate);
  // Moves what has been captured since the last call to `samples`; throws
  // the capture's own failure, if it had one.
  void Take(std::vector<std::int16_t>& samples);
  // Samples captured so far.
  long long captured() const { return captured_.load(); }
  void Stop();
  std::string TroubleReport() const { return device_.TroubleReport(); }

 private:
  void Run();

  AudioDevice device_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<long long> captured_{0};
  std::mutex mutex_;
  std::deque<std::int16_t> queue_;
  std::string failure_;
  std::size_t block_ = 0;
};
