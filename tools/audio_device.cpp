/*
 * Carries mono 16-bit sound between a caller and one PortAudio stream using blocking calls, and
 * turns the stream's errors into CommandError messages that name the device. Open releases
 * whatever the object held, starts PortAudio, looks the name up and starts the stream; Read or
 * Write may follow, and Drain lets playback finish before Release tears everything down. The
 * members initialised_, stream_ and started_ record how far Open got, so Release undoes just that
 * much. List needs no object and starts and ends PortAudio by itself.
 */
#include "tools/audio_device.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>

#include <cstdlib>

#include "tools/command_error.h"

namespace {

constexpr const char* kPulsePrefix = "pulse:";
constexpr const char* kPulseDevice = "pulse";

// PortAudio's ALSA and JACK back ends print their probing of absent devices
// and servers on standard error; the tool reports failures itself.
class QuietStandardError {
 public:
  // Descriptor 2 belongs to the whole process, so while this object lives other threads' messages
  // vanish too; keep its scope short. When /dev/null cannot be opened, standard error stays as it
  // was.
  QuietStandardError() : saved_(dup(STDERR_FILENO)) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDERR_FILENO);
      close(null);
    }
  }
  ~QuietStandardError() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_;
};

// ALSA's own report of a recovered underrun: the device counts it instead.
extern "C" void IgnoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// Standard error comes back on return, but the ALSA handler stays installed, so it also covers
// messages from a running stream. Each successful call needs its own Pa_Terminate.
PaError Initialise() {
  QuietStandardError quiet;
  snd_lib_error_set_handler(IgnoreAlsaMessage);
  return Pa_Initialize();
}

bool Offers(const PaDeviceInfo& info, AudioDevice::Direction direction) {
  return direction == AudioDevice::Direction::kCapture ? info.maxInputChannels > 0
                                                       : info.maxOutputChannels > 0;
}

const char* DirectionWord(AudioDevice::Direction direction) {
  return direction == AudioDevice::Direction::kCapture ? "capture" : "playback";
}

// The device whose name is `wanted`, else the one device whose name holds
// it; -1 when there is none, -2 when several match.
PaDeviceIndex FindDevice(const std::string& wanted, AudioDevice::Direction direction) {
  const PaDeviceIndex count = Pa_GetDeviceCount();
  PaDeviceIndex partial = -1;
  int partials = 0;
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    // Devices without channels in the wanted direction are passed over, so they cannot make a name
    // ambiguous.
    if (info == nullptr || !Offers(*info, direction)) continue;
    const std::string name = info->name;
    if (name == wanted) return i;
    // With "USB" wanted, "USB Audio" and "USB Mic" make partials 2 and the result -2, yet a device
    // named exactly "USB" wins wherever it stands in the list.
    if (name.find(wanted) != std::string::npos) partial = i, ++partials;
  }
  if (partials > 1) return -2;
  return partial;
}

}  // namespace

AudioDevice::~AudioDevice() { Release(); }

std::vector<AudioDevice::Listing> AudioDevice::List() {
  std::vector<Listing> listings;
  const PaError error = Initialise();
  if (error != paNoError)
    throw CommandError(std::string("the sound system could not start: ") + Pa_GetErrorText(error));
  const PaDeviceIndex count = Pa_GetDeviceCount();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info == nullptr) continue;
    Listing listing;
    // The info structures belong to PortAudio, so their strings are copied before Pa_Terminate
    // below.
    listing.name = info->name;
    listing.captureChannels = info->maxInputChannels;
    listing.playbackChannels = info->maxOutputChannels;
    listing.defaultRate = info->defaultSampleRate;
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    listing.hostApi = api != nullptr ? api->name : "";
    listings.push_back(listing);
  }
  Pa_Terminate();
  return listings;
}

std::string AudioDevice::Describe(const std::string& problem) const {
  return std::string(DirectionWord(direction_)) + " device '" + name_ + "': " + problem;
}

