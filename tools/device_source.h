#pragma once

#include <memory>
#include <string>

#include "tools/audio_device.h"
#include "tools/sound_file.h"

// Samples from a capture device, until StopSignal asks or, when `seconds`
// is above 0, until that much has been read. Overruns are counted by the
// device and reported when the source is done.
class DeviceSource : public SampleSource {
 public:
  DeviceSource(const std::string& name, int rate, double seconds);
  ~DeviceSource() override;

  std::size_t Read(std::int16_t* samples, std::size_t count) override;
  int rate() const override { return rate_; }
  long long length() const override { return -1; }
  AudioDevice& device() { return device_; }

 private:
  AudioDevice device_;
  int rate_;
  long long left_;  // samples still to read, -1 for no limit
};
