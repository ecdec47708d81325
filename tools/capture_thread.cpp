/*
 * A worker thread reads 20 ms blocks from the device into a queue guarded by mutex_; Take empties
 * it, or throws the failure the worker stored.
 */
#include "tools/capture_thread.h"

#include "tools/command_error.h"

namespace {

constexpr double kBlockSeconds = 0.02;

}  // namespace

CaptureThread::~CaptureThread() { Stop(); }

void CaptureThread::Start(const std::string& name, int rate) {
  block_ = static_cast<std::size_t>(rate * kBlockSeconds);
  device_.Open(name, AudioDevice::Direction::kCapture, rate);
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

void CaptureThread::Run() {
  std::vector<std::int16_t> block(block_);
  try {
    while (!stop_) {
      device_.Read(block.data(), block.size());
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.insert(queue_.end(), block.begin(), block.end());
      captured_ += static_cast<long long>(block.size());
    }
  } catch (const CommandError& error) {
    // An exception leaving the thread would end the program, so its text is kept for Take.
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = error.what();
  }
}

void CaptureThread::Take(std::vector<std::int16_t>& samples) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failure_.empty()) throw CommandError(failure_);
  samples.assign(queue_.begin(), queue_.end());
  queue_.clear();
}

void CaptureThread::Stop() {
  stop_ = true;
  // The worker may still be blocked in Read and sees stop_ only after that block, so it must be
  // joined before the device is released.
  if (thread_.joinable()) thread_.join();
  device_.Release();
}
