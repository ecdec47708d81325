#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A sound card (or sound server) stream of mono 16-bit samples through
// PortAudio, which reaches ALSA devices directly and PulseAudio or PipeWire
// through ALSA's "pulse" device. A name "pulse:NAME" opens that device on
// the server's sink or source NAME (PULSE_SINK / PULSE_SOURCE). Every
// failure throws CommandError naming the device; overruns and underruns are
// counted, not hidden.
class AudioDevice {
 public:
  enum class Direction { kCapture, kPlayback };

  struct Listing {
    std::string name;
    int captureChannels = 0;
    int playbackChannels = 0;
    double defaultRate = 0.0;
    std::string hostApi;
  };

  AudioDevice() = default;
  ~AudioDevice();
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  // Every device PortAudio sees.
  static std::vector<Listing> List();

  // Opens and starts the stream.
  void Open(const std::string& name, Direction direction, int rate);
  // Blocks until `count` samples have been captured.
  void Read(std::int16_t* samples, std::size_t count);
  // Blocks until the device has taken all `count` samples.
  void Write(const std::int16_t* samples, std::size_t count);
  // Waits until every written sample has been played, then stops.
  void Drain();
  // Stops at once (what is queued is dropped) and closes.
  void Release();

  const std::string& name() const { return name_; }
  long overruns() const { return overruns_; }
  long underruns() const { return underruns_; }
  // "device 'NAME': 3 overruns" (or underruns), empty when there were none.
  std::string TroubleReport() const;

 private:
  std::string Describe(const std::string& problem) const;

  std::string name_;
  Direction direction_ = Direction::kCapture;
  void* stream_ = nullptr;  // PaStream*
  bool initialised_ = false;
  bool started_ = false;
  bool wrote_ = false;
  long overruns_ = 0;
  long underruns_ = 0;
};
