/*
 * Converts, shifts and searches audio held as floats or 16-bit samples. AudioShifter scales
 * samples to floats, runs them through a ChannelSimulator set up with a frequency shift alone, and
 * rounds the result back; ShiftedSource wraps that around another source and buffers the output,
 * because blocks in and out need not match in length. FindLowerEdge works on a whole recording,
 * comparing averaged spectrum power inside a sliding band with the power beside it. ToModemRate
 * reports a failed setup by returning too few samples or none, not by throwing.
 */
#include "tools/audio_shifter.h"

#include <algorithm>
#include <cmath>

#include "dsp/complex_fft.h"
#include "dsp/rate_converter.h"
#include "module/modem_setup.h"
#include "tools/command_error.h"

namespace {
constexpr double kFullScale = 32768.0;
constexpr double kPi = 3.141592653589793;
// Search spectrum: about 1 Hz per bin at 8000 Hz, averaged over frames.
constexpr double kSearchBinHz = 1.0;
// A band must stand this far above the noise beside it (power ratio).
constexpr double kLeastBandContrast = 1.6;
constexpr double kTwoPi = 2.0 * kPi;
// The converter's pass band: the modem's band and its search range, below
// the 4000 Hz the modem rate holds.
constexpr double kPassEdgeHz = 3400.0;
constexpr std::size_t kConvertBlock = 800;
}  // namespace

std::vector<float> ToModemRate(const SoundData& sound) {
  if (sound.rate == static_cast<int>(kModemSampleRate)) return sound.samples;
  std::vector<float> out;
  // A low-pass at the modem's band, as long in time as the module's kernel
  // is at 8000 Hz, so that the noise above 4 kHz does not fold into the band.
  RateConverter converter;
  // The kernel grows with the input rate: 48000 Hz gives a scale of 6 and six times
  // kConverterTaps, while rates below the modem's keep the plain length.
  const double scale = std::max(1.0, sound.rate / kModemSampleRate);
  const int taps = kConverterTaps * static_cast<int>(std::ceil(scale));
  // The edge is in radians per input sample: at 48000 Hz it is 2 pi * 3400 / 48000, about 0.445.
  const float highEdge = static_cast<float>(kTwoPi * kPassEdgeHz / sound.rate);
  if (converter.Preset(taps, kConverterPhases) != 0 ||
      converter.DesignKernels(0.0f, highEdge, HalfCosineWindow) != 0) {
    return out;
  }
  converter.SetRatio(static_cast<float>(kModemSampleRate / sound.rate));
  FloatBuffer block;
  for (std::size_t start = 0; start < sound.samples.size(); start += kConvertBlock) {
    const std::size_t n = std::min<std::size_t>(kConvertBlock, sound.samples.size() - start);
    if (block.EnsureCapacity(static_cast<int>(n)) != 0) return out;
    std::copy(sound.samples.begin() + static_cast<long>(start),
              sound.samples.begin() + static_cast<long>(start + n), block.data);
    block.length = static_cast<int>(n);
    converter.ProcessInterpolated(block);
    out.insert(out.end(), converter.output.data, converter.output.data + converter.output.length);
  }
  return out;
}

// With a shift of 0 the channel is never set up, so Process and Finish must test active_ before
// they touch it.
AudioShifter::AudioShifter(double rate, double shiftHz) : active_(shiftHz != 0.0) {
  if (!active_) return;
  ChannelSettings settings;
  settings.sampleRate = rate;
  settings.frequencyShiftHz = shiftHz;
  if (channel_.Preset(settings) != 0) throw CommandError("cannot shift audio at this sample rate");
}

void AudioShifter::Convert(std::vector<std::int16_t>& out) {
  for (float x : shifted_) {
    // Full scale is 32768 but the largest sample is 32767, so 1.0 has to be clipped while -1.0
    // fits exactly.
    const double scaled = std::round(static_cast<double>(x) * kFullScale);
    out.push_back(static_cast<std::int16_t>(std::max(-32768.0, std::min(32767.0, scaled))));
  }
  shifted_.clear();
}

void AudioShifter::Process(const std::int16_t* samples, std::size_t count,
                           std::vector<std::int16_t>& out) {
  if (!active_) {
    out.insert(out.end(), samples, samples + count);
    return;
  }
  input_.resize(count);
  for (std::size_t i = 0; i < count; ++i) input_[i] = static_cast<float>(samples[i] / kFullScale);
  channel_.Process(input_.data(), count, shifted_);
  Convert(out);
}

void AudioShifter::Finish(std::vector<std::int16_t>& out) {
  if (!active_) return;
  channel_.Finish(shifted_);
  Convert(out);
}

// The rate is read through the member source_, as the parameter has already been moved from. This
// relies on source_ being declared before shifter_, and on a source that is not null.
ShiftedSource::ShiftedSource(std::unique_ptr<SampleSource> source, double shiftHz)
    : source_(std::move(source)), shifter_(source_->rate(), shiftHz) {}

