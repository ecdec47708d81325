#include "tools/channel_command.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "tools/command_error.h"
#include "tools/sound_file.h"

std::uint64_t FreshSeed() {
  std::random_device device;
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // Small enough to type back in.
  return ((static_cast<std::uint64_t>(device()) << 32) ^ device() ^ now) % 1000000000u;
}

int RunChannel(ChannelOptions options) {
  if (!options.fadingPreset.empty()) {
    if (!FindFadingPreset(options.fadingPreset, &options.channel.fadingProfile)) {
      throw CommandError("unknown fading preset '" + options.fadingPreset + "' (" + FadingPresetNames() + ")",
                         kExitUsage);
    }
    options.channel.fading = true;
  } else if (options.customFading) {
    options.channel.fading = true;
  }
  SoundData in = ReadSoundFile(options.input);
  options.channel.sampleRate = in.rate;
  if (!options.seedGiven) options.channel.seed = FreshSeed();
  std::fprintf(stderr, "mt63 channel: seed %llu\n", static_cast<unsigned long long>(options.channel.seed));

  std::vector<float> out;
  if (ApplyChannel(in.samples, options.channel, &out) != 0) {
    throw CommandError("the channel settings do not suit a file at " + std::to_string(in.rate) + " Hz", kExitUsage);
  }
  WavWriter writer(options.output, in.rate,
                   options.floatOutput ? WavWriter::Format::kFloat32 : WavWriter::Format::kPcm16);
  std::size_t clipped = 0;
  if (!options.floatOutput) {
    for (float& x : out) {
      if (std::fabs(x) > 32767.0f / 32768.0f) {
        x = std::copysign(32767.0f / 32768.0f, x);
        ++clipped;
      }
    }
  }
  writer.Write(out.data(), out.size());
  writer.Commit();
  if (clipped > 0) {
    std::fprintf(stderr, "mt63 channel: %zu of %zu samples clipped at full scale (--float keeps them)\n", clipped,
                 out.size());
  }
  return 0;
}
