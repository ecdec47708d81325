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
};

// Any file libsndfile reads; several channels are averaged into one.
// Refuses a missing file, a directory, a file that is not sound, a file
// without samples and a rate outside kLowestToolRate .. kHighestToolRate.
std::unique_ptr<SampleSource> OpenSoundFile(const std::string& path);
// Raw signed 16-bit little-endian mono samples on standard input.
std::unique_ptr<SampleSource> OpenRawInput(int rate);

// A whole sound file, mixed to one channel, as floats (1.0 = full scale).
struct SoundData {
  int rate = 0;
  std::vector<float> samples;
};
SoundData ReadSoundFile(const std::string& path);

// Writes a mono WAV file through a temporary file beside it, renamed to the
// final name only by Commit: until then (and if anything fails, or the
// writer is destroyed first, or the tool is interrupted) the final name is
// untouched and the temporary file is removed.
class WavWriter {
 public:
  enum class Format { kPcm16, kFloat32 };
  WavWriter(const std::string& path, int rate, Format format = Format::kPcm16);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  void Write(const std::int16_t* samples, std::size_t count);
  void Write(const float* samples, std::size_t count);
  void Commit();

 private:
  void Abandon();

  std::string path_;
  std::string temporaryPath_;
  void* file_ = nullptr;  // SNDFILE*
  bool committed_ = false;
};

// Raw signed 16-bit little-endian samples to standard output, flushed per
// call so that a player behind a pipe gets them at once.
void WriteRawSamples(const std::int16_t* samples, std::size_t count);

// Checks that a rate given on the command line is one the tool handles.
void CheckToolRate(long long rate, const std::string& what);
