/*
 * Plays one set of samples on a worker thread, while the owner polls Finished or calls Abort. The
 * worker leaves its outcome in failure_ and then sets done_; the owner reads the failure only
 * after joining.
 */
#include "tools/transmit_job.h"

#include <algorithm>
#include <chrono>

#include "tools/command_error.h"

namespace {

// Written in pieces, so that an abort is noticed within one.
constexpr std::size_t kPiece = 1024;

}  // namespace

TransmitJob::~TransmitJob() { Abort(); }

void TransmitJob::Start(const std::string& device, int rate, PttControl& ptt,
                        std::vector<std::int16_t> samples, int keyDelayMs) {
  // If opening throws, no thread exists and the job stays inactive. An earlier thread must be
  // joined before Start, since assigning over a joinable std::thread terminates the program.
  device_.Open(device, AudioDevice::Direction::kPlayback, rate);
  ptt_ = &ptt;
  samples_ = std::move(samples);
  keyDelayMs_ = keyDelayMs;
  abort_ = false;
  done_ = false;
  failure_.clear();
  thread_ = std::thread([this] { Run(); });
}

void TransmitJob::Run() {
  try {
    ptt_->Key();
    if (keyDelayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(keyDelayMs_));
    for (std::size_t at = 0; at < samples_.size() && !abort_; at += kPiece) {
      device_.Write(samples_.data() + at, std::min(kPiece, samples_.size() - at));
    }
    if (abort_) {
      device_.Release();
    } else {
      // Unkeying before the device has played out would cut off the end of the transmission.
      device_.Drain();
    }
    ptt_->Unkey();
  } catch (const CommandError& error) {
    failure_ = error.what();
    device_.Release();
    ptt_->Release();
  }
  done_ = true;
}

bool TransmitJob::Finished() {
  if (!thread_.joinable() || !done_) return false;
  thread_.join();
  device_.Release();
  if (!failure_.empty()) throw CommandError(failure_);
  return true;
}

void TransmitJob::Abort() {
  abort_ = true;
  if (thread_.joinable()) thread_.join();
  device_.Release();
}