std::size_t ShiftedSource::Read(std::int16_t* samples, std::size_t count) {
  // One pass may yield fewer samples than it read, so reading goes on until the request is covered
  // or the source ends. A short result therefore means the end, and 0 means nothing is left.
  while (ready_.size() - readyPosition_ < count && !finished_) {
    // Samples already handed out are dropped before more are added, which keeps ready_ from
    // growing with the recording.
    if (readyPosition_ > 0) {
      ready_.erase(ready_.begin(), ready_.begin() + static_cast<long>(readyPosition_));
      readyPosition_ = 0;
    }
    block_.resize(count);
    const std::size_t got = source_->Read(block_.data(), count);
    // The source's end is the one moment to collect what the filter still holds; finished_ keeps
    // Finish from running twice.
    if (got == 0) {
      shifter_.Finish(ready_);
      finished_ = true;
    } else {
      shifter_.Process(block_.data(), got, ready_);
    }
  }
  const std::size_t n = std::min(count, ready_.size() - readyPosition_);
  std::copy(ready_.begin() + static_cast<long>(readyPosition_),
            ready_.begin() + static_cast<long>(readyPosition_ + n), samples);
  readyPosition_ += n;
  return n;
}

double FindLowerEdge(const std::vector<float>& samples, int rate, int bandwidth, double lowest,
                     double highest) {
  // The smallest power of two that reaches the rate: 8000 Hz gives 8192 points, or about 0.98 Hz
  // per bin.
  int size = 1;
  while (size < rate / kSearchBinHz) size *= 2;
  ComplexFft fft;
  if (fft.Preset(size) != 0) return -1.0;
  std::vector<Complex> frame(static_cast<std::size_t>(size));
  std::vector<double> power(static_cast<std::size_t>(size / 2), 0.0);
  // Frames overlap by half, and a tail shorter than a frame is left out. A recording shorter than
  // one frame adds no power at all, so the result is -1.
  for (std::size_t start = 0; start + static_cast<std::size_t>(size) <= samples.size();
       start += static_cast<std::size_t>(size / 2)) {
    for (int i = 0; i < size; ++i) {
      const double hann = 0.5 - 0.5 * std::cos(2.0 * kPi * i / size);
      // Input goes in at bit-reversed positions so that the transformed bins can be read in
      // natural order below.
      frame[static_cast<std::size_t>(fft.bitReverse[i])] =
          Complex{static_cast<float>(samples[start + static_cast<std::size_t>(i)] * hann), 0.0f};
    }
    fft.Transform(frame.data());
    for (int k = 0; k < size / 2; ++k) {
      const Complex& z = frame[static_cast<std::size_t>(k)];
      power[static_cast<std::size_t>(k)] +=
          static_cast<double>(z.re) * z.re + static_cast<double>(z.im) * z.im;
    }
  }
  // Running sums, so that any band's mean power is one subtraction.
  std::vector<double> sum(power.size() + 1, 0.0);
  for (std::size_t k = 0; k < power.size(); ++k) sum[k + 1] = sum[k] + power[k];
  const double binHz = static_cast<double>(rate) / size;
  // At 8000 Hz, 500 to 1500 Hz becomes bins 512 up to but not including 1536: sum[1536] -
  // sum[512], divided by 1024. A range with no bins gives 0.
  const auto mean = [&](double fromHz, double toHz) {
    const auto a = static_cast<std::size_t>(std::max(0.0, std::round(fromHz / binHz)));
    const auto b = std::min(power.size(), static_cast<std::size_t>(std::round(toHz / binHz)));
    return b > a ? (sum[b] - sum[a]) / static_cast<double>(b - a) : 0.0;
  };
  // The band's mean power against the mean of a quarter band on each side.
  const double side = bandwidth / 4.0;
  double best = 0.0;
  double bestEdge = -1.0;
  for (double edge = lowest; edge <= highest; edge += binHz) {
    const double inside = mean(edge, edge + bandwidth);
    const double outside =
        0.5 * (mean(edge - side, edge) + mean(edge + bandwidth, edge + bandwidth + side));
    // No power beside the band would mean dividing by zero, so such an edge is not considered.
    if (outside <= 0.0) continue;
    const double contrast = inside / outside;
    // The strict comparison keeps the lowest edge among equals.
    if (contrast > best) {
      best = contrast;
      bestEdge = edge;
    }
  }
  return best >= kLeastBandContrast ? bestEdge : -1.0;
}

std::vector<std::int16_t> ToSamples(const std::vector<float>& audio) {
  std::vector<std::int16_t> out;
  out.reserve(audio.size());
  for (float x : audio) {
    const double scaled = std::round(static_cast<double>(x) * kFullScale);
    out.push_back(static_cast<std::int16_t>(std::max(-32768.0, std::min(32767.0, scaled))));
  }
  return out;
}

std::size_t MemorySource::Read(std::int16_t* samples, std::size_t count) {
  // position_ never passes the size, so the subtraction cannot wrap; at the end n is 0.
  const std::size_t n = std::min(count, samples_.size() - position_);
  std::copy(samples_.begin() + static_cast<long>(position_),
            samples_.begin() + static_cast<long>(position_ + n), samples);
  position_ += n;
  return n;
}
