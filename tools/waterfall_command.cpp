/*
 * Draws a sound file's spectrum as a PNG, and lists the audio devices. RunWaterfall checks the
 * output name, streams the file in blocks through a Waterfall, settles the bandwidth and renders;
 * RunDevices stands apart and prints one list for each direction.
 */
#include "tools/waterfall_command.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "tools/audio_device.h"
#include "tools/command_error.h"
#include "tools/mt63_band.h"
#include "tools/sound_file.h"
#include "tools/waterfall.h"

namespace {

constexpr std::size_t kBlock = 4096;

}  // namespace

int RunWaterfall(const WaterfallOptions& options) {
  const std::size_t dot = options.output.rfind('.');
  // Checked before the input is opened, so a bad name costs no analysis. The comparison is exact:
  // picture.PNG is refused.
  if (dot == std::string::npos || options.output.substr(dot) != ".png") {
    throw CommandError(
        "-o '" + options.output + "': the waterfall is a PNG picture, name it NAME.png",
        kExitUsage);
  }
  std::unique_ptr<SampleSource> source = OpenSoundFile(options.input);
  Waterfall waterfall;
  if (waterfall.Preset(source->rate()) != 0)
    throw CommandError("'" + options.input + "': no waterfall can be drawn at its rate");
  std::vector<std::int16_t> samples(kBlock);
  for (std::size_t n; (n = source->Read(samples.data(), kBlock)) > 0;)
    waterfall.Process(samples.data(), n);
  int bandwidth = options.bandwidth;
  std::string label;
  if (bandwidth == 0) {
    bandwidth = waterfall.DetectBandwidth();
    // No signal is no failure: the picture is still written and the status stays 0.
    if (bandwidth == 0)
      std::fprintf(stderr, "mt63 waterfall: '%s': no MT63 signal found, no band marked\n",
                   options.input.c_str());
    label = " (found)";
  }
  label = "MT63-" + std::to_string(bandwidth) + label;
  // A negative low edge tells Render to draw neither band nor label, so the text MT63-0 is never
  // shown.
  waterfall.Render(options.output, bandwidth > 0 ? kMt63BandBottomHz : -1.0,
                   kMt63BandBottomHz + bandwidth, label);
  return 0;
}

int RunDevices() {
  const std::vector<AudioDevice::Listing> listings = AudioDevice::List();
  for (const char* direction : {"capture", "playback"}) {
    std::printf("%s devices:\n", direction);
    int shown = 0;
    for (const AudioDevice::Listing& listing : listings) {
      // A device with channels both ways appears in both lists.
      const int channels = direction[0] == 'c' ? listing.captureChannels : listing.playbackChannels;
      if (channels <= 0) continue;
      std::printf("  %-40s %s, %d channel%s, %.0f Hz\n", listing.name.c_str(),
                  listing.hostApi.c_str(), channels, channels == 1 ? "" : "s", listing.defaultRate);
      ++shown;
    }
    if (shown == 0) std::printf("  (none)\n");
  }
  std::printf(
      "A sound server's sink or source: --device pulse:NAME (pactl list short sinks / sources).\n");
  return 0;
}
