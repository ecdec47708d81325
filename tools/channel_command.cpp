#include "tools/channel_command.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "tools/command_error.h"
#include "tools/sound_file.h"
#include "tools/sound_writer.h"

namespace {

// The input goes through in blocks of this many samples: memory stays flat
// whatever the file's length.
constexpr std::size_t kBlock = 1 << 14;
// The largest 16-bit sample as a float: beyond it the output would clip.
constexpr float kFullScale = 32767.0f / 32768.0f;

// Standard input, which cannot go back, kept in a nameless temporary file
// so that it can be read more than once.
class SpooledSource : public SampleSource {
 public:
  explicit SpooledSource(SampleSource& input) : rate_(input.rate()), file_(std::tmpfile()) {
    if (file_ == nullptr) throw CommandError("cannot keep standard input in a temporary file");
    std::vector<float> block(kBlock);
    for (std::size_t got; (got = input.ReadFloat(block.data(), block.size())) > 0;) {
      if (std::fwrite(block.data(), sizeof(float), got, file_) != got) {
        throw CommandError("cannot keep standard input in a temporary file: the disk is full");
      }
      length_ += static_cast<long long>(got);
    }
    mixLossDb_ = input.mixLossDb();
    Rewind();
  }
  ~SpooledSource() override { std::fclose(file_); }
  std::size_t Read(std::int16_t*, std::size_t) override { return 0; }
  std::size_t ReadFloat(float* samples, std::size_t count) override {
    return std::fread(samples, sizeof(float), count, file_);
  }
  bool Rewind() override { return std::fseek(file_, 0, SEEK_SET) == 0; }
  int rate() const override { return rate_; }
  long long length() const override { return length_; }
  double mixLossDb() const override { return mixLossDb_; }

 private:
  int rate_;
  std::FILE* file_;
  long long length_ = 0;
  double mixLossDb_ = 0.0;
};

// The mean square of the whole input, summed in the order of MeanSquare.
double InputPower(SampleSource& source) {
  std::vector<float> block(kBlock);
  double sum = 0.0;
  long long count = 0;
  for (std::size_t got; (got = source.ReadFloat(block.data(), block.size())) > 0;) {
    for (std::size_t i = 0; i < got; ++i) sum += static_cast<double>(block[i]) * block[i];
    count += static_cast<long long>(got);
  }
  return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

// One pass of the input through a fresh channel (the same seed gives the
// same channel every time), each block of output handed to `sink`.
template <typename Sink>
void RunThrough(SampleSource& source, const ChannelSettings& settings, Sink sink) {
  if (!source.Rewind()) throw CommandError("the input cannot be read a second time");
  ChannelSimulator channel;
  if (channel.Preset(settings) != 0) {
    throw CommandError(
        "the channel settings do not suit a file at " + std::to_string(source.rate()) + " Hz",
        kExitUsage);
  }
  std::vector<float> in(kBlock);
  std::vector<float> out;
  for (std::size_t got; (got = source.ReadFloat(in.data(), in.size())) > 0;) {
    out.clear();
    channel.Process(in.data(), got, out);
    sink(out);
  }
  out.clear();
  channel.Finish(out);
  sink(out);
}

}  // namespace

std::uint64_t FreshSeed() {
  std::random_device device;
  const auto now =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // Small enough to type back in.
  return ((static_cast<std::uint64_t>(device()) << 32) ^ device() ^ now) % 1000000000u;
}

int RunChannel(ChannelOptions options) {
  if (!options.fadingPreset.empty()) {
    if (!FindFadingPreset(options.fadingPreset, &options.channel.fadingProfile)) {
      throw CommandError(
          "unknown fading preset '" + options.fadingPreset + "' (" + FadingPresetNames() + ")",
          kExitUsage);
    }
    options.channel.fading = true;
  } else if (options.customFading) {
    options.channel.fading = true;
  }
  if (options.input != "-" && options.rateGiven) {
    throw CommandError(
        "--rate applies to raw samples on standard input; a sound file carries its own rate",
        kExitUsage);
  }
  if (options.output == "-" && isatty(STDOUT_FILENO)) {
    throw CommandError(
        "refusing to write raw audio to a terminal: name an output file or use a pipe", kExitUsage);
  }
  OutputFile::RefuseInput(options.output, options.input);
  const SoundWriter::Sample sample =
      options.floatOutput ? SoundWriter::Sample::kFloat32 : SoundWriter::Sample::kPcm16;
  std::unique_ptr<SampleSource> opened =
      OpenSoundInput(options.input, options.rawRate, options.channelChoice);
  if (opened->raw()) CheckToolRate(options.rawRate, "--rate");
  std::unique_ptr<SampleSource> spooled;
  if (!opened->Rewind()) spooled = std::make_unique<SpooledSource>(*opened);
  SampleSource& source = spooled ? *spooled : *opened;
  const std::string inputName = options.input == "-" ? "standard input" : "'" + options.input + "'";
  if (source.truncated())
    throw CommandError(inputName + " is truncated: it holds fewer samples than its header says");

  options.channel.sampleRate = source.rate();
  if (!options.seedGiven) options.channel.seed = FreshSeed();
  if (options.channel.addNoise && options.channel.signalPower == 0.0) {
    source.Rewind();
    options.channel.signalPower = InputPower(source);
  }

  ChannelSimulator check;
  if (check.Preset(options.channel) != 0) {
    throw CommandError(
        "the channel settings do not suit a file at " + std::to_string(source.rate()) + " Hz",
        kExitUsage);
  }
  const double ratio = 1.0 + options.channel.clockOffsetPpm * 1e-6;
  const long long expected =
      source.length() > 0 ? static_cast<long long>(source.length() * ratio) + 1 : -1;
  // Opened before the work, so that an output it cannot write fails at once.
  SoundWriter writer(options.output, source.rate(), sample, expected);
  std::fprintf(stderr, "mt63 channel: seed %llu\n",
               static_cast<unsigned long long>(options.channel.seed));

  // Integer samples clip at full scale: a first pass finds the peak, and
  // the output is scaled down by what it needs, signal and noise alike.
  float scale = 1.0f;
  if (!options.floatOutput) {
    float peak = 0.0f;
    RunThrough(source, options.channel, [&](const std::vector<float>& out) {
      for (float x : out) peak = std::max(peak, std::fabs(x));
    });
    if (peak > kFullScale) scale = kFullScale / peak;
  }
  std::vector<float> scaled;
  RunThrough(source, options.channel, [&](const std::vector<float>& out) {
    if (scale == 1.0f) {
      writer.Write(out.data(), out.size());
      return;
    }
    scaled.resize(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) scaled[i] = out[i] * scale;
    writer.Write(scaled.data(), scaled.size());
  });
  writer.Commit();
  if (scale != 1.0f) {
    std::fprintf(stderr, "mt63 channel: output scaled by %.1f dB so that nothing clips\n",
                 20.0 * std::log10(scale));
  }
  if (source.mixLossDb() >= kMixCancelsDb) {
    std::fprintf(stderr,
                 "mt63 channel: warning: the channels of %s cancel in the mix (%.0f dB weaker than "
                 "they are); "
                 "try --channel left or --channel right\n",
                 inputName.c_str(), std::min(source.mixLossDb(), 99.0));
  }
  return 0;
}