void AudioDevice::Open(const std::string& name, Direction direction, int rate) {
  Release();
  name_ = name;
  direction_ = direction;
  overruns_ = underruns_ = 0;
  wrote_ = false;
  std::string portName = name;
  if (name.rfind(kPulsePrefix, 0) == 0) {
    const std::string serverName = name.substr(std::string(kPulsePrefix).size());
    if (serverName.empty()) throw CommandError(Describe("no sink or source named after 'pulse:'"));
    // The variable must be set before the stream is opened, because the PulseAudio client reads it
    // when it connects. For "pulse:radio" serverName is "radio", and the device looked up is
    // "pulse".
    setenv(direction == Direction::kCapture ? "PULSE_SOURCE" : "PULSE_SINK", serverName.c_str(), 1);
    portName = kPulseDevice;
  }
  const PaError initError = Initialise();
  if (initError != paNoError)
    throw CommandError(
        Describe(std::string("the sound system could not start: ") + Pa_GetErrorText(initError)));
  // From here on a throw leaves PortAudio running; the destructor or the next Open ends it through
  // Release.
  initialised_ = true;

  const PaDeviceIndex index = FindDevice(portName, direction);
  if (index == -2)
    throw CommandError(Describe("the name matches several devices (see mt63 devices)"));
  if (index < 0) throw CommandError(Describe("no such device (see mt63 devices)"));
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  PaStreamParameters parameters{};
  parameters.device = index;
  parameters.channelCount = 1;
  parameters.sampleFormat = paInt16;
  parameters.suggestedLatency = direction == Direction::kCapture ? info->defaultHighInputLatency
                                                                 : info->defaultHighOutputLatency;
  PaStream* stream = nullptr;
  PaError error;
  {
    QuietStandardError quiet;
    // One of the two parameter pointers is null, which makes the stream one-way. The null callback
    // selects blocking mode, which Read and Write depend on.
    error = Pa_OpenStream(&stream, direction == Direction::kCapture ? &parameters : nullptr,
                          direction == Direction::kPlayback ? &parameters : nullptr, rate,
                          paFramesPerBufferUnspecified, paNoFlag, nullptr, nullptr);
  }
  // The names differ only for the "pulse:" form, so any failure to open there is reported as the
  // server's, before the more specific cases below.
  if (error != paNoError && portName != name) {
    throw CommandError(
        Describe("the sound server cannot open it (no such sink or source, or no server running)"));
  }
  if (error == paDeviceUnavailable) throw CommandError(Describe("busy or unavailable"));
  if (error == paInvalidSampleRate)
    throw CommandError(Describe("does not take " + std::to_string(rate) + " samples per second"));
  if (error != paNoError)
    throw CommandError(Describe(std::string("cannot open: ") + Pa_GetErrorText(error)));
  // Stored before the start, so that Release still closes the stream when starting fails.
  stream_ = stream;
  error = Pa_StartStream(stream);
  if (error != paNoError)
    throw CommandError(Describe(std::string("cannot start: ") + Pa_GetErrorText(error)));
  started_ = true;
}

void AudioDevice::Read(std::int16_t* samples, std::size_t count) {
  const PaError error =
      Pa_ReadStream(static_cast<PaStream*>(stream_), samples, static_cast<unsigned long>(count));
  // An overflow means that input was lost before this call; the block itself is filled, so it is
  // counted and capture goes on.
  if (error == paInputOverflowed) {
    ++overruns_;
  } else if (error != paNoError) {
    throw CommandError(Describe(std::string("read failed: ") + Pa_GetErrorText(error)));
  }
}

void AudioDevice::Write(const std::int16_t* samples, std::size_t count) {
  const PaError error =
      Pa_WriteStream(static_cast<PaStream*>(stream_), samples, static_cast<unsigned long>(count));
  // The stream runs from its start, before the first block arrives: an
  // underflow reported by the first write is that start, not a gap.
  if (error == paOutputUnderflowed) {
    if (wrote_) ++underruns_;
  } else if (error != paNoError) {
    throw CommandError(Describe(std::string("write failed: ") + Pa_GetErrorText(error)));
  }
  wrote_ = true;
}

void AudioDevice::Drain() {
  if (stream_ == nullptr || !started_) return;
  // Cleared before the stop, so that a second Drain does nothing and, if the stop fails, Release
  // only closes the stream.
  started_ = false;
  const PaError error = Pa_StopStream(static_cast<PaStream*>(stream_));
  if (error != paNoError)
    throw CommandError(Describe(std::string("cannot finish playing: ") + Pa_GetErrorText(error)));
}

// Can be called at any time and repeatedly, since each step checks its own flag or pointer and
// resets it. The stream has to be closed before PortAudio is ended.
void AudioDevice::Release() {
  if (stream_ != nullptr) {
    if (started_) Pa_AbortStream(static_cast<PaStream*>(stream_));
    Pa_CloseStream(static_cast<PaStream*>(stream_));
    stream_ = nullptr;
  }
  started_ = false;
  if (initialised_) {
    Pa_Terminate();
    initialised_ = false;
  }
}

// A stream runs in one direction and Open zeroes both counters, so one kind of trouble is reported
// at a time.
std::string AudioDevice::TroubleReport() const {
  std::string report;
  if (overruns_ > 0)
    report = std::to_string(overruns_) +
             (overruns_ == 1 ? " overrun (samples lost)" : " overruns (samples lost)");
  if (underruns_ > 0)
    report = std::to_string(underruns_) + (underruns_ == 1 ? " underrun (a gap in the sound)"
                                                           : " underruns (gaps in the sound)");
  return report.empty() ? report : "device '" + name_ + "': " + report;
}
