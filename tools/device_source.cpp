/*
 * Turns a capture device into a sample source that ends at a stop request or once a sample budget
 * is used up.
 */
#include "tools/device_source.h"

#include <cmath>
#include <cstdio>

#include "tools/stop_signal.h"

// 2.5 seconds at 8000 gives a budget of 20000; seconds of 0 give -1, which Read neither caps nor
// counts down.
DeviceSource::DeviceSource(const std::string& name, int rate, double seconds)
    : rate_(rate), left_(seconds > 0.0 ? std::llround(seconds * rate) : -1) {
  device_.Open(name, AudioDevice::Direction::kCapture, rate);
}

DeviceSource::~DeviceSource() {
  const std::string trouble = device_.TroubleReport();
  if (!trouble.empty()) std::fprintf(stderr, "mt63: %s\n", trouble.c_str());
}

std::size_t DeviceSource::Read(std::int16_t* samples, std::size_t count) {
  if (StopSignal::Requested() || left_ == 0) return 0;
  if (left_ > 0 && static_cast<long long>(count) > left_) count = static_cast<std::size_t>(left_);
  device_.Read(samples, count);
  if (left_ > 0) left_ -= static_cast<long long>(count);
  return count;
}
