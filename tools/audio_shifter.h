#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "tools/channel_simulator.h"
#include "tools/sound_file.h"

// Moves 16-bit audio up or down in frequency (the analytic signal turned by
// the shift), for sending or receiving the modem's band at another audio
// offset. The output is aligned with the input; Finish releases the samples
// the filter still holds. A shift of 0 passes the samples as they are.
class AudioShifter {
 public:
  // Throws CommandError when the rate cannot be handled.
  AudioShifter(double rate, double shiftHz);
  void Process(const std::int16_t* samples, std::size_t count, std::vector<std::int16_t>& out);
  void Finish(std::vector<std::int16_t>& out);

 private:
  void Convert(std::vector<std::int16_t>& out);

  bool active_;
  ChannelSimulator channel_;
  std::vector<float> input_;
  std::vector<float> shifted_;
};

// A sample source read through an AudioShifter.
class ShiftedSource : public SampleSource {
 public:
  ShiftedSource(std::unique_ptr<SampleSource> source, double shiftHz);
  std::size_t Read(std::int16_t* samples, std::size_t count) override;
  int rate() const override { return source_->rate(); }
  long long length() const override { return source_->length(); }
  bool truncated() const override { return source_->truncated(); }

 private:
  std::unique_ptr<SampleSource> source_;
  AudioShifter shifter_;
  std::vector<std::int16_t> block_;
  std::vector<std::int16_t> ready_;
  std::size_t readyPosition_ = 0;
  bool finished_ = false;
};

// The lowest carrier of the strongest MT63-wide band in a recording, in Hz,
// searched from `lowest` to `highest`; a negative value when no band stands
// out of the noise around it.
double FindLowerEdge(const std::vector<float>& samples, int rate, int bandwidth, double lowest,
                     double highest);

// A recording at the modem's 8000 samples per second, through a low-pass at
// the modem's band (so that nothing above 4 kHz folds into it).
std::vector<float> ToModemRate(const SoundData& sound);
// Floats (1.0 full scale) as rounded, clipped 16-bit samples.
std::vector<std::int16_t> ToSamples(const std::vector<float>& audio);

// Samples held in memory.
class MemorySource : public SampleSource {
 public:
  MemorySource(std::vector<std::int16_t> samples, int rate)
      : samples_(std::move(samples)), rate_(rate) {}
  std::size_t Read(std::int16_t* samples, std::size_t count) override;
  int rate() const override { return rate_; }
  long long length() const override { return static_cast<long long>(samples_.size()); }

 private:
  std::vector<std::int16_t> samples_;
  int rate_;
  std::size_t position_ = 0;
};
