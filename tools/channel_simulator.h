#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// An HF channel for real audio at any sample rate: sample-clock offset, the
// two-path Watterson fading model of ITU-R F.1487, a frequency shift and
// white Gaussian noise, applied in that order. Streaming: Process takes any
// block size, and the output does not depend on how the input is cut.
// The output is aligned with the input (no filter delay); Finish releases
// the samples the filters still hold. All randomness comes from `seed`.

// Two paths of equal mean power, the second `delaySeconds` behind the first,
// each a complex Gaussian process with a Gaussian Doppler power spectrum
// whose quoted frequency spread is twice its standard deviation.
struct FadingProfile {
  double delaySeconds = 0.0;
  double spreadHz = 0.0;
};

// The named presets: "quiet" (0.5 ms, 0.1 Hz), "moderate" (1 ms, 0.5 Hz),
// "disturbed" (2 ms, 1 Hz) and "flutter" (0.5 ms, 10 Hz). False for another name.
bool FindFadingPreset(const std::string& name, FadingProfile* profile);
// The preset names, comma-separated, for messages.
std::string FadingPresetNames();

struct ChannelSettings {
  double sampleRate = 8000.0;  // Hz, at least 5000 so the 2500 Hz reference band fits
  bool addNoise = false;
  // Signal-to-noise ratio in dB with the noise measured in a 2500 Hz band:
  // white noise over the whole band 0 .. fs/2 has (fs/2)/2500 times that power.
  double snrDb = 0.0;
  // The signal's mean square (1.0 = a full-scale square wave) that snrDb
  // refers to. ApplyChannel measures it when it is 0.
  double signalPower = 0.0;
  double frequencyShiftHz = 0.0;  // applied to the analytic signal: every component moves up
  // The receiving sound card's clock runs this many ppm fast: the output has
  // (1 + ppm/1e6) times as many samples and every frequency divided by that
  // factor, which a receiver undoes with a correction factor of 1 + ppm/1e6.
  double clockOffsetPpm = 0.0;
  bool fading = false;
  FadingProfile fadingProfile;
  std::uint64_t seed = 1;
};

// Samples of a complex Gaussian process with unit ensemble power and a
// Gaussian power spectrum of standard deviation spreadHz / 2, at sampleRate:
// white noise at a low rate shaped by a Gaussian filter normalised to unit
// power gain, then linearly interpolated.
class GaussianDopplerProcess {
 public:
  // 0, or -1 when spreadHz or sampleRate is not positive and finite.
  int Preset(double spreadHz, double sampleRate, std::uint64_t seed, std::uint64_t stream);
  std::complex<double> Next();

 private:
  void AdvanceLowRate();

  std::mt19937_64 random;
  std::normal_distribution<double> normal;
  std::vector<double> filter;                    // Gaussian taps, sum of squares 1
  std::vector<std::complex<double>> whiteNoise;  // ring of the last filter.size() inputs
  std::size_t whiteNoisePosition = 0;
  double lowSamplesPerSample = 1.0;    // low-rate samples per output sample
  double interpolationPosition = 0.0;  // in [0, 1) between `previous` and `current`
  std::complex<double> previous;
  std::complex<double> current;
};

class ChannelSimulator {
 public:
  // 0, or -1 when a setting is out of range (nothing is then usable).
  int Preset(const ChannelSettings& settings);
  // Appends the output for `count` more input samples to `out` (fewer or
  // more than `count` while the filters fill or the clock offset stretches).
  void Process(const float* in, std::size_t count, std::vector<float>& out);
  // Appends the rest of the output. With no clock offset the total output
  // has as many samples as the input; with a clock ratio r = 1 + ppm/1e6 it
  // has floor((N - 1) r) + 1, the samples at times k / r up to the last input.
  void Finish(std::vector<float>& out);
  // The noise added to every sample (0 without noise).
  double noiseStandardDeviation() const { return noiseDeviation; }

 private:
  void Resample(const float* in, std::size_t count, bool finishing, std::vector<float>& out);
  void Propagate(const float* in, std::size_t count, bool finishing, std::vector<float>& out);
  void AddNoise(float* samples, std::size_t count);

  ChannelSettings settings;
  bool preset = false;

  // Clock offset: windowed-sinc interpolation at output time k / ratio.
  bool resampling = false;
  double clockRatio = 1.0;
  std::vector<float> resampleInput;  // input from absolute index resampleOrigin on
  long long resampleOrigin = 0;      // may be negative: zeros before the first sample
  long long resampleInputCount = 0;  // real input samples received
  long long resampleOutputCount = 0;

  // Analytic signal, fading and shift.
  bool propagating = false;
  int hilbertHalfLength = 0;          // M: taps -M .. M
  std::vector<double> hilbertTaps;    // tap i (odd) at index i; h(-i) = -h(i)
  std::vector<float> propagateInput;  // x from absolute index propagateOrigin on
  long long propagateOrigin = 0;
  long long propagateInputCount = 0;
  long long propagateOutputCount = 0;
  std::vector<std::complex<float>> analytic;  // a from absolute index analyticOrigin on
  long long analyticOrigin = 0;
  long long analyticCount = 0;   // analytic samples computed (index of the next)
  double secondPathDelay = 0.0;  // samples
  GaussianDopplerProcess firstPath;
  GaussianDopplerProcess secondPath;
  double shiftPhase = 0.0;  // turns, in [0, 1)
  double shiftStep = 0.0;   // turns per sample

  std::mt19937_64 noiseRandom;
  std::normal_distribution<double> noiseNormal;
  double noiseDeviation = 0.0;

  std::vector<float> stage;  // work buffer between the stages
};

// Mean square of a signal (0 for an empty one).
double MeanSquare(const std::vector<float>& signal);

// The whole signal through a fresh channel. When noise is asked for and
// settings.signalPower is 0, the SNR refers to MeanSquare(in). 0, or -1 for
// bad settings.
int ApplyChannel(const std::vector<float>& in, ChannelSettings settings, std::vector<float>* out);
