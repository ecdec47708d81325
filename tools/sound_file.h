#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Sound input and output for the tool. Every failure throws CommandError
// with a message that names the file.

// Host rates the tool accepts, for files and raw streams alike.
constexpr int kLowestToolRate = 6000;
constexpr int kHighestToolRate = 384000;

// Mono 16-bit samples from somewhere.
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // Up to `count` samples; fewer only at the end of the input (0 then).
  virtual std::size_t Read(std::int16_t* samples, std::size_t count) = 0;
  virtual int rate() const = 0;
  // Samples in all, or -1 when unknown (a stream).
  virtual long long length() const = 0;
  // A file that holds fewer samples than its header says (it reads what is there).
  virtual bool truncated() const { return false; }
  // Up to `count` samples as floats, 1.0 full scale (in a float file, beyond it too).
  virtual std::size_t ReadFloat(float* samples, std::size_t count);
  // Back to the first sample; false when the source cannot go back.
  virtual bool Rewind() { return false; }
  // Raw samples, whose rate the user gives, rather than a sound file.
  virtual bool raw() const { return false; }
  // How much weaker, in dB, the mix of several channels read so far is than
  // the channels themselves (0 for one channel or a single one chosen).
  virtual double mixLossDb() const { return 0.0; }
};

// Which channel of a file with several is taken.
enum class ChannelChoice { kMix, kLeft, kRight };
// A mix weaker than its channels by this much has cancelled: anti-phase.
constexpr double kMixCancelsDb = 20.0;

// Any file libsndfile reads, one channel of it or the mean of its channels.
// Refuses a missing file, a directory, a file that is not sound, a file
// without samples, a channel the file lacks and a rate outside
// kLowestToolRate .. kHighestToolRate.
std::unique_ptr<SampleSource> OpenSoundFile(const std::string& path,
                                            ChannelChoice channel = ChannelChoice::kMix);
// Raw signed 16-bit little-endian mono samples on standard input.
std::unique_ptr<SampleSource> OpenRawInput(int rate);
// A sound file, or for "-" standard input: a sound file when it starts with
// a header libsndfile knows, else raw samples at `rawRate`.
std::unique_ptr<SampleSource> OpenSoundInput(const std::string& path, int rawRate,
                                             ChannelChoice channel = ChannelChoice::kMix);

// A whole sound file, mixed to one channel, as floats (1.0 = full scale).
struct SoundData {
  int rate = 0;
  std::vector<float> samples;
};
SoundData ReadSoundFile(const std::string& path);

// Raw signed 16-bit little-endian samples to standard output, flushed per
// call so that a player behind a pipe gets them at once.
void WriteRawSamples(const std::int16_t* samples, std::size_t count);

// Checks that a rate given on the command line is one the tool handles.
void CheckToolRate(long long rate, const std::string& what);
